// Skipping blanks, comments and continuations, the one lexical rule that the parser and the predicates share.
#include "kelm/lexer.h"

namespace kelm {

BlankEnd skip_blank_text(std::string_view text, std::size_t& position, bool* passed_line_feed) {
    const std::size_t length = text.size();
    std::size_t pos = position;
    BlankEnd end = BlankEnd::Ok;
    while (pos < length) {
        char c = text[pos];
        if (is_blank_byte(c)) {
            if (c == '\n' && passed_line_feed) *passed_line_feed = true;
            ++pos;
        } else if (c == '#') {
            if (pos + 1 < length && text[pos + 1] == '[') {
                // Bracket comments nest; only "#[" and "]" count inside them.
                pos += 2;
                std::size_t depth = 1;
                while (depth > 0 && pos < length) {
                    if (text[pos] == '#' && pos + 1 < length && text[pos + 1] == '[') {
                        ++depth;
                        pos += 2;
                    } else {
                        if (text[pos] == ']') --depth;
                        ++pos;
                    }
                }
                if (depth > 0) {
                    end = BlankEnd::UnterminatedComment;
                    break;
                }
            } else {
                // A line comment stops before its line feed, which is then an ordinary blank.
                while (pos < length && text[pos] != '\n')
                    ++pos;
            }
        } else if (std::size_t n = continuation_length(text, pos); n > 0) {
            pos += n;
            while (pos < length && (text[pos] == ' ' || text[pos] == '\t'))
                ++pos;
            if (pos == length) {
                end = BlankEnd::UnterminatedContinuation;
                break;
            }
        } else {
            break;
        }
    }
    position = pos;
    return end;
}

} // namespace kelm
