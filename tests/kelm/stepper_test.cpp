// The => stepper: one pure step at a time, and a refusal that names the effect without ever running it.
#include "kelm/stepper.h"

#include "kelm/runtime.h"
#include "tests/kelm/evaluation.h"

#include <gtest/gtest.h>

#include <string>

using kelm::Node;
using kelm::Runtime;
using kelm::StepKind;
using kelm_test::outcome;

namespace {

// Feeds source lines to a runtime and compares what comes back with expected display text. The
// first test evaluates whole lines containing =>, so parsing, stepping and error reporting are
// covered together; the second hands a parsed expression straight to describe_step and looks at
// the kind, description and next form. Within a test every row shares one runtime, so the names
// bound at the start must keep their values and no row may leave a new binding behind. In the
// first test a counter, passed as the context of the fake programs, shows whether a step ran one.
struct Row {
    const char* source;
    const char* expected; // the display text of the answer, or "error: " and the message
};

// Every call is counted: the stepper must never make one.
Node* probe(Runtime&, Node* relation, void* context) {
    // The context is the test's own int, so it has to outlive every evaluation made with the
    // runtime.
    ++*static_cast<int*>(context);
    return relation;
}

// A name other than ls gets an empty Primitive. With no program behind it, an expression such as f
// 1 has nothing to run and steps to itself, --((f)(1)).
kelm::Primitive resolve_ls(Runtime&, kelm::Symbol* name, void* context) {
    if (name->text != "ls") return {};
    // ls shares the callback and the counter with probe, so one count covers both the defined
    // program and the resolved one.
    return kelm::Primitive{probe, context, false};
}

// The form is the display text of the whole expression the step stopped at, not just of the effect
// inside it: for 1 + probe 2 the message quotes all of 1 + probe 2, though the effect is running
// probe.
std::string stops(const char* description, const char* form) {
    return std::string("error: => stops before an effect (") + description + "): " + form +
           "; demand it with ? to run it";
}

} // namespace

TEST(KelmStepper, StepsAndRefusals) {
    Runtime rt;
    int calls = 0;
    rt.define("probe", probe, &calls);
    // The resolver has to be in place before the ls rows, which expect ls to be recognised as a
    // program and refused.
    rt.set_program_resolver(resolve_ls, &calls);
    ASSERT_EQ(outcome(rt, "x := 5"), "5");
    // p holds a quoted expression, and p => steps inside the quote, giving --(3).
    ASSERT_EQ(outcome(rt, "p := --(1 + 2)"), "--((1)(+)(2))");
    ASSERT_EQ(outcome(rt, "double := x () x * 2"), "x() x * 2");
    // alias ends up with the abstraction itself, not with a reference to double. Two steps on
    // alias 4 therefore reach 4 * 2, and the third step on double 4 reaches 8.
    ASSERT_EQ(outcome(rt, "alias := double"), "x() x * 2");

    // The rows keep bare c_str() pointers, so these strings are named locals that live until the
    // loop has finished.
    const std::string nested_binding = stops("binding a name", "a := 1");
    const std::string list = stops("building a list", "[1 2]");
    const std::string short_and = stops("short-circuit && evaluates its operands", "a && b");
    const std::string short_or = stops("short-circuit || evaluates its operands", "a || b");
    const std::string ls = stops("running program ls", "ls");
    const std::string probe_call = stops("running program probe", "probe 1");
    const std::string probe_operand = stops("running program probe", "1 + probe 2");
    // The first => applies the abstraction and puts 3 in place of x; the second one meets the
    // program, so the message says probe 3 and not probe x.
    const std::string probe_applied = stops("running program probe", "probe 3");
    const std::string pipeline = stops("running a { } pipeline", "{ ls }");
    const std::string cell_read = stops("reading a binding cell", "* x");
    const std::string inner_define = stops("binding a name", "y := 1 =>");
    const std::string inner_assign = stops("binding a name", "z = 2 =>");
    const std::string append = stops(">> outside { }", "a >> b");
    // The operator is refused before its left operand is reduced, which is why the form still
    // shows (1 < 2) and not true.
    const std::string probe_and = stops("short-circuit && evaluates its operands", "(1 < 2) && probe");
    // Each => takes one reduction, and a leading one counts like a trailing one: (1 + 2) * 3
    // becomes 3 * 3 after the first and 9 after the second. An expression with nothing left to
    // reduce, such as 7, stays the same however many follow. A parenthesised step feeds the outer
    // one, so ((1 + 2) * 3 =>) => also ends at 9.
    const Row rows[] = {
        {"1 + 2 =>", "--(3)"},
        {"=> 1 + 2", "--(3)"},
        {"(1 + 2) * 3 =>", "--((3)(*)(3))"},
        {"(1 + 2) * 3 => =>", "--(9)"},
        {"=> (1 + 2) * 3 =>", "--(9)"},
        {"1 + 2 * 3 =>", "--((1)(+)(6))"},
        {"1 + 2 < 4 =>", "--((3)(<)(4))"},
        {"1 + 2 < 4 => =>", "--(--true)"},
        {"7 =>", "--(7)"},
        {"7 => => =>", "--(7)"},
        {"x =>", "--(5)"},
        {"p =>", "--(3)"},
        {"double 4 => => =>", "--(8)"},
        {"alias 4 => =>", "--((4)(*)(2))"},
        {"b | a =>", "--((a)(b))"},
        {"x + 1 : x =>", "--((x)(())(((x)(+)(1))))"},
        {"(x () (x * 2)) 4 =>", "--((4)(*)(2))"},
        {"(x () (x * 2)) 4 => =>", "--(8)"},
        {"(x () \"doubles\" (x * 2)) 4 => =>", "--(8)"},
        {"((x () (y () (x - y))) 7) 2 => => =>", "--(5)"},
        {"- 5 =>", "--(-5)"},
        {"+ 5 =>", "--((+)(5))"},
        {"/ 5 =>", "--((/)(5))"},
        {"< 5 =>", "--((<)(5))"},
        {"- 7 2 =>", "--(5)"},
        {"(1 + 2 =>) =>", "--(3)"},
        {"(1 + 2 =>) => =>", "--(3)"},
        {"((1 + 2) * 3 =>) =>", "--(9)"},
        {"--(2 * 4) =>", "--(8)"},
        {"nothing =>", "--nothing"},
        {"f 1 =>", "--((f)(1))"},

        {"1 / 0 =>", "error: division by zero"},
        {"\"a\" - 1 =>", "error: - requires two numbers"},
        {"=>", "error: => needs an expression to step"},
        {"=> =>", "error: => needs an expression to step"},
        {"1 => 2", "error: => steps the whole expression: write EXPR => (or => EXPR)"},
        {"| a =>", "error: empty producer before |"},
        {"(a := 1) =>", nested_binding.c_str()},
        {"[1 2] =>", list.c_str()},
        {"a && b =>", short_and.c_str()},
        {"a || b =>", short_or.c_str()},
        {"ls =>", ls.c_str()},
        {"probe 1 =>", probe_call.c_str()},
        {"1 + probe 2 =>", probe_operand.c_str()},
        {"(x () (probe x)) 3 => =>", probe_applied.c_str()},
        {"{ ls } =>", pipeline.c_str()},
        {"* x =>", cell_read.c_str()},
        {"(y := 1 =>) =>", inner_define.c_str()},
        {"(z = 2 =>) =>", inner_assign.c_str()},
        {"a >> b =>", append.c_str()},
        {"(1 < 2) && probe =>", probe_and.c_str()},
    };
    for (const Row& row : rows)
        EXPECT_EQ(outcome(rt, row.source), row.expected) << row.source;
    // Checked after all rows, because a program run by any of them would leave the count above
    // zero.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(rt.to_text(rt.binding_of(rt.intern("x"))), "5"); // stepping a binding does not bind
    // A null binding means the name was never bound, so the refused := and = rows had no partial
    // effect.
    EXPECT_EQ(rt.binding_of(rt.intern("a")), nullptr);
    EXPECT_EQ(rt.binding_of(rt.intern("y")), nullptr);
    EXPECT_EQ(rt.binding_of(rt.intern("z")), nullptr);
}

// describe_step names the kind and the description of each step; an operator head left normal is no command.
TEST(KelmStepper, DescribeStep) {
    // For Normal and Effect rows next is the text of the unchanged expression, and a Normal row
    // has an empty description.
    struct StepRow {
        const char* source;
        StepKind kind;
        const char* description;
        const char* next;
    };
    // One step touches one redex: applying the outer abstraction to 7 leaves (y() (7 - y)) 2, with
    // the second argument still waiting. An effect in head position, as in (truth 1) 2, stops the
    // whole expression.
    const StepRow rows[] = {
        {"1 + 2", StepKind::Reduction, "compute +", "3"},
        {"(1 + 2) * 3", StepKind::Reduction, "compute +", "3 * 3"},
        {"b | a", StepKind::Reduction, "orient |", "a b"},
        {"x + 1 : x", StepKind::Reduction, "normalize :", "x() (x + 1)"},
        {"(x () x) 4", StepKind::Reduction, "apply abstraction", "4"},
        {"y", StepKind::Reduction, "unfold y", "1 + 1"},
        {"x () x", StepKind::Normal, "", "x() x"},
        {"+ 5", StepKind::Normal, "", "+ 5"},
        {"< 5", StepKind::Normal, "", "< 5"},
        {"f 1", StepKind::Normal, "", "f 1"},
        {"((x () (y () (x - y))) 7) 2", StepKind::Reduction, "apply abstraction", "(y() (7 - y)) 2"},
        {"truth 1", StepKind::Effect, "running program truth", "truth 1"},
        {"(truth 1) 2", StepKind::Effect, "running program truth", "(truth 1) 2"},
        {"x := 1", StepKind::Effect, "binding a name", "x := 1"},
    };
    Runtime rt;
    // The assignment answers 2, yet the binding keeps the expression, so unfolding y gives 1 + 1
    // and the addition is left for a later step.
    ASSERT_EQ(outcome(rt, "y := 1 + 1"), "2");
    for (const StepRow& row : rows) {
        kelm::Step step = kelm::describe_step(rt, rt.parse(row.source));
        EXPECT_EQ(step.kind, row.kind) << row.source;
        EXPECT_EQ(step.description, row.description) << row.source;
        EXPECT_EQ(rt.to_text(step.next), row.next) << row.source;
    }
    // Describing x := 1 must not perform it.
    EXPECT_EQ(rt.binding_of(rt.intern("x")), nullptr);
}
