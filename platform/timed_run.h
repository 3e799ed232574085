// A small synchronous run of a program with a time limit, its output gathered in a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ostrel {

struct TimedRunResult {
    std::int32_t exit_code = 0;
    std::string output; // standard output and standard error, bytes as written
};

// Runs the program with standard input from NUL and both outputs into the output file, inheriting only those
// handles, inside a kill-on-close job. Fails with "cannot open PATH: TEXT", "cannot run PROGRAM: TEXT" or
// "PROGRAM did not finish in time" (after ending it with exit code 1).
TimedRunResult run_with_time_limit(const std::filesystem::path& program,
                                   const std::vector<std::string>& arguments,
                                   const std::filesystem::path& output_file, std::uint32_t milliseconds);

} // namespace ostrel
