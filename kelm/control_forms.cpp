// The forms that decide what is evaluated and when: truth, if, && and ||, demand, line blocks, lists, for,
// >>.
#include "kelm/control_forms.h"

#include "kelm/language_primitives.h"
#include "kelm/runtime.h"

#include <stdexcept>
#include <vector>

namespace kelm {

namespace {

// The cast is unchecked; the primitives below call it only after head_is or is_relation has
// accepted the form.
RelationCell* cell_of(Node* relation) {
    return static_cast<RelationCell*>(relation);
}

// The head is counted too, so a form with two operands has length 3. A null chain has length 0.
std::size_t length_of(const RelationCell* cell) {
    std::size_t count = 0;
    for (; cell; cell = cell->next)
        ++count;
    return count;
}

// Conditions go through whatever truth is registered now (the ProcessHost's knows answer records), and the
// truth rule then reads its answer.
bool judge(Runtime& runtime, Node* value) {
    return runtime.truth(runtime.reduce(runtime.truth_question(value)));
}

} // namespace

bool Runtime::truth(Node* value) const {
    if (value == nullptr) return false;
    switch (kind_of(value)) {
    case HostKind::Unit:
        return false;
    case HostKind::Integer:
        return static_cast<NumericLiteral*>(value)->integer() != 0;
    case HostKind::Real:
        return static_cast<NumericLiteral*>(value)->real() != 0.0;
    case HostKind::Literal: {
        const std::string& text = static_cast<Literal*>(value)->text;
        // Only these exact texts are false: "0.0" and "False" are true.
        return !(text.empty() || text == "0" || text == "false");
    }
    case HostKind::Name: {
        // The target is compared, not judged in turn, so a Name whose target is the number 0 is
        // true, although the number itself is false.
        Node* target = static_cast<Name*>(value)->target;
        // Symbols are interned, so the one whose text is "false" is false_symbol_.
        if (target == false_symbol_) return false;
        return !is_unit(target);
    }
    case HostKind::Symbol:
        return value != false_symbol_;
    default:
        return true;
    }
}

bool is_logic_operator(const Runtime& runtime, const Node* form) {
    return runtime.symbol_is(form, "&&") || runtime.symbol_is(form, "||");
}

Node* short_circuit(Runtime& runtime, Symbol* op, Node* left, Node* right) {
    Node* value = runtime.demand(left);
    bool decided = judge(runtime, value);
    // Turns the test round for ||, so that decided means "go on to the right" for both operators.
    // With 0 on the left, 0 && 5 stays false and answers 0, while 0 || 5 becomes true and answers
    // the demanded 5.
    if (op->text == "||") decided = !decided;
    return decided ? runtime.demand(right) : value;
}

RestoreBindingGuard::~RestoreBindingGuard() {
    if (!armed_) return;
    try {
        runtime_.bind(symbol_, saved_head_);
    } catch (...) {
        // Already unwinding: a second failure must not end the program.
    }
}

void RestoreBindingGuard::restore() {
    // Disarmed before binding: if bind throws here, the caller sees that exception and the
    // destructor does not try again.
    armed_ = false;
    runtime_.bind(symbol_, saved_head_);
}

Node* primitive_truth(Runtime& runtime, Node* relation, void*) {
    if (!runtime.head_is(relation, "truth")) return relation;
    RelationCell* first = cell_of(relation);
    if (length_of(first) != 2) throw std::runtime_error("truth expects one value");
    // A false value answers Unit, not --false. Runtime::truth reads Unit as false and --true as
    // true, so judge can apply it to this answer.
    return runtime.truth(runtime.demand(first->next->value)) ? runtime.shared_boolean(true) : runtime.unit();
}

Node* primitive_if(Runtime& runtime, Node* relation, void*) {
    if (!runtime.head_is(relation, "if")) return relation;
    RelationCell* first = cell_of(relation);
    std::size_t n = length_of(first);
    // The count includes the head: 3 is the form without an alternate, 4 the form with one.
    if (n != 3 && n != 4)
        throw std::runtime_error("if expects condition, consequent, and optional alternate");
    RelationCell* condition = first->next;
    if (judge(runtime, runtime.demand(condition->value))) return runtime.demand(condition->next->value);
    if (n == 4) return runtime.demand(condition->next->next->value);
    return runtime.unit();
}

Node* primitive_logic(Runtime& runtime, Node* relation, void*) {
    if (!runtime.is_relation(relation)) return relation;
    RelationCell* first = cell_of(relation);
    if (is_logic_operator(runtime, first->value)) {
        // Once the head is an operator the prefix form is assumed, so a longer operand must be
        // grouped into one element.
        if (length_of(first) != 3) throw std::runtime_error("&& / || expect two grouped operands");
        return short_circuit(runtime, static_cast<Symbol*>(first->value), first->next->value,
                             first->next->next->value);
    }
    // The rightmost operator splits, so && and || share one precedence and associate to the left.
    RelationCell* at = nullptr;
    // Runs to the end without stopping at the first match, so the last operator wins: A || B && C
    // splits at &&, with A || B on the left and C on the right.
    for (RelationCell* cell = first; cell; cell = cell->next)
        if (is_logic_operator(runtime, cell->value)) at = cell;
    if (at == nullptr) return relation;
    if (at->next == nullptr) throw std::runtime_error("&& / || require both operands");
    // The rest of the chain is already a relation of the right operand's elements.
    Node* right = at->next->next ? at->next : at->next->value;
    // The operator cannot be the first cell, since the prefix form was handled above, so the left
    // slice has at least one element.
    return short_circuit(runtime, static_cast<Symbol*>(at->value), runtime.shared_slice({first, at}), right);
}

Node* primitive_demand(Runtime& runtime, Node* relation, void*) {
    if (!runtime.head_is(relation, "demand")) return relation;
    // Everything after the head is taken as one subject: demand f x demands f x as a whole, with
    // no check on the count.
    return runtime.demand(runtime.slice({cell_of(relation)->next, nullptr}));
}

Node* primitive_line_block(Runtime& runtime, Node* relation, void*) {
    if (!runtime.head_is(relation, "(;)")) return relation;
    RelationCell* statement = cell_of(relation)->next;
    if (statement == nullptr) return runtime.unit();
    // A leading Literal describes the block, unless it is the only statement.
    if (statement->next && runtime.is_literal(statement->value)) statement = statement->next;
    Node* result = nullptr;
    // Statements run in order and only the last result is kept. At least one remains at this
    // point, so the answer does not stay at the initial null.
    for (; statement; statement = statement->next)
        result = runtime.demand(statement->value);
    return result;
}

Node* primitive_list(Runtime& runtime, Node* relation, void*) {
    if (!runtime.head_is(relation, "[]")) return relation;
    std::vector<Node*> items;
    for (RelationCell* cell = cell_of(relation)->next; cell; cell = cell->next)
        items.push_back(runtime.reduce(cell->value));
    return runtime.make_list(items);
}

Node* primitive_for(Runtime& runtime, Node* relation, void*) {
    if (!runtime.head_is(relation, "for")) return relation;
    std::vector<Node*> elements = runtime.elements(relation);
    if (elements.size() != 4)
        throw std::runtime_error("for expects a binding identity, finite domain, and body");
    Symbol* item = runtime.identity_symbol(elements[1]);
    if (item == nullptr) throw std::runtime_error("for binding must be a Symbol or Name");
    // The domain is reduced and collected once, before the first bind, so nothing the body rebinds
    // changes which values are visited.
    std::vector<Node*> domain = runtime.product_elements(runtime.reduce(elements[2]), false);
    Cell* cell = runtime.cell(item);
    // Set up before the first bind, with the head as it was on entry, so a body that throws in any
    // round still leaves the old binding behind.
    RestoreBindingGuard restore(runtime, item, cell->head);
    std::vector<Node*> results;
    results.reserve(domain.size());
    for (Node* value : domain) {
        runtime.bind(item, value);
        results.push_back(runtime.demand(elements[3]));
    }
    // Built while the guard is still armed: if this throws, the destructor restores the binding.
    Node* answer = runtime.make_name(runtime.relation_from(results));
    restore.restore();
    return answer;
}

Node* primitive_append_redirect(Runtime& runtime, Node* relation, void*) {
    if (!runtime.is_relation(relation)) return relation;
    // Looks at every cell, the head included, so >> is refused wherever it stands. This primitive
    // computes no answer of its own: it throws or hands the relation back.
    for (RelationCell* cell = cell_of(relation); cell; cell = cell->next) {
        if (runtime.symbol_is(cell->value, ">>"))
            throw std::runtime_error(">> appends output only inside { }: { PRODUCER >> \"file\" }");
    }
    return relation;
}

} // namespace kelm
