// Text equality for the loops that compare short texts at every step.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kelm {

// Eight bytes at a time, inline: the C library's memcmp, which std::string's comparison calls for texts of
// unknown length, is a byte loop behind a call in some runtimes (Wine's among them).
inline bool equal_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    std::size_t n = a.size();
    for (; n >= 8; n -= 8, p += 8, q += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, p, 8);
        std::memcpy(&y, q, 8);
        if (x != y) return false;
    }
    for (; n != 0; --n, ++p, ++q)
        if (*p != *q) return false;
    return true;
}

} // namespace kelm
