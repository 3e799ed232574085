// while, sleep, fail and attempt.
#include "shell/control_builtins.h"

#include "kelm/language_primitives.h"
#include "kelm/runtime.h"
#include "platform/host.h"
#include "process/interruption.h"
#include "process/process_host.h"
#include "values/structured_value.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel {

namespace {

using kelm::Node;
using kelm::Runtime;

// The relation that demands FORM exactly as the chosen branch of if is demanded. Reducing the same relation
// again evaluates FORM afresh, so a loop builds it once.
Node* forcing_relation(Runtime& runtime, Node* form) {
    return runtime.make_relation({runtime.intern("if"), runtime.make_name(runtime.intern("true")), form});
}

Node* force_evaluation(Runtime& runtime, Node* form) {
    return runtime.reduce(forcing_relation(runtime, form));
}

} // namespace

constexpr kelm::Builtin control_table[] = {
    {"while", &ControlBuiltins::builtin_while,
     "while CONDITION BODY\nRepeat BODY while CONDITION holds, deciding truth exactly as if does (including "
     "program exit status). Each iteration is a separate reduction, so repetition never deepens the native "
     "stack. Ctrl+C interrupts; exit unwinds.",
     ""},
    {"sleep", &ControlBuiltins::builtin_sleep,
     "sleep SECONDS\nWait 0..86400 seconds (integer or real) without blocking interruption.", ""},
    {"fail", &ControlBuiltins::builtin_fail,
     "fail MESSAGE ...\nRaise an operation failure with this message. Scripts stop with FILE:LINE unless the "
     "failure is observed with attempt.",
     ""},
    {"attempt", &ControlBuiltins::builtin_attempt,
     "attempt EXPRESSION\nEvaluate EXPRESSION and return a record: status \"ok\", \"failed\" (a program "
     "exited non-zero; exit_status and stderr as error) or \"error\" (a failure was raised; error is its "
     "message), plus value. False values are ok, not failures. Interruption and exit are never absorbed.",
     ""},
};

std::span<const kelm::Builtin> ControlBuiltins::builtin_table() {
    return control_table;
}

ControlBuiltins::ControlBuiltins(kelm::Runtime& runtime, Host& host) : host(&host) {
    runtime.define_all(control_table, this);
}

// while CONDITION BODY: every test and every body is a reduction of its own, so the loop never deepens the
// stack.
kelm::Node* ControlBuiltins::builtin_while(kelm::Runtime& runtime, kelm::Node* relation, void* context) {
    if (!runtime.head_is(relation, "while")) return relation;
    const std::vector<Node*> e = runtime.elements(relation);
    if (e.size() != 3) throw std::runtime_error("while expects a condition and a body");
    Host& host = *static_cast<ControlBuiltins*>(context)->host;
    // For a condition and a body in parentheses, the step through the language's own if comes down to what
    // if does with them: the condition demanded and judged through the registered truth, and the body
    // demanded as its chosen branch. The loop does just that, sparing every iteration the steps through if.
    const bool own_if = runtime.primitive_of(runtime.intern("if")).callback == &kelm::primitive_if;
    const bool judge_condition = own_if && runtime.is_relation(e[1]);
    const bool demand_body = own_if && runtime.is_relation(e[2]);
    Node* test = judge_condition ? nullptr
                                 : runtime.make_relation({runtime.intern("if"), e[1],
                                                          runtime.make_name(runtime.intern("true")),
                                                          runtime.make_name(runtime.intern("false"))});
    Node* body = demand_body ? e[2] : forcing_relation(runtime, e[2]);
    // Both truths judge a value that is neither a Symbol nor a relation as the Runtime's truth does, since
    // reducing it changes nothing and it is no process answer.
    const kelm::PrimitiveCallback truth = runtime.primitive_of(runtime.intern("truth")).callback;
    const bool plain_values = truth == &kelm::primitive_truth || truth == &ProcessHost::truth;
    auto holds = [&] {
        if (!judge_condition) return runtime.truth(runtime.reduce(test));
        Node* value = runtime.demand(e[1]);
        kelm::HostKind kind;
        if (plain_values && runtime.find_kind(value, kind) && kind != kelm::HostKind::Symbol &&
            kind != kelm::HostKind::Relation)
            return runtime.truth(value);
        return runtime.truth(runtime.reduce(runtime.truth_question(value)));
    };
    for (;;) {
        if (host.take_interrupt()) throw Interruption("while interrupted");
        if (!holds()) return runtime.unit();
        if (demand_body)
            runtime.demand(body);
        else
            runtime.reduce(body);
    }
}

// sleep SECONDS, in slices of at most 20 ms so that an interrupt request is noticed quickly.
kelm::Node* ControlBuiltins::builtin_sleep(kelm::Runtime& runtime, kelm::Node* relation, void* context) {
    if (!runtime.head_is(relation, "sleep")) return relation;
    const std::vector<Node*> e = runtime.elements(relation);
    if (e.size() != 2) throw std::runtime_error("sleep SECONDS");
    Node* value = runtime.reduce(e[1]);
    if (!runtime.is_number(value)) throw std::runtime_error("sleep requires a number of seconds");
    const double seconds = runtime.number_value(value);
    if (!std::isfinite(seconds) || !(seconds >= 0.0 && seconds <= 86400.0))
        throw std::runtime_error("sleep accepts 0..86400 seconds");
    using clock = std::chrono::steady_clock;
    const auto deadline =
        clock::now() + std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1'000'000'000.0));
    Host& host = *static_cast<ControlBuiltins*>(context)->host;
    for (;;) {
        const auto now = clock::now();
        if (now >= deadline) return runtime.unit();
        if (host.take_interrupt()) throw Interruption("sleep interrupted");
        std::this_thread::sleep_for(std::min<clock::duration>(deadline - now, std::chrono::milliseconds(20)));
    }
}

// fail MESSAGE ...: the operands' texts joined by blanks.
kelm::Node* ControlBuiltins::builtin_fail(kelm::Runtime& runtime, kelm::Node* relation, void*) {
    if (!runtime.head_is(relation, "fail")) return relation;
    const std::vector<Node*> e = runtime.elements(relation);
    std::string message;
    bool any_text = false;
    for (std::size_t i = 1; i < e.size(); ++i) {
        Node* value = runtime.reduce(e[i]);
        const std::string piece =
            runtime.is_literal(value) ? runtime.as_literal(value) : runtime.to_text(value);
        if (i > 1) message += ' ';
        message += piece;
        any_text = any_text || !piece.empty();
    }
    if (!any_text) message = "operation failed";
    throw std::runtime_error(message);
}

// attempt EXPRESSION: failures become a record; interruptions and exit requests are never absorbed.
kelm::Node* ControlBuiltins::builtin_attempt(kelm::Runtime& runtime, kelm::Node* relation, void*) {
    if (!runtime.head_is(relation, "attempt")) return relation;
    const std::vector<Node*> e = runtime.elements(relation);
    if (e.size() != 2) throw std::runtime_error("attempt expects one expression");
    Node* value = nullptr;
    try {
        value = force_evaluation(runtime, e[1]);
    } catch (const Interruption&) {
        throw;
    } catch (const std::exception& failure) {
        return make_record(runtime, {{"status", runtime.make_literal("error")},
                                     {"value", runtime.unit()},
                                     {"error", runtime.make_literal(failure.what())},
                                     {"exit_status", runtime.unit()}});
    }
    if (value == nullptr) value = runtime.unit();
    ProcessHost::Answer answer;
    if (ProcessHost::read_answer(runtime, value, answer)) {
        Node* code = runtime.make_number(std::to_string(answer.status));
        if (answer.status != 0)
            return make_record(runtime, {{"status", runtime.make_literal("failed")},
                                         {"value", value},
                                         {"error", runtime.make_literal(answer.stderr_text)},
                                         {"exit_status", code}});
        return make_record(runtime, {{"status", runtime.make_literal("ok")},
                                     {"value", value},
                                     {"error", runtime.unit()},
                                     {"exit_status", code}});
    }
    return make_record(runtime, {{"status", runtime.make_literal("ok")},
                                 {"value", value},
                                 {"error", runtime.unit()},
                                 {"exit_status", runtime.unit()}});
}

} // namespace ostrel
