// The Kelm reader: one function per production, and the predicates that tell a line reader a statement is
// complete.
#include "kelm/parser.h"

#include "kelm/lexer.h"
#include "kelm/stack_limits.h"

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace kelm {

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Bytes that may end a word; all others are skipped with one table lookup.
constexpr std::array<bool, 256> word_stop_candidates = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = is_word_delimiter(static_cast<char>(c));
    for (char c : {'&', '!', '?', '\\'})
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

[[noreturn]] void fail(const char* text) {
    throw std::runtime_error(text);
}

} // namespace

Node* Runtime::parse(std::string_view source) {
    return Parser(*this).parse(source);
}

// text := sequence
Node* Parser::parse(std::string_view source) {
    state_.text = source;
    state_.length = source.size();
    state_.position = 0;
    stack_.clear();
    depth_ = 0;
    return parse_sequence('\0');
}

std::string Parser::read_leading_string(std::string_view source) {
    // Help reads a file's description in the middle of other work, so whatever parse was under way gets its
    // state back on every way out.
    struct Restore {
        ParserState& state;
        ParserState saved;
        ~Restore() { state = saved; }
    } restore{state_, state_};
    state_.text = source;
    state_.length = source.size();
    state_.position = 0;
    skip_blank();
    if (!at_end() && peek() == '"') return parse_string();
    return std::string();
}

bool Parser::skip_blank() {
    // Forms are mostly apart by single spaces; only a byte that can start blank text needs the full scan.
    std::size_t pos = state_.position;
    while (pos < state_.length && state_.text[pos] == ' ')
        ++pos;
    if (pos < state_.length) {
        char c = state_.text[pos];
        if (!is_blank_byte(c) && c != '#' && c != '\\') {
            state_.position = pos;
            return false;
        }
    }
    bool passed_line_feed = false;
    switch (skip_blank_text(state_.text, state_.position, &passed_line_feed)) {
    case BlankEnd::Ok:
        break;
    case BlankEnd::UnterminatedComment:
        fail("unterminated bracket comment");
    case BlankEnd::UnterminatedContinuation:
        fail("unterminated source continuation");
    }
    return passed_line_feed;
}

Node* Parser::collapse(std::size_t start) {
    std::size_t count = stack_.size() - start;
    Node* form;
    if (count == 0) {
        form = runtime_.unit();
    } else if (count == 1) {
        form = stack_[start];
    } else {
        form = runtime_.make_relation(std::span<Node* const>(stack_.data() + start, count));
    }
    stack_.resize(start);
    return form;
}

// sequence := { form } up to the closing byte (or the end when there is none)
Node* Parser::parse_sequence(char closing) {
    std::size_t start = stack_.size();
    skip_blank();
    for (;;) {
        if (at_end()) {
            if (closing != '\0') fail("unterminated group");
            break;
        }
        if (closing != '\0' && peek() == closing) break;
        Node* form = parse_form();
        stack_.push_back(form);
        skip_blank();
    }
    return collapse(start);
}

// form := ("@" | "*") form | "(" ")" | "(" line-block | "(" sequence ")" | list | context | "--" form
//       | ":" | ":=" | string | atom, each followed by any number of "?"
Node* Parser::parse_form() {
    // Every nesting of source passes through here, so this one guard keeps deep input from overrunning the
    // stack. A level takes well under a kilobyte, so asking every eighth level is as safe and much cheaper.
    struct Nesting {
        std::uint32_t& depth;
        explicit Nesting(std::uint32_t& level) : depth(level) {
            if ((++depth & 7) == 0) check_source_nesting();
        }
        ~Nesting() { --depth; }
    } nesting(depth_);
    const std::string_view text = state_.text;
    std::size_t& pos = state_.position;
    Node* form = nullptr;
    char c = peek();
    char next = peek(1);
    if ((c == '@' || c == '*') && has(1) && next != '\0' && !is_blank_byte(next) && next != ')' &&
        next != '}' && next != ']' && next != '#' && next != '?' && continuation_length(text, pos + 1) == 0) {
        Node* prefix = runtime_.intern(c == '@' ? "@" : "*");
        ++pos;
        Node* operand = parse_form();
        form = runtime_.make_relation({prefix, operand});
    } else if (c == '(') {
        ++pos;
        if (peek() == ')' && !at_end()) {
            ++pos;
            form = runtime_.unit();
        } else {
            // A line feed right after "(" (past spaces, tabs, CRs and one line comment) opens a line block.
            std::size_t look = pos;
            while (look < state_.length && (text[look] == ' ' || text[look] == '\t' || text[look] == '\r'))
                ++look;
            if (look < state_.length && text[look] == '#' &&
                !(look + 1 < state_.length && text[look + 1] == '[')) {
                while (look < state_.length && text[look] != '\n')
                    ++look;
            }
            if (look < state_.length && text[look] == '\n') {
                form = parse_line_block();
            } else {
                form = parse_sequence(')');
                ++pos;
            }
        }
    } else if (c == '[') {
        form = parse_list();
    } else if (c == ']') {
        fail("unexpected ']'");
    } else if (c == '{') {
        form = parse_pipeline_context();
    } else if (c == '-' && next == '-' && has(2) &&
               (peek(2) == '(' || peek(2) == '{' || is_ascii_letter(peek(2)) || peek(2) == '_' ||
                static_cast<unsigned char>(peek(2)) > 127)) {
        bool grouped = peek(2) == '(' || peek(2) == '{';
        pos += 2;
        Node* target = parse_form();
        if (!grouped) {
            if (Symbol* symbol = runtime_.to_symbol(target)) {
                for (const OperatorAlias& alias : operator_aliases) {
                    if (symbol->text == alias.alias) {
                        target = runtime_.intern(alias.op);
                        break;
                    }
                }
            }
        }
        form = runtime_.make_name(target);
    } else if (c == ':') {
        bool assign = next == '=' && has(1);
        pos += assign ? 2 : 1;
        form = runtime_.intern(assign ? ":=" : ":");
    } else if (c == '"') {
        // Most strings hold no escape: their contents are then the source bytes themselves, copied once.
        bool triple = has(2) && next == '"' && text[pos + 2] == '"';
        if (!triple) {
            std::size_t run = pos + 1;
            while (run < state_.length && text[run] != '"' && text[run] != '\\')
                ++run;
            if (run < state_.length && text[run] == '"') {
                form = runtime_.make_literal(text.substr(pos + 1, run - pos - 1));
                pos = run + 1;
            }
        }
        if (form == nullptr) {
            std::string contents = parse_string();
            form = runtime_.make_literal(contents);
        }
    } else {
        form = parse_atom();
    }
    while (!at_end() && peek() == '?') {
        ++pos;
        form = runtime_.make_relation({runtime_.intern("demand"), form});
    }
    return form;
}

// line-block := { line } ")", where a blank line feed ends a line unless the next line starts with a lone "|"
Node* Parser::parse_line_block() {
    std::size_t statements = stack_.size();
    stack_.push_back(runtime_.intern("(;)"));
    std::size_t line = stack_.size();
    bool passed_line_feed = skip_blank();
    for (;;) {
        if (at_end()) fail("unterminated group");
        if (peek() == ')') {
            ++state_.position;
            flush_line(line);
            break;
        }
        bool lone_pipe = peek() == '|' && peek(1) != '|';
        if (passed_line_feed && stack_.size() > line && !lone_pipe) flush_line(line);
        Node* form = parse_form();
        stack_.push_back(form);
        passed_line_feed = skip_blank();
    }
    std::size_t count = stack_.size() - statements;
    Node* block;
    if (count == 1) {
        block = runtime_.unit();
    } else if (count == 2) {
        block = stack_[statements + 1];
    } else {
        block = runtime_.make_relation(std::span<Node* const>(stack_.data() + statements, count));
    }
    stack_.resize(statements);
    return block;
}

// The forms of the current line become one statement; the next line starts after it.
void Parser::flush_line(std::size_t& line_start) {
    if (stack_.size() == line_start) return;
    Node* statement = collapse(line_start);
    stack_.push_back(statement);
    line_start = stack_.size();
}

// list := "[" { form } "]"
Node* Parser::parse_list() {
    ++state_.position;
    std::size_t start = stack_.size();
    stack_.push_back(runtime_.intern("[]"));
    skip_blank();
    for (;;) {
        if (at_end()) fail("unterminated list: expected ']'");
        char c = peek();
        if (c == ']') break;
        if (c == ')' || c == '}') fail("expected ']'");
        Node* form = parse_form();
        stack_.push_back(form);
        skip_blank();
    }
    ++state_.position;
    Node* list = runtime_.make_relation(std::span<Node* const>(stack_.data() + start, stack_.size() - start));
    stack_.resize(start);
    return list;
}

// context := "{" { form } "}"; the body is a relation even of one form
Node* Parser::parse_pipeline_context() {
    ++state_.position;
    skip_blank();
    Node* body;
    if (!at_end() && peek() == '}') {
        ++state_.position;
        body = runtime_.unit();
    } else {
        std::size_t start = stack_.size();
        for (;;) {
            if (at_end()) fail("unterminated pipeline context: expected '}'");
            char c = peek();
            if (c == '}') break;
            if (c == ')') fail("expected '}' before ')'");
            Node* form = parse_form();
            stack_.push_back(form);
            skip_blank();
        }
        ++state_.position;
        body = runtime_.make_relation(std::span<Node* const>(stack_.data() + start, stack_.size() - start));
        stack_.resize(start);
    }
    return runtime_.make_relation({runtime_.intern("{}"), body});
}

// string := '"' { byte | escape } '"' | '"""' { byte | escape } '"""'
std::string Parser::parse_string() {
    const std::string_view text = state_.text;
    const std::size_t length = state_.length;
    std::size_t pos = state_.position;
    bool triple = pos + 2 < length && text[pos + 1] == '"' && text[pos + 2] == '"';
    pos += triple ? 3 : 1;
    std::string contents;
    for (;;) {
        std::size_t run = pos;
        while (run < length && text[run] != '"' && text[run] != '\\')
            ++run;
        contents.append(text.data() + pos, run - pos);
        pos = run;
        if (pos >= length) {
            state_.position = pos;
            fail("unterminated string literal");
        }
        if (text[pos] == '\\') {
            if (pos + 1 == length) {
                state_.position = pos;
                fail("unterminated string escape");
            }
            char escaped = text[pos + 1];
            switch (escaped) {
            case '"':
                contents += '"';
                break;
            case '\\':
                contents += '\\';
                break;
            case 'n':
                contents += '\n';
                break;
            case 'r':
                contents += '\r';
                break;
            case 't':
                contents += '\t';
                break;
            default:
                contents += '\\';
                contents += escaped;
                break;
            }
            pos += 2;
            continue;
        }
        if (!triple) {
            ++pos;
            break;
        }
        if (pos + 2 < length && text[pos + 1] == '"' && text[pos + 2] == '"') {
            pos += 3;
            break;
        }
        contents += '"';
        ++pos;
    }
    state_.position = pos;
    return contents;
}

// token := "|" | "||" | ">" | ">>" | ">=" | "<" | "<=" | "=" | "==" | "=>" | "!=" | "&&" | word
std::string_view Parser::read_token() {
    const std::string_view text = state_.text;
    const std::size_t length = state_.length;
    const std::size_t start = state_.position;
    char c = text[start];
    char next = start + 1 < length ? text[start + 1] : '\0';
    std::size_t size = 0;
    switch (c) {
    case '|':
        size = next == '|' ? 2 : 1;
        break;
    case '>':
        size = next == '>' || next == '=' ? 2 : 1;
        break;
    case '<':
        size = next == '=' ? 2 : 1;
        break;
    case '=':
        size = next == '=' || next == '>' ? 2 : 1;
        break;
    case '!':
        if (next == '=') size = 2;
        break;
    case '&':
        if (next == '&') size = 2;
        break;
    default:
        break;
    }
    if (size > 0) {
        state_.position = start + size;
        return text.substr(start, size);
    }
    // A word: it also ends before "&&", "!=", a continuation, and a "?" that is not its first byte.
    std::size_t pos = start;
    while (pos < length) {
        char b = text[pos];
        if (!word_stop_candidates[static_cast<unsigned char>(b)]) {
            ++pos;
            continue;
        }
        if (is_word_delimiter(b)) break;
        bool has_next = pos + 1 < length;
        if (b == '&' && has_next && text[pos + 1] == '&') break;
        if (b == '!' && has_next && text[pos + 1] == '=') break;
        if (b == '?' && pos > start) break;
        if (b == '\\' && continuation_length(text, pos) > 0) break;
        ++pos;
    }
    state_.position = pos;
    return text.substr(start, pos - start);
}

// atom := "_" | number | symbol
Node* Parser::parse_atom() {
    std::size_t at = state_.position;
    std::string_view token = read_token();
    if (token.empty()) {
        throw std::runtime_error(std::string("unexpected '") + state_.text[at] + "'");
    }
    if (token == "_") return runtime_.make_anonymous();
    std::size_t digits = token[0] == '-' ? 1 : 0;
    bool number = digits < token.size() &&
                  (is_ascii_digit(token[digits]) ||
                   (token[digits] == '.' && digits + 1 < token.size() && is_ascii_digit(token[digits + 1])));
    if (number) return runtime_.make_number(token);
    return runtime_.intern(token);
}

// The program-file reader asks this after a complete statement: a "|" on a later line continues it.
// source_is_complete and source_has_content are the completeness scan (kelm/pending_statement.cpp).

bool source_continues_pipe(std::string_view text) {
    std::size_t pos = 0;
    if (skip_blank_text(text, pos) != BlankEnd::Ok || pos >= text.size()) return false;
    return text[pos] == '|' && !(pos + 1 < text.size() && text[pos + 1] == '|');
}

} // namespace kelm
