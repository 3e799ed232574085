// while, sleep, fail and attempt, with interrupt requests scheduled by the tests.
#include "shell/control_builtins.h"

#include "kelm/runtime.h"
#include "platform/host.h"
#include "process/interruption.h"
#include "process/process_host.h"
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// Answers an interrupt request on the Nth call of take_interrupt (1-based); 0 never.
class ScheduledHost : public ostrel::Host {
public:
    void write_output(std::string_view) override {}
    void write_error(std::string_view) override {}
    // The count goes up before the comparison, so the first call is number 1. Equality makes the
    // request fire once: calls after the chosen one answer false again, and a test can go on
    // evaluating after an interruption.
    bool take_interrupt() override { return ++calls == interrupt_at; }
    bool is_terminal() override { return false; }
    void foreground_changed(bool, int) override {}
    // Tests add to this count instead of using fixed numbers, since building the shell or an
    // earlier evaluation may already have asked for interrupts.
    int calls = 0;
    int interrupt_at = 0;
};

struct Fixture {
    Fixture() : shell(host), runtime(shell.runtime) {}
    kelm::Node* eval(const std::string& source) { return shell.evaluate(source, false); }
    std::string text(const std::string& source) { return runtime.to_text(eval(source)); }
    // The order of these three members matters: the shell is built from the host, and the
    // reference is bound to the shell's own runtime.
    ScheduledHost host;
    ostrel::Shell shell;
    kelm::Runtime& runtime;
};

std::string failure_of(Fixture& fixture, const std::string& source) {
    try {
        // Handlers are tried in order, so an Interruption gets its prefix before the general
        // handler can see it. The prefix lets a test tell an interruption from an ordinary failure
        // with the same words.
        fixture.eval(source);
    } catch (const ostrel::Interruption& interruption) {
        return std::string("interruption: ") + interruption.what();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "no failure";
}

struct FailureCase {
    const char* source;
    const char* message;
};

TEST(ControlBuiltins, MisuseAndFailures) {
    // The sleep rows sit just outside both ends of the range, at -0.001 and 86400.5, and a quoted
    // number is refused for its type. The fail rows join evaluated arguments with blanks, so (1 +
    // 1) becomes 2 while --x keeps its dashes; empty arguments, one or two, fall back to the
    // default message.
    const FailureCase cases[] = {
        {"while 1", "while expects a condition and a body"},
        {"while 1 2 3", "while expects a condition and a body"},
        {"sleep", "sleep SECONDS"},
        {"sleep 1 2", "sleep SECONDS"},
        {"sleep \"1\"", "sleep requires a number of seconds"},
        {"sleep -1", "sleep accepts 0..86400 seconds"},
        {"sleep 86400.5", "sleep accepts 0..86400 seconds"},
        {"sleep -0.001", "sleep accepts 0..86400 seconds"},
        {"fail", "operation failed"},
        {"fail \"\"", "operation failed"},
        {"fail \"\" \"\"", "operation failed"},
        {"fail \"disk\" \"full\"", "disk full"},
        {"fail \"code\" 42 1.5", "code 42 1.5"},
        {"fail (1 + 1) --x", "2 --x"},
        {"attempt", "attempt expects one expression"},
        {"attempt 1 2", "attempt expects one expression"},
    };
    for (const FailureCase& c : cases) {
        // A new shell for each row, so a failed evaluation cannot affect the next one.
        Fixture fixture;
        EXPECT_EQ(failure_of(fixture, c.source), c.message) << c.source;
    }
}

TEST(ControlBuiltins, WhileLoopsUntilItsConditionIsFalse) {
    Fixture fixture;
    fixture.eval("i := 0");
    fixture.eval("sum := 0");
    // The body raises i before adding it, so the rounds add 1, 2, 3, 4 and 5, which makes 15. The
    // last round starts with i at 4 and ends with 5, where the condition turns false.
    EXPECT_TRUE(fixture.runtime.is_unit(
        fixture.eval("while (i < 5) (\n  data bind --i (i + 1)\n  data bind --sum (sum + i)\n)")));
    EXPECT_EQ(fixture.text("sum"), "15");
    // A condition that is false at once never evaluates the body.
    EXPECT_TRUE(fixture.runtime.is_unit(fixture.eval("while 0 (fail \"body ran\")")));
    EXPECT_TRUE(fixture.runtime.is_unit(fixture.eval("while --false (fail \"body ran\")")));
}

// The condition is judged and the body demanded as if does, whatever their shapes: a relation, a line block
// whose last statement is its own normal form, a name bound to a program, Unit, or a body that fails.
TEST(ControlBuiltins, WhileJudgesAndDemandsEveryShape) {
    // n is the text of the counter after the loop. An empty failure means the loop must answer
    // Unit; otherwise it is the message the loop must throw.
    struct Case {
        std::string setup;
        std::string loop;
        std::string n;
        std::string failure;
    };
    // In the row with an empty body the condition does the counting: it binds 1, 2 and then 3, and
    // 3 < 3 ends the loop. In the "stop" row n is already 1 when fail reads it, hence "stop 1".
    const Case cases[] = {
        {"", "while (n < 3) (data bind --n (n + 1))", "3", ""},
        {"", "while (n < 3) (\n  data bind --n (n + 1)\n  (x () x)\n)", "3", ""},
        {"step := (data bind --n (n + 1))", "while (n < 3) step", "3", ""},
        {"", "while (n < 3) (\n  data bind --n (n + 1)\n  fail \"stop\" n\n)", "1", "stop 1"},
        {"cond := (n < 3)", "while cond (data bind --n (n + 1))", "3", ""},
        {"", "while ((data bind --n (n + 1)) < 3) ()", "3", ""},
        {"", "while (0) (fail \"body ran\")", "0", ""},
        {"", "while (\"\") (fail \"body ran\")", "0", ""},
        {"", "while (n < 2 && n > -1) (data bind --n (n + 1))", "2", ""},
        {"", "while (fail \"condition\") (data bind --n (n + 1))", "0", "condition"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loop);
        Fixture fixture;
        fixture.eval("n := 0");
        if (!c.setup.empty()) fixture.eval(c.setup);
        if (c.failure.empty())
            EXPECT_TRUE(fixture.runtime.is_unit(fixture.eval(c.loop)));
        else
            EXPECT_EQ(failure_of(fixture, c.loop), c.failure);
        // Checked after failures too: a binding made before the body failed stays in place, and a
        // failing condition leaves n at 0.
        EXPECT_EQ(fixture.text("n"), c.n);
    }
}

// Each test and each body is its own reduction: neither the stack guard nor the step budget sees the
// repetition.
TEST(ControlBuiltins, WhileRepetitionNeverDeepensTheStack) {
    Fixture fixture;
    fixture.eval("n := 0");
    fixture.eval("while (n < 20000) (data bind --n (n + 1))");
    EXPECT_EQ(fixture.text("n"), "20000");
    // The depth counter is back at zero after 20000 rounds, so later evaluations start with the
    // full allowance.
    EXPECT_EQ(fixture.runtime.reduction_depth, 0);
}

TEST(ControlBuiltins, InterruptRequestsStopWhileAndSleep) {
    {
        // Pending before the loop starts: the body never runs.
        Fixture fixture;
        // The next request for an interrupt is the one answered. Had the body run first, the
        // failure would be "body ran" without the interruption prefix.
        fixture.host.interrupt_at = fixture.host.calls + 1;
        EXPECT_EQ(failure_of(fixture, "while 1 (fail \"body ran\")"), "interruption: while interrupted");
    }
    {
        Fixture fixture;
        fixture.eval("n := 0");
        // The loop asks once ahead of each round: requests 1 to 3 let three bodies through and the
        // fourth stops it, so n is 3.
        fixture.host.interrupt_at = fixture.host.calls + 4;
        EXPECT_EQ(failure_of(fixture, "while 1 (data bind --n (n + 1))"), "interruption: while interrupted");
        EXPECT_EQ(fixture.text("n"), "3");
    }
    {
        Fixture fixture;
        // The first look at interrupts ends the sleep, so the test does not spend the 30 seconds.
        fixture.host.interrupt_at = fixture.host.calls + 1;
        EXPECT_EQ(failure_of(fixture, "sleep 30"), "interruption: sleep interrupted");
    }
    {
        // sleep 0 answers at once without looking at interrupt requests.
        Fixture fixture;
        const int before = fixture.host.calls;
        fixture.host.interrupt_at = before + 1;
        EXPECT_TRUE(fixture.runtime.is_unit(fixture.eval("sleep 0")));
        EXPECT_EQ(fixture.host.calls, before);
    }
}

// An ordinary failure inside attempt becomes a record, but an interruption must reach the caller,
// or a script could swallow the user's request to stop.
TEST(ControlBuiltins, AttemptLetsInterruptionsPass) {
    Fixture fixture;
    fixture.host.interrupt_at = fixture.host.calls + 1;
    EXPECT_EQ(failure_of(fixture, "attempt (sleep 30)"), "interruption: sleep interrupted");
}

// The fields hold printed forms: a string keeps its quotes, () is Unit, and a number stands bare.
struct AttemptCase {
    const char* expression;
    const char* status;
    const char* value;
    const char* error;
    const char* exit_status;
};

// The record's fields in order, and each field's value.
TEST(ControlBuiltins, AttemptRecords) {
    // "error" marks an expression that threw, "failed" a program answer with a nonzero status. A
    // failed program still keeps its whole answer as the value, while its error output is copied
    // to error. The status is the string "3" inside the answer but the number 3 in exit_status.
    const AttemptCase cases[] = {
        {"fail \"boom\" 7", "\"error\"", "()", "\"boom 7\"", "()"},
        {"1 + 2", "\"ok\"", "3", "()", "()"},
        // A false value is a success.
        {"0", "\"ok\"", "0", "()", "()"},
        {"failed", "\"failed\"", "--stdout \"out\" --stderr \"bad input\\n\" --status \"3\"",
         "\"bad input\\n\"", "3"},
        {"passed", "\"ok\"", "--stdout \"out\" --stderr \"\" --status \"0\"", "()", "0"},
    };
    for (const AttemptCase& c : cases) {
        Fixture fixture;
        // Answers are built directly and bound to names, so the rows for programs start no
        // process.
        fixture.runtime.bind(fixture.runtime.intern("failed"),
                             ostrel::ProcessHost::make_answer(fixture.runtime, "out", "bad input\n", 3));
        fixture.runtime.bind(fixture.runtime.intern("passed"),
                             ostrel::ProcessHost::make_answer(fixture.runtime, "out", "", 0));
        fixture.eval(std::string("r := attempt (") + c.expression + ")");
        // Four fields in all, the same four that are read below, so an added field would be
        // noticed here.
        EXPECT_EQ(fixture.text("data size r"), "4") << c.expression;
        EXPECT_EQ(fixture.text("data get r \"status\""), c.status) << c.expression;
        EXPECT_EQ(fixture.text("data get r \"value\""), c.value) << c.expression;
        EXPECT_EQ(fixture.text("data get r \"error\""), c.error) << c.expression;
        EXPECT_EQ(fixture.text("data get r \"exit_status\""), c.exit_status) << c.expression;
    }
}

} // namespace
