// UTF-8 and code points, display widths, positions and the visible forms of control characters.
#include "shell/screen_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ostrel;

TEST(ScreenText, Utf8RoundTrips) {
    const char32_t* texts[] = {
        U"", U"ascii", U"\u00e9t\u00e9", U"\u4e2d\u6587", U"\U0001F600!", U"\u0000\u007f"};
    for (const char32_t* t : texts) {
        const std::u32string cps(t);
        EXPECT_EQ(utf8_to_utf32(utf32_to_utf8(cps)), cps);
    }
    EXPECT_EQ(utf32_to_utf8(U"\u00e9\U0001F600"), "\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(ScreenText, DecodingIsLenient) {
    struct Case {
        std::string bytes;
        std::u32string code_points;
    } cases[] = {
        {"\x80"
         "A",
         U"\u0001"},             // a stray continuation byte starts a two-byte sequence
        {"\xe4\xb8", U"\u0138"}, // cut off by the end: what was gathered
        {"a\xc3", U"a\u0003"},
        {"\xc3\x28", U"\u00e8"}, // continuation bytes are not examined
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8_to_utf32(c.bytes), c.code_points);
}

TEST(ScreenText, DisplayWidths) {
    struct Case {
        char32_t cp;
        int width;
    } cases[] = {{'a', 1},     {0x07, 1},    {0x0301, 0}, {0x200B, 0}, {0xFE0F, 0},
                 {0x1100, 2},  {0x4E2D, 2},  {0xAC00, 2}, {0xFF01, 2}, {0x1F600, 2},
                 {0x20000, 2}, {0x3FFFE, 1}, {0xFF61, 1}, {0x2E7F, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(display_width(c.cp), c.width) << std::hex << static_cast<unsigned>(c.cp);
}

TEST(ScreenText, AdvancePosition) {
    struct Case {
        const char32_t* text;
        int width;
        ScreenPosition start, end;
    } cases[] =
        {
            {U"abc", 10, {0, 0}, {0, 3}},
            {U"abcdefghij", 10, {0, 0}, {1, 0}}, // exactly filling the row ends on the next
            {U"abcdefghijk", 10, {0, 0}, {1, 1}},
            {U"\u4e2d", 10, {0, 9}, {1, 2}}, // a wide character that does not fit moves down first
            {U"\u4e2d", 10, {0, 8}, {1, 0}},
            {U"e\u0301", 10, {0, 0}, {0, 1}},
            {U"ab", 1, {0, 0}, {2, 0}},
        };
    for (const Case& c : cases) {
        ScreenPosition p = c.start;
        advance_position(p, c.text, c.width);
        EXPECT_EQ(p, c.end) << "width " << c.width;
    }
}

TEST(ScreenText, StripEscapeSequences) {
    struct Case {
        const char* text;
        std::u32string visible;
    } cases[] = {
        {"\x1b[31m[2]\x1b[0m \x1b[36m~\x1b[0m > ", U"[2] ~ > "},
        {"plain", U"plain"},
        {"end\x1b", U"end\x1b"}, // a lone escape at the end counts as one column
        {"\x1b[1;32mx", U"x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(strip_escape_sequences(c.text), c.visible) << c.text;
}

TEST(ScreenText, VisibleForms) {
    struct Case {
        std::string text;
        std::string visible;
    } cases[] = {
        {"plain \xc3\xa9", "plain \xc3\xa9"}, {"a\x1b[2Jb", "a^[[2Jb"},
        {std::string("nul\0x", 5), "nul^@x"}, {"tab\tdel\x7f", "tab^Idel^?"},
        {"csi\xc2\x9b", "csi\xef\xbf\xbd"},   {"C:\\odd\x07name", "C:\\odd^Gname"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(visible_text(std::string_view(c.text)), c.visible);
}

} // namespace
