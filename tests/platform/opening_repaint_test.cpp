// The pseudo console's opening repaint is dropped, also when it arrives in pieces; the rest passes unchanged.
#include "platform/opening_repaint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

// Passes the chunks of a case through one filter and joins what comes out, so the table can
// compare the whole shown text however the input was cut. The closing call to finish is needed
// because the filter holds back an unfinished sequence: "\x1b[?25" at the end of output appears
// only through it. A new filter is made for each run, since what it has already dropped affects
// what it drops later.
std::string run(const std::vector<std::string>& chunks) {
    OpeningRepaintFilter filter;
    std::string shown;
    for (const std::string& chunk : chunks)
        shown += filter.filter(chunk);
    return shown + filter.finish();
}

TEST(OpeningRepaint, DropsOnlyTheOpeningClearAndHome) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string shown;
    };
    // One clear and one home are dropped, and only ahead of the first text. In
    // "\x1b[2J\x1b[2J\x1b[Hx" the first clear and the home go, and the second clear stays.
    const Case cases[] = {
        {"Wine's opening", {"\x1b[?25l\x1b[2J\x1b[m\x1b[Hone\r\n"}, "\x1b[?25l\x1b[mone\r\n"},
        {"split inside a sequence",
         {"\x1b[?2", "5l\x1b", "[2", "J\x1b[m\x1b[", "Hone\r\n"},
         "\x1b[?25l\x1b[mone\r\n"},
        {"one byte at a time", {"\x1b", "[", "2", "J", "\x1b", "[", "H", "x"}, "x"},
        {"home spelled 1;1", {"\x1b[2J\x1b[1;1Hx"}, "x"},
        {"text first: nothing is dropped", {"one\x1b[2J\x1b[H"}, "one\x1b[2J\x1b[H"},
        {"a later clear is the program's", {"\x1b[2J\x1b[Hx", "\x1b[2J\x1b[H"}, "x\x1b[2J\x1b[H"},
        {"only one of each", {"\x1b[2J\x1b[2J\x1b[Hx"}, "\x1b[2Jx"},
        {"other sequences pass", {"\x1b[31mred"}, "\x1b[31mred"},
        {"not a control sequence", {"\x1b]0;title\x07x"}, "\x1b]0;title\x07x"},
        {"output ends inside a sequence", {"\x1b[?25"}, "\x1b[?25"},
        {"empty chunks", {"", "\x1b[2J", "", "\x1b[H", "", "z"}, "z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.chunks), c.shown);
    }
}

} // namespace
} // namespace ostrel
