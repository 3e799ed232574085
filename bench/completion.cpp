// Completion and suggestion cost over a large PATH and a large working folder, against listing those folders.
#include "bench/bench.h"
#include "bench/support.h"

#include "platform/environment.h"
#include "platform/program_search.h"
#include "shell/shell.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The program builds its own world in a temporary root: program folders that become the whole
// PATH, and one big working folder. It then times a Shell's not-found report, Tab at the head of a
// line and Tab on a file name, with plain listings of the same folders as the reference. PATH and
// the current folder belong to the process, so they are set before the Shell that is timed under
// them is made.
constexpr int path_folders = 20;
constexpr int programs_per_folder = 2000;
constexpr int working_files = 10000;

void make_empty_files(const fs::path& folder, const std::string& stem, const std::string& extension,
                      int count) {
    fs::create_directories(folder);
    // The stream is a temporary, closed at the end of the statement, so only one file is open at a
    // time.
    for (int i = 0; i < count; ++i)
        std::ofstream(folder / (stem + std::to_string(i) + extension));
}

// The reference: every entry of the folders listed once, with the executable test completion applies.
std::size_t list_once(const std::vector<fs::path>& folders) {
    std::size_t names = 0;
    for (const fs::path& folder : folders)
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            names += ostrel::executable_stem(entry).empty() ? 0 : 1;
    return names;
}

} // namespace

int main() {
    const fs::path root =
        fs::temp_directory_path() / ("ostrel-bench-completion-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(root);
    std::vector<fs::path> folders;
    std::string path;
    for (int f = 0; f < path_folders; ++f) {
        folders.push_back(root / ("bin" + std::to_string(f)));
        make_empty_files(folders.back(), "tool" + std::to_string(f) + "x", ".exe", programs_per_folder);
        // The separator goes before each folder but the first, giving bin0;bin1 with no empty
        // entry.
        path += (f ? ";" : "") + folders.back().string();
    }
    const fs::path work = root / "work";
    make_empty_files(work, "file", ".txt", working_files);
    const fs::path previous = fs::current_path();
    // The PATH figures run in a small working folder, so that they measure PATH alone.
    fs::current_path(root);
    ostrel::set_environment("PATH", path);

    list_once(folders); // warm the file system's caches before anything is timed
    const double listing = bench::best_seconds(3, [&] { list_once(folders); });

    {
        bench::QuietHost host;
        ostrel::Shell shell(host);
        // The name ends in the letter O, not a zero, so no program has it, while tool7x120 is one
        // character away. Both calls are timed singly, because a repeat would hide the cost of the
        // first.
        const double first = bench::seconds([&] { shell.evaluate_line("tool7x12O"); });
        const double second = bench::seconds([&] { shell.evaluate_line("tool7x12O"); });
        bench::report("first program-not-found report with hint", first, "listing the PATH once", listing);
        bench::report("second report (PATH cached)", second, "the first report", first);
    }
    {
        bench::QuietHost host;
        ostrel::Shell shell(host);
        // The prefix fits 111 programs, all in bin13: tool13x19, tool13x190 to 199 and tool13x1900
        // to 1999.
        const double first = bench::seconds([&] { shell.complete("tool13x19"); });
        const double second = bench::seconds([&] { shell.complete("tool13x19"); });
        bench::report("first Tab at the head", first, "listing the PATH once", listing);
        bench::report("second Tab at the head (PATH cached)", second, "the first Tab", first);
    }
    fs::current_path(work);
    {
        bench::QuietHost host;
        ostrel::Shell shell(host);
        const std::vector<fs::path> here{work};
        // An untimed listing first, as for PATH, so that the reference does not pay for a cold
        // cache.
        list_once(here);
        const double folder_listing = bench::best_seconds(3, [&] { list_once(here); });
        const double tab = bench::best_seconds(3, [&] { shell.complete("print file99"); });
        bench::report("Tab on a file name, 10,000 files", tab, "listing the folder once", folder_listing);
    }

    // Windows does not remove a folder that is a process's current one, so the program leaves work
    // before deleting root. The error code keeps a failed removal from throwing once the figures
    // are printed.
    fs::current_path(previous);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
