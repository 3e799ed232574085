// Release versions.
#include "update/version.h"

#include "update/update_error.h"

#include <string>

namespace ostrel {

// Reads three digit runs from left to right, each ended by a full stop or, for the last, by the
// end of the text, and throws through update_error otherwise.
Version parse_version(std::string_view text) {
    std::size_t at = 0;
    std::uint32_t fields[3] = {};
    for (int field = 0; field < 3; ++field) {
        std::size_t digits = 0;
        std::uint32_t value = 0;
        // Nine digits reach at most 999999999, which fits 32 bits; a tenth fails the separator
        // test.
        while (at < text.size() && digits < 9 && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
            ++at;
            ++digits;
        }
        bool separated = field < 2 ? (at < text.size() && text[at] == '.') : at == text.size();
        if (digits == 0 || !separated) update_error("\"" + std::string(text) + "\" is not a version");
        ++at;
        fields[field] = value;
    }
    return Version{fields[0], fields[1], fields[2]};
}

} // namespace ostrel
