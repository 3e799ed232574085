// Where unit tests find the helper programs: the folder named by OSTREL_TEST_HELPERS, as a Windows path.
#pragma once

#include <cstdlib>
#include <string>

namespace ostrel_test {

// The Windows path (UTF-8) of helper NAME.exe. A Linux folder (as ctest passes it) is reached through Z:.
inline std::string helper_program(const std::string& name) {
    const char* folder = std::getenv("OSTREL_TEST_HELPERS");
    std::string path = folder ? folder : "";
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path)
        if (c == '/') c = '\\';
    if (!path.empty() && path.back() != '\\') path += '\\';
    return path + name + ".exe";
}

} // namespace ostrel_test
