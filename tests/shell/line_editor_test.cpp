// The line editor's keys, kill and yank, history browsing and reverse search, driven by scripted keys.
#include "shell/line_editor.h"

#include "line_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace line_test;
using ostrel::Key;
using Outcome = ostrel::LineEditor::Outcome;

// The cursor is shown by typing | where it stands and accepting the line.
struct EditCase {
    // Shown through SCOPED_TRACE, so a failing expectation names the table row it came from.
    const char* name;
    std::vector<KeyEvent> keys;
    // The expected accepted line, including the typed | marker. "ab|c" means the text is "abc" and
    // the cursor stood before the c.
    const char* line;
};

// Each case gets its own Rig, so a kill made in one case cannot be yanked in the next. A failed
// ASSERT_EQ returns from this helper and skips the remaining cases.
void run_edit_cases(const std::vector<EditCase>& cases) {
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_EQ(rig.read(c.keys + ch('|') + enter()), Outcome::accepted);
        EXPECT_EQ(rig.line, c.line);
    }
}

// The word cases fix what counts as a word. In "git commit  " the cursor starts at 12, passes the
// two blanks and "commit", and stops at 4. In "a-b_c d" a forward move from 0 stops at 5, so
// hyphen and underscore belong to the word. A character with both Ctrl and Alt set is typed text,
// not a shortcut.
TEST(LineEditorKeys, CursorMotions) {
    run_edit_cases({
        {"typing", text(U"abc"), "abc|"},
        {"left", text(U"abc") + key(Key::Left), "ab|c"},
        {"left stops at 0", text(U"ab") + repeat(key(Key::Left), 5), "|ab"},
        {"right stops at the end", text(U"ab") + key(Key::Left) + repeat(key(Key::Right), 4), "ab|"},
        {"home", text(U"abc") + key(Key::Home), "|abc"},
        {"ctrl+a", text(U"abc") + ctrl('a'), "|abc"},
        {"end", text(U"abc") + ctrl('a') + key(Key::End), "abc|"},
        {"ctrl+e", text(U"abc") + ctrl('a') + ctrl('e'), "abc|"},
        {"ctrl+b", text(U"abc") + ctrl('b') + ctrl('b'), "a|bc"},
        {"ctrl+f", text(U"abc") + ctrl('a') + ctrl('f'), "a|bc"},
        {"ctrl+left over blanks and a word", text(U"git commit  ") + key(Key::Left, true), "git |commit  "},
        {"alt+b", text(U"git commit") + alt('b') + alt('B'), "|git commit"},
        {"ctrl+right from inside a word", text(U"foo  bar") + ctrl('a') + ctrl('f') + key(Key::Right, true),
         "foo|  bar"},
        {"ctrl+right twice",
         text(U"foo  bar") + ctrl('a') + ctrl('f') + key(Key::Right, true) + key(Key::Right, true),
         "foo  bar|"},
        {"alt+f", text(U"a-b_c d") + ctrl('a') + alt('f'), "a-b_c| d"},
        {"non-ASCII is a word character", text(U"x \u00e9t\u00e9") + alt('b'), "x |\u00e9t\u00e9"},
        {"insert in the middle", text(U"ac") + key(Key::Left) + ch('b'), "ab|c"},
        {"ctrl+alt character inserts", text(U"a") + KeyEvent{'@', Key::None, true, true, false}, "a@|"},
        {"function keys are ignored", text(U"a") + ch(0) + ctrl('z') + ctrl('o'), "a|"},
    });
}

// Ctrl+D depends on the line: it deletes the character at the cursor, does nothing at the end of a
// non-empty line, and ends the input only on an empty one, which WaysOutOfARead checks. Ctrl+Z on
// a non-empty line is ignored rather than inserted.
TEST(LineEditorKeys, Deleting) {
    run_edit_cases({
        {"backspace", text(U"abc") + key(Key::Backspace), "ab|"},
        {"backspace at 0", text(U"abc") + ctrl('a') + key(Key::Backspace), "|abc"},
        {"ctrl+h", text(U"abc") + key(Key::Left) + ctrl('h'), "a|c"},
        {"delete", text(U"abc") + ctrl('a') + key(Key::Delete), "|bc"},
        {"delete at the end", text(U"abc") + key(Key::Delete), "abc|"},
        {"ctrl+d on a non-empty line", text(U"abc") + key(Key::Left) + ctrl('d'), "ab|"},
        {"ctrl+d at the end", text(U"abc") + ctrl('d'), "abc|"},
        {"ctrl+z on a non-empty line", text(U"abc") + ctrl('z'), "abc|"},
        {"escape empties the line", text(U"abc") + escape() + text(U"x"), "x|"},
    });
}

// The buffer holds one kill. For "a b", the first Ctrl+W cuts "b" and the second cuts "a ", so a
// yank gives "a " and not "a b". A kill that cuts nothing leaves the buffer alone: after Ctrl+W
// takes "cd" from "ab cd", Ctrl+K at the end changes nothing and two yanks give "ab cdcd".
TEST(LineEditorKeys, KillAndYank) {
    run_edit_cases({
        {"ctrl+w cuts hyphen and m", text(U"git commit -m") + ctrl('w'), "git commit |"},
        {"ctrl+w then ctrl+y", text(U"git commit -m") + ctrl('w') + ctrl('y'), "git commit -m|"},
        {"ctrl+backspace", text(U"one two") + key(Key::Backspace, true), "one |"},
        {"alt+backspace", text(U"one two") + KeyEvent{8, Key::Backspace, false, true, false}, "one |"},
        {"ctrl+k", text(U"abcdef") + repeat(ctrl('b'), 2) + ctrl('k'), "abcd|"},
        {"ctrl+k and yank elsewhere",
         text(U"abcdef") + repeat(ctrl('b'), 2) + ctrl('k') + ctrl('a') + ctrl('y'), "ef|abcd"},
        {"ctrl+u", text(U"abcdef") + repeat(ctrl('b'), 2) + ctrl('u'), "|ef"},
        {"ctrl+u then yank twice", text(U"ab") + ctrl('u') + ctrl('y') + ctrl('y'), "abab|"},
        {"alt+d cuts blanks and the next word", text(U"foo  bar") + ctrl('a') + alt('f') + alt('d'), "foo|"},
        {"alt+d then yank", text(U"foo  bar") + ctrl('a') + alt('f') + alt('d') + ctrl('e') + ctrl('y'),
         "foo  bar|"},
        {"ctrl+k at the end keeps the earlier kill",
         text(U"ab cd") + ctrl('w') + ctrl('k') + ctrl('y') + ctrl('y'), "ab cdcd|"},
        {"kills never append", text(U"a b") + ctrl('w') + ctrl('w') + ctrl('y'), "a |"},
        {"empty yank", text(U"ab") + ctrl('y'), "ab|"},
    });
}

// Both reads use the same Rig because the kill buffer belongs to the editor and not to a single
// read. The first read accepts an empty line, yet its kill can still be yanked in the second.
TEST(LineEditorKeys, KillBufferCarriesOverToTheNextRead) {
    Rig rig;
    ASSERT_EQ(rig.read(text(U"keep this") + ctrl('a') + ctrl('k') + enter()), Outcome::accepted);
    EXPECT_EQ(rig.line, "");
    ASSERT_EQ(rig.read({ctrl('y'), enter()}), Outcome::accepted);
    EXPECT_EQ(rig.line, "keep this");
}

struct OutcomeCase {
    const char* name;
    std::vector<KeyEvent> keys;
    // Queues an interrupt behind the keys. It reaches the editor through the flag of read_key,
    // whereas the Ctrl+C case sends an ordinary key with code 3; both must end the same way.
    bool interrupt_last;
    Outcome outcome;
    const char* line; // what the caller's line holds afterwards
    const char* tail; // the last write
};

// Only an accepted read may write to the caller's line. The "console fails" case has no closing
// key: its script runs out after "ab", read_key returns false, and the read ends as end of input
// even though text was typed.
TEST(LineEditorKeys, WaysOutOfARead) {
    const OutcomeCase cases[] = {
        {"enter", text(U"ab"), false, Outcome::accepted, "ab", "\n"},
        {"ctrl+j", text(U"ab") + ch(10), false, Outcome::accepted, "ab", "\n"},
        {"ctrl+d on an empty line", {ctrl('d')}, false, Outcome::end_of_input, "(untouched)", "\n"},
        {"ctrl+z on an empty line", {ctrl('z')}, false, Outcome::end_of_input, "(untouched)", "\n"},
        {"ctrl+c", text(U"half typed") + ctrl('c'), false, Outcome::interrupted, "(untouched)", "^C\n"},
        {"interrupt request", text(U"half"), true, Outcome::interrupted, "(untouched)", "^C\n"},
        {"console fails", text(U"ab"), false, Outcome::end_of_input, "(untouched)", "\n"},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::vector<KeyEvent> keys = c.keys;
        // Only this row gets its Enter here; the other rows list their last key themselves or end
        // without one.
        if (std::string(c.name) == "enter") keys.push_back(enter());
        // The console is filled directly instead of through Rig::read, because the interrupt has
        // to be queued after the keys and before the read starts.
        rig.console.add(keys);
        if (c.interrupt_last) rig.console.add_interrupt();
        // A marker value that shows whether the read touched the caller's string.
        rig.line = "(untouched)";
        EXPECT_EQ(rig.editor.read("> ", rig.line), c.outcome);
        EXPECT_EQ(rig.line, c.line);
        // The line ending is a write of its own after the final draw, so the last element is
        // exactly the tail.
        EXPECT_EQ(rig.host.writes.back(), c.tail);
        // Entered once and back at depth 0 means that every way out leaves raw mode exactly as
        // often as it was entered.
        EXPECT_EQ(rig.console.raw_entered, 1);
        EXPECT_EQ(rig.console.raw_depth, 0);
    }
}

// Ctrl+A puts the cursor at 0 before the interrupt. The final draw still has to move to the end of
// the text, or ^C would overwrite the start of the line.
TEST(LineEditorKeys, FinalDrawShowsTheWholeLineBeforeTheNewRow) {
    Rig rig;
    rig.console.columns = 20;
    ASSERT_EQ(rig.read(text(U"abcdef") + ctrl('a') + ctrl('c')), Outcome::interrupted);
    // The model must have the same width as the scripted console, since the editor computes its
    // rows from that width.
    VtScreen screen(20);
    screen.feed(rig.host.all());
    EXPECT_EQ(screen.line(0), U"> abcdef^C");
    EXPECT_EQ(screen.row, 1);
    EXPECT_EQ(screen.column, 0);
}

// The line is non-empty, so Ctrl+Z is ignored here and does not end the input. The read ends when
// the script runs out, which adds the final draw and the line feed. Any redraw for the three
// ignored keys would raise the count above 5.
TEST(LineEditorKeys, IgnoredKeysDoNotRedraw) {
    Rig rig;
    rig.console.add(text(U"ab"));
    rig.console.add({ctrl('z'), ch(0), ctrl('o')});
    std::string line;
    rig.editor.read("> ", line);
    // The first draw, one per letter, then the final draw and its line feed.
    EXPECT_EQ(rig.host.writes.size(), 1u + 2u + 2u);
}

// All cases share one Rig, which works because a read does not store the accepted line; only
// remember does. Leaving the live line stashes it, but leaving a changed entry drops the change:
// "secondXX", Up, Down shows "second" again. Escape on an entry starts an empty live line, so the
// later Down returns "" and not the earlier "abc".
TEST(LineEditorHistory, BrowsingStashesOnlyTheLiveLine) {
    Rig rig;
    rig.remember_all({"first", "second"});
    struct Case {
        const char* name;
        std::vector<KeyEvent> keys;
        const char* line;
    } cases[] = {
        {"up shows the newest", text(U"abc") + key(Key::Up), "second|"},
        {"up twice", text(U"abc") + key(Key::Up) + ctrl('p'), "first|"},
        {"up stops at the oldest", text(U"abc") + repeat(key(Key::Up), 4), "first|"},
        {"down gives the live line back", text(U"abc") + key(Key::Up) + key(Key::Down), "abc|"},
        {"down on the live line", text(U"abc") + ctrl('n') + ctrl('n'), "abc|"},
        {"edits of an entry are not kept",
         text(U"abc") + key(Key::Up) + text(U"XX") + key(Key::Up) + key(Key::Down), "second|"},
        {"edited entry back to live", text(U"abc") + key(Key::Up) + text(U"XX") + key(Key::Down), "abc|"},
        {"escape makes an empty live line",
         text(U"abc") + key(Key::Up) + escape() + key(Key::Up) + key(Key::Down), "|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(rig.read(c.keys + ch('|') + enter()), Outcome::accepted);
        EXPECT_EQ(rig.line, c.line);
    }
}

// A line is compared only with the entry just before it, so "ls", "pwd", "ls" keeps all three. The
// comparison is exact: " ls" keeps its leading blank and differs from "ls".
TEST(LineEditorHistory, RememberSkipsBlankAndRepeatedLines) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> stored;
    } cases[] = {
        {{"ls", "ls"}, {"ls"}},         {{"ls", "pwd", "ls"}, {"ls", "pwd", "ls"}},
        {{"   ", "\t", ""}, {}},        {{" ls"}, {" ls"}},
        {{"ls", " ls"}, {"ls", " ls"}},
    };
    for (const Case& c : cases) {
        // Entries pile up in an editor, so each case needs a new one.
        Rig rig;
        rig.remember_all(c.lines);
        EXPECT_EQ(rig.editor.entries(), c.stored);
    }
}

// One step of a reverse search: the keys, then what the search line shows and where the cursor stands in it.
struct SearchStep {
    std::vector<KeyEvent> keys;
    // Compared with VtScreen::line, which trims trailing blanks. The blank after "search '':" is
    // therefore missing here but still counted in the column.
    const char32_t* screen;
    // Written as the width of the search label plus the offset of the match. "search 'st': " takes
    // 13 columns and "st" starts at 2 in "list", which gives 15.
    int column;
};

// All steps run in a single read, and the drawings are examined afterwards. This relies on each
// search key causing exactly one write, including keys that make the search fail; the steps of
// StepByStep end after 2, 3, 4, 5, 6, 7, 8 and 10 writes.
void run_search(Rig& rig, const std::vector<SearchStep>& steps) {
    rig.console.columns = 60;
    for (const SearchStep& step : steps) {
        rig.console.add(step.keys);
    }
    // Each step is checked on the drawing that ends it: feed the writes step by step.
    std::vector<std::size_t> ends;
    std::size_t count = 1; // the first draw
    for (const SearchStep& step : steps) {
        count += step.keys.size();
        ends.push_back(count);
    }
    std::string line;
    // No key ends the search; the read returns once the script is used up. The writes of that
    // ending lie beyond the last counted one.
    rig.editor.read("> ", line);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        VtScreen screen(60);
        // Every step replays from the first write onto a blank screen, so leftovers of earlier
        // drawings would show. The second bound keeps the loop inside the vector if fewer writes
        // were made.
        for (std::size_t w = 0; w < ends[i] && w < rig.host.writes.size(); ++w)
            screen.feed(rig.host.writes[w]);
        EXPECT_EQ(screen.line(0), steps[i].screen);
        EXPECT_EQ(screen.column, steps[i].column);
    }
}

// The search runs from the newest entry back: "cd" has no s, so "list" is found first, and another
// Ctrl+R goes on to "status". With nothing older the search is marked failed but keeps showing
// "status". Deleting the x shows "list", the newest match for "st", and an emptied query keeps the
// line and cursor it had.
TEST(LineEditorSearch, StepByStep) {
    Rig rig;
    rig.remember_all({"status", "list", "cd"});
    run_search(rig, {
                        {{ctrl('r')}, U"search '':", 11},
                        {{ch('s')}, U"search 's': list", 12 + 2},
                        {{ch('t')}, U"search 'st': list", 13 + 2},
                        {{ctrl('r')}, U"search 'st': status", 13 + 0},
                        {{ctrl('r')}, U"failed search 'st': status", 20 + 0},
                        {{ch('x')}, U"failed search 'stx': status", 21 + 0},
                        {{key(Key::Backspace)}, U"search 'st': list", 13 + 2},
                        {{key(Key::Backspace), key(Key::Backspace)}, U"search '': list", 11 + 2},
                    });
}

// A key that leaves the search also does its normal work, starting from the match. Left goes from
// offset 1 in "list" to 0, and Ctrl+Backspace with the cursor before the x of "cd x" cuts "cd ".
// The found line then replaces the live one, so Up and Down return to "list". Escape and Ctrl+G
// bring back "draft".
TEST(LineEditorSearch, LeavingTheSearch) {
    struct Case {
        const char* name;
        std::vector<KeyEvent> keys;
        const char* line;
    } cases[] = {
        {"enter accepts the found line at once", text(U"draft") + ctrl('r') + text(U"is") + enter(), "list"},
        {"left leaves and moves",
         text(U"draft") + ctrl('r') + text(U"is") + key(Key::Left) + ch('|') + enter(), "|list"},
        {"escape restores the line being edited",
         text(U"draft") + ctrl('r') + text(U"is") + escape() + ch('|') + enter(), "draft|"},
        {"ctrl+g cancels too", text(U"draft") + ctrl('r') + text(U"is") + ctrl('g') + enter(), "draft"},
        {"ctrl+a leaves and goes home",
         text(U"draft") + ctrl('r') + text(U"cd") + ctrl('a') + ch('|') + enter(), "|cd x"},
        {"found line becomes the live line",
         ctrl('r') + text(U"st") + key(Key::End) + key(Key::Up) + key(Key::Down) + enter(), "list"},
        {"a failed search keeps the edited line", text(U"draft") + ctrl('r') + text(U"zz") + ch('|'),
         "draft"},
        {"AltGr characters are query characters",
         ctrl('r') + KeyEvent{'@', Key::None, true, true, false} + enter(), "mail @home"},
        {"alt with a letter leaves", ctrl('r') + text(U"cd") + alt('b') + ch('|') + enter(), "|cd x"},
        {"ctrl+backspace leaves and cuts", ctrl('r') + text(U"x") + key(Key::Backspace, true) + enter(), "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.remember_all({"mail @home", "status", "list", "cd x"});
        const Outcome outcome = rig.read(c.keys);
        // This case sends no Enter, since the | becomes part of the failing query. The read runs
        // out of keys and leaves the caller's line alone, so the kept text can only be seen in the
        // final drawing.
        if (std::string(c.name).starts_with("a failed")) {
            EXPECT_EQ(outcome, Outcome::end_of_input);
            // Enter was not sent: check the drawing instead.
            VtScreen screen(80);
            screen.feed(rig.host.all());
            EXPECT_EQ(screen.line(0), U"> draft");
            continue;
        }
        ASSERT_EQ(outcome, Outcome::accepted);
        EXPECT_EQ(rig.line, c.line);
    }
}

// With no entries there is no position to step back to, so repeated Ctrl+R, Backspace and new
// characters must all cope with an empty list. Enter then accepts the empty line being edited.
TEST(LineEditorSearch, EmptyHistoryNeverWraps) {
    Rig rig;
    ASSERT_EQ(
        rig.read(ctrl('r') + text(U"ab") + ctrl('r') + ctrl('r') + key(Key::Backspace) + ch('c') + enter()),
        Outcome::accepted);
    EXPECT_EQ(rig.line, "");
}

// "ta" skips "list" and matches inside "status" at offset 1. The final draw must replace the
// search label with the prompt and put ^C behind the whole line, not at the match.
TEST(LineEditorSearch, CtrlCDrawsTheNormalPromptWithTheFoundLine) {
    Rig rig;
    rig.remember_all({"status", "list"});
    ASSERT_EQ(rig.read(ctrl('r') + text(U"ta") + ctrl('c')), Outcome::interrupted);
    VtScreen screen(80);
    screen.feed(rig.host.all());
    EXPECT_EQ(screen.line(0), U"> status^C");
}

TEST(LineEditorPaste, QueuedKeysRedrawOnceWhenTheQueueDrains) {
    std::vector<KeyEvent> paste = text(U"ab\tc");
    for (KeyEvent& e : paste)
        e.more_pending = true;
    // text() yields a bare code point 9, so the real Tab key is put in here. The replacement is a
    // new event, which is why its pending flag has to be set again.
    paste[2] = key(Key::Tab);
    paste[2].more_pending = true;
    // The last pasted key has nothing queued behind it, and that is what triggers the single draw.
    paste.back().more_pending = false;
    int completions = 0;
    Rig counted({}, [&](std::string_view) {
        ++completions;
        return ostrel::LineEditor::Completion{};
    });
    ASSERT_EQ(counted.read(paste + enter()), Outcome::accepted);
    // A Tab with more keys pending is taken as pasted text and becomes one blank; the completer is
    // not called.
    EXPECT_EQ(counted.line, "ab c");
    EXPECT_EQ(completions, 0);
    // The first draw, one draw when the paste ends, the final draw and its line feed.
    EXPECT_EQ(counted.host.writes.size(), 4u);
}

TEST(LineEditorPaste, AnIgnoredKeyEndingAPasteStillDraws) {
    Rig rig;
    std::vector<KeyEvent> paste = text(U"xy");
    for (KeyEvent& e : paste)
        e.more_pending = true;
    rig.console.add(paste);
    // Both letters were marked as having more input behind them, so neither was drawn. This key
    // changes nothing itself but must still bring the screen up to date; without that draw the row
    // would show only the prompt.
    rig.console.add(ch(0));
    std::string line;
    rig.editor.read("> ", line);
    VtScreen screen(80);
    // Everything up to the end of input's final draw.
    for (std::size_t i = 0; i + 2 < rig.host.writes.size(); ++i)
        screen.feed(rig.host.writes[i]);
    EXPECT_EQ(screen.line(0), U"> xy");
}

// An empty completer throws std::bad_function_call when Tab calls it. Exceptions pass through read
// to the caller, and depth 0 afterwards shows that raw mode was left on that path too.
TEST(LineEditorTab, ThrowingOrMissingCompleterRestoresRawMode) {
    Rig missing;
    EXPECT_THROW(missing.read(text(U"ab") + key(Key::Tab)), std::bad_function_call);
    EXPECT_EQ(missing.console.raw_depth, 0);

    Rig throwing({}, [](std::string_view) -> ostrel::LineEditor::Completion {
        throw std::runtime_error("completion failed");
    });
    EXPECT_THROW(throwing.read(text(U"ab") + key(Key::Tab)), std::runtime_error);
    EXPECT_EQ(throwing.console.raw_depth, 0);
    EXPECT_EQ(throwing.console.raw_entered, 1);
}

TEST(LineEditorDisplay, ControlCharactersAreDrawnVisibly) {
    Rig rig;
    // The literal is split before "end" because a hex escape takes every hex digit that follows,
    // and the e would become part of \x9b.
    rig.remember_all({std::string("evil\x1b[2Jx\x07") + "\xc2\x9b" + "end"});
    ASSERT_EQ(rig.read({key(Key::Up), key(Key::Left), enter()}), Outcome::accepted);
    // The buffer keeps the code points.
    EXPECT_EQ(rig.line, rig.editor.entries().back());
    VtScreen screen(80);
    screen.feed(rig.host.all());
    // The model counts only an ESC that is not followed by [. A raw ESC[2J would instead be
    // carried out as a clear and show up as missing text in the line check below.
    EXPECT_EQ(screen.raw_escapes, 0);
    EXPECT_EQ(screen.raw_controls, 0);
    EXPECT_EQ(screen.line(0), U"> evil^[[2Jx^G\uFFFDend");
}

TEST(LineEditorDisplay, ResizeRedraws) {
    Rig rig;
    rig.console.columns = 80;
    rig.console.add(text(U"abcdefgh"));
    // Queued between the last letter and Enter, so the console reports the new width while the
    // editor is waiting for its next key.
    rig.console.add_resize(6);
    rig.console.add(enter());
    std::string line;
    ASSERT_EQ(rig.editor.read("> ", line), Outcome::accepted);
    // Redrawn at six columns, the line takes two rows; the next redraw goes back up one.
    VtScreen screen(6);
    // The last three writes are the redraw after the resize, the final draw and the line feed.
    screen.feed(rig.host.writes[rig.host.writes.size() - 3]);
    EXPECT_EQ(screen.line(0), U"> abcd");
    EXPECT_EQ(screen.line(1), U"efgh");
    EXPECT_TRUE(rig.host.writes[rig.host.writes.size() - 2].starts_with("\r\x1b[1A\x1b[J"));
}

} // namespace
