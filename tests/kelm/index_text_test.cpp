// Index digits: what counts as digits, and where 64 bits end.
#include "kelm/index_text.h"

#include <gtest/gtest.h>

#include <cstdint>

// Three results are compared separately for each text: whether it is all digits, whether its value
// fits in 64 bits, and the value. A text can be digits and still not fit: 18446744073709551616
// must give true, false, 0, while -1 gives false, false, 0.
TEST(KelmIndexText, DigitsAndTheEndOf64Bits) {
    struct Case {
        const char* text;
        bool digits;
        bool fits;
        std::uint64_t value;
    };
    const Case cases[] = {
        {"0", true, true, 0},
        {"007", true, true, 7},
        {"18446744073709551615", true, true, UINT64_MAX},
        {"18446744073709551616", true, false, 0},
        {"99999999999999999999999", true, false, 0},
        {"", false, false, 0},
        {"-1", false, false, 0},
        {"+1", false, false, 0},
        {" 1", false, false, 0},
        {"1.0", false, false, 0},
        {"1e3", false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const kelm::IndexText index = kelm::read_index(c.text);
        EXPECT_EQ(index.digits, c.digits);
        EXPECT_EQ(index.fits, c.fits);
        EXPECT_EQ(index.value, c.value);
    }
}
