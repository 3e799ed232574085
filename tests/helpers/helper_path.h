// Where unit tests find the helper programs: the folder named by OSTREL_TEST_HELPERS, as a Windows path.
#pragma once

#include <cstdlib>
#include <string>

namespace ostrel_test {

// The helpers' folder as a Windows path (UTF-8) with a trailing backslash. A Linux folder (as ctest passes it)
// is reached through drive Z:, which stays valid whatever the current drive.
inline std::string helpers_folder() {
    const char* folder = std::getenv("OSTREL_TEST_HELPERS");
    std::string path = folder ? folder : "";
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path)
        if (c == '/') c = '\\';
    if (!path.empty() && path.back() != '\\') path += '\\';
    return path;
}

// The Windows path (UTF-8) of helper NAME.exe.
inline std::string helper_program(const std::string& name) { return helpers_folder() + name + ".exe"; }

} // namespace ostrel_test
