// The lines of a statement that is not complete yet, with the completeness scan kept across lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelm {

// Where the completeness scan stands: the position it reached and what it is inside of there.
struct StatementScan {
    enum class Mode : std::uint8_t { Code, String, LineComment, BracketComment, ContinuationBlanks };
    std::size_t position = 0;
    std::size_t depth = 0;         // open ( [ {
    std::size_t comment_depth = 0; // open #[
    Mode mode = Mode::Code;
    bool triple = false;       // in a """ string
    bool stray_closer = false; // a closer below depth 0 ends the statement whatever follows
    bool content = false;      // a byte other than blanks, comments and continuations was seen

    // Scans on to the end of text. Unless at_end, it stops before a byte whose meaning depends on bytes that
    // are not there yet, so that a later call with more text goes on from there.
    void advance(std::string_view text, bool at_end);
    // After advance with at_end: whether the text is a complete statement.
    bool complete() const;
};

// A reader appends lines; each is scanned once, so a statement of many lines is read in linear time.
class PendingStatement {
public:
    void append(std::string_view bytes);
    // The same answers as source_is_complete and source_has_content on text().
    bool complete() const { return complete_; }
    bool has_content() const { return content_; }
    bool empty() const { return text_.empty(); }
    const std::string& text() const { return text_; }
    void clear();
    // The text, leaving the statement empty.
    std::string take();

private:
    std::string text_;
    StatementScan scan_; // stopped where the text may still change meaning
    bool complete_ = true;
    bool content_ = false;
};

} // namespace kelm
