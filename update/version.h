// Release versions MAJOR.MINOR.PATCH and their order.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace ostrel {

struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;

    // Field by field, major first.
    auto operator<=>(const Version&) const = default;
};

// Three fields of 1 to 9 decimal digits separated by single full stops, nothing around them; otherwise the
// update error "\"TEXT\" is not a version".
Version parse_version(std::string_view text);

} // namespace ostrel
