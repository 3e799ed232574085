// Process start-up figures: 200 trivial programs started and reaped through the pseudo-console session,
// through a captured run and through a timed run, each against a cmd.exe loop starting the same program.
#include "bench/bench.h"
#include "bench/support.h"

#include "kelm/runtime.h"
#include "platform/host.h"
#include "platform/path.h"
#include "platform/timed_run.h"
#include "process/process_host.h"
#include "process/pseudo_console_session.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using bench::QuietHost;

constexpr int runs = 200;

using bench::run_cmd;

} // namespace

int run() {
    std::string helpers = bench::helpers_folder();
    for (char& c : helpers)
        if (c == '/') c = '\\';
    if (!helpers.empty() && helpers.front() == '\\') helpers = "Z:" + helpers;
    std::string trivial = helpers + "\\trivial.exe";
    std::string path = helpers;
    if (const char* old = std::getenv("PATH")) path += ";" + std::string(old);
    SetEnvironmentVariableA("PATH", path.c_str());

    double cmd = bench::best_seconds(3, [&] {
        run_cmd("for /l %i in (1,1," + std::to_string(runs) + ") do @\"" + trivial + "\"");
    });

    QuietHost host;
    kelm::Runtime runtime;
    ostrel::ProcessHost processes(runtime, host);
    double captured = bench::best_seconds(3, [&] {
        for (int i = 0; i < runs; ++i)
            processes.run_program(runtime, "trivial", {});
    });
    bench::report("200 trivial programs captured", captured, "cmd.exe loop", cmd, runs, "runs");

    std::filesystem::path output = std::filesystem::temp_directory_path() / "ostrel-bench-timed-run.txt";
    double timed = bench::best_seconds(3, [&] {
        for (int i = 0; i < runs; ++i)
            ostrel::run_with_time_limit(ostrel::path_from_utf8(trivial), {}, output, 10000);
    });
    std::filesystem::remove(output);
    bench::report("200 trivial programs in timed runs", timed, "cmd.exe loop", cmd, runs, "runs");

    // Last: under Wine every pseudo console leaves a console host process behind for a while, and hundreds of
    // them slow down whatever starts next.
    double foreground = bench::best_seconds(3, [&] {
        for (int i = 0; i < runs; ++i) {
            std::atomic<bool> ended{false};
            ostrel::PseudoConsoleSession session(host);
            session.start(trivial, {}, 120, 30, [&](std::int32_t) { ended = true; });
            while (!ended.load())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            session.stop();
        }
    });
    bench::report("200 trivial programs in the pseudo console", foreground, "cmd.exe loop", cmd, runs,
                  "runs");

    return 0;
}

int main() {
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "process_start: %s\n", e.what());
        return 1;
    }
}
