// Kelm source text into forms: a recursive-descent reader over the parser state its Runtime keeps.
#pragma once

#include "kelm/forms.h"
#include "kelm/runtime.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelm {

// A reader over the Runtime's parser state; every form it makes belongs to the Runtime. Failures are
// std::runtime_error with the text the user sees.
class Parser {
public:
    explicit Parser(Runtime& runtime) : runtime_(runtime), state_(runtime.parser_state()) {}

    // Unit for a text with no forms, the form itself for one, a relation of all of them for more.
    Node* parse(std::string_view source);

    // The contents of the string that begins the text after blanks and comments, or the empty text when the
    // first thing is no string. Puts back the parser state it found, also when it fails.
    std::string read_leading_string(std::string_view source);

private:
    Node* parse_form();
    Node* parse_sequence(char closing);
    Node* parse_line_block();
    void flush_line(std::size_t& line_start);
    Node* parse_list();
    Node* parse_pipeline_context();
    std::string parse_string();
    Node* parse_atom();
    std::string_view read_token();
    // Fails on an unterminated bracket comment or a continuation at the end; answers whether a blank line
    // feed was passed.
    bool skip_blank();

    bool at_end() const { return state_.position >= state_.length; }
    char peek(std::size_t ahead = 0) const {
        std::size_t at = state_.position + ahead;
        return at < state_.length ? state_.text[at] : '\0';
    }
    bool has(std::size_t ahead) const { return state_.position + ahead < state_.length; }
    // Replaces the forms from start on with one form made of them (Unit, the form itself, or a relation).
    Node* collapse(std::size_t start);

    Runtime& runtime_;
    ParserState& state_;
    // Forms of every open group, innermost last, so that a group allocates nothing of its own.
    std::vector<Node*> stack_;
    // Forms being read inside one another, for the native stack guard.
    std::uint32_t depth_ = 0;
};

} // namespace kelm
