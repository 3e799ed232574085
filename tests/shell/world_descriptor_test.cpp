// The world.toml grammar: every message in the order of its checks, comments, quotes and strings.
#include "shell/world_descriptor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using ostrel::parse_world_toml;

// Feeds descriptor text to parse_world_toml, single quoted values to decode_toml_string and raw
// bytes to checked_world_toml, then compares the decoded value or the full error message. For
// whole descriptors, error_of turns a thrown runtime_error into its message and an accepted text
// into an empty string, so one table can hold both outcomes. Where a text has several faults, the
// expected message shows which check has to win. The string and byte tests catch in their own
// loops, because success there has a value or size to compare.
std::string error_of(const std::string& text) {
    try {
        parse_world_toml(text);
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return "";
}

// A complete and valid [entry] table. Appended to a [world] table it supplies the third required
// key, so a failure can only come from the [world] part in front of it.
const std::string entry = "[entry]\nprogram = \"main.kelm\"\n";

struct DescriptorCase {
    const char* title;
    std::string text;
    const char* error; // empty: accepted
};

TEST(WorldDescriptor, ChecksInOrder) {
    // Many of these texts have more than one fault, and the message pins the order. "[other]"
    // alone also lacks all three required keys, yet the table error wins, so missing keys are
    // reported only after the lines have been accepted. The last case has an empty name and an
    // unquoted program, and the name must be the one reported. A case that is meant to fail late
    // therefore has to be valid in everything checked earlier.
    const DescriptorCase cases[] = {
        {"both tables with comments", "# world\n[world] # table\nname = \"demo\" # c\nversion = 1\n" + entry, ""},
        {"CR LF lines and blank lines", "\r\n[world]\r\nname='demo'\r\n\r\nversion=1\r\n" + entry, ""},
        {"unknown table", "[other]\n", "unsupported world.toml table"},
        {"table with trailing text", "[world] x\n", "unsupported world.toml table"},
        {"table twice", "[world]\n[world]\n", "duplicate world.toml table"},
        {"key before any table", "name = \"x\"\n[world]\n", "invalid world.toml assignment"},
        {"line without =", "[world]\nname\n", "invalid world.toml assignment"},
        {"unknown key", "[world]\ntitle = \"x\"\n", "unsupported world.toml key: world.title"},
        {"key in the wrong table", "[entry]\nname = \"x\"\n", "unsupported world.toml key: entry.name"},
        {"key twice", "[world]\nname = \"a\"\nname = \"b\"\n", "duplicate world.toml key: world.name"},
        {"a key missing", "[world]\nname = \"a\"\nversion = 1\n", "world.toml requires world.name, world.version and entry.program"},
        {"quoted version", "[world]\nname = \"a\"\nversion = \"1\"\n" + entry, "unsupported world version; expected 1"},
        {"version 2", "[world]\nname = \"a\"\nversion = 2\n" + entry, "unsupported world version; expected 1"},
        {"version 1.0", "[world]\nname = \"a\"\nversion = 1.0\n" + entry, "unsupported world version; expected 1"},
        {"blank name", "[world]\nname = \"  \"\nversion = 1\n" + entry, "world name is empty"},
        {"bare name", "[world]\nname = demo\nversion = 1\n" + entry, "world descriptor requires single-line quoted TOML strings"},
        {"NUL in the program", "[world]\nname = \"a\"\nversion = 1\n[entry]\nprogram = \"a\\u0000b\"\n", "NUL is invalid in a path"},
        {"name checked before program", "[world]\nname = \"\"\nversion = 1\n[entry]\nprogram = x\n", "world name is empty"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.title;
}

TEST(WorldDescriptor, HashInsideAStringBelongsToIt) {
    // The second value closes with a single quote directly followed by #, so a comment needs no
    // space in front of it.
    const auto d = parse_world_toml("[world]\nname = \"a # b\" # after\nversion = 1\n"
                                    "[entry]\nprogram = 'x#y.kelm'#c\n");
    EXPECT_EQ(d.name, "a # b");
    EXPECT_EQ(d.program, "x#y.kelm");
    // An escaped quote does not close the string, so the # after it is still inside.
    EXPECT_EQ(parse_world_toml("[world]\nname = \"q\\\" # in\"\nversion = 1\n" + entry).name, "q\" # in");
}

TEST(WorldDescriptor, NameKeptUntrimmed) {
    EXPECT_EQ(parse_world_toml("[world]\nname = \" spaced \"\nversion = 1\n" + entry).name, " spaced ");
}

struct StringCase {
    const char* raw;
    const char* decoded; // null: fails with error
    const char* error;
};

TEST(TomlString, DecodesAndRefuses) {
    const StringCase cases[] = {
        {"\"plain\"", "plain", nullptr},
        {"'C:\\raw\\path'", "C:\\raw\\path", nullptr},
        {"\"tab\there\"", "tab\there", nullptr},
        {"\"\\\" \\\\ \\b \\t \\n \\f \\r\"", "\" \\ \b \t \n \f \r", nullptr},
        {"\"\\u00e9\"", "\xC3\xA9", nullptr},
        {"\"\\U0001F600\"", "\xF0\x9F\x98\x80", nullptr},
        {"\"\\u00E9\"", "\xC3\xA9", nullptr},
        {"\"\"", "", nullptr},
        {"x", nullptr, "world descriptor requires single-line quoted TOML strings"},
        {"\"", nullptr, "world descriptor requires single-line quoted TOML strings"},
        {"\"open'", nullptr, "world descriptor requires single-line quoted TOML strings"},
        {"\"a\"b\"", nullptr, "invalid TOML string"},
        {"'a'b'", nullptr, "invalid TOML string"},
        {"\"bell\x07\"", nullptr, "invalid TOML string"},
        {"\"ends\\\"", nullptr, "incomplete TOML escape"},
        {"\"\\u00e\"", nullptr, "incomplete TOML Unicode escape"},
        {"\"\\uD800\"", nullptr, "invalid TOML Unicode escape"},
        {"\"\\U00110000\"", nullptr, "invalid TOML Unicode escape"},
        {"\"\\u00g9\"", nullptr, "invalid TOML Unicode escape"},
        {"\"\\q\"", nullptr, "invalid TOML escape"},
    };
    for (const auto& c : cases) {
        if (c.decoded != nullptr) {
            EXPECT_EQ(ostrel::decode_toml_string(c.raw), c.decoded) << c.raw;
            continue;
        }
        try {
            // Reaching the next line means nothing was thrown. ADD_FAILURE records that without
            // leaving the loop, so the remaining cases still run.
            ostrel::decode_toml_string(c.raw);
            ADD_FAILURE() << c.raw << " was accepted";
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), c.error) << c.raw;
        }
    }
}

TEST(WorldDescriptor, BytesAreBoundedAndChecked) {
    const std::string at_limit(ostrel::max_world_descriptor_size, '#');
    EXPECT_EQ(ostrel::checked_world_toml(at_limit).size(), at_limit.size());
    // The three bytes of the UTF-8 byte order mark take the input over the limit, yet it is
    // accepted and the result is three bytes shorter. The mark is dropped and does not count
    // towards the size.
    EXPECT_EQ(ostrel::checked_world_toml("\xEF\xBB\xBF" + at_limit).size(), at_limit.size());
    // One byte over the limit is enough to be refused. C3 starts a two-byte sequence but a quote
    // follows it, and ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids. The NUL
    // case passes its length of 3, since a plain literal would end at the NUL.
    struct {
        std::string bytes;
        const char* error;
    } refused[] = {
        {at_limit + "#", "world.toml exceeds 64 KiB"},
        {"name = \"\xC3\"", "world.toml is not valid UTF-8"},
        {"\xED\xA0\x80", "world.toml is not valid UTF-8"},
        {std::string("a\0b", 3), "world.toml holds a NUL character"},
    };
    for (const auto& c : refused) {
        try {
            ostrel::checked_world_toml(c.bytes);
            ADD_FAILURE() << c.error << " not raised";
        } catch (const std::runtime_error& failure) {
            EXPECT_STREQ(failure.what(), c.error);
        }
    }
}

} // namespace
