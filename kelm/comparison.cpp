// The comparison operators < <= > >= == != and the equality and ordering of values behind them.
#include "kelm/comparison.h"

#include "kelm/arithmetic.h"
#include "kelm/language_primitives.h"
#include "kelm/printer.h"
#include "kelm/runtime.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace kelm {

namespace {

// Works with the less-than operator alone and returns exactly -1, 0 or 1. Callers depend on those
// exact values: compare tests for 1 and -1, and order_values negates the result.
template <typename T>
int three_way(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The order of an Integer against a Real, exact over the whole 64-bit range: converting the Integer to double
// would round it, and converting the Real to an integer is undefined outside the range.
int order_integer_real(std::int64_t integer, double real) {
    constexpr double two_to_63 = 9223372036854775808.0;
    // 2^63 itself is one past the largest 64-bit Integer, so equality already means the Real is
    // greater. The lower bound below is strict because -2^63 is a valid Integer. Past both tests
    // the cast is defined.
    if (real >= two_to_63) return -1;
    if (real < -two_to_63) return 1;
    double whole = std::trunc(real);
    auto truncated = static_cast<std::int64_t>(whole);
    // Unequal whole parts settle the order. For 9007199254740993 against 9007199254740992.0 this
    // gives 1, where a conversion to double would have made them equal.
    if (integer != truncated) return three_way(integer, truncated);
    // With equal whole parts the sign of the fraction decides: 3 against 3.5 leaves 0.5 and gives
    // -1, while -3 against -3.5 leaves -0.5 and gives 1.
    return three_way(0.0, real - whole);
}

} // namespace

Ordering order_values(const Runtime& runtime, Node* left, Node* right) {
    // Each operand's kind is looked up once; the casts below follow from it.
    HostKind left_kind;
    HostKind right_kind;
    // The empty Ordering has orderable false. For it values_equal moves on to its rule for Names,
    // and compare throws if the operator is an ordering one.
    if (!runtime.find_kind(left, left_kind) || !runtime.find_kind(right, right_kind)) return {};
    auto is_number = [](HostKind kind) { return kind == HostKind::Integer || kind == HostKind::Real; };
    if (is_number(left_kind) && is_number(right_kind)) {
        const auto& a = *static_cast<const NumericLiteral*>(left);
        const auto& b = *static_cast<const NumericLiteral*>(right);
        bool a_integer = left_kind == HostKind::Integer;
        bool b_integer = right_kind == HostKind::Integer;
        if (a_integer && b_integer) return {three_way(a.integer(), b.integer()), true};
        if (!a_integer && !b_integer) return {three_way(a.real(), b.real()), true};
        if (a_integer) return {order_integer_real(a.integer(), b.real()), true};
        // The helper wants the Integer first, so the operands are swapped and the sign turned
        // back: 2.5 against 3 asks for 3 against 2.5, gets 1 and answers -1.
        return {-order_integer_real(b.integer(), a.real()), true};
    }
    if (left_kind == HostKind::Literal && right_kind == HostKind::Literal) {
        // char_traits<char> compares as unsigned bytes, and a common prefix orders the shorter text first.
        int order = static_cast<const Literal*>(left)->text.compare(static_cast<const Literal*>(right)->text);
        // The text comparison promises only a sign, so it is reduced to -1, 0 or 1. Digits get no
        // special treatment: "10" comes before "9".
        return {three_way(order, 0), true};
    }
    return {};
}

bool values_equal(const Runtime& runtime, Node* left, Node* right) {
    if (left == right) return true;
    if (Ordering ordering = order_values(runtime, left, right); ordering.orderable)
        return ordering.order == 0;
    // Mixed kinds, such as a number and a Literal, end here as unequal without an error.
    if (!runtime.is_name(left) || !runtime.is_name(right)) return false;
    Node* a = static_cast<Name*>(left)->target;
    Node* b = static_cast<Name*>(right)->target;
    if (a == b) return true;
    // Two separately built relations with the same canonical text count as equal; targets of other
    // kinds are equal only when they are the same object.
    if (runtime.is_relation(a) && runtime.is_relation(b))
        return render_canonical(runtime.printer(), a) == render_canonical(runtime.printer(), b);
    return false;
}

Node* compare(Runtime& runtime, std::string_view op, Node* left, Node* right) {
    // Equality is answered before the orderable check, so == and != accept operands that the
    // ordering operators reject.
    if (op == "==") return runtime.shared_boolean(values_equal(runtime, left, right));
    if (op == "!=") return runtime.shared_boolean(!values_equal(runtime, left, right));
    Ordering ordering = order_values(runtime, left, right);
    if (!ordering.orderable)
        throw std::runtime_error(
            "ordering requires two numbers or two strings; domain ordering belongs to its provider");
    // The last branch takes whatever operator is left as >=, so op must be one of the six.
    bool result;
    if (op == "<")
        result = ordering.order == -1;
    else if (op == ">")
        result = ordering.order == 1;
    else if (op == "<=")
        result = ordering.order != 1;
    else
        result = ordering.order != -1;
    return runtime.shared_boolean(result);
}

Node* primitive_compare(Runtime& runtime, Node* relation, void*) {
    const StepElements* step = runtime.step_elements(relation);
    if (!step && !runtime.is_relation(relation)) return relation;
    SymbolPredicate is_comparison{runtime, is_comparison_operator};
    OperatorSplit split;
    // The prefix form takes exactly two operands: < A alone is no comparison.
    auto* first = static_cast<RelationCell*>(relation);
    bool found = split_operator(runtime, first, is_comparison, split) && split.right != nullptr;
    std::size_t comparisons = 0;
    // Advances together with cell, so that step->symbols[index] belongs to the cell being visited.
    std::size_t index = 0;
    for (RelationCell* cell = first; cell; cell = cell->next, ++index) {
        if (step ? is_comparison.accepts_symbol(step->symbols[index]) : is_comparison(cell->value))
            ++comparisons;
    }
    if (!found) {
        // An operator lacking an operand is an error only in a relation of two or more cells; a
        // single cell is handed back unchanged.
        if (first->next && comparisons > 0)
            throw std::runtime_error("comparison requires both operands: A < B or < A B");
        return relation;
    }
    // Checked before either operand is demanded, so A < B < C fails without evaluating anything.
    if (comparisons > 1)
        throw std::runtime_error("chained comparisons are not supported; join them with && or ||");
    Node* left = runtime.demand(split.left);
    Node* right = runtime.demand(split.right);
    return compare(runtime, split.op->text, left, right);
}

} // namespace kelm
