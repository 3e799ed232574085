// Paths and whole-file reads of self-update.
#include "update/release_files.h"

#include "update/update_error.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ostrel {

std::string path_to_text(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    std::string text(utf8.begin(), utf8.end());
    // In UTF-8 the byte of a backslash never occurs inside a longer character, so replacing single
    // bytes cannot damage one.
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

std::filesystem::path text_to_path(const std::string& text) {
    if (text.find('\0') != std::string::npos) throw std::runtime_error("NUL is invalid in a path");
    // The char8_t string makes the path constructor read UTF-8; on Windows a plain std::string
    // would be read in the system's code page.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string read_file_bytes(const std::filesystem::path& path) {
    // Text mode would turn \r\n into \n on Windows, and the size and digest checks would then
    // fail.
    std::ifstream in(path, std::ios::binary);
    if (!in) update_error("cannot read " + path_to_text(path));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) update_error("cannot read " + path_to_text(path));
    return bytes;
}

} // namespace ostrel
