// Process start-up figures: 200 trivial programs started and reaped through the pseudo-console session,
// through a captured run and through a timed run, each against a cmd.exe loop starting the same program.
#include "bench/bench.h"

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

class QuietHost : public ostrel::Host {
public:
    void write_output(std::string_view) override {}
    void write_error(std::string_view) override {}
    bool take_interrupt() override { return false; }
    bool is_terminal() override { return false; }
    void foreground_changed(bool, int) override {}
};

constexpr int runs = 200;

// Runs cmd /c COMMAND with every standard handle on NUL and waits for it.
void run_cmd(const std::wstring& command) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, OPEN_EXISTING, 0, nullptr);
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
    std::wstring line = L"cmd /c " + command;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info))
        throw std::runtime_error("cannot start cmd.exe");
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    CloseHandle(nul);
}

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
        run_cmd(L"for /l %i in (1,1," + std::to_wstring(runs) + L") do @\"" +
                ostrel::native_path_from_utf8(trivial) + L"\"");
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
