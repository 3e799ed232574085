// Decimal index digits to a 64-bit value with the overflow seen, not wrapped.
#include "kelm/index_text.h"

#include <limits>

namespace kelm {

IndexText read_index(std::string_view text) {
    IndexText index;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return index;
    index.digits = true;
    std::uint64_t value = 0;
    for (const char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return index;
        value = value * 10 + digit;
    }
    index.fits = true;
    index.value = value;
    return index;
}

} // namespace kelm
