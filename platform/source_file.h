// Reading a whole UTF-8 source text: program files, world descriptors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ostrel {

inline constexpr std::uintmax_t max_source_size = 16u * 1024 * 1024;

// The file's text without a leading byte-order mark, checked to be UTF-8 without NUL. Fails with
// "cannot read source: PATH", "source file exceeds 16 MiB" or "cannot read complete source file".
std::string read_source_file(const std::filesystem::path& path);

} // namespace ostrel
