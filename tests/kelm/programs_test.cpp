// Small Kelm programs as source text, statement by statement, with the printed result of each.
#include "kelm/runtime.h"

#include "tests/kelm/evaluation.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using kelm::Runtime;
using kelm_test::outcome;

namespace {

struct Statement {
    const char* source;
    const char* printed; // the display text of the result, or "error: " and the message
};

// The statements of one program run in order in one Runtime, so each sees the bindings made before
// it.
struct Program {
    const char* name;
    std::vector<Statement> statements;
};

} // namespace

TEST(KelmPrograms, RunAndPrint) {
    // Some results rest on more than arithmetic. y keeps the expression n + 1, so after n := 10 it
    // gives 11 and y * y gives 121. 20! still fits a signed 64-bit integer and 21! does not. The
    // line block binds b to 2 * 21 = 42, and a + b afterwards gives 44, so bindings made in a
    // block outlast it.
    const Program programs[] = {
        {"retained bindings are evaluated anew on every use",
         {{"n := 1", "1"}, {"y := n + 1", "2"}, {"n := 10", "10"}, {"y", "11"}, {"y * y", "121"}}},
        {"currying",
         {{"add := a () b () a + b", "a() b() a + b"},
          {"add 3 4", "7"},
          {"inc := add 1", "b() (1 + b)"},
          {"inc 41", "42"},
          {"(add 2) 5", "7"},
          {"10 | add 3", "13"},
          {"apply --add --(20 22)", "42"}}},
        {"recursion",
         {{"fact := n () (if (n < 2) 1 (n * (fact (n - 1))))", "n() (if (n < 2) 1 (n * (fact (n - 1))))"},
          {"fact 20", "2432902008176640000"},
          {"fact 21", "error: integer overflow"},
          {"fib := n () (if (n < 2) n ((fib (n - 1)) + (fib (n - 2))))",
           "n() (if (n < 2) n ((fib (n - 1)) + (fib (n - 2))))"},
          {"fib 15", "610"}}},
        {"loops and lists",
         {{"squares := for i [1 2 3 4] (i * i)", "--((1)(4)(9)(16))"},
          {"for pair [[1 \"a\"] [2 \"b\"]] (apply --(x () y () y) pair)", "--((\"a\")(\"b\"))"},
          {"for s [\"a\" \"b\"] (s + \"!\")", "--((\"a!\")(\"b!\"))"}}},
        {"descriptions and blocks",
         {{"half := x () \"halves a number\" (x / 2)", "x() \"halves a number\" (x / 2)"},
          {"half 7", "3.5"},
          {"(\n  a := 2\n  b := a * 21\n  b\n)", "42"},
          {"a + b", "44"}}},
        {"logic",
         {{"max := a () b () (if (a > b) a b)", "a() b() (if (a > b) a b)"},
          {"max 3 (max 9 4)", "9"},
          {"between := x () (x > 1 && x < 5)", "x() (x > 1 && x < 5)"},
          {"between 3", "--true"},
          {"between 7", "--false"}}},
    };
    for (const Program& program : programs) {
        // Programs reuse short names such as a and b, so each gets a fresh Runtime.
        Runtime rt;
        for (const Statement& statement : program.statements)
            EXPECT_EQ(outcome(rt, statement.source), statement.printed)
                << program.name << ": " << statement.source;
        // The count must be back at zero even for the program in which fact 21 ended in an error.
        EXPECT_EQ(rt.reduction_depth, 0) << program.name;
    }
}

// Recursion deeper than the native stack ends in the guard's message, on the main thread and on a worker
// thread, and leaves the depth count where it was.
TEST(KelmPrograms, DeepRecursionMeetsTheStackGuard) {
    const std::string prefix =
        "error: Kelm evaluation nested too deeply for the native stack (reduction depth ";
    // Prefix and suffix enclose the depth, which varies with the stack and is therefore checked by
    // range, not by value.
    const std::string suffix = "); repeat with while or for instead of recursion";
    // Results leave through references, so the worker only fills them in and the assertions run on
    // the main thread.
    auto run = [&](std::string& printed, std::int32_t& depth_after) {
        Runtime rt;
        // Each level nests a reduce inside the + of the level above; nothing else grows.
        outcome(rt, "forever := x () (1 + (forever x))");
        printed = outcome(rt, "forever 0");
        depth_after = rt.reduction_depth;
    };
    std::string main_printed, worker_printed;
    // -1 is a depth no finished run should leave, so it cannot be mistaken for success.
    std::int32_t main_depth = -1, worker_depth = -1;
    run(main_printed, main_depth);
    std::thread worker([&] { run(worker_printed, worker_depth); });
    // Joining first makes the worker's writes visible before the loop reads them.
    worker.join();
    for (const std::string& printed : {main_printed, worker_printed}) {
        // The sizes are unsigned, so on a shorter text the subtractions below would wrap round and
        // substr would throw.
        ASSERT_GT(printed.size(), prefix.size() + suffix.size()) << printed;
        EXPECT_EQ(printed.substr(0, prefix.size()), prefix) << printed;
        EXPECT_EQ(printed.substr(printed.size() - suffix.size()), suffix) << printed;
        std::string depth = printed.substr(prefix.size(), printed.size() - prefix.size() - suffix.size());
        // The floor of 10 shows that real recursion took place before the guard spoke.
        EXPECT_GT(std::stoi(depth), 10) << printed;
    }
    EXPECT_EQ(main_depth, 0);
    EXPECT_EQ(worker_depth, 0);
}
