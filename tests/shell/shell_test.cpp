// The Shell's own evaluation, showing and error reporting, with a recording Host.
#include "shell/shell.h"

#include "platform/host.h"
#include "process/process_host.h"
#include "tests/kelm/failing_allocation.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Records what the Shell writes and can be told to misbehave: failing_writes makes that many
// coming error writes throw, and terminal_throws makes the terminal question throw whatever
// terminal says.
class RecordingHost : public ostrel::Host {
public:
    void write_output(std::string_view text) override { output += text; }
    void write_error(std::string_view text) override {
        // A refused write is neither recorded nor counted, so error holds just the writes that
        // succeeded, and a later try gets through once failing_writes has reached 0.
        if (failing_writes > 0) {
            --failing_writes;
            throw std::runtime_error("console gone");
        }
        error += text;
        ++error_writes;
    }
    bool take_interrupt() override { return false; }
    bool is_terminal() override {
        if (terminal_throws) throw std::runtime_error("no console");
        return terminal;
    }
    void foreground_changed(bool, int) override {}

    std::string output;
    std::string error;
    int error_writes = 0;
    int failing_writes = 0;
    bool terminal = false;
    bool terminal_throws = false;
};

struct StatementCase {
    std::vector<std::string> statements; // evaluated in turn; only the last one's output is checked
    std::string output;
    std::string error;
    std::int32_t status;
};

TEST(ShellEvaluate, StatementsShowTheirResultsAndStatus) {
    const StatementCase cases[] = {
        {{"x := 5"}, "", "", 0},
        {{"x := 5", "x"}, "5\n", "", 0},
        {{""}, "", "", 0},
        {{"# nothing but a comment"}, "", "", 0},
        {{"1 + 2"}, "3\n", "", 0},
        {{"no-such-program-q7"}, "", "error: program not found: no-such-program-q7\n", 1},
        {{"no-such-program-q7", "1 + 1"}, "2\n", "", 0},
        {{"1 / 0"}, "", "error: division by zero\n", 1},
    };
    for (const auto& c : cases) {
        RecordingHost host;
        // A fresh Shell for each case keeps bindings and status apart. Within a case they carry
        // over, which is how x answers 5 and how 1 + 1 brings the status back from 1 to 0.
        ostrel::Shell shell(host);
        for (const auto& statement : c.statements) {
            host.output.clear();
            host.error.clear();
            shell.evaluate_line(statement);
        }
        const std::string label = c.statements.back();
        EXPECT_EQ(host.output, c.output) << label;
        EXPECT_EQ(host.error, c.error) << label;
        EXPECT_EQ(shell.last_status, c.status) << label;
    }
}

// Every allocation of a statement that grows the runtime's tables is refused in turn: the statement fails
// with a report, and the next statements run as usual.
TEST(ShellEvaluate, StatementThatRunsOutOfMemoryIsReportedAndTheSessionGoesOn) {
    // Two hundred names, m0 to m199, are enough to push the registry past its starting capacity,
    // which the last round confirms.
    std::string source = "[";
    for (int i = 0; i < 200; ++i)
        source += " m" + std::to_string(i);
    source += " ]";
    long failures = 0;
    // Each round moves the refusal one allocation later. The round in which the statement ends
    // before reaching it is the last, after its own checks.
    for (long countdown = 0;; ++countdown) {
        RecordingHost host;
        ostrel::Shell shell(host);
        const std::size_t capacity = shell.runtime.registry_capacity();
        bool fired;
        {
            // The refusal must cover evaluate_line alone, as the checks below allocate too. fired
            // is read while the object still exists.
            kelm_test::FailingAllocation failing(countdown);
            shell.evaluate_line(source);
            fired = failing.fired();
        }
        if (!fired) {
            EXPECT_GT(shell.runtime.registry_capacity(), capacity) << "the statement grows the table";
        }
        if (fired) {
            ++failures;
            EXPECT_EQ(host.error, "error: std::bad_alloc\n") << countdown;
            EXPECT_EQ(shell.last_status, 1);
        }
        host.output.clear();
        host.error.clear();
        // m199 belongs to the list that failed, so a half-made table entry for it would show here:
        // 6 * 7 is 42, and one more gives 43.
        shell.evaluate_line("m199 := 6 * 7");
        shell.evaluate_line("m199 + 1");
        EXPECT_EQ(host.output, "43\n") << countdown;
        EXPECT_EQ(host.error, "") << countdown;
        if (!fired) break;
    }
    EXPECT_GT(failures, 0);
}

TEST(ShellEvaluate, BindingsAreMarkedAsMadeInTheSessionAndTheOriginComesBack) {
    RecordingHost host;
    ostrel::Shell shell(host);
    shell.evaluate_line("answer := 42");
    const kelm::Cell* cell = shell.runtime.find_cell(shell.runtime.intern("answer"));
    ASSERT_TRUE(cell && cell->metadata);
    EXPECT_EQ(cell->metadata->origin, "session");
    EXPECT_EQ(shell.runtime.binding_origin, "runtime");

    // evaluate throws where evaluate_line reports. The origin has to come back on this path too,
    // or later bindings would carry the wrong one.
    EXPECT_THROW(shell.evaluate("1 / 0", true), std::runtime_error);
    EXPECT_EQ(shell.runtime.binding_origin, "runtime");
}

TEST(ShellEvaluate, ExitRequestAnswersUnitAndStaysRecorded) {
    RecordingHost host;
    ostrel::Shell shell(host);
    // exit does not end the process here: the statement answers unit, and the request stays in
    // processes for whoever runs the Shell.
    EXPECT_EQ(shell.evaluate_line("exit 7"), shell.runtime.unit());
    EXPECT_TRUE(shell.processes.exit_requested);
    EXPECT_EQ(shell.processes.exit_status, 7);
}

TEST(ShellShow, AnswersRetainedTextsAndDefinitions) {
    RecordingHost host;
    ostrel::Shell shell(host);
    kelm::Runtime& rt = shell.runtime;
    kelm::Node* answer = ostrel::ProcessHost::make_answer(rt, "out\n", "err\n", 3);
    kelm::Node* quiet = ostrel::ProcessHost::make_answer(rt, "", "", 0);
    kelm::Node* retained = rt.make_literal("verbatim, no line feed");
    // Membership goes by node. A retained text is written exactly as it is, with no line feed
    // added, while the integer 12 gets one.
    shell.retained.insert(retained);
    kelm::Node* defined = rt.make_literal("a definition's result");

    struct ShowCase {
        kelm::Node* value;
        std::string output;
        std::string error;
    };
    // Answers give stdout and stderr to their own streams, and the status 3 is not shown. A Name
    // is looked through, and a relation is shown element by element, hence out, then 4.
    const ShowCase cases[] = {
        {nullptr, "", ""},
        {rt.unit(), "", ""},
        {answer, "out\n", "err\n"},
        {quiet, "", ""},
        {retained, "verbatim, no line feed", ""},
        {defined, "", ""},
        {rt.make_name(answer), "out\n", "err\n"},
        {rt.make_relation({answer, rt.make_integer(4)}), "out\n4\n", "err\n"},
        {rt.make_integer(12), "12\n", ""},
        // A structured list is the printer's, even with an answer inside.
        {rt.make_list({rt.make_integer(1), rt.make_integer(2)}), "[1 2]\n", ""},
        {rt.make_list({answer}), "[--stdout \"out\\n\" --stderr \"err\\n\" --status \"3\"]\n", ""},
    };
    // show stays silent for this very node, although it is neither null nor unit.
    shell.last_definition = defined;
    for (const auto& c : cases) {
        host.output.clear();
        host.error.clear();
        shell.show(c.value);
        EXPECT_EQ(host.output, c.output) << c.output;
        EXPECT_EQ(host.error, c.error) << c.output;
    }
}

TEST(ShellReportError, ColoursOnATerminalAndNeverThrows) {
    struct ReportCase {
        bool terminal;
        bool terminal_throws;
        int failing_writes;
        std::string error;
    };
    // In the fourth row the coloured write throws and a plain second try succeeds, so the colour
    // is missing; in the fifth both tries throw and nothing is recorded. A host whose terminal
    // question throws is treated as having no terminal.
    const ReportCase cases[] = {
        {false, false, 0, "error: it broke\n"},
        {true, false, 0, "\033[31merror:\033[0m it broke\n"},
        {true, true, 0, "error: it broke\n"},
        {true, false, 1, "error: it broke\n"},
        {false, false, 2, ""},
    };
    for (const auto& c : cases) {
        RecordingHost host;
        ostrel::Shell shell(host);
        host.terminal = c.terminal;
        host.terminal_throws = c.terminal_throws;
        host.failing_writes = c.failing_writes;
        // Starts from 0 so that the 1 checked below must come from report_error, which sets the
        // status even when no text got out.
        shell.processes.last_status = 0;
        EXPECT_NO_THROW(shell.report_error(std::runtime_error("it broke")));
        EXPECT_EQ(host.error, c.error);
        EXPECT_LE(host.error_writes, 1);
        EXPECT_EQ(shell.last_status, 1);
        EXPECT_EQ(shell.processes.last_status.load(), 1);
    }
}

TEST(ShellDefinitions, DefinitionFormsByTheirFirstTwoElements) {
    RecordingHost host;
    ostrel::Shell shell(host);
    kelm::Runtime& rt = shell.runtime;
    auto sym = [&](const char* text) -> kelm::Node* { return rt.intern(text); };
    auto rel = [&](std::initializer_list<kelm::Node*> elements) { return rt.make_relation(elements); };
    struct DefinitionCase {
        const char* label;
        kelm::Node* form;
        bool definition;
    };
    // The operator must be first or second: x y := has it third. Relations of one element are
    // unwrapped, so ((x := 5)) counts, a Name around := is looked through, and := alone is no
    // definition.
    const DefinitionCase cases[] = {
        {"x := 5", rel({sym("x"), sym(":="), rt.make_integer(5)}), true},
        {":= x 5", rel({sym(":="), sym("x"), rt.make_integer(5)}), true},
        {"f = x", rel({sym("f"), sym("="), sym("x")}), true},
        {"data bind x", rel({sym("data"), sym("bind"), sym("x")}), true},
        {"((x := 5))", rel({rel({rel({sym("x"), sym(":="), rt.make_integer(5)})})}), true},
        {"x --:= 5", rel({sym("x"), rt.make_name(sym(":=")), rt.make_integer(5)}), true},
        {"x y :=", rel({sym("x"), sym("y"), sym(":=")}), false},
        {"bind data", rel({sym("bind"), sym("data")}), false},
        {":=", rel({sym(":=")}), false},
        {"1 + 2", rel({rt.make_integer(1), sym("+"), rt.make_integer(2)}), false},
        {"x", sym("x"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ostrel::is_definition_form(rt, c.form), c.definition) << c.label;
}

} // namespace
