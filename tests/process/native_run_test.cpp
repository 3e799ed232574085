// Which way a native call runs: captured, live or in the foreground; and run_program for other subsystems.
#include "process/process_host.h"

#include "process_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

namespace ostrel {
namespace {

using ostrel::testing::ProcessFixture;

class NativeRun : public ProcessFixture {};

TEST_F(NativeRun, LiveOrCaptured) {
    struct Case {
        const char* source;
        bool stream_mode;
        bool live;
    };
    const Case cases[] = {
        {"print x", false, false},
        {"print x", true, true},
        {"demand (print x)", true, false},
        {"cat (print x)", false, false},
        {"cat (print x)", true, true},
        {"cat { print x }", false, true},
        {"cat { print x | cat }", false, true},
        {"demand (cat { print x })", false, false},
        {"demand (cat { print x })", true, false},
    };
    for (const Case& c : cases) {
        processes.stream_mode = c.stream_mode;
        host.output.clear();
        ProcessHost::Answer answer = answer_of(c.source);
        EXPECT_EQ(host.output, c.live ? "x\n" : "") << c.source;
        EXPECT_EQ(answer.stdout_text, c.live ? "" : "x\n") << c.source;
    }
}

TEST_F(NativeRun, ABareProgramNameAsOnlyArgumentIsAProducer) {
    // print ignores its input: fed by trivial it prints nothing; a word that is no program is its argument.
    EXPECT_EQ(answer_of("print trivial").stdout_text, "");
    EXPECT_EQ(answer_of("count trivial").stdout_text.substr(0, 2), "0 ");
    EXPECT_EQ(answer_of("print no_such_program_here").stdout_text, "no_such_program_here\n");
    // With two or more words none is a producer, and in a piped stage a bare second word is none either.
    EXPECT_EQ(answer_of("print trivial trivial").stdout_text, "trivial\ntrivial\n");
    EXPECT_EQ(answer_of("demand { print x | print trivial }").stdout_text, "trivial\n");
    EXPECT_EQ(failure_of("print (print a) (print b)"), "a process cannot have multiple stdin producers");
    // Exec forms have no producers: a call passes its output as an argument.
    ProcessHost::Answer exec = answer_of("demand { exec \"print\" (print inner) }");
    EXPECT_EQ(exec.stdout_text, "inner\n\n");
    // A producer is evaluated after every argument.
    eval("order := 0");
    EXPECT_EQ(answer_of("print (order := 1) (print (order := 2))").stdout_text, "1\n");
}

TEST_F(NativeRun, RunProgramSearchesPathOnly) {
    auto run = [&](std::string_view name, std::vector<kelm::Node*> arguments,
                   std::optional<ProcessHost::Answer> input = std::nullopt, bool always_captured = false) {
        ProcessHost::Answer answer;
        EXPECT_TRUE(ProcessHost::read_answer(
            runtime, processes.run_program(runtime, name, arguments, std::move(input), always_captured),
            answer));
        return answer;
    };
    EXPECT_EQ(run("print", {runtime.make_literal("a b"), runtime.parse("(1 + 2)")}).stdout_text, "a b\n3\n");
    EXPECT_EQ(run("cat", {}, ProcessHost::Answer{"fed", "", 4, {}}).status, 4);
    EXPECT_EQ(run("cat", {}, ProcessHost::Answer{"fed", "", 0, {}}).stdout_text, "fed");

    eval("bound_program := print");
    try {
        processes.run_program(runtime, "bound_program", {});
        ADD_FAILURE() << "a binding was run";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "program not found: bound_program");
    }

    // Live only in streaming mode at the top of a statement, and never when asked to capture.
    processes.stream_mode = true;
    EXPECT_EQ(run("print", {runtime.make_literal("s")}).stdout_text, "");
    EXPECT_EQ(host.output, "s\n");
    EXPECT_EQ(run("print", {runtime.make_literal("c")}, std::nullopt, true).stdout_text, "c\n");
}

TEST_F(NativeRun, StreamingModeGivesTheFirstStageTheShellsInput) {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    DWORD written = 0;
    WriteFile(write_end, "typed", 5, &written, nullptr);
    CloseHandle(write_end);
    HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, read_end);
    processes.stream_mode = true;
    eval("cat");
    processes.stream_mode = false;
    std::string captured = answer_of("demand cat").stdout_text;
    SetStdHandle(STD_INPUT_HANDLE, saved);
    CloseHandle(read_end);
    EXPECT_EQ(host.output, "typed");
    EXPECT_EQ(captured, ""); // a captured first stage reads nothing
}

TEST_F(NativeRun, WorkerStagesRunInTheirFolderAndCannotLeaveTheJob) {
    std::string folder = std::filesystem::temp_directory_path().string();
    while (folder.size() > 3 && folder.back() == '\\')
        folder.pop_back();
    processes.set_worker_io(folder, nullptr, nullptr);
    ProcessHost::Answer answer;
    ASSERT_TRUE(ProcessHost::read_answer(
        runtime,
        processes.run_program(runtime, "cmd", {runtime.make_literal("/c"), runtime.make_literal("cd")}),
        answer));
    EXPECT_EQ(answer.stdout_text, folder + "\r\n");
    ASSERT_TRUE(ProcessHost::read_answer(
        runtime,
        processes.run_program(runtime, "proc_escape",
                              {runtime.make_literal("spawn"), runtime.make_literal("20000")}),
        answer));
    EXPECT_EQ(answer.status, 1) << answer.stdout_text;
}

// Waits until the foreground program has ended and its status is recorded.
bool wait_foreground_end(ProcessHost& processes) {
    for (int i = 0; i < 2000 && processes.foreground_active(); ++i)
        Sleep(10);
    return !processes.foreground_active();
}

TEST_F(NativeRun, OnAConsoleTheTopCallRunsInTheForeground) {
    host.terminal = true;
    EXPECT_EQ(eval("exit_status 3"), nullptr); // the statement ends without a value
    ASSERT_TRUE(wait_foreground_end(processes));
    EXPECT_EQ(processes.last_status.load(), 3);
    ASSERT_EQ(host.foreground_events.size(), 2u);
    EXPECT_EQ(host.foreground_events[0], std::make_pair(true, 0));
    EXPECT_EQ(host.foreground_events[1], std::make_pair(false, 3));
    EXPECT_FALSE(processes.foreground_input("late"));

    // Below the top, with a producer, or with a second stage the call is captured or live instead.
    EXPECT_EQ(answer_of("demand (print x)").stdout_text, "x\n");
    EXPECT_EQ(answer_of("cat (print y)").stdout_text, "y\n");
    EXPECT_EQ(answer_of("{ print z | cat }").stages.size(), 2u);
    EXPECT_EQ(host.foreground_events.size(), 2u);
}

TEST_F(NativeRun, OneForegroundProgramAtATime) {
    host.terminal = true;
    EXPECT_EQ(eval("sleep_ms 20000"), nullptr);
    EXPECT_TRUE(processes.foreground_active());
    EXPECT_TRUE(processes.foreground_input("typed"));
    EXPECT_EQ(failure_of("exit_status 4"), "foreground terminal is already occupied");
    EXPECT_TRUE(processes.foreground_active());
    // Streaming mode does not take a single program out of the foreground either.
    processes.stream_mode = true;
    EXPECT_EQ(failure_of("exit_status 4"), "foreground terminal is already occupied");
}

TEST_F(NativeRun, ForegroundControlsWithoutAProgram) {
    EXPECT_FALSE(processes.foreground_active());
    EXPECT_FALSE(processes.foreground_input("ignored"));
    processes.foreground_interrupt();
    processes.foreground_resize(80, 25);
    processes.foreground_reap();
    processes.record_foreground_status(3);
    EXPECT_EQ(processes.last_status.load(), 3);
}

} // namespace
} // namespace ostrel
