// Release version texts and their order.
#include "update/version.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using ostrel::parse_version;
using ostrel::Version;

// Leading zeros are dropped, so 1.02.3 reads as {1, 2, 3}. A field may be nine digits wide, zeros
// included, which keeps its largest value at 999999999.
TEST(VersionTest, ReadsThreeFields) {
    struct Case {
        const char* text;
        Version expected;
    };
    const Case cases[] = {
        {"0.7.0", {0, 7, 0}},
        {"1.02.3", {1, 2, 3}},
        {"000000001.0.0", {1, 0, 0}},
        {"999999999.999999999.999999999", {999999999, 999999999, 999999999}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_version(c.text), c.expected);
    }
}

// The field limit counts digits, not size: 0.0.0000000000 is refused for its ten digits though its
// value is 0. Blanks, signs and suffixes are refused too, not trimmed.
TEST(VersionTest, RefusesEveryOtherShape) {
    const char* cases[] = {"1.2",    "1.2.3.4", "v1.2.3", "1..3",   "1.2.3 ",         " 1.2.3",
                           "1.2.",   "",        ".1.2",   "1.2.-3", "1234567890.0.0", "0.0.0000000000",
                           "1.2.3a", "+1.2.3",  "1.2,3"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        try {
            parse_version(text);
            // Reached only when no exception came, since a throw jumps past it.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& failure) {
            EXPECT_EQ(failure.what(), "update: \"" + std::string(text) + "\" is not a version");
        }
    }
}

// Fields compare as numbers from left to right. As text, 0.10.0 would sort before 0.9.9.
TEST(VersionTest, OrdersFieldByField) {
    struct Case {
        const char* newer;
        const char* older;
    };
    const Case cases[] = {
        {"0.10.0", "0.9.9"}, {"1.0.0", "0.99.99"}, {"0.7.1", "0.7.0"}, {"2.0.0", "1.999.999"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newer);
        EXPECT_GT(parse_version(c.newer), parse_version(c.older));
        EXPECT_LT(parse_version(c.older), parse_version(c.newer));
    }
    // Equality goes by the parsed fields, not by the spelling.
    EXPECT_EQ(parse_version("1.02.3"), parse_version("1.2.3"));
}

} // namespace
