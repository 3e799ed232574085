// The durable vocabulary: start-up with 100, 1,000 and 10,000 saved records against none, one commit against
// writing the same bytes once, and 20 listings of the largest with what they leave behind.
#include "bench.h"
#include "support.h"

#include "platform/file_handle.h"
#include "platform/system_paths.h"
#include "platform/text.h"
#include "shell/durable_vocabulary.h"
#include "shell/shell.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A record of about 1.5 KiB, a definition such as users keep: a call with a long text.
std::string sample_payload(kelm::Runtime& runtime, int index) {
    kelm::Node* form = runtime.make_relation(
        {runtime.intern("print"), runtime.make_literal(std::string(1500, 'a' + index % 26)),
         runtime.make_number(std::to_string(index))});
    std::string payload;
    ostrel::encode_persistent(runtime, form, payload, {}, 0);
    return payload;
}

// The file of a history of that many records, and the last few records apart for the commits to add. Built
// and released before anything is measured: a benchmark that keeps ten thousand such records alive makes
// Wine's heap, and with it every figure, many times slower than the shell itself ever is.
struct SampleFile {
    std::string bytes;
    std::string shorter; // without the last records
    std::vector<ostrel::VocabularyRevision> last;
};

SampleFile sample_file(std::size_t records, std::size_t held_back) {
    kelm::Runtime runtime;
    std::vector<ostrel::VocabularyRevision> history;
    for (std::size_t i = 1; i <= records; ++i)
        history.push_back({i, "name" + std::to_string(i), "", sample_payload(runtime, static_cast<int>(i))});
    SampleFile file;
    file.bytes = ostrel::encode_history(history);
    file.last.assign(history.end() - static_cast<std::ptrdiff_t>(held_back), history.end());
    history.resize(records - held_back);
    file.shorter = ostrel::encode_history(history);
    return file;
}

void write_plain(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs the executable with its arguments and waits; its output goes to NUL.
void run_process(const std::wstring& command_line) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION info{};
    std::wstring line = command_line;
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    CloseHandle(nul);
}

void set_state(const fs::path& folder) {
    SetEnvironmentVariableW(L"OSTREL_STATE", folder.empty() ? L"-" : folder.c_str());
}

double resident_mib() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.WorkingSetSize / 1048576.0;
}

} // namespace

int main() {
    const fs::path build = fs::path(ostrel::executable_path()).parent_path().parent_path();
    const std::wstring version_command = L"\"" + (build / "ostrel.exe").wstring() + L"\" --version";
    const fs::path root = fs::temp_directory_path() / "ostrel-bench-vocabulary";
    fs::remove_all(root);

    const double none_process = bench::best_seconds(5, [&] {
        set_state({});
        run_process(version_command);
    });
    const double none_shell = bench::best_seconds(5, [&] {
        set_state({});
        bench::QuietHost host;
        ostrel::Shell shell(host);
    });

    fs::path largest;
    for (const std::size_t records : {100u, 1000u, 10000u}) {
        const fs::path folder = root / std::to_string(records);
        fs::create_directories(folder);
        constexpr std::size_t commits = 5;
        SampleFile sample = sample_file(records, commits);
        const std::string& bytes = sample.bytes;
        write_plain(folder / "vocabulary.bin", bytes);
        largest = folder;
        const std::string label = std::to_string(records) + " records (" +
                                  std::to_string(bytes.size() / 1024) + " KiB)";

        const double process = bench::best_seconds(5, [&] {
            set_state(folder);
            run_process(version_command);
        });
        bench::report("ostrel --version, " + label, process, "no vocabulary", none_process);
        const double shell = bench::best_seconds(5, [&] {
            set_state(folder);
            bench::QuietHost host;
            ostrel::Shell built(host);
        });
        bench::report("Shell built in process, " + label, shell, "no vocabulary", none_shell);

        // A full history takes no more commits: start a few records short and commit one per run.
        const fs::path commit_folder = root / ("commit-" + std::to_string(records));
        fs::create_directories(commit_folder);
        write_plain(commit_folder / "vocabulary.bin", sample.shorter);
        ostrel::DurableVocabulary vocabulary(commit_folder);
        std::size_t next = 0;
        const double commit =
            bench::best_seconds(static_cast<int>(commits), [&] { vocabulary.append_revision(sample.last[next++]); });
        const double plain = bench::best_seconds(5, [&] { write_plain(root / "plain.bin", bytes); });
        const double flushed = bench::best_seconds(5, [&] {
            ostrel::write_flushed(root / "flushed.bin", bytes);
        });
        bench::report("one commit, " + label, commit, "one plain write", plain);
        bench::report("one commit, " + label, commit, "one flushed write", flushed);
    }

    set_state(largest);
    bench::QuietHost host;
    ostrel::Shell shell(host);
    shell.interactive = true;
    const std::size_t forms_before = shell.runtime.registered_forms();
    const double memory_before = resident_mib();
    const double listings = bench::seconds([&] {
        for (int i = 0; i < 20; ++i)
            shell.evaluate_line("vocab list");
    });
    const double reads = bench::seconds([&] {
        for (int i = 0; i < 20; ++i)
            ostrel::read_whole_file(largest / "vocabulary.bin", std::uint64_t{1} << 24);
    });
    bench::report("20 listings of 10,000 records", listings, "20 plain reads of the file", reads);
    std::printf("  they leave %zu forms and %.1f MiB more in the session\n",
                shell.runtime.registered_forms() - forms_before, resident_mib() - memory_before);
    set_state({});
    fs::remove_all(root);
    return 0;
}
