// The reducer's step and the tables it decides by.
#pragma once

#include "kelm/primitive.h"
#include "kelm/runtime.h"

#include <array>
#include <string_view>

namespace kelm {

// In the order of the infix scan: a relation holding several of them is offered to the earlier ones first.
inline constexpr std::array<std::string_view, 18> infix_operators = {
    ":=", "=", "=>", "&&", "||", "==", "!=", "<", "<=", ">", ">=", ">>", "|", "+", "-", "*", "/", ":"};

bool is_infix_operator(std::string_view text);

// One step of a relation: the next form, or the relation itself when no step applies.
Node* reduce_step(Reducer& reducer, Node* relation);

// The positional primitive that handles a relation by its head or last element, or the empty record.
Primitive primitive_operator(Runtime& runtime, Node* relation);

} // namespace kelm
