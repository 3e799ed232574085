// One step of a form described without taking it: what => shows, and the effects it refuses to run.
#pragma once

#include "kelm/arithmetic.h"
#include "kelm/forms.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelm {

class Runtime;

enum class StepKind : std::uint8_t {
    Normal = 0,    // no step applies; next is the form itself
    Reduction = 1, // a pure step; next is the new form
    Effect = 2,    // the step would run an effect; next is the form itself
};

struct Step {
    StepKind kind = StepKind::Normal;
    Node* next = nullptr;
    std::string description; // empty for a normal form
};

// The next step of any form, in the reducer's order of rules. Runs no primitive and changes no binding; the
// errors of computing an operator on values, of orienting | and of unfolding pass on.
Step describe_step(Runtime& runtime, Node* form);

// The step that the infix operator op would take on the relation.
Step describe_operator_step(Runtime& runtime, Node* relation, std::string_view op);

// Some element is one of the infix operator Symbols.
bool has_infix_operator(const Runtime& runtime, std::span<Node* const> elements);

// The operator relation again with new operands, in the shape it was split from.
Node* rebuild_operator(Runtime& runtime, const OperatorSplit& split, Node* left, Node* right);

} // namespace kelm
