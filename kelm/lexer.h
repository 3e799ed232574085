// The lexical classes of Kelm source, shared by the parser, the line-reader predicates and the printer.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kelm {

struct OperatorAlias {
    std::string_view op;
    std::string_view alias;
};

// The words that stand for operators after "--": the parser reads --lt as the Name of <, the printer writes
// it so.
inline constexpr std::array<OperatorAlias, 10> operator_aliases = {{
    {"<", "lt"},
    {"<=", "le"},
    {">", "gt"},
    {">=", "ge"},
    {"==", "eq"},
    {"!=", "ne"},
    {"|", "pipe"},
    {"=", "bind"},
    {"&&", "and"},
    {"||", "or"},
}};

// Space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool is_blank_byte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The blanks, the double quote and # ( ) : < = > [ ] { | }.
constexpr bool is_word_delimiter(char c) {
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case '"':
    case '#':
    case '(':
    case ')':
    case ':':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '{':
    case '|':
    case '}':
        return true;
    default:
        return false;
    }
}

// The bytes a line continuation starts with at the position: a backslash before a line feed (2), before a
// carriage return and a line feed (3), or as the very last byte (1); 0 when there is none. The spaces and
// tabs after it are not counted.
inline std::size_t continuation_length(std::string_view text, std::size_t position) {
    if (position >= text.size() || text[position] != '\\') return 0;
    if (position + 1 == text.size()) return 1;
    if (text[position + 1] == '\n') return 2;
    if (text[position + 1] == '\r' && position + 2 < text.size() && text[position + 2] == '\n') return 3;
    return 0;
}

enum class BlankEnd {
    Ok,                       // stopped at the end or at the first byte that is not blank
    UnterminatedComment,      // a bracket comment still open at the end
    UnterminatedContinuation, // the end right after a continuation
};

// Advances over blanks, comments and continuations. passed_line_feed, when given, is set when a line feed
// that is itself a blank was passed (not one inside a bracket comment or a continuation).
BlankEnd skip_blank_text(std::string_view text, std::size_t& position, bool* passed_line_feed = nullptr);

} // namespace kelm
