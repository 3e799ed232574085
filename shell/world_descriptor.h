// The world.toml grammar: a small, strict subset of TOML. Portable: it builds natively for the fuzzer too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::size_t max_world_descriptor_size = 65536;

// What a descriptor names, its strings decoded.
struct WorldDescriptor {
    std::string name;    // untrimmed
    std::string program; // relative to the world root, checked for NUL
};

// The descriptor's bytes as read (at most the limit, a byte-order mark and one byte more): drops the mark and
// refuses an oversized, non-UTF-8 or NUL-holding text.
std::string checked_world_toml(std::string bytes);
// Checks the lines and the three keys in the order of the grammar and decodes the strings.
WorldDescriptor parse_world_toml(std::string_view text);
// A single-line basic ("...") or literal ('...') TOML string.
std::string decode_toml_string(std::string_view raw);
// Without blanks, tabs, carriage returns and line feeds at either end.
std::string trim_space(std::string_view text);

} // namespace ostrel
