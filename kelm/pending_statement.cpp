// The completeness scan, which mirrors the lexer byte for byte without building forms.
#include "kelm/pending_statement.h"

#include "kelm/lexer.h"

#include <utility>

namespace kelm {

// Reads source text byte by byte, tracking brackets, strings, comments and line continuations, to
// tell whether a statement can be taken as it stands or needs more lines. PendingStatement keeps
// one StatementScan across appends, halted before bytes that are still ambiguous, and finishes a
// copy of it to answer for the text so far. The two free functions run a fresh scan over a whole
// text instead. Since position is an offset into the text, successive advance calls must get the
// same text, extended only at its end.
void StatementScan::advance(std::string_view text, bool at_end) {
    const std::size_t length = text.size();
    std::size_t p = position;
    while (p < length && !stray_closer) {
        const char c = text[p];
        const std::size_t left = length - p;
        // The byte at p needs `need` bytes to be read; without them it waits for more text.
        auto waits = [&](std::size_t need) { return left < need && !at_end; };
        switch (mode) {
        case Mode::Code:
            if (is_blank_byte(c)) {
                ++p;
            } else if (c == '#') {
                if (waits(2)) goto stop;
                if (left >= 2 && text[p + 1] == '[') {
                    mode = Mode::BracketComment;
                    comment_depth = 1;
                    p += 2;
                } else {
                    // Only the # is consumed, so in "#\n" the line feed is left for LineComment,
                    // which hands it back to Code.
                    mode = Mode::LineComment;
                    ++p;
                }
            } else if (c == '\\' && (left < 2 || text[p + 1] == '\n' || text[p + 1] == '\r')) {
                if (waits(2)) goto stop;
                // Fewer than two bytes can reach this point only with at_end set. A final
                // backslash then counts as a continuation, which leaves the statement incomplete.
                if (left < 2 || text[p + 1] == '\n') {
                    mode = Mode::ContinuationBlanks;
                    p += left < 2 ? 1 : 2;
                } else if (waits(3)) {
                    goto stop;
                } else if (left >= 3 && text[p + 2] == '\n') {
                    mode = Mode::ContinuationBlanks;
                    p += 3;
                } else {
                    content = true; // a backslash in a word
                    ++p;
                }
            } else if (c == '"') {
                // Two quotes may be an empty string or the start of a triple one, so the third
                // byte decides. At the end of the text, "" opens a plain string and the second
                // quote closes it.
                if (waits(3)) goto stop;
                content = true;
                triple = left >= 3 && text[p + 1] == '"' && text[p + 2] == '"';
                mode = Mode::String;
                p += triple ? 3 : 1;
            } else {
                content = true;
                if (c == '(' || c == '[' || c == '{') {
                    ++depth;
                } else if (c == ')' || c == ']' || c == '}') {
                    // A stray closer is the parser's to report, not a reason to wait for more lines.
                    if (depth == 0)
                        stray_closer = true;
                    else
                        --depth;
                }
                ++p;
            }
            break;
        case Mode::String:
            if (c == '\\') {
                if (waits(2)) goto stop;
                // The escaped byte is skipped unread, so \" cannot close the string. With nothing
                // after the backslash, p stops at length and the string stays open.
                p = left < 2 ? length : p + 2;
            } else if (c == '"' && !triple) {
                mode = Mode::Code;
                ++p;
            } else if (c == '"') {
                if (waits(3)) goto stop;
                if (left >= 3 && text[p + 1] == '"' && text[p + 2] == '"') {
                    mode = Mode::Code;
                    p += 3;
                } else {
                    ++p;
                }
            } else {
                ++p;
            }
            break;
        case Mode::LineComment:
            // Its line feed is an ordinary blank.
            if (c == '\n')
                mode = Mode::Code;
            else
                ++p;
            break;
        case Mode::BracketComment:
            if (c == '#') {
                if (waits(2)) goto stop;
                if (left >= 2 && text[p + 1] == '[') {
                    ++comment_depth;
                    p += 2;
                } else {
                    ++p;
                }
            } else {
                // The count drops only on a ], and an inner [ without # does not raise it. In #[ a
                // #[ b ] c ] the depth goes 1, 2, 1, 0.
                if (c == ']' && --comment_depth == 0) mode = Mode::Code;
                ++p;
            }
            break;
        // The first other byte is not consumed but read again as Code, so an empty line after a
        // continuation ends the wait.
        case Mode::ContinuationBlanks:
            if (c == ' ' || c == '\t')
                ++p;
            else
                mode = Mode::Code;
            break;
        }
    }
stop:
    position = p;
}

bool StatementScan::complete() const {
    if (stray_closer) return true;
    return depth == 0 && (mode == Mode::Code || mode == Mode::LineComment);
}

void PendingStatement::append(std::string_view bytes) {
    text_.append(bytes);
    // The kept scan must not guess: if the text ends in "" it stays before them, and a third quote
    // in the next append still makes a triple string.
    scan_.advance(text_, false);
    // What waits for more text is at most a few bytes: finishing from there as if the text ended is cheap.
    StatementScan finished = scan_;
    finished.advance(text_, true);
    complete_ = finished.complete();
    content_ = finished.content;
}

void PendingStatement::clear() {
    text_.clear();
    scan_ = StatementScan{};
    complete_ = true;
    content_ = false;
}

std::string PendingStatement::take() {
    std::string text = std::move(text_);
    // Moving from text_ leaves its content unspecified, and the scan's old position would not fit
    // a new text, so both are reset.
    clear();
    return text;
}

bool source_is_complete(std::string_view text) {
    StatementScan scan;
    scan.advance(text, true);
    return scan.complete();
}

bool source_has_content(std::string_view text) {
    StatementScan scan;
    scan.advance(text, true);
    return scan.content;
}

} // namespace kelm
