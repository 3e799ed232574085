// Reading an index written as decimal digits, shared by the built-ins that take one.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelm {

struct IndexText {
    bool digits = false; // one or more ASCII digits and nothing else: no sign, no blanks
    bool fits = false;   // digits, and the value fits in 64 bits
    std::uint64_t value = 0;
};

IndexText read_index(std::string_view text);

} // namespace kelm
