// Paths and whole-file reads as self-update uses them in its messages and child arguments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ostrel {

// UTF-8 with every backslash turned into a forward slash.
std::string path_to_text(const std::filesystem::path& path);
// UTF-8 text to a path; a NUL fails with "NUL is invalid in a path".
std::filesystem::path text_to_path(const std::string& text);
// The whole file; fails with the update error "cannot read PATH".
std::string read_file_bytes(const std::filesystem::path& path);

} // namespace ostrel
