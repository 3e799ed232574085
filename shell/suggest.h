// The distance behind the " Did you mean: " hint.
#pragma once

#include <cstddef>
#include <string_view>

namespace ostrel {

// Optimal string alignment over bytes, case-sensitive: insertions, deletions, substitutions and adjacent
// transpositions each cost one.
std::size_t edit_distance(std::string_view a, std::string_view b);

} // namespace ostrel
