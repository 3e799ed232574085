// The regex capability: every operation, its argument checks, empty matches, UTF-8 offsets and the limits.
#include "values/providers/regex_capability.h"

#include "values/typed_value.h"
#include "values_fixture.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

namespace ostrel::testing {
namespace {

using nlohmann::json;

// The plain JSON answer of the handler given plain JSON arguments, or the failure's message as a string
// prefixed with "!".
json call(const std::vector<json>& plain) {
    std::vector<json> typed;
    // The conversion stays outside the try, so an argument that cannot be converted breaks the
    // test itself and is not mistaken for an answer of the handler.
    for (const json& argument : plain)
        typed.push_back(to_typed_json(argument));
    try {
        return from_typed_json(regex_provider(typed), 0);
    } catch (const std::exception& failure) {
        // This covers a failure of from_typed_json too. A successful text answer that began with
        // "!" would look the same, so the tables below avoid one.
        return std::string("!") + failure.what();
    }
}

json rows_of(const std::vector<json>& plain) {
    json answer = call(plain);
    // A failure string or a boolean is handed on as it is, so the comparison with the expected
    // rows prints it; at("rows") would throw on a non-object and hide the message.
    if (!answer.is_object()) return answer;
    return answer.at("rows");
}

// Serves both as an argument and as the expected answer of the pattern operation, so its members
// must equal what the handler returns, with none added or left out.
json pattern_record(const std::string& pattern, const std::string& flags) {
    return {{"kind", "regex.pattern"}, {"engine", "pcre2"}, {"pattern", pattern}, {"flags", flags}, {"version", 1}};
}

// The rows pin the order of the checks as well as their wording. For instance info with "(" and a
// text reports the pattern error, while info with the valid pattern "a" gets as far as the unknown
// operation, so the pattern is compiled before the operation name is judged.
TEST(RegexCapability, ArgumentChecksComeInOrderWithTheirMessages) {
    struct Case {
        std::vector<json> arguments;
        const char* failure;
    };
    // An array in third place of parse is taken as column names, so parse with "(a)" and ["x"] has
    // no text left and fails the count. A first group named group2 clashes with the unnamed second
    // group, whose default column name is group2 as well. A control byte in a bad flag or
    // operation name comes back as ?, but the two bytes of é are reported together as one
    // character.
    const Case cases[] = {
        {{}, "regex match|capture|parse|replace|pattern|info ..."},
        {{1}, "regex requires text or a regex.pattern value"},
        {{"match"}, "regex operation requires a pattern"},
        {{"pattern", "a", "", "x"}, "regex pattern PATTERN [FLAGS]"},
        {{"pattern", "a", 5}, "regex requires text or a regex.pattern value"},
        {{"match", "a"}, "regex operation argument count mismatch"},
        {{"match", "a", "b", "", "x"}, "regex operation argument count mismatch"},
        {{"replace", "a", "b"}, "regex operation argument count mismatch"},
        {{"parse", "(a)", json::array({"x"})}, "regex operation argument count mismatch"},
        {{"match", "a", 3}, "regex requires text or a regex.pattern value"},
        {{"match", 3, "a"}, "regex requires text or a regex.pattern value"},
        {{"match", "a", "a", 1}, "regex requires text or a regex.pattern value"},
        {{"match", "(", "a"}, "PCRE2 pattern error at byte 1: missing closing parenthesis"},
        {{"match", "a", "a", "u"}, "unknown PCRE2 regex flag: u"},
        {{"match", "a", "a", "i\x1b"}, "unknown PCRE2 regex flag: ?"},
        {{"match", "a", "a", "i\xc3\xa9"}, "unknown PCRE2 regex flag: \xc3\xa9"},
        {{"match", "a", "a", "qm"}, "literal regex flag q cannot combine with m/n/s/x"},
        {{"match", "a", "a", "qn"}, "literal regex flag q cannot combine with m/n/s/x"},
        {{"match", "a", "a", "sq"}, "literal regex flag q cannot combine with m/n/s/x"},
        {{"info", "a", "b"}, "unknown regex operation: info"},
        {{"info", "(", "b"}, "PCRE2 pattern error at byte 1: missing closing parenthesis"},
        {{"frob\x07", "a", "b"}, "unknown regex operation: frob?"},
        {{"capture", "(a)", "a", "x"}, "no failure"},
        {{"parse", "a", "a"}, "regex parse requires capture groups"},
        {{"parse", "(?<group2>a)(b)", "ab"}, "duplicate or empty capture name"},
        {{"parse", "(a)(b)", json::array({"x"}), "ab"}, "capture count differs from column names"},
        {{"parse", "(a)(b)", json::array({"x", "x"}), "ab"}, "duplicate or empty capture name"},
        {{"parse", "(a)", json::array({""}), "a"}, "duplicate or empty capture name"},
        {{"parse", "(a)", json::array({3}), "a"}, "regex requires text or a regex.pattern value"},
        {{"parse", "a", json::array(), "a"}, "regex parse requires capture groups"},
    };
    for (const Case& c : cases) {
        json answer = call(c.arguments);
        // is_string has to come first because get throws on a boolean or an object. rfind with
        // position 0 is a prefix test, and whatever lacks the mark counts as success.
        std::string outcome = answer.is_string() && answer.get<std::string>().rfind('!', 0) == 0
                                  ? answer.get<std::string>().substr(1)
                                  : "no failure";
        EXPECT_EQ(outcome, c.failure) << json(c.arguments).dump();
    }
}

TEST(RegexCapability, PatternRecordsCompileAndCarryTheirDialect) {
    struct Case {
        json pattern;
        std::string flags;
        json expected; // the match answer, or "!" and the failure
    };
    // Each altered record differs from a valid one in a single member, so a wrong answer points to
    // one check.
    json other_engine = pattern_record("a", "");
    other_engine["engine"] = "re2";
    json version_two = pattern_record("a", "");
    version_two["version"] = 2;
    json no_version = pattern_record("a", "");
    no_version.erase("version");
    // This record passes the engine and version checks and fails on the lookup of its text. The
    // expected message is nlohmann's own, so its wording depends on that library.
    json no_pattern = pattern_record("a", "");
    no_pattern.erase("pattern");
    json number_pattern = pattern_record("a", "");
    number_pattern["pattern"] = 1;
    const std::string dialect =
        "!linked regex expects a version-1 PCRE2 pattern; choose its original provider for other dialects";
    // The text is "xa", so the pattern A matches just when i is in force. With empty call flags
    // the record's i applies; with g the record's flags are replaced, not added to, and the match
    // fails.
    const Case cases[] = {
        {pattern_record("A", "i"), "", true},
        {pattern_record("A", "i"), "g", false}, // the call's flags win
        {pattern_record("A", ""), "i", true},
        {other_engine, "", dialect},
        {version_two, "", dialect},
        {no_version, "", dialect},
        {no_pattern, "", "![json.exception.out_of_range.403] key 'pattern' not found"},
        {number_pattern, "", "!regex requires text or a regex.pattern value"},
        {json::array({"a"}), "", "!regex requires text or a regex.pattern value"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call({"match", c.pattern, "xa", c.flags}), c.expected) << c.pattern.dump() << " " << c.flags;

    EXPECT_EQ(call({"pattern", "a+", "gi"}), pattern_record("a+", "gi"));
    // With no flags argument the record keeps its own m.
    EXPECT_EQ(call({"pattern", pattern_record("b", "m")}), pattern_record("b", "m"));
    // The pattern operation compiles what it is given before it answers, so a malformed pattern is
    // refused here and not at its first use.
    EXPECT_EQ(call({"pattern", "("}), "!PCRE2 pattern error at byte 1: missing closing parenthesis");
}

TEST(RegexCapability, InfoAndSourcesReportTheLinkedVersion) {
    std::string version = pcre2_version();
    // The version is written out once here and taken from the variable below, so a change of the
    // linked library needs an edit on this line alone.
    EXPECT_EQ(version, "10.42");
    EXPECT_EQ(call({"info"}), (json{{"engine", "pcre2"},
                                    {"offsets", "UTF-8 bytes"},
                                    {"transport", "linked"},
                                    {"unicode", true},
                                    {"version", version}}));
    // The call leaves the flags out, yet the source reports them as an empty string. The pattern
    // has no groups, and the answer still has its single groups column.
    json relation = call({"capture", "b", "abc"});
    EXPECT_EQ(relation.at("source"), (json{{"provider", "pcre2"},
                                           {"engine", "pcre2"},
                                           {"engine_version", version},
                                           {"pattern", "b"},
                                           {"flags", ""},
                                           {"lifetime", "materialized"}}));
    EXPECT_EQ(relation.at("kind"), "relation");
    EXPECT_EQ(relation.at("columns"), json::parse(R"([{"name":"groups","oid":3802,"type":"jsonb"}])"));
}

TEST(RegexCapability, RelationIdsAreTimedAndCounted) {
    std::string first = call({"capture", "a", "a"}).at("id");
    std::string second = call({"capture", "a", "a"}).at("id");
    // Stops the test on another prefix, because the lambdas below cut at the fixed offset 6 and
    // stoull would throw on text that is not a number.
    ASSERT_EQ(first.rfind("pcre2:", 0), 0u) << first;
    auto counter = [](const std::string& id) { return std::stoull(id.substr(id.rfind(':') + 1)); };
    // Takes the part between the first and last colon: in "pcre2:123:7" the last colon is at 9, so
    // 9 - 6 = 3 characters from offset 6 give "123".
    auto ticks = [](const std::string& id) { return std::stoull(id.substr(6, id.rfind(':') - 6)); };
    // Holds as long as nothing else in the process makes a relation between the two calls.
    EXPECT_EQ(counter(second), counter(first) + 1);
    // Both calls can fall into the same tick, so equal values are allowed.
    EXPECT_LE(ticks(first), ticks(second));
    // The bound is 1.6e9 seconds since 1970. A present-day count in seconds, milliseconds or
    // microseconds would stay below it, so the check also catches a wrong unit.
    EXPECT_GT(ticks(first), 16000000000000000ull); // after 2020, in 100-nanosecond ticks
}

TEST(RegexCapability, MatchAnswersWhetherAnythingMatches) {
    struct Case {
        const char* pattern;
        const char* text;
        const char* flags;
        bool matches;
    };
    // The rows go in pairs where a flag changes the answer: m and n both let ^ match after the
    // newline, s lets the dot match it, x drops the blank from "a b", and q makes the dot an
    // ordinary character, so "a.b" no longer matches "axb" but still combines with i.
    const Case cases[] = {
        {"b", "abc", "", true},
        {"B", "abc", "", false},
        {"B", "abc", "i", true},
        {"^b", "a\nb", "", false},
        {"^b", "a\nb", "m", true},
        {"^b", "a\nb", "n", true},
        {"a.b", "a\nb", "", false},
        {"a.b", "a\nb", "s", true},
        {"a b", "ab", "x", true},
        {"a.b", "axb", "q", false},
        {"A.B", "a.b", "qi", true},
        {"\\w\\d", "\xc3\xa9\xd9\xa3", "", true}, // Unicode letter and Arabic-Indic digit
        {"x", "", "g", false},
        {"", "", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call({"match", c.pattern, c.text, c.flags}), c.matches) << c.pattern << " / " << c.flags;
    EXPECT_EQ(call({"match", "b", "abc"}), true);
}

TEST(RegexCapability, CaptureStepsOverEmptyMatchesByWholeCharacters) {
    struct Case {
        const char* pattern;
        const char* text;
        const char* flags;
        json rows;
    };
    // Builds one row for each item. json{"a"} is a one-element array, which is the form of a match
    // without groups: the whole match stands as its single entry.
    auto groups = [](std::vector<json> items) {
        json rows = json::array();
        for (json& item : items)
            rows.push_back({{"groups", item}});
        return rows;
    };
    // The empty pattern matches "abc" at offsets 0, 1, 2 and 3, hence four rows, but the two-byte
    // é just at 0 and 2. After an empty match a non-empty one is still tried at the same offset,
    // which gives the last case its second row. Patterns with groups list the groups without the
    // whole match, and null marks a group that took no part. Flags without g, such as "i", stop
    // after the first match, while empty flags take them all.
    const Case cases[] = {
        {"", "abc", "", groups({json{""}, json{""}, json{""}, json{""}})},
        {"", "\xc3\xa9", "", groups({json{""}, json{""}})},
        {"a*", "baaa", "", groups({json{""}, json{"aaa"}, json{""}})},
        {"\\w", "ab", "", groups({json{"a"}, json{"b"}})},
        {"\\w", "ab", "i", groups({json{"a"}})},
        {"\\w", "ab", "gi", groups({json{"a"}, json{"b"}})},
        {"(a)|(b)", "ab", "", groups({json{"a", nullptr}, json{nullptr, "b"}})},
        {"(\\w)(\\d)?", "\xc3\xa9" "1z", "", groups({json{"\xc3\xa9", "1"}, json{"z", nullptr}})},
        {"x", "abc", "", json::array()},
        {"(?=\xc3\xa9)|\xc3\xa9", "\xc3\xa9", "", groups({json{""}, json{"\xc3\xa9"}})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rows_of({"capture", c.pattern, c.text, c.flags}), c.rows) << c.pattern << " / " << c.flags;
}

TEST(RegexCapability, ParseNamesColumnsFromGroupsOrTheGivenList) {
    // The second group has no name and gets group2 from its number. Text between matches, here " x
    // ", leaves no trace in the rows.
    json answer = call({"parse", "(?P<year>\\d+)-(\\d+)", "2020-11 x 1999-3"});
    EXPECT_EQ(answer.at("columns"), json::parse(R"([{"name":"year","oid":25,"type":"text"},)"
                                                R"({"name":"group2","oid":25,"type":"text"}])"));
    EXPECT_EQ(answer.at("rows"), json::parse(R"([{"year":"2020","group2":"11"},{"year":"1999","group2":"3"}])"));

    // The flag i without g ends the search after a=1, although two more matches follow.
    EXPECT_EQ(rows_of({"parse", "(\\w)=(\\d)?", json::array({"k", "v"}), "a=1 b= c=3", "i"}),
              json::parse(R"([{"k":"a","v":"1"}])"));
    // The digit is missing after "b=", so its column is null and not an empty string.
    EXPECT_EQ(rows_of({"parse", "(\\w)=(\\d)?", json::array({"k", "v"}), "a=1 b="}),
              json::parse(R"([{"k":"a","v":"1"},{"k":"b","v":null}])"));
    EXPECT_EQ(call({"parse", "(a)", json::array({"x"}), "a"}).at("columns"),
              json::parse(R"([{"name":"x","oid":25,"type":"text"}])"));
}

TEST(RegexCapability, ReplaceUsesPcre2SyntaxOnceOrEverywhere) {
    struct Case {
        std::vector<json> arguments;
        json expected;
    };
    // As with capture, all matches are replaced when no flags are given, but "i" without g changes
    // just the first. The empty pattern inserts at byte offsets 0, 2 and 3 of "éa", never inside
    // the é. A reference to a group the pattern lacks is an error, not empty text.
    const Case cases[] = {
        {{"replace", "(\\w+)", "[$1]", "a b"}, "[a] [b]"},
        {{"replace", "(\\w+)", "[$1]", "a b", "i"}, "[a] b"},
        {{"replace", "(\\w+)", "[$1]", "a b", "g"}, "[a] [b]"},
        {{"replace", "x", "y", "a b"}, "a b"},
        {{"replace", "(?<w>b)", "<${w}>", "abc"}, "a<b>c"},
        {{"replace", "", "-", "\xc3\xa9" "a"}, "-\xc3\xa9-a-"},
        {{"replace", "a", "", "banana"}, "bnn"},
        {{"replace", "a", "$2", "a"}, "!PCRE2 replacement: unknown substring"},
        {{"replace", "a", "b", ""}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.arguments), c.expected) << json(c.arguments).dump();
}

TEST(RegexCapability, LimitsEndMatchingInsteadOfHanging) {
    // Catastrophic backtracking reaches the match limit.
    std::string text(40, 'a');
    // The final b makes $ fail, and 40 letters can be divided among the repeats of the group in
    // 2^39 ways, so trying them all would not end in useful time.
    json answer = call({"match", "^(a+)+$", text + "b"});
    ASSERT_TRUE(answer.is_string());
    // Just the prefix is compared, since the rest is PCRE2's own message.
    EXPECT_EQ(answer.get<std::string>().rfind("!PCRE2 matching: ", 0), 0u) << answer;

    std::string many(100000, 'a');
    json rows = rows_of({"capture", "a", many});
    // A failure string would report a size of 1 below, so this check comes first and shows the
    // message.
    ASSERT_TRUE(rows.is_array()) << rows.dump().substr(0, 200);
    EXPECT_EQ(rows.size(), 100000u);
    // Row 100001 makes the whole call fail; no shortened relation is returned.
    EXPECT_EQ(call({"capture", "a", many + "a"}), "!regex relation exceeds materialization limit");
    EXPECT_EQ(call({"parse", "(a)", many + "a"}), "!regex relation exceeds materialization limit");
    // The first match alone stays under the limit.
    EXPECT_EQ(rows_of({"capture", "a", many + "a", "i"}).size(), 1u);

    // 16 MiB of row text is reached long before 100000 rows.
    std::string big(200 * 1024, 'x');
    // 90 pieces of 200 KiB come to about 17.6 MiB, and the 82nd already passes 16 MiB, so it is
    // the size and not the row count that ends this call.
    std::string spaced;
    for (int i = 0; i < 90; ++i)
        spaced += big + " ";
    EXPECT_EQ(call({"capture", "x+", spaced}), "!regex relation exceeds materialization limit");

    // The 9 MiB input is under the limit, and doubling each letter gives 18 MiB, so it is the
    // output that is measured.
    std::string half(9 * 1024 * 1024, 'a');
    EXPECT_EQ(call({"replace", "a", "bb", half}), "!regex output exceeds 16 MiB");
}

TEST_F(ValuesTest, RegexIsReachedThroughProvide) {
    install_regex(values);
    // The pattern is escaped twice, once for C++ and once for the evaluated source, so four
    // backslashes here reach the handler as one.
    EXPECT_EQ(shown("provide --regex \"replace\" \"(\\\\w+)\" \"[$1]\" \"a b\""), "\"[a] [b]\"");
    EXPECT_EQ(shown("provide --regex \"match\" \"x\" \"abc\""), "--false");
    // An ordinary record also arrives as an object in the pattern's place and is refused for its
    // missing engine and version.
    EXPECT_EQ(failure_of("provide --regex \"match\" (data record \"k\" 1) \"a\""),
              "linked regex expects a version-1 PCRE2 pattern; choose its original provider for other dialects");
    // Pins the length of the description, so an edit of that text has to update this number.
    EXPECT_EQ(values.capability_description("regex").size(), 271u);
    // The name is taken by the first call, and a second installation throws instead of replacing
    // the handler.
    EXPECT_THROW(install_regex(values), std::runtime_error);
}

} // namespace
} // namespace ostrel::testing
