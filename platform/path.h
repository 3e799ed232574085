// File-system paths made from UTF-8 texts and back.
#pragma once

#include <filesystem>
#include <string>

namespace ostrel {

// to_utf16 of the text.
std::wstring native_path_from_utf8(const std::string& text);
// Fails with "NUL is invalid in a path" for a text holding a NUL byte.
std::filesystem::path path_from_utf8(const std::string& text);
// The standard library's conversion; its failure is the standard system error.
std::string path_to_utf8(const std::filesystem::path& path);

} // namespace ostrel
