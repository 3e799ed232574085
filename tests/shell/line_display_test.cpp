// The line editor's drawing (exact bytes, wrapping on a VT screen model) and Tab's prefix and listing.
#include "shell/line_editor.h"

#include "line_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace line_test;
using ostrel::Key;
using Outcome = ostrel::LineEditor::Outcome;

TEST(LineDisplay, ExactRedrawBytesAtWidthTen) {
    Rig rig;
    rig.console.columns = 10;
    // No Enter follows, so reading ends when the keys run out. Write 0 draws the bare prompt and
    // write i follows key i; write 13 thus comes after eight letters and five Lefts.
    rig.console.add(text(U"abcdefgh") + repeat(key(Key::Left), 5));
    std::string line;
    rig.editor.read("> ", line);
    const auto& w = rig.host.writes;
    struct Case {
        std::size_t write;
        const char* bytes;
    } cases[] = {
        {0, "\r\x1b[J> \x1b[3G"},
        {1, "\r\x1b[J> a\x1b[4G"},
        // The line ends exactly at the margin: the cursor is moved onto the next row.
        {8, "\r\x1b[J> abcdefgh\r\n\r"},
        {9, "\r\x1b[1A\x1b[J> abcdefgh\r\n\x1b[1A\x1b[10G"},
        // Cursor at index 3: (0, 5).
        {13, "\r\x1b[J> abcdefgh\r\n\x1b[1A\x1b[6G"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        // Fatal, so that a draw too few does not index past the end of the writes.
        ASSERT_LT(c.write, w.size());
        EXPECT_EQ(w[c.write], c.bytes);
    }
}

// Row and column count from 0, unlike the columns in the escape codes.
struct Position {
    int row, column;
    bool operator==(const Position&) const = default;
};

// Where a VT terminal leaves the cursor after writing the text from the home position.
Position vt_position(std::string_view text, int width) {
    VtScreen screen(width);
    screen.feed(text);
    // After filling the last column a terminal holds the cursor there until the next character.
    // The editor moves it on at once, so the expected place is the start of the next row: ">
    // abcdefgh" at width 10 gives row 1, column 0.
    if (screen.pending_wrap) return {screen.row + 1, 0};
    return {screen.row, screen.column};
}

// Checks the cursor after each key and the rows at the end. The expected cursor comes from writing
// only the prompt and the text before it to a fresh screen, so the editor's own arithmetic is not
// repeated here.
TEST(LineDisplay, WrapsAndPlacesTheCursorAsATerminalDoes) {
    struct Case {
        const char* name;
        const char* prompt;
        std::vector<KeyEvent> keys;
        std::vector<std::u32string> rows;
    } cases[] = {
        {"plain wrap", "> ", text(U"abcdefghijklmnopqrstu"), {U"> abcdefgh", U"ijklmnopqr", U"stu"}},
        {"coloured prompt counts its text only",
         "\x1b[36m~\x1b[0m > ",
         text(U"abcdefghij"),
         {U"~ > abcdef", U"ghij"}},
        {"wide character that does not fit moves down",
         "> ",
         text(U"abcdefg\u4e2dx"),
         {U"> abcdefg", U"\u4e2dx"}},
        {"combining mark takes no column", "> ", text(U"e\u0301abcdefgh"), {U"> eabcdefg", U"h"}},
        {"edited in the middle of a wrapped line",
         "> ",
         text(U"abcdefghijklmnop") + repeat(key(Key::Left), 9) + text(U"XYZ"),
         {U"> abcdefgX", U"YZhijklmno", U"p"}},
        {"deleting back across the margin",
         "> ",
         text(U"abcdefghijk") + repeat(key(Key::Backspace), 4),
         {U"> abcdefg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.console.columns = 10;
        rig.console.add(c.keys);
        std::string line;
        rig.editor.read(c.prompt, line);
        // Replay everything but the final draw of the end of input and check the screen after each redraw.
        VtScreen screen(10);
        // Rebuilds the edited line from the keys alone, in code points. Nothing stops the cursor
        // at 0, so a new case must not move or delete past the start of its line.
        std::u32string typed;
        std::size_t cursor = 0;
        // Adding 2 on the left avoids the wrap that size() - 2 would have with fewer than two
        // writes. Write 0 is the prompt, so key i - 1 belongs to write i.
        for (std::size_t i = 0; i + 2 < rig.host.writes.size(); ++i) {
            screen.feed(rig.host.writes[i]);
            if (i == 0) continue;
            const KeyEvent& k = c.keys[i - 1];
            if (k.key == Key::Left) {
                --cursor;
            } else if (k.key == Key::Backspace) {
                typed.erase(--cursor, 1);
            } else {
                typed.insert(cursor++, 1, k.code_point);
            }
            // The prompt goes in with its colour codes; the screen model gives them no columns,
            // just as the editor must.
            const std::string before = std::string(c.prompt) + ostrel::utf32_to_utf8(typed.substr(0, cursor));
            const Position expected = vt_position(before, 10);
            EXPECT_EQ((Position{screen.row, screen.column}), expected) << "after key " << i;
        }
        for (std::size_t r = 0; r < c.rows.size(); ++r)
            EXPECT_EQ(screen.line(static_cast<int>(r)), c.rows[r]) << "row " << r;
        // The row below the last must be blank. This catches remains of a longer drawing, as when
        // "> abcdefghijk" on two rows shrinks to "> abcdefg" on one.
        EXPECT_EQ(screen.line(static_cast<int>(c.rows.size())), U"");
    }
}

TEST(LineDisplay, ClearScreenRedrawsAtTheTop) {
    Rig rig;
    rig.console.columns = 10;
    // The prompt and ten letters take 12 columns, so the cursor is on the second row when Ctrl+L
    // comes.
    ASSERT_EQ(rig.read(text(U"abcdefghij") + ctrl('l') + enter()), Outcome::accepted);
    const auto& w = rig.host.writes;
    // Counted from the end: Enter accounts for the last two writes, the redraw comes before them
    // and the clearing before that.
    EXPECT_EQ(w[w.size() - 4], "\x1b[2J\x1b[3J\x1b[H");
    // rendered_row was reset: the redraw does not move up.
    EXPECT_TRUE(w[w.size() - 3].starts_with("\r\x1b[J> "));
}

using Completion = ostrel::LineEditor::Completion;

// One Tab press: the keys before it, the completer's answer, and what must be seen, accepted and
// listed. The answer holds the offset from which text is replaced, the candidates, and the labels
// for the listing.
struct TabCase {
    const char* name;
    std::vector<KeyEvent> keys; // before Tab
    Completion completion;
    const char* seen;   // what the completer was given
    const char* line;   // the accepted line, | at the cursor
    const char* listed; // the listing written, empty for none
};

TEST(LineDisplay, TabInsertsTheCommonPrefixOrLists) {
    std::vector<std::string> many;
    // One candidate over the limit of 200, so a message with the count replaces the listing.
    for (int i = 0; i < 201; ++i)
        many.push_back("c" + std::to_string(i));
    // Foobar and foobaz agree without regard to case, and the first one's spelling is inserted. A
    // common prefix ending in a non-ASCII letter is cut back, here to "ab". The offset 3 counts
    // the two bytes of the accented letter and the space. A listing comes only when the prefix
    // adds nothing: at width 11 the longest label, 3, plus 2 gives columns of 5 and two to a row.
    // An escape byte is listed as ^[ and measured that way.
    const TabCase cases[] = {
        {"single candidate", text(U"ec"), {0, {"echo"}, {"echo"}}, "ec", "echo|", ""},
        {"prefix keeps the first candidate's letters",
         text(U"f"),
         {0, {"Foobar", "foobaz"}, {"Foobar", "foobaz"}},
         "f",
         "Fooba|",
         ""},
        {"prefix cut back to end in ASCII",
         text(U"a"),
         {0,
          {"ab\xc3\xa9"
           "1",
           "ab\xc3\xa9"
           "2"},
          {"1", "2"}},
         "a",
         "ab|",
         ""},
        {"replace_from is a byte offset",
         text(U"\u00e9 f"),
         {3, {"foo"}, {"foo"}},
         "\xc3\xa9 f",
         "\u00e9 foo|",
         ""},
        {"only the text before the cursor",
         text(U"ls fbar") + repeat(key(Key::Left), 3),
         {3, {"foo/"}, {"foo/"}},
         "ls f",
         "ls foo/|bar",
         ""},
        {"no candidates", text(U"zz"), {0, {}, {}}, "zz", "zz|", ""},
        {"one candidate no longer than typed", text(U"echo"), {0, {"echo"}, {"echo"}}, "echo", "echo|", ""},
        {"listing in columns",
         text(U"x"),
         {0, {"xa", "xbb", "xccc"}, {"a", "bb", "ccc"}},
         "x",
         "x|",
         "\r\na    bb\r\nccc  \r\n"},
        {"labels are shown visibly",
         text(U"x"),
         {0, {"x1", "x2"}, {"a\x1b", "b"}},
         "x",
         "x|",
         "\r\na^[  b\r\n"},
        {"more than 200", text(U"c"), {0, many, many}, "c", "c|", "\r\n201 matches; type more first.\r\n"},
    };
    for (const TabCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen;
        Rig rig({}, [&](std::string_view typed) {
            // The text is copied out, because a string_view must not be relied on after the call.
            seen = typed;
            return c.completion;
        });
        rig.console.columns = 11;
        // The bar is typed after Tab, so it lands at the cursor and the accepted line shows where
        // completion left it.
        ASSERT_EQ(rig.read(c.keys + key(Key::Tab) + ch('|') + enter()), Outcome::accepted);
        EXPECT_EQ(seen, c.seen);
        EXPECT_EQ(rig.line, c.line);
        const auto& w = rig.host.writes;
        std::string listed;
        // Redraws begin with CR and an escape, so a write that begins with CR LF is the listing.
        for (std::size_t i = 0; i < w.size(); ++i)
            if (w[i].starts_with("\r\n")) listed = w[i];
        EXPECT_EQ(listed, c.listed);
    }
}

TEST(LineDisplay, ListingDrawsTheWholeLineFirstAndThePromptAfresh) {
    // Both candidates share only the "a" already typed, so Tab has nothing to insert and lists
    // them.
    Rig rig({}, [](std::string_view) { return Completion{0, {"ab", "ac"}, {"ab", "ac"}}; });
    rig.console.columns = 40;
    // Five Lefts put the cursor right behind the first letter of "a tail". The listing has to go
    // below the whole line, not overwrite the part after the cursor, and the accepted line must be
    // unchanged.
    ASSERT_EQ(rig.read(text(U"a tail") + repeat(key(Key::Left), 5) + key(Key::Tab) + enter()),
              Outcome::accepted);
    VtScreen screen(40);
    screen.feed(rig.host.all());
    EXPECT_EQ(screen.line(0), U"> a tail");
    EXPECT_EQ(screen.line(1), U"ab  ac");
    EXPECT_EQ(screen.line(2), U"> a tail");
    EXPECT_EQ(rig.line, "a tail");
}

} // namespace
