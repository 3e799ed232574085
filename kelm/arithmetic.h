// Splitting a relation at an operator, and the arithmetic of + - * / on exact integers, reals and texts.
#pragma once

#include "kelm/forms.h"

#include <stdexcept>
#include <string_view>

namespace kelm {

class Runtime;

bool is_additive_operator(std::string_view text);       // + -
bool is_multiplicative_operator(std::string_view text); // * /
bool is_comparison_operator(std::string_view text);     // < <= > >= == !=

// One operator class asked about a form: only a Symbol whose text the class accepts answers true. Every class
// is made of infix operators, so other Symbols are refused without reading their text.
struct SymbolPredicate {
    const Runtime& runtime;
    bool (*accepts)(std::string_view text);

    bool operator()(const Node* form) const;
    // The same for a form already known to be this Symbol, or (null) no Symbol at all.
    bool accepts_symbol(const Symbol* symbol) const;
};

// Where a relation splits at an operator: A OP B, or the prefix forms OP A B and OP A (right is then null).
struct OperatorSplit {
    Symbol* op = nullptr;
    Node* left = nullptr;
    Node* right = nullptr;
    bool prefix = false;
};

// Splits at the rightmost operator of the class that is neither first nor last and follows no infix operator,
// so chains associate to the left; otherwise the prefix forms. False when the relation does not split.
bool split_operator(Runtime& runtime, Node* relation, const SymbolPredicate& is_operator,
                    OperatorSplit& split);
// The same for a form already known to be a relation.
bool split_operator(Runtime& runtime, RelationCell* first, const SymbolPredicate& is_operator,
                    OperatorSplit& split);

// + - * / on two values, or unary - when right is null. Integers stay exact: overflow fails, and a division
// stays an Integer only when it is exact.
Node* arithmetic(Runtime& runtime, std::string_view op, Node* left, Node* right);

// "integer overflow"
std::runtime_error integer_overflow_error();

} // namespace kelm
