// Abstractions as plain relations: recognising them, slicing their bodies, substitution and application.
#include "kelm/runtime.h"

#include "kelm/stack_limits.h"

#include <cstdint>
#include <iterator>

namespace kelm {

AbstractionMatch Runtime::match_abstraction(const CellRange& range) const {
    AbstractionMatch match;
    RelationCell* first = range.start;
    if (first == nullptr || first == range.end) return match;
    RelationCell* second = first->next;
    if (second == nullptr || second == range.end) return match;
    RelationCell* third = second->next;
    if (third == nullptr || third == range.end) return match;

    Node* binder;
    if (is_unit(second->value)) {
        // BINDER () BODY, unless the binder is a primitive's name: then it is that primitive called with ().
        if (const Symbol* head = to_symbol(first->value); head && primitive_of(head)) return match;
        binder = first->value;
        match.body = CellRange{third, range.end};
        match.shape = AbstractionShape::BinderUnitBody;
    } else {
        // BODY : BINDER, never holding a binding operator. Most chains have no colon before their last element,
        // so that is looked at first.
        RelationCell* before_last = first;
        RelationCell* last = second;
        for (RelationCell* cell = third; cell && cell != range.end; cell = cell->next) {
            before_last = last;
            last = cell;
        }
        if (before_last->value != colon_symbol_) return match;
        for (RelationCell* cell = first;; cell = cell->next) {
            if (cell->value == infix_symbols_[0] || cell->value == infix_symbols_[1]) return match;
            if (cell == last) break;
        }
        binder = last->value;
        match.body = CellRange{first, before_last};
        match.shape = AbstractionShape::BodyColonBinder;
    }
    match.binder = binder_symbol(binder);
    match.matched = match.binder != nullptr;
    return match;
}

bool Runtime::is_abstraction(const Node* form) const {
    return is_relation(form) &&
           match_abstraction(CellRange{static_cast<RelationCell*>(const_cast<Node*>(form)), nullptr}).matched;
}

bool Runtime::abstraction_of(Node* form, Node*& binder, Node*& body) {
    if (!is_relation(form)) return false;
    AbstractionMatch match = match_abstraction(CellRange{static_cast<RelationCell*>(form), nullptr});
    if (!match.matched) return false;
    binder = match.binder;
    body = slice(match.body);
    return true;
}

Node* Runtime::slice(const CellRange& range) {
    if (range.start == nullptr || range.start == range.end) return unit_;
    if (range.start->next == range.end) return range.start->value;
    // Fresh cells straight from the range: operator splits slice at every step.
    RelationCell* first = nullptr;
    RelationCell* last = nullptr;
    for (RelationCell* cell = range.start; cell && cell != range.end; cell = cell->next) {
        RelationCell* copy = new_cell(cell->value);
        register_node(copy, HostKind::Relation);
        if (last) {
            last->next = copy;
        } else {
            first = copy;
        }
        last = copy;
    }
    return first;
}

Node* Runtime::shared_slice(const CellRange& range) {
    if (range.start == nullptr || range.start == range.end || range.start->next == range.end)
        return slice(range);
    // Cells come from contiguous chunks, so the address above the cell size spreads neighbours apart.
    auto slot =
        (reinterpret_cast<std::uintptr_t>(range.start) / sizeof(RelationCell)) % std::size(shared_slices_);
    SharedSlice& entry = shared_slices_[slot];
    if (entry.relation == nullptr || entry.start != range.start || entry.end != range.end)
        entry = SharedSlice{range.start, range.end, slice(range)};
    return entry.relation;
}

namespace {

Node* substitute_named(Runtime& runtime, Node* body, Node* binder, Node* argument);

// Substitution over a chain: the rebuilt relation, or null when nothing changed. Forms never change, so the
// cells after the last changed element are shared with the body instead of copied when the range runs to the
// end of the chain.
Node* substitute_chain(Runtime& runtime, const CellRange& range, Node* binder, Node* argument) {
    AbstractionMatch match = runtime.match_abstraction(range);
    if (match.matched) {
        if (match.binder == binder) return nullptr; // shadowed
        Node* body;
        if (match.body.start->next == match.body.end) {
            Node* element = match.body.start->value;
            body = substitute_named(runtime, element, binder, argument);
            if (body == element) return nullptr;
        } else {
            body = substitute_chain(runtime, match.body, binder, argument);
            if (body == nullptr) return nullptr;
        }
        return runtime.make_relation({match.binder, runtime.unit(), body});
    }
    RelationCell* first = nullptr;
    RelationCell* last = nullptr;
    auto append = [&](Node* element) {
        RelationCell* cell = runtime.new_cell(element);
        runtime.register_node(cell, HostKind::Relation);
        if (last)
            last->next = cell;
        else
            first = cell;
        last = cell;
    };
    RelationCell* unchanged = range.start; // the first cell not yet copied
    for (RelationCell* cell = range.start; cell && cell != range.end; cell = cell->next) {
        Node* element = substitute_named(runtime, cell->value, binder, argument);
        if (element == cell->value) continue;
        for (; unchanged != cell; unchanged = unchanged->next)
            append(unchanged->value);
        append(element);
        unchanged = cell->next;
    }
    if (first == nullptr) return nullptr;
    if (range.end == nullptr) {
        last->next = unchanged;
    } else {
        for (; unchanged && unchanged != range.end; unchanged = unchanged->next)
            append(unchanged->value);
    }
    return first;
}

// substitute for a binder already known not to be an anonymous _.
Node* substitute_named(Runtime& runtime, Node* body, Node* binder, Node* argument) {
    if (body == binder) return argument;
    if (!runtime.is_relation(body)) return body;
    check_source_nesting();
    Node* rebuilt =
        substitute_chain(runtime, CellRange{static_cast<RelationCell*>(body), nullptr}, binder, argument);
    return rebuilt ? rebuilt : body;
}

} // namespace

Node* Runtime::substitute(Node* body, Node* binder, Node* argument) {
    if (is_anonymous(binder)) return body;
    return substitute_named(*this, body, binder, argument);
}

Node* Runtime::apply(Node* form, Node* argument) {
    // apply_all reads the argument cell only, so one on the stack serves.
    RelationCell single;
    single.value = argument;
    return apply_all(form, &single);
}

Node* Runtime::apply_all(Node* form, RelationCell* arguments) {
    if (arguments == nullptr) return form;
    // The chain being built is fresh, so it is extended in place; only once it has become an abstraction
    // does the next argument wrap it, exactly as apply would.
    RelationCell* first = nullptr;
    RelationCell* before_last = nullptr;
    RelationCell* last = nullptr;
    std::size_t length = 0;
    auto append = [&](Node* element) {
        RelationCell* cell = new_cell(element);
        register_node(cell, HostKind::Relation);
        if (last)
            last->next = cell;
        else
            first = cell;
        before_last = last;
        last = cell;
        ++length;
    };
    if (is_relation(form) && !is_abstraction(form)) {
        for (RelationCell* cell = static_cast<RelationCell*>(form); cell; cell = cell->next)
            append(cell->value);
    } else {
        append(form);
    }
    for (RelationCell* argument = arguments; argument; argument = argument->next) {
        // Only these shapes can be an abstraction, so the full test runs on them alone.
        const bool may_be_abstraction =
            length >= 3 && (is_unit(first->next->value) || before_last->value == colon_symbol_);
        if (may_be_abstraction && is_abstraction(first)) {
            Node* abstraction = first;
            first = before_last = last = nullptr;
            length = 0;
            append(abstraction);
        }
        append(argument->value);
    }
    return first;
}

} // namespace kelm
