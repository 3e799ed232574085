// A session of 10,000 simple statements fed to ostrel.exe on standard input, against cmd.exe running the same
// loop as a batch file.
#include "bench.h"

#include "platform/system_paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int statements = 10000;

std::string quoted(const std::filesystem::path& path) {
    return "\"" + path.string() + "\"";
}

} // namespace

int main() {
    // bench_shell.exe lives in bench/ beside the build's ostrel.exe.
    const std::filesystem::path build =
        std::filesystem::path(ostrel::executable_path()).parent_path().parent_path();
    const std::filesystem::path exe = build / "ostrel.exe";
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "ostrel-bench-shell";
    std::filesystem::create_directories(folder);
    const std::filesystem::path input = folder / "statements.txt";
    const std::filesystem::path batch = folder / "loop.bat";
    {
        std::ofstream out(input, std::ios::binary);
        for (int i = 1; i <= statements; ++i)
            out << "x := " << i << " + 1\n";
        std::ofstream loop(batch, std::ios::binary);
        loop << "@echo off\r\nfor /L %%i in (1,1," << statements << ") do set /a x=%%i+1 >nul\r\n";
    }
    // Both commands go through the same command interpreter start, so its cost cancels out of the ratio.
    const std::string shell_command = "\"" + quoted(exe) + " < " + quoted(input) + " > NUL\"";
    const std::string cmd_command = "\"cmd /c " + quoted(batch) + " > NUL\"";

    const double cmd_seconds = bench::best_seconds(3, [&] { std::system(cmd_command.c_str()); });
    const double shell_seconds = bench::best_seconds(3, [&] { std::system(shell_command.c_str()); });
    bench::report("session: 10,000 statements on standard input", shell_seconds, "cmd batch loop",
                  cmd_seconds, statements, "statements");
    std::filesystem::remove_all(folder);
    return 0;
}
