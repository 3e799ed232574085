// The + - * / operators, the prefix cell read * NAME, and the operator split they share with the comparisons.
#include "kelm/arithmetic.h"

#include "kelm/language_primitives.h"
#include "kelm/runtime.h"

#include <cstdint>
#include <limits>
#include <string>

namespace kelm {

namespace {

// Evaluates relations built from + - * / and the prefix read of a cell. primitive_arithmetic
// splits the relation at an operator, demands a value for the left operand and then for the right,
// and hands both with their kinds to arithmetic_of, which picks text joining, exact integer or
// real arithmetic. arithmetic is the entry for callers that already hold values: it looks the
// kinds up itself and ends in the same place. A relation that no rule here fits is returned
// unchanged, while operands of the wrong kind throw.
constexpr std::int64_t most_negative = std::numeric_limits<std::int64_t>::min();

// The overflow builtins report a result that does not fit instead of running into undefined signed
// overflow. Any code other than + - * lands in the division branch.
Node* integer_arithmetic(Runtime& runtime, char op, std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    switch (op) {
    case '+':
        if (__builtin_add_overflow(a, b, &result)) throw integer_overflow_error();
        return runtime.make_integer(result);
    case '-':
        if (__builtin_sub_overflow(a, b, &result)) throw integer_overflow_error();
        return runtime.make_integer(result);
    case '*':
        if (__builtin_mul_overflow(a, b, &result)) throw integer_overflow_error();
        return runtime.make_integer(result);
    default: // '/'
        // Has to precede the a % b below, which is undefined for a zero divisor.
        if (b == 0) throw std::runtime_error("division by zero");
        // Tested before any / or %: the quotient does not fit, and the division itself would trap.
        if (a == most_negative && b == -1) throw integer_overflow_error();
        // 6 / 3 leaves no remainder and gives the Integer 2; 7 / 2 gives the Real 3.5. Operands
        // beyond 2^53 may be rounded by the conversion to double.
        if (a % b == 0) return runtime.make_integer(a / b);
        return runtime.make_real(static_cast<double>(a) / static_cast<double>(b));
    }
}

Node* real_arithmetic(Runtime& runtime, char op, double a, double b) {
    switch (op) {
    case '+':
        return runtime.make_real(a + b);
    case '-':
        return runtime.make_real(a - b);
    case '*':
        return runtime.make_real(a * b);
    default: // '/'
        // Negative zero compares equal to 0.0, so it is refused as well.
        if (b == 0.0) throw std::runtime_error("division by zero");
        return runtime.make_real(a / b);
    }
}

} // namespace

bool is_additive_operator(std::string_view text) {
    return text == "+" || text == "-";
}

bool is_multiplicative_operator(std::string_view text) {
    return text == "*" || text == "/";
}

bool is_comparison_operator(std::string_view text) {
    return text == "<" || text == "<=" || text == ">" || text == ">=" || text == "==" || text == "!=";
}

// The const_cast only satisfies the parameter type of to_symbol; a null answer from it is refused
// by accepts_symbol.
bool SymbolPredicate::operator()(const Node* form) const {
    return accepts_symbol(runtime.to_symbol(const_cast<Node*>(form)));
}

// A negative infix marks a Symbol that is no infix operator. split_operator applies the same test
// to the element before a candidate.
bool SymbolPredicate::accepts_symbol(const Symbol* symbol) const {
    return symbol && symbol->infix >= 0 && accepts(symbol->text);
}

std::runtime_error integer_overflow_error() {
    return std::runtime_error("integer overflow");
}

// The kind test makes the cast valid. For anything but a relation, split is left untouched.
bool split_operator(Runtime& runtime, Node* relation, const SymbolPredicate& is_operator,
                    OperatorSplit& split) {
    return runtime.is_relation(relation) &&
           split_operator(runtime, static_cast<RelationCell*>(relation), is_operator, split);
}

// Makes one pass over the chain for the infix split and tries the prefix forms only if that found
// nothing. For 10 - 3 - 2 it takes the second -, giving left (10 - 3) and right 2. When it returns
// false, split has not been written.
bool split_operator(Runtime& runtime, RelationCell* first, const SymbolPredicate& is_operator,
                    OperatorSplit& split) {
    // The step that called us has looked every element up already.
    const StepElements* step = runtime.step_elements(first);
    // index and cell must name the same element: the recorded step is read by index, the chain by
    // cell.
    auto symbol_at = [&](std::size_t index, const RelationCell* cell) -> const Symbol* {
        return step ? step->symbols[index] : runtime.to_symbol(cell->value);
    };
    auto operator_at = [&](std::size_t index, const RelationCell* cell) {
        return is_operator.accepts_symbol(symbol_at(index, cell));
    };
    // The chain is singly linked, so walk it forwards and keep the last position taken: the rightmost one.
    RelationCell* taken = nullptr;
    // Index of the current cell during the loop, and the number of elements once the loop has
    // ended.
    std::size_t count = 1;
    for (RelationCell *previous = first, *cell = first->next; cell;
         previous = cell, cell = cell->next, ++count) {
        // The last element is skipped because nothing would remain for the right side, so
        // taken->next is non-null below.
        if (!cell->next || !operator_at(count, cell)) continue;
        const Symbol* before = symbol_at(count - 1, previous);
        // An operator right after another infix operator belongs to the operand. In 3 * - 2 the -
        // is passed over, so the multiplicative split yields 3 and (- 2).
        if (!before || before->infix < 0) taken = cell;
    }
    if (taken) {
        split.op = static_cast<Symbol*>(taken->value);
        // The range stops before taken. The walk began at the second element, so the left side
        // holds at least one.
        split.left = runtime.shared_slice({first, taken});
        // The rest of a chain is already a relation of those elements.
        split.right = taken->next->next ? taken->next : taken->next->value;
        split.prefix = false;
        return true;
    }
    // Two elements, as in - 5, give left 5 and a null right; three, as in + 1 2, give left 1 and
    // right 2. The count test also guards the next pointers read below.
    if (!operator_at(0, first) || (count != 2 && count != 3)) return false;
    split.op = static_cast<Symbol*>(first->value);
    split.left = first->next->value;
    split.right = count == 3 ? first->next->next->value : nullptr;
    split.prefix = true;
    return true;
}

namespace {

// An operand and its kind, which is known unless the operand is null or no form.
struct Operand {
    Node* form;
    HostKind kind;
    bool known;
};

// + - * / on operands whose kinds have been looked up; unary - when the right one is null.
Node* arithmetic_of(Runtime& runtime, std::string_view op, const Operand& left_operand,
                    const Operand& right_operand) {
    Node* left = left_operand.form;
    Node* right = right_operand.form;
    const HostKind left_kind = left_operand.kind;
    const HostKind right_kind = right_operand.kind;
    const bool left_known = left_operand.known;
    const bool right_known = right_operand.known;
    // An unchecked cast, valid only after the kind has been found to be Integer or Real.
    auto number = [](Node* form) -> const NumericLiteral& {
        return *static_cast<const NumericLiteral*>(form);
    };
    if (right == nullptr) {
        // Only unary - arrives here.
        if (left_known && left_kind == HostKind::Real) return runtime.make_real(-number(left).real());
        if (left_known && left_kind == HostKind::Integer) {
            std::int64_t value = number(left).integer();
            // -2^63 has no positive counterpart in 64 bits, so negating it would overflow.
            if (value == most_negative) throw integer_overflow_error();
            return runtime.make_integer(-value);
        }
        throw std::runtime_error("- negates a number");
    }
    // The kind counts only when known is set; otherwise it may just be the caller's initial value.
    auto is = [](bool known, HostKind kind, HostKind wanted) { return known && kind == wanted; };
    if (op == "+" && is(left_known, left_kind, HostKind::Literal) &&
        is(right_known, right_kind, HostKind::Literal))
        return runtime.make_literal(static_cast<Literal*>(left)->text + static_cast<Literal*>(right)->text);
    auto numeric = [&](bool known, HostKind kind) {
        return is(known, kind, HostKind::Integer) || is(known, kind, HostKind::Real);
    };
    // A text next to a number fails here too, since the joining above needs two texts.
    if (!numeric(left_known, left_kind) || !numeric(right_known, right_kind)) {
        std::string message(op);
        message += " requires two numbers";
        if (op == "+") message += " or two strings";
        throw std::runtime_error(message);
    }
    char code = op.empty() ? '\0' : op[0];
    // Only two Integers stay exact. With one Real, as in 1 + 0.5, the Integer is converted and the
    // result is the Real 1.5.
    if (left_kind == HostKind::Integer && right_kind == HostKind::Integer)
        return integer_arithmetic(runtime, code, number(left).integer(), number(right).integer());
    auto value = [&](Node* form, HostKind kind) {
        return kind == HostKind::Integer ? static_cast<double>(number(form).integer()) : number(form).real();
    };
    return real_arithmetic(runtime, code, value(left, left_kind), value(right, right_kind));
}

} // namespace

// A null right skips the lookup and stays null, which arithmetic_of reads as unary -.
Node* arithmetic(Runtime& runtime, std::string_view op, Node* left, Node* right) {
    HostKind left_kind = HostKind::Relation;
    const bool left_known = runtime.find_kind(left, left_kind);
    HostKind right_kind = HostKind::Relation;
    const bool right_known = right && runtime.find_kind(right, right_kind);
    return arithmetic_of(runtime, op, {left, left_kind, left_known}, {right, right_kind, right_known});
}

Node* primitive_arithmetic(Runtime& runtime, Node* relation, void*) {
    const StepElements* step = runtime.step_elements(relation);
    if (!step && !runtime.is_relation(relation)) return relation;
    auto* first = static_cast<RelationCell*>(relation);
    // Tested before any split, so a relation headed by * is a cell read and never a prefix
    // multiplication.
    if (runtime.head_is(relation, "*")) return runtime.read_cell_head(relation);
    OperatorSplit split;
    // The additive class goes first so that * and / bind tighter: 1 + 2 * 3 splits at + and leaves
    // (2 * 3) as the right operand.
    if (!split_operator(runtime, first, {runtime, is_additive_operator}, split) &&
        !split_operator(runtime, first, {runtime, is_multiplicative_operator}, split)) {
        return relation;
    }
    // Only - has a one-operand meaning. Forms such as + 5 go back before their operand is
    // demanded.
    if (split.right == nullptr && split.op->text != "-") return relation;
    // demand tells each operand's kind, so it is not looked up again.
    HostKind left_kind = HostKind::Relation;
    Node* left = runtime.demand(split.left, left_kind);
    HostKind right_kind = HostKind::Relation;
    Node* right = split.right ? runtime.demand(split.right, right_kind) : nullptr;
    // A right operand that ended without a value is no number; passed on as null it would read as unary -.
    if (split.right && right == nullptr) {
        // Unit fails the number test, so 5 - with such an operand reports that - requires two
        // numbers instead of yielding -5.
        right = runtime.unit();
        right_kind = HostKind::Unit;
    }
    return arithmetic_of(runtime, split.op->text, {left, left_kind, left != nullptr},
                         {right, right_kind, right != nullptr});
}

// Returns the stored head without reducing it. A target that is neither a cell nor an identity is
// reduced first, and if that yields no cell, the reduced form itself is the answer.
Node* Runtime::read_cell_head(Node* relation) {
    if (!is_relation(relation)) return relation;
    auto* first = static_cast<RelationCell*>(relation);
    if (!symbol_is(first->value, "*") || first->next == nullptr) return relation;
    Node* target = slice({first->next, nullptr});
    if (is_anonymous(target)) throw std::runtime_error("anonymous _ has no binding head");
    // A missing cell and a cell with a null head both read as unit, so reading an unbound name is
    // no error.
    auto head_or_unit = [this](const Cell* cell) { return cell && cell->head ? cell->head : unit(); };
    if (is_cell(target)) return head_or_unit(static_cast<Cell*>(target));
    // find_cell, unlike cell, creates nothing, so a read leaves the set of cells as it was.
    if (Symbol* symbol = identity_symbol(target)) return head_or_unit(find_cell(symbol));
    Node* reduced = reduce(target);
    if (is_cell(reduced)) return head_or_unit(static_cast<Cell*>(reduced));
    return reduced;
}

} // namespace kelm
