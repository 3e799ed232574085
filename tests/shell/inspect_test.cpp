// inspect: the walk over retained forms, step by step, without evaluating anything.
#include "shell/help_table.h"
#include "shell/shell.h"

#include "tests/helpers/recording_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using ostrel_test::RecordingHost;

// Follows the printed form of an abstraction directly, so it begins with the line feed that ends
// that form and closes with its own.
constexpr const char* explanation = "\nApply an argument to substitute its binder. Incoming symbols may be "
                                    "captured. The body is not evaluated "
                                    "until application.\n";

TEST(Inspect, WalksRetainedForms) {
    struct Case {
        std::vector<std::string> before;
        std::string statement;
        std::string report;
    };
    const std::string if_text = ostrel::builtin_help().at("if") + "\n";
    // The title repeats the subject as written, dashes included. The walk prints retained forms
    // instead of running them: x := if 1 2 3 is shown as a program form, followed by the help of
    // if. A second definition of n raises the revision to 2. In the cycle of a and b, inspect a
    // names each binding once, while inspect --a shows the binding of a a second time before it
    // reports the cycle.
    const Case cases[] = {
        {{}, "inspect 42", "42\nvalue: 42\n"},
        {{}, "inspect \"t\"", "\"t\"\nvalue: \"t\"\n"},
        {{}, "inspect --if", "--if\n" + if_text},
        {{}, "if inspect", "if\n" + if_text},
        {{},
         "inspect --zzqqxx",
         "--zzqqxx\nunresolved identity; define it or place a program on OSTREL_PATH/PATH\n"},
        {{"n := 5"}, "inspect --n", "--n\nbinding revision 1: n := 5\norigin: session\nvalue: 5\n"},
        {{"n := 5", "n := 6"}, "inspect n", "n\nbinding revision 2: n := 6\norigin: session\nvalue: 6\n"},
        {{"x := if 1 2 3"},
         "inspect --x",
         "--x\nbinding revision 1: x := if 1 2 3\norigin: session\nretained program form: if 1 2 3\n" +
             if_text},
        {{"f := x () \"Twice.\" x + x"},
         "inspect --f",
         "--f\nbinding revision 1: f := x() \"Twice.\" x + x\norigin: session\nTwice.\nabstraction: x() "
         "\"Twice.\" x + x" +
             std::string(explanation)},
        {{"a := b", "b := a"},
         "inspect a",
         "a\nbinding revision 1: a := b\norigin: session\nbinding revision 1: b := a\norigin: session\n"
         "cyclic definition\n"},
        {{"a := b", "b := a"},
         "inspect --a",
         "--a\nbinding revision 1: a := b\norigin: session\nbinding revision 1: b := a\norigin: session\n"
         "binding revision 1: a := b\norigin: session\ncyclic definition\n"},
    };
    for (const Case& c : cases) {
        RecordingHost host;
        ostrel::Shell shell(host);
        for (const std::string& statement : c.before)
            shell.evaluate_line(statement);
        // The definitions ran on the same host, so their output is dropped before the statement
        // under test.
        host.output.clear();
        host.error.clear();
        shell.evaluate_line(c.statement);
        EXPECT_EQ(host.output + host.error, c.report) << c.statement;
    }
}

TEST(Inspect, ANameOfAListIsAReifiedValue) {
    RecordingHost host;
    ostrel::Shell shell(host);
    shell.evaluate_line("inspect --(1 2)");
    // The title line of a list is left open here. The tail starts with the line feed that ends the
    // title, and the count of two line feeds below proves that nothing else was printed.
    const std::string tail = "\nreified value: 1 2\n";
    // Keeps the unsigned subtraction below from wrapping when the output is too short.
    ASSERT_GE(host.output.size(), tail.size()) << host.output;
    EXPECT_EQ(host.output.substr(host.output.size() - tail.size()), tail) << host.output;
    EXPECT_EQ(std::count(host.output.begin(), host.output.end(), '\n'), 2) << host.output;
}

TEST(Inspect, StopsAfterThirtyTwoSteps) {
    RecordingHost host;
    ostrel::Shell shell(host);
    // Binds a0 to a39, each to the next name, with a40 undefined. The walk shows 32 bindings, a0
    // to a31, so it never comes to a40 and must not report an unresolved name.
    for (int i = 0; i < 40; ++i)
        shell.evaluate_line("a" + std::to_string(i) + " := a" + std::to_string(i + 1));
    shell.evaluate_line("inspect a0");
    std::size_t steps = 0;
    // The output is not cleared after the definitions, so the count also relies on definitions
    // printing no such line.
    for (std::size_t at = host.output.find("binding revision"); at != std::string::npos;
         at = host.output.find("binding revision", at + 1))
        ++steps;
    EXPECT_EQ(steps, 32u);
    EXPECT_EQ(host.output.find("unresolved"), std::string::npos);
}

} // namespace
