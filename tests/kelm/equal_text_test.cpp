// Text equality word by word: a difference anywhere, on either side of a word boundary, and lengths apart.
#include "kelm/equal_text.h"

#include <gtest/gtest.h>

#include <string>

TEST(KelmEqualText, FindsEveryDifferenceAndNoFalseOne) {
    for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 40u}) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text += static_cast<char>('a' + i % 26);
        // Separate storage: equality must not come from sharing the bytes.
        const std::string copy(text.begin(), text.end());
        EXPECT_TRUE(kelm::equal_text(text, copy)) << length;
        for (std::size_t at = 0; at < length; ++at) {
            std::string changed = copy;
            changed[at] = static_cast<char>(changed[at] ^ 0x80);
            EXPECT_FALSE(kelm::equal_text(text, changed)) << length << " " << at;
        }
        EXPECT_FALSE(kelm::equal_text(text, copy + "a")) << length;
        if (length > 0) {
            EXPECT_FALSE(kelm::equal_text(text, copy.substr(0, length - 1))) << length;
        }
    }
    // Bytes above 0x7f compare as themselves, with no sign to confuse them.
    EXPECT_TRUE(kelm::equal_text("\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"));
    EXPECT_FALSE(kelm::equal_text("\xc3\xa9", "\xc3\xa8"));
}
