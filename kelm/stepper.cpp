// The => built-in: one pure step of a form at a time, stopping before anything that would run an effect.
#include "kelm/stepper.h"

#include "kelm/comparison.h"
#include "kelm/language_primitives.h"
#include "kelm/reducer.h"
#include "kelm/runtime.h"
#include "kelm/stack_limits.h"

#include <stdexcept>
#include <utility>
#include <vector>

namespace kelm {

namespace {

// Works out what => does to a form and hands it around as a Step value instead of carrying it out.
// primitive_step gathers the expression around the arrows, asks describe_step for at most one step
// per arrow and wraps the form it reaches in a Name. describe_step tries its rules in a fixed
// order and passes infix operators to describe_operator_step; both can recurse into an operand or
// a head. An Effect found deep inside travels up with its description, and primitive_step turns it
// into an error.
RelationCell* cell_of(Node* relation) {
    return static_cast<RelationCell*>(relation);
}

Step normal(Node* form) {
    return {StepKind::Normal, form, {}};
}

Step reduction(Node* next, std::string description) {
    return {StepKind::Reduction, next, std::move(description)};
}

Step effect(Node* form, std::string description) {
    return {StepKind::Effect, form, std::move(description)};
}

[[noreturn]] void refuse_effect(Runtime& runtime, Node* form, const std::string& description) {
    throw std::runtime_error("=> stops before an effect (" + description + "): " + runtime.to_text(form) +
                             "; demand it with ? to run it");
}

// The operator's split as the primitives find it; false when the primitive would take no step.
bool split_for(Runtime& runtime, Node* relation, std::string_view op, OperatorSplit& split) {
    if (is_comparison_operator(op))
        return split_operator(runtime, relation, {runtime, is_comparison_operator}, split) && split.right;
    // Additive operators are looked for first whichever op was asked about, so a form mixing both
    // kinds, such as 2 * 3 + 4, is split at the + and not at the *.
    if (!split_operator(runtime, relation, {runtime, is_additive_operator}, split) &&
        !split_operator(runtime, relation, {runtime, is_multiplicative_operator}, split)) {
        return false;
    }
    // With no right operand only - counts, as a negation whose one operand sits in left; + 5 takes
    // no step.
    return split.right || split.op->text == "-";
}

// Operands are stepped left first, each until it is a value; only then is the operator computed.
Step operator_on_operands(Runtime& runtime, Node* relation, const OperatorSplit& split) {
    Node* left = split.left;
    Node* right = split.right;
    bool left_is_value = runtime.is_value(left);
    // A null right is the negation case. compare never receives one, because split_for turns down
    // a comparison that lacks its right operand.
    if (left_is_value && (right == nullptr || runtime.is_value(right))) {
        const std::string& op = split.op->text;
        Node* next = is_comparison_operator(op) ? compare(runtime, op, left, right)
                                                : arithmetic(runtime, op, left, right);
        return reduction(next, "compute " + op);
    }
    // Right cannot be null here: a left value without a right was computed above. (1 + 2) * (3 +
    // 4) goes to 3 * (3 + 4), then 3 * 7, then 21, one step each.
    Step inner = describe_step(runtime, left_is_value ? right : left);
    switch (inner.kind) {
    case StepKind::Reduction: {
        Node* next = left_is_value ? rebuild_operator(runtime, split, left, inner.next)
                                   : rebuild_operator(runtime, split, inner.next, right);
        return reduction(next, std::move(inner.description));
    }
    case StepKind::Effect:
        return effect(relation, std::move(inner.description));
    // An operand that is not a value and cannot step leaves the whole operator normal. A stuck
    // left operand also keeps the right one from being stepped.
    default:
        return normal(relation);
    }
}

} // namespace

bool has_infix_operator(const Runtime& runtime, std::span<Node* const> elements) {
    for (Node* element : elements) {
        const Symbol* symbol = runtime.to_symbol(element);
        if (symbol && symbol->infix >= 0) return true;
    }
    return false;
}

Node* rebuild_operator(Runtime& runtime, const OperatorSplit& split, Node* left, Node* right) {
    if (!split.prefix) return runtime.make_relation({left, split.op, right});
    // The single operand of a negation comes back as two elements, so - (1 + 2) becomes - 3.
    if (right == nullptr) return runtime.make_relation({split.op, left});
    return runtime.make_relation({split.op, left, right});
}

Step describe_operator_step(Runtime& runtime, Node* relation, std::string_view op) {
    if (op == ":=" || op == "=") return effect(relation, "binding a name");
    if (op == "=>") return effect(relation, "a nested =>");
    if (op == "&&" || op == "||")
        return effect(relation, "short-circuit " + std::string(op) + " evaluates its operands");
    if (op == ">>") return effect(relation, ">> outside { }");
    if (op == ":") return normal(relation); // BODY : BINDER is normalised before the operators are looked at
    if (op == "|") {
        std::vector<Node*> stages;
        // orient_pipe gives back the same node when there is nothing to turn, so comparing
        // pointers tells a step from a normal form.
        Node* oriented = runtime.orient_pipe(relation, stages);
        if (oriented == relation) return normal(relation);
        return reduction(oriented, "orient |");
    }
    // A leading * reads a cell and is no product, so it has to be caught before split_for looks
    // for a multiplicative operator.
    if (op == "*" && runtime.head_is(relation, "*")) return effect(relation, "reading a binding cell");
    OperatorSplit split;
    if (!split_for(runtime, relation, op, split)) return normal(relation);
    return operator_on_operands(runtime, relation, split);
}

Step describe_step(Runtime& runtime, Node* form) {
    if (Symbol* symbol = runtime.to_symbol(form)) {
        // The binding is asked first, so a bound name unfolds even when a primitive of the same
        // name exists.
        if (Node* head = runtime.binding_of(symbol)) return reduction(head, "unfold " + symbol->text);
        if (runtime.resolve_primitive(symbol)) return effect(form, "running program " + symbol->text);
        return normal(form);
    }
    if (!runtime.is_relation(form)) return normal(form);
    check_source_nesting();
    if (runtime.pipeline_body(form)) return effect(form, "running a { } pipeline");
    RelationCell* first = cell_of(form);
    if (runtime.symbol_is(first->value, "(;)")) return effect(form, "running a line block");
    if (runtime.symbol_is(first->value, "[]")) return effect(form, "building a list");

    AbstractionMatch match = runtime.match_abstraction({first, nullptr});
    if (match.matched) {
        // This shape is already what the line below builds: binder, unit, body. Reporting another
        // reduction for it would make a form that steps forever.
        if (match.shape == AbstractionShape::BinderUnitBody) return normal(form);
        return reduction(runtime.make_relation({match.binder, runtime.unit(), runtime.slice(match.body)}),
                         "normalize :");
    }

    // A Symbol's infix is its index in infix_operators. One pass marks the operators present, and
    // they are then asked in table order, not in the order they stand in the form; a repeated one
    // is asked once.
    bool present[infix_operators.size()] = {};
    bool any_infix = false;
    for (RelationCell* cell = first; cell; cell = cell->next) {
        if (const Symbol* symbol = runtime.to_symbol(cell->value); symbol && symbol->infix >= 0) {
            present[symbol->infix] = true;
            any_infix = true;
        }
    }
    if (any_infix) {
        for (std::size_t i = 0; i < infix_operators.size(); ++i) {
            if (!present[i]) continue;
            Step step = describe_operator_step(runtime, form, infix_operators[i]);
            // A normal answer only rules out this operator: the later ones, and then the rules for
            // the head, still get their turn.
            if (step.kind != StepKind::Normal) return step;
        }
    }

    Node* head = first->value;
    if (Symbol* name = runtime.to_symbol(head)) {
        // An operator head that its own operator found normal (+ 5, < 5) is normal: it is no command.
        if (name->infix >= 0) return normal(form);
        Node* unfolded = runtime.resolve_callable(form);
        if (unfolded != form) return reduction(unfolded, "unfold " + name->text);
        if (runtime.resolve_primitive(name)) return effect(form, "running program " + name->text);
        return normal(form);
    }
    // An abstraction without an argument is normal, and so is a form whose head is neither a name
    // nor a relation.
    if (!runtime.is_relation(head) || first->next == nullptr) return normal(form);
    Node* binder = nullptr;
    Node* body = nullptr;
    if (runtime.abstraction_of(head, binder, body)) {
        if (runtime.is_relation(body)) {
            RelationCell* body_first = cell_of(body);
            // A literal that leads a longer body is dropped before substitution, so a body of 5 x
            // y is applied as x y. A literal standing alone is kept as the result.
            if (body_first->next && runtime.is_literal(body_first->value))
                body = runtime.slice({body_first->next, nullptr});
        }
        // One step consumes one argument; the remaining ones are put back behind the result for
        // later steps.
        Node* next = runtime.substitute(body, binder, first->next->value);
        return reduction(runtime.apply_all(next, first->next->next), "apply abstraction");
    }
    Step inner = describe_step(runtime, head);
    if (inner.kind == StepKind::Reduction)
        return reduction(runtime.apply_all(inner.next, first->next), std::move(inner.description));
    // The whole form is returned, not the head's, since next must be the form itself when nothing
    // was reduced.
    return {inner.kind, form, std::move(inner.description)};
}

Node* primitive_step(Runtime& runtime, Node* relation, void*) {
    if (!runtime.is_relation(relation)) return relation;
    std::size_t arrows = 0;
    bool closed = false; // a => has followed the expression: nothing more may be collected
    std::vector<Node*> expression;
    // Arrows may stand before or after the expression but not inside it: EXPR => => and => => EXPR
    // both count two, while 1 + => 2 is an error.
    for (RelationCell* cell = cell_of(relation); cell; cell = cell->next) {
        if (runtime.symbol_is(cell->value, "=>")) {
            ++arrows;
            if (!expression.empty()) closed = true;
        } else {
            if (closed) throw std::runtime_error("=> steps the whole expression: write EXPR => (or => EXPR)");
            expression.push_back(cell->value);
        }
    }
    if (arrows == 0) return relation;
    if (expression.empty()) throw std::runtime_error("=> needs an expression to step");

    Node* stepped = runtime.relation_from(expression);
    if (Node* reified = runtime.reified_relation(stepped)) {
        // The answer of one => can be stepped again.
        stepped = reified;
    } else if (Symbol* symbol = runtime.to_symbol(stepped)) {
        // A name bound to a reified form is opened here without using up an arrow. Any other bound
        // name spends its first step on unfolding.
        if (Node* reified_head = runtime.reified_relation(runtime.binding_of(symbol))) stepped = reified_head;
    } else if (runtime.is_relation(stepped)) {
        bool nested = false;
        bool binds = false;
        for (RelationCell* cell = cell_of(stepped); cell; cell = cell->next) {
            if (runtime.symbol_is(cell->value, "=>")) nested = true;
            // := and = come before => in the reducer's operator order, so reducing the form would bind.
            if (runtime.symbol_is(cell->value, ":=") || runtime.symbol_is(cell->value, "=")) binds = true;
        }
        // This must come before the reduce below, which really evaluates the form and would carry
        // out the binding.
        if (nested && binds) refuse_effect(runtime, stepped, "binding a name");
        if (nested) {
            // (EXPR =>) =>: the inner => answers a Name of whatever it reached, a number included; go on
            // from that form rather than stop at the inner =>.
            Node* answer = runtime.reduce(stepped);
            if (runtime.is_name(answer)) stepped = static_cast<Name*>(answer)->target;
        }
    }

    // (1 + 2) * 4 with four arrows reaches 3 * 4, then 12, and stops there because 12 is normal;
    // the spare arrows do nothing. An effect met at a later arrow throws, and the steps before it
    // give no answer.
    for (std::size_t i = 0; i < arrows; ++i) {
        Step step = describe_step(runtime, stepped);
        if (step.kind == StepKind::Effect) refuse_effect(runtime, stepped, step.description);
        if (step.kind == StepKind::Normal) break;
        stepped = step.next;
    }
    return runtime.make_name(stepped);
}

} // namespace kelm
