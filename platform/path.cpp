// File-system paths made from UTF-8 texts and back.
#include "platform/path.h"

#include "platform/text.h"

#include <stdexcept>

namespace ostrel {

// Converts between UTF-8 text and native paths, with the NUL check made in path_from_utf8 before
// it converts.
std::wstring native_path_from_utf8(const std::string& text) {
    return to_utf16(text);
}

std::filesystem::path path_from_utf8(const std::string& text) {
    // Win32 calls end a path at its first NUL, so the rest would be silently cut off.
    if (text.find('\0') != std::string::npos) throw std::runtime_error("NUL is invalid in a path");
    return std::filesystem::path(native_path_from_utf8(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace ostrel
