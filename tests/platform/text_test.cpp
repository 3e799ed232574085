// Strict UTF-8 / UTF-16 conversion, paths made from texts, ASCII lower case and source files.
#include "platform/text.h"

#include "platform/path.h"
#include "platform/source_file.h"
#include "tests/platform/temp_folder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ostrel {
namespace {

// Checks the conversions between UTF-8 and UTF-16, the path functions built on them, ASCII lower
// case and the source file reader. Refusals go through this helper, which runs a call and returns
// the message of its std::runtime_error, or an empty text when nothing was thrown. A call that
// wrongly succeeds therefore shows up as a differing message, and an exception of another type
// passes through and fails the test.
std::string error_of(auto&& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// Accepted text must survive the way to UTF-16 and back unchanged. For refused text, to_utf16 and
// check_utf8 must give the same message, so a caller may check first and convert later without a
// different outcome.
TEST(Text, ToUtf16AcceptsWellFormedTextAndRefusesTheRest) {
    struct Case {
        std::string utf8;
        std::wstring utf16; // expected result when error is empty
        std::string error;
    };
    // Explicit lengths are used where a NUL is part of the text, since a plain literal would end
    // there. In "\0\xC0" both faults are present, and the NUL is the one reported.
    const Case cases[] = {
        {"", L"", ""},
        {"abc", L"abc", ""},
        {"\xC3\x84", L"\u00C4", ""},
        {"\xE2\x82\xAC", L"\u20AC", ""},
        {"\xF0\x9F\x98\x80", L"\U0001F600", ""},
        {std::string("a\0b", 3), L"", "NUL is not valid in a Windows argument"},
        {std::string("\xC0\x80", 2), L"", "invalid UTF-8"},                        // overlong NUL
        {std::string("\0\xC0", 2), L"", "NUL is not valid in a Windows argument"}, // NUL checked first
        {"\xED\xA0\x80", L"", "invalid UTF-8"},                                    // encoded surrogate
        {"\xE0\x80\xAF", L"", "invalid UTF-8"},                                    // overlong
        {"\xF4\x90\x80\x80", L"", "invalid UTF-8"},                                // above U+10FFFF
        {"\xC3", L"", "invalid UTF-8"},                                            // cut short
        {"\x80", L"", "invalid UTF-8"},                                            // lone continuation
        {"\xFF", L"", "invalid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.utf8));
        if (c.error.empty()) {
            EXPECT_EQ(to_utf16(c.utf8), c.utf16);
            EXPECT_EQ(to_utf8(c.utf16), c.utf8);
            EXPECT_NO_THROW(check_utf8(c.utf8));
        } else {
            EXPECT_EQ(error_of([&] { to_utf16(c.utf8); }), c.error);
            EXPECT_EQ(error_of([&] { check_utf8(c.utf8); }), c.error);
        }
    }
}

// A high half alone, a low half alone and the two in the wrong order are all refused. NUL is
// allowed in this direction, while to_utf16 refuses it.
TEST(Text, ToUtf8RefusesUnpairedSurrogatesAndKeepsNul) {
    EXPECT_EQ(error_of([] { to_utf8(std::wstring(1, wchar_t(0xD83D))); }), "invalid UTF-16");
    EXPECT_EQ(error_of([] { to_utf8(std::wstring(1, wchar_t(0xDE00))); }), "invalid UTF-16");
    EXPECT_EQ(error_of([] { to_utf8(std::wstring{wchar_t(0xDE00), wchar_t(0xD83D)}); }), "invalid UTF-16");
    EXPECT_EQ(to_utf8(std::wstring(L"a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(cstring_to_utf8(L"x\u00e4y"), "x\xC3\xA4y");
}

TEST(Text, AsciiLowerTouchesOnlyAsciiCapitals) {
    EXPECT_EQ(ascii_lower("ABC xyz-09_Z"), "abc xyz-09_z");
    // The two bytes of a capital A with diaeresis stay as they are: only A to Z change, so UTF-8
    // text remains valid.
    EXPECT_EQ(ascii_lower("\xC3\x84"), "\xC3\x84");
    EXPECT_EQ(ascii_lower(""), "");
}

// Paths report a NUL with a message of their own, while malformed UTF-8 keeps the message of the
// text conversion.
TEST(Text, PathsRefuseNulAndRoundTrip) {
    EXPECT_EQ(error_of([] { path_from_utf8(std::string("a\0b", 3)); }), "NUL is invalid in a path");
    EXPECT_EQ(error_of([] { path_from_utf8("\xFF"); }), "invalid UTF-8");
    // Holds a two-byte and a four-byte character, the latter a surrogate pair in UTF-16, so both
    // widths make the round trip.
    std::string text = "C:\\Temp\\\xC3\xA4 \xF0\x9F\x98\x80.txt";
    EXPECT_EQ(path_to_utf8(path_from_utf8(text)), text);
    EXPECT_EQ(native_path_from_utf8("a\\b"), L"a\\b");
}

// The mark is dropped only as the first three bytes. Later in the text it stays, and its first two
// bytes alone are malformed UTF-8.
TEST(SourceFile, ReadsUtf8WithoutItsByteOrderMark) {
    ostrel_test::TempFolder folder("source");
    struct Case {
        std::string bytes;
        std::string text; // expected when error is empty
        std::string error;
    };
    // Exactly the largest size allowed; it must still be read, and one byte more is refused.
    const std::string limit(max_source_size, 'a');
    const Case cases[] = {
        {"", "", ""},
        {"\xEF\xBB\xBF", "", ""},
        {"\xEF\xBB", "", "invalid UTF-8"},
        {"\xEF\xBB\xBFx = 1\n", "x = 1\n", ""},
        {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF", ""},
        {std::string("a\0b", 3), "", "NUL is not valid in a Windows argument"},
        {"\xC0\x80", "", "invalid UTF-8"},
        {limit, limit, ""},
        {limit + "a", "", "source file exceeds 16 MiB"},
    };
    for (const Case& c : cases) {
        // Cut to eight bytes, or a failure in the limit cases would print the whole source.
        SCOPED_TRACE(c.bytes.substr(0, 8));
        // The same file serves each case, since opening it for writing discards the former
        // content.
        std::filesystem::path file = folder.write("program.kelm", c.bytes);
        if (c.error.empty()) {
            EXPECT_EQ(read_source_file(file), c.text);
        } else {
            EXPECT_EQ(error_of([&] { read_source_file(file); }), c.error);
        }
    }
    std::filesystem::path missing = folder.path() / "missing \xC3\xA4.kelm";
    // The message is built from the path object itself, so it must name the very path that was
    // asked for.
    EXPECT_EQ(error_of([&] { read_source_file(missing); }), "cannot read source: " + path_to_utf8(missing));
}

} // namespace
} // namespace ostrel
