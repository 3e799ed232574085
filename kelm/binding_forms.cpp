// The forms that shape bindings and applications: := and =, the abstraction :, the cell @, apply and |.
#include "kelm/language_primitives.h"

#include "kelm/runtime.h"

#include <stdexcept>
#include <vector>

namespace kelm {

namespace {

// Rewrites the relations that bind names, build abstractions, fetch cells, apply reified programs
// and pipe values. Each primitive first checks the shape and hands the same relation back when it
// is not its form; some malformed uses throw instead. Binding stores its expression unreduced in
// the Symbol's cell, while primitive_apply reduces its two operands before joining them into one
// call. Piping is done by Runtime::orient_pipe, which also reports the separate stages to its
// caller. The cast here is unchecked, so callers must have established that the node is a
// relation.
RelationCell* cell_of(Node* relation) {
    return static_cast<RelationCell*>(relation);
}

bool is_binding_operator(const Runtime& runtime, const Node* form) {
    return runtime.symbol_is(form, ":=") || runtime.symbol_is(form, "=");
}

} // namespace

Node* primitive_bind(Runtime& runtime, Node* relation, void*) {
    if (!runtime.is_relation(relation)) return relation;
    RelationCell* first = cell_of(relation);
    RelationCell* at = nullptr;
    std::size_t operators = 0;
    std::size_t n = 0;
    std::size_t position = 0;
    // Only top-level elements are inspected, so a bracketed inner binding counts as one plain
    // element. After the loop n is the element count.
    for (RelationCell* cell = first; cell; cell = cell->next, ++n) {
        if (!is_binding_operator(runtime, cell->value)) continue;
        ++operators;
        at = cell;
        position = n;
    }
    if (operators == 0) return relation;
    // In a := b = c either operator could be the outer one, so the form is refused rather than
    // guessed.
    if (operators > 1) throw std::runtime_error("group nested bindings explicitly");
    Node* destination;
    Node* expression;
    // The name comes first and everything after := is the expression: x := f 1 has position 1 and
    // n 4.
    if (runtime.symbol_is(at->value, ":=") && position == 1 && n >= 3) {
        destination = first->value;
        expression = runtime.slice({at->next, nullptr});
    } else if (runtime.symbol_is(at->value, "=") && position >= 1 && position + 2 == n) {
        destination = at->next->value;
        expression = runtime.slice({first, at});
    } else {
        throw std::runtime_error("binding requires name := expression or expression = name");
    }
    Symbol* symbol = runtime.identity_symbol(destination);
    if (symbol == nullptr) throw std::runtime_error("binding destination must be an identity");
    // The expression is bound as written, without being reduced, and is also the result of the
    // step.
    runtime.bind(symbol, expression);
    return expression;
}

Node* primitive_abstraction(Runtime& runtime, Node* relation, void*) {
    if (!runtime.is_relation(relation)) return relation;
    AbstractionMatch match = runtime.match_abstraction({cell_of(relation), nullptr});
    // BINDER () BODY is already the normal shape: rebuilding it would be a step that changes nothing.
    if (!match.matched || match.shape != AbstractionShape::BodyColonBinder) return relation;
    // Puts BODY : BINDER into the order BINDER () BODY, with unit as the middle element.
    return runtime.make_relation({match.binder, runtime.unit(), runtime.slice(match.body)});
}

Node* primitive_cell(Runtime& runtime, Node* relation, void*) {
    if (!runtime.is_relation(relation)) return relation;
    RelationCell* first = cell_of(relation);
    if (!runtime.symbol_is(first->value, "@") || first->next == nullptr || first->next->next != nullptr)
        return relation;
    Node* target = first->next->value;
    // cell creates the cell if the Symbol has none yet, so @ works on a name that was never bound.
    if (Symbol* symbol = runtime.identity_symbol(target)) return runtime.cell(symbol);
    if (runtime.is_anonymous(target)) throw std::runtime_error("anonymous _ has no binding cell");
    return relation;
}

Node* primitive_apply(Runtime& runtime, Node* relation, void*) {
    if (!runtime.head_is(relation, "apply")) return relation;
    std::vector<Node*> elements = runtime.elements(relation);
    // The count includes the word apply itself.
    if (elements.size() != 3) throw std::runtime_error("usage: apply --PROGRAM --(ARGUMENTS ...)");
    Node* program = runtime.reduce(elements[1]);
    Node* arguments = runtime.reduce(elements[2]);
    if (!runtime.is_name(program) || !runtime.is_name(arguments))
        throw std::runtime_error("apply requires reified program and argument products");
    Node* target = static_cast<Name*>(program)->target;
    std::vector<Node*> call;
    // A plain call is opened up so that the arguments extend it: (f 1) applied to 2 and 3 becomes
    // (f 1 2 3). An abstraction must stay whole as the first element, or its binder and body would
    // mix with the arguments.
    if (runtime.is_relation(target) && !runtime.is_abstraction(target))
        call = runtime.elements(target);
    else
        call.push_back(target);
    // A unit target means no arguments, so the call keeps just the program's elements.
    if (!runtime.is_unit(static_cast<Name*>(arguments)->target)) {
        std::vector<Node*> items = runtime.product_elements(arguments, true);
        call.insert(call.end(), items.begin(), items.end());
    }
    return runtime.make_relation(call);
}

// Cuts the chain at each | and nests the stages from left to right. stages is output only: it is
// cleared first and stays empty when there is no |.
Node* Runtime::orient_pipe(Node* relation, std::vector<Node*>& stages) {
    stages.clear();
    if (!is_relation(relation)) return relation;
    RelationCell* segment = cell_of(relation);
    bool piped = false;
    for (RelationCell* cell = segment; cell; cell = cell->next) {
        if (!symbol_is(cell->value, "|")) continue;
        // segment is the cell after the previous |, so this catches both a leading | and two in a
        // row.
        if (cell == segment) throw std::runtime_error("empty producer before |");
        stages.push_back(slice({segment, cell}));
        segment = cell->next;
        piped = true;
    }
    if (!piped) return relation;
    // A trailing | has moved segment past the end of the chain.
    if (segment == nullptr) throw std::runtime_error("empty consumer after |");
    stages.push_back(slice({segment, nullptr}));
    Node* form = stages.front();
    // The form so far becomes the argument of the next stage: a | f | g gives f applied to a, then
    // g applied to that.
    for (std::size_t i = 1; i < stages.size(); ++i)
        form = apply(stages[i], form);
    return form;
}

Node* primitive_pipe(Runtime& runtime, Node* relation, void*) {
    std::vector<Node*> stages;
    return runtime.orient_pipe(relation, stages);
}

} // namespace kelm
