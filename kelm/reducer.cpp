// The reducer: the reduce loop with its guards, the fixed order of a step's rules, unfolding and demand.
#include "kelm/reducer.h"

#include "kelm/stack_limits.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelm {

namespace {

// Changing steps one reduce may take; the next one fails.
constexpr unsigned step_budget = 4095;
// Reductions nested in one another; a missed base case stops here in seconds, whatever the stack size.
constexpr std::int32_t nesting_limit = 4096;
// Names one unfolding may pass through at the head of a relation.
constexpr std::size_t unfold_limit = 64;

// Keeps reduction_depth exact on every way out, also for exceptions that derive from nothing.
class DepthScope {
public:
    explicit DepthScope(std::int32_t& depth) : depth_(depth) { ++depth_; }
    ~DepthScope() { --depth_; }
    DepthScope(const DepthScope&) = delete;
    DepthScope& operator=(const DepthScope&) = delete;

private:
    std::int32_t& depth_;
};

Node* step_relation(Runtime& runtime, RelationCell* first, const HeadSymbols* known = nullptr);

} // namespace

// The Symbols (null for any other form) of a relation's first elements, as demand found them before its
// first step, which then need not look them up again.
struct HeadSymbols {
    Symbol* symbols[2] = {};
    std::size_t count = 0;
};

std::runtime_error program_not_found(std::string_view name) {
    std::string message(program_not_found_prefix);
    message += name;
    return std::runtime_error(message);
}

bool is_infix_operator(std::string_view text) {
    return std::find(infix_operators.begin(), infix_operators.end(), text) != infix_operators.end();
}

namespace {

// The failures live apart from the checks, so that the checks stay small enough to inline.
[[noreturn, gnu::cold, gnu::noinline]] void fail_nested_too_deeply(std::int32_t depth) {
    throw std::runtime_error("Kelm evaluation nested too deeply for the native stack (reduction depth " +
                             std::to_string(depth) + "); repeat with while or for instead of recursion");
}

[[noreturn, gnu::cold, gnu::noinline]] void fail_step_budget() {
    throw std::runtime_error("Kelm reduction exceeded step budget");
}

// The guard every reduction starts with.
inline void check_nesting(const Runtime& runtime) {
    if (runtime.reduction_depth >= nesting_limit || native_stack_low(native_stack_reserve))
        fail_nested_too_deeply(runtime.reduction_depth);
}

} // namespace

Node* Runtime::reduce(Node* form) {
    HostKind kind;
    return reduce(form, kind);
}

Node* Runtime::reduce(Node* form, HostKind& kind) {
    check_nesting(*this);
    if (form == nullptr) return nullptr;
    // kind_of only for the refusal of a foreign pointer: the lookup itself is inline.
    if (!find_kind(form, kind)) kind = kind_of(form);
    return reduce_from(form, kind);
}

// The reduce loop, once the guard is passed, for a form whose kind the caller has looked up already.
Node* Runtime::reduce_from(Node* form, HostKind& kind, const HeadSymbols* known) {
    DepthScope depth(reduction_depth);
    unsigned changes = 0;
    for (;;) {
        Node* next;
        if (kind == HostKind::Relation) {
            next = step_relation(*this, static_cast<RelationCell*>(form), known);
            known = nullptr;
        } else if (kind == HostKind::Symbol) {
            Cell* cell = static_cast<Symbol*>(form)->cell;
            if (cell == nullptr || cell->head == nullptr) break;
            next = cell->head;
        } else {
            break;
        }
        if (next == form) break;
        if (++changes > step_budget) fail_step_budget();
        form = next;
        if (form == nullptr) break;
        if (!find_kind(form, kind)) kind = kind_of(form);
    }
    return form;
}

namespace {

bool has_text(const Symbol* symbol, std::string_view text) {
    return symbol && std::string_view(symbol->text) == text;
}

// The positional primitive of the head, or else of the last element, given the Symbols of the head, the third
// element and the last (null where the element is none).
Primitive positional_of(Runtime& runtime, RelationCell* first, Symbol* head, Symbol* third, Symbol* last) {
    if (Primitive of_head = runtime.primitive_of(head); of_head && of_head.positional_only) {
        // NAME IDENTITY | ..., > or >> hands the name on to a pipe or a redirection.
        RelationCell* second = first->next;
        if (second && second->next && runtime.identity_symbol(second->value) &&
            (has_text(third, "|") || has_text(third, ">") || has_text(third, ">>")))
            return {};
        return of_head;
    }
    if (first->next == nullptr) return {};
    Primitive of_last = runtime.primitive_of(last);
    return of_last && of_last.positional_only ? of_last : Primitive{};
}

} // namespace

Primitive primitive_operator(Runtime& runtime, Node* relation) {
    if (!runtime.is_relation(relation) || runtime.is_line_block(relation) || runtime.is_list(relation) ||
        runtime.pipeline_body(relation)) {
        return {};
    }
    auto* first = static_cast<RelationCell*>(relation);
    RelationCell* last = first;
    while (last->next)
        last = last->next;
    Symbol* third = first->next && first->next->next ? runtime.to_symbol(first->next->next->value) : nullptr;
    return positional_of(runtime, first, runtime.to_symbol(first->value), third, runtime.to_symbol(last->value));
}

namespace {

// Elements whose Symbol one step keeps at hand; the elements of longer relations after these are looked up
// again where a rule needs them.
constexpr std::size_t remembered_elements = StepElements::capacity;

// Makes a step's record the current one while the step lasts, and the enclosing step's again after it.
class CurrentStep {
public:
    CurrentStep(Runtime& runtime, const StepElements* step) : runtime_(runtime), outer_(runtime.current_step) {
        runtime.current_step = step;
    }
    ~CurrentStep() { runtime_.current_step = outer_; }
    CurrentStep(const CurrentStep&) = delete;
    CurrentStep& operator=(const CurrentStep&) = delete;

private:
    Runtime& runtime_;
    const StepElements* outer_;
};

// One step of a relation. Every rule asks the same few questions of the same elements, so the kind of each
// element is looked up once, here, and not again by each rule, nor by the primitives the step calls.
Node* step_relation(Runtime& runtime, RelationCell* first, const HeadSymbols* known) {
    Node* relation = first;
    StepElements elements;
    Symbol** symbols = elements.symbols;
    symbols[0] = nullptr; // a relation has a first cell, but the compiler cannot know it
    // The operators present, by their place in the table; a bit set keeps the array from being cleared.
    Symbol* infix_found[infix_operators.size()];
    std::uint32_t infix_present = 0;
    Symbol* colon = nullptr;
    std::size_t length = 0;
    RelationCell* before_last = nullptr;
    RelationCell* last = nullptr;
    for (RelationCell* cell = first; cell; cell = cell->next, ++length) {
        Symbol* symbol =
            known && length < known->count ? known->symbols[length] : runtime.to_symbol(cell->value);
        if (length < remembered_elements) symbols[length] = symbol;
        if (symbol && symbol->infix >= 0) {
            infix_found[symbol->infix] = symbol;
            infix_present |= std::uint32_t(1) << symbol->infix;
            if (static_cast<std::size_t>(symbol->infix) == infix_operators.size() - 1) colon = symbol;
        }
        before_last = last;
        last = cell;
    }
    auto symbol_at = [&](std::size_t index, RelationCell* cell) {
        return index < remembered_elements ? symbols[index] : runtime.to_symbol(cell->value);
    };
    Symbol* head = symbols[0];
    // A longer relation has no record, and hides the enclosing step's while it lasts.
    elements.relation = first;
    CurrentStep current(runtime, length <= remembered_elements ? &elements : nullptr);

    // Marker heads go to whatever is registered under them now, so a host's line block replaces ours.
    if (runtime.is_block_or_list_head(head)) {
        Primitive marker = runtime.primitive_of(head);
        return marker ? marker.callback(runtime, relation, marker.context) : relation;
    }

    // Only BINDER () BODY and BODY : BINDER can be abstractions.
    if (length >= 3 && ((symbols[1] == nullptr && runtime.is_unit(first->next->value)) ||
                        (colon && before_last->value == colon))) {
        AbstractionMatch abstraction = runtime.match_abstraction(CellRange{first, nullptr});
        if (abstraction.matched) {
            if (abstraction.shape == AbstractionShape::BinderUnitBody) return relation;
            return runtime.make_relation(
                {abstraction.binder, runtime.unit(), runtime.slice(abstraction.body)});
        }
    }

    // The positional primitive of the head, or else of the last element; a { } context has none.
    if (!(runtime.is_pipeline_head(head) && runtime.pipeline_body(relation))) {
        Symbol* third = length >= 3 ? symbol_at(2, first->next->next) : nullptr;
        Primitive positional = positional_of(runtime, first, head, third, symbol_at(length - 1, last));
        if (positional) return positional.callback(runtime, relation, positional.context);
    }

    // Infix operators bind in table order, whatever their place in the relation.
    if (infix_present) {
        for (std::uint32_t rest = infix_present; rest; rest &= rest - 1) {
            Symbol* symbol = infix_found[std::countr_zero(rest)];
            Primitive infix = runtime.primitive_of(symbol);
            if (!infix) continue;
            Node* next = infix.callback(runtime, relation, infix.context);
            if (next != relation) return next;
        }
    } else if (head && !runtime.primitive_of(head)) {
        // Not an abstraction, no positional primitive, and a head with a primitive never unfolds: the first
        // checks of resolve_callable are made.
        if (Node* unfolded = runtime.unfold_callable(relation); unfolded != relation) return unfolded;
    }

    if (first->next && head == nullptr && runtime.is_relation(first->value)) {
        Node* binder;
        Node* body;
        if (runtime.abstraction_of(first->value, binder, body)) {
            if (runtime.is_relation(body)) {
                auto* body_first = static_cast<RelationCell*>(body);
                if (body_first->next && runtime.is_literal(body_first->value)) {
                    body = runtime.slice(CellRange{body_first->next, nullptr});
                }
            }
            Node* applied = runtime.substitute(body, binder, first->next->value);
            return runtime.apply_all(applied, first->next->next);
        }
        Node* callee = runtime.reduce(first->value);
        if (callee != first->value) return runtime.apply_all(callee, first->next);
    }

    std::size_t index = 0;
    for (RelationCell* cell = first; cell; cell = cell->next, ++index) {
        Symbol* symbol = symbol_at(index, cell);
        if (!symbol || symbol->infix >= 0) continue;
        Primitive primitive = runtime.primitive_of(symbol);
        if (!primitive || primitive.positional_only) continue;
        Node* next = primitive.callback(runtime, relation, primitive.context);
        if (next != relation) return next;
    }

    if (head) {
        if (runtime.primitive_of(head)) return relation;
        if (Primitive program = runtime.resolve_primitive(head)) {
            return program.callback(runtime, relation, program.context);
        }
        if (runtime.strict_commands && runtime.binding_of(head) == nullptr) {
            throw program_not_found(head->text);
        }
    }
    return relation;
}

} // namespace

Node* reduce_step(Reducer& reducer, Node* relation) {
    return step_relation(reducer.runtime, reducer.runtime.as_relation(relation));
}

Node* Runtime::resolve_callable(Node* form) {
    if (!is_relation(form) || is_abstraction(form) || primitive_operator(*this, form)) return form;
    return unfold_callable(form);
}

Node* Runtime::unfold_callable(Node* form) {
    auto unfoldable = [&](Node* element) -> Node* {
        Symbol* symbol = to_symbol(element);
        if (!symbol || primitive_of(symbol)) return nullptr;
        Node* head = binding_of(symbol);
        return is_symbol(head) || is_relation(head) ? head : nullptr;
    };
    auto* first = static_cast<RelationCell*>(form);
    Node* definition = unfoldable(first->value);
    if (!definition) return form;
    for (RelationCell* cell = first; cell; cell = cell->next) {
        if (Symbol* symbol = to_symbol(cell->value); symbol && symbol->infix >= 0) return form;
    }

    Symbol* unfolded[unfold_limit];
    std::size_t count = 0;
    auto visit = [&](Node* element) {
        auto* name = static_cast<Symbol*>(element);
        if (count == unfold_limit || std::find(unfolded, unfolded + count, name) != unfolded + count) {
            throw std::runtime_error("cyclic callable binding: " + name->text);
        }
        unfolded[count++] = name;
    };
    // While only the head is replaced (aliases, abstractions), the other cells stay as they are and are
    // shared with the new relation.
    Node* head = first->value;
    for (; definition; definition = unfoldable(head)) {
        visit(head);
        if (is_symbol(definition) || is_abstraction(definition)) {
            head = definition;
            continue;
        }
        // A program is spliced in place of its name.
        std::vector<Node*> elements = relation_elements(static_cast<RelationCell*>(definition));
        for (RelationCell* cell = first->next; cell; cell = cell->next)
            elements.push_back(cell->value);
        while (Node* next = unfoldable(elements.front())) {
            visit(elements.front());
            if (is_symbol(next) || is_abstraction(next)) {
                elements.front() = next;
            } else {
                std::vector<Node*> spliced = relation_elements(static_cast<RelationCell*>(next));
                spliced.insert(spliced.end(), elements.begin() + 1, elements.end());
                elements = std::move(spliced);
            }
        }
        return relation_from(elements);
    }
    if (first->next == nullptr) return head;
    RelationCell* unfolded_first = new_cell(head);
    register_node(unfolded_first, HostKind::Relation);
    unfolded_first->next = first->next;
    return unfolded_first;
}

Node* Runtime::demand(Node* form) {
    HostKind kind;
    return demand(form, kind);
}

Node* Runtime::demand(Node* form, HostKind& kind) {
    // Null and foreign pointers go to reduce, which answers or refuses them.
    if (!registry_.find(form, kind)) return reduce(form, kind);
    if (kind == HostKind::Relation) {
        auto* first = static_cast<RelationCell*>(form);
        HeadSymbols known;
        known.symbols[0] = to_symbol(first->value);
        known.count = 1;
        if (resolve_primitive(known.symbols[0])) {
            check_nesting(*this);
            return reduce_from(form, kind, &known);
        }
        RelationCell* second = first->next;
        HostKind second_kind;
        if (second && second->next && find_kind(second->value, second_kind)) {
            if (second_kind == HostKind::Name) {
                Symbol* method = to_symbol(static_cast<Name*>(second->value)->target);
                if (method && resolve_primitive(method)) {
                    // A --f B ... is the call f A B ...
                    std::vector<Node*> call{method, first->value};
                    for (RelationCell* cell = second->next; cell; cell = cell->next)
                        call.push_back(cell->value);
                    return reduce(make_relation(call), kind);
                }
            }
            known.symbols[1] = second_kind == HostKind::Symbol ? static_cast<Symbol*>(second->value) : nullptr;
            known.count = 2;
        }
        check_nesting(*this);
        return reduce_from(form, kind, &known);
    }
    if (kind == HostKind::Symbol) {
        auto* symbol = static_cast<Symbol*>(form);
        if (binding_of(symbol)) {
            check_nesting(*this);
            return reduce_from(form, kind);
        }
        if (resolve_primitive(symbol)) return reduce(make_relation({form}), kind);
        return form;
    }
    // Any other form is its own normal form: reducing it would only make the guard's check.
    check_nesting(*this);
    return form;
}

} // namespace kelm
