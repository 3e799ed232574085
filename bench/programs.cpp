// A while loop of integer steps against cmd.exe's for /L loop, and the memory the loop keeps.
#include "bench/bench.h"
#include "platform/host.h"
#include "platform/path.h"
#include "shell/shell.h"

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

// Sums 1 to 100,000 with a while loop in an in-process shell and times it against cmd.exe doing
// the same from a batch file. One warm-up run comes first, then a single run between two readings
// of form count and memory, then further runs for the best time. Both sums are checked before the
// figures are printed. The batch file runs through the same shell's process host, so its time
// includes starting cmd.exe.
constexpr int iterations = 100000;
// 100000 * 100001 / 2. In 32 bits this loses 2^32 once: 5000050000 - 4294967296 = 705082704, the
// value cmd.exe prints.
constexpr std::string_view expected_sum = "5000050000";
// cmd's set /a keeps 32-bit integers: the same sum, wrapped.
constexpr std::string_view expected_cmd_sum = "705082704";

class QuietHost : public ostrel::Host {
public:
    void write_output(std::string_view) override {}
    // Errors still reach stderr, so a failing statement shows up even though normal output is
    // dropped.
    void write_error(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
    bool take_interrupt() override { return false; }
    bool is_terminal() override { return false; }
    void foreground_changed(bool, int) override {}
};

// PagefileUsage is the memory the process has committed, whether or not it is in RAM, so trimming
// the working set doesn't disturb the difference between two readings.
std::size_t private_bytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
}

// The peak covers the whole life of the process, warm-up and repetitions included, not just the
// measured loop.
std::size_t peak_private_bytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakPagefileUsage;
}

} // namespace

int main() {
    QuietHost host;
    ostrel::Shell shell(host);
    // i is raised before it is added, so the sum takes 1 to 100000. With the two steps swapped it
    // would take 0 to 99999 and give 4999950000.
    const std::string loop = "while (i < " + std::to_string(iterations) +
                             ") (\n  data bind --i (i + 1)\n  data bind --s (s + i)\n)";
    // Both variables are reset each time; otherwise i would still be 100000 and a second run would
    // skip the loop.
    const auto run_loop = [&] {
        shell.evaluate("i := 0", false);
        shell.evaluate("s := 0", false);
        shell.evaluate(loop, false);
    };
    run_loop(); // warm up the symbol table and the kind registry
    const std::size_t forms_before = shell.runtime.registered_forms();
    const std::size_t bytes_before = private_bytes();
    // Exactly one run lies between the readings, so the differences divide by the iterations of
    // one loop.
    const double one = bench::seconds(run_loop);
    const std::size_t forms_after = shell.runtime.registered_forms();
    const std::size_t bytes_after = private_bytes();
    const double best = std::min(one, bench::best_seconds(2, run_loop));
    if (shell.runtime.to_text(shell.evaluate("s", false)) != expected_sum) {
        std::fprintf(stderr, "the while loop computed the wrong sum\n");
        return 1;
    }

    // The same sum in a batch file, run by cmd.exe through a captured run.
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "ostrel-bench-programs";
    std::filesystem::create_directories(folder);
    const std::filesystem::path batch = folder / "sum.bat";
    {
        // Binary mode keeps the written \r\n as it is, and the enclosing block closes the file
        // before cmd.exe opens it.
        std::ofstream out(batch, std::ios::binary);
        // cmd.exe expands %s% when it reaches the echo line, after the loop has finished, so it
        // prints the final sum.
        out << "@set s=0\r\n@for /L %%i in (1,1," << iterations
            << ") do @set /a s+=%%i >nul\r\n@echo %s%\r\n";
    }
    const auto run_cmd = [&] {
        kelm::Node* answer = shell.processes.run_program(
            shell.runtime, "cmd",
            {shell.runtime.make_literal("/c"), shell.runtime.make_literal(ostrel::path_to_utf8(batch))});
        ostrel::ProcessHost::Answer read;
        // Only the start of the text is compared, because echo ends its line with a line break.
        if (!ostrel::ProcessHost::read_answer(shell.runtime, answer, read) ||
            read.stdout_text.rfind(expected_cmd_sum, 0) != 0) {
            std::fprintf(stderr, "cmd.exe computed the wrong sum\n");
            std::exit(1);
        }
    };
    const double cmd = bench::best_seconds(2, run_cmd);
    std::filesystem::remove_all(folder);

    bench::report("while loop, 100000 iterations of i + 1, s + i", best, "cmd.exe for /L loop", cmd,
                  iterations, "iterations");
    std::printf("%-48s %10.1f bytes/iteration   %.1f forms/iteration   peak %.1f MiB\n",
                "while loop memory kept (forms are never freed)",
                static_cast<double>(bytes_after - bytes_before) / iterations,
                static_cast<double>(forms_after - forms_before) / iterations,
                static_cast<double>(peak_private_bytes()) / (1024.0 * 1024.0));
    return 0;
}
