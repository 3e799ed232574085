// The pipeline runner: end of input through stages, the status rule, limits, interrupts, files and handles.
#include "process/pipeline_runner.h"

#include "process/interruption.h"
#include "process_test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using ostrel::testing::ProcessFixture;
using ostrel::testing::quoted;

bool process_alive(std::uint32_t pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return false;
    bool alive = WaitForSingleObject(process, 2000) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

void kill_process(std::uint32_t pid) {
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class PipelineRunner : public ProcessFixture {
protected:
    void SetUp() override {
        processes.pid_observer = [this](std::uint32_t pid) { pids.push_back(pid); };
    }
    void expect_no_process_left() {
        for (std::uint32_t pid : pids)
            EXPECT_FALSE(process_alive(pid)) << "process " << pid << " outlived its run";
    }
    // A captured run: the statement's call stands below its top.
    ProcessHost::Answer captured(std::string_view source) {
        return answer_of("demand (" + std::string(source) + ")");
    }
    std::vector<std::uint32_t> pids;
};

TEST_F(PipelineRunner, EndOfInputReachesEveryStage) {
    // Three stages: the counter sees the whole flood and every stage ends on its own.
    ProcessHost::Answer piped = captured("{ flood 3 | cat | count }");
    ProcessHost::Answer direct = captured("{ flood 3 | count }");
    EXPECT_EQ(piped.stdout_text.substr(0, piped.stdout_text.find(' ')), "3145728");
    EXPECT_EQ(piped.stdout_text, direct.stdout_text);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.stages, (std::vector<std::int32_t>{0, 0, 0}));
    EXPECT_EQ(pids.size(), 5u);
    expect_no_process_left();
}

TEST_F(PipelineRunner, StatusRule) {
    struct Case {
        const char* source;
        std::int32_t status;
        std::vector<std::int32_t> stages;
    };
    const Case cases[] = {
        {"{ exit_status 3 }", 3, {}},
        {"{ exit_status 2 | cat }", 2, {2, 0}},
        {"{ exit_status 2 | exit_status 1 }", 1, {2, 1}},
        {"{ exit_status 0 | exit_status 4 | exit_status 5 | exit_status 0 }", 4, {0, 4, 5, 0}},
        {"cat (exit_status 5)", 5, {}},
        {"exit_status 6 (exit_status 5)", 6, {}},
        {"{ exit_status \"0xC0000005\" }", -1073741819, {}},
        {"{ exit_status \"0x80000000\" | cat }", -2147483647 - 1, {-2147483647 - 1, 0}},
    };
    for (const Case& c : cases) {
        ProcessHost::Answer answer = answer_of(c.source);
        EXPECT_EQ(answer.status, c.status) << c.source;
        EXPECT_EQ(answer.stages, c.stages) << c.source;
        EXPECT_EQ(processes.last_status.load(), c.status) << c.source;
    }
}

TEST_F(PipelineRunner, GraceEndsEarlierStagesThatOutliveTheLast) {
    auto start = std::chrono::steady_clock::now();
    ProcessHost::Answer answer = answer_of("{ sleep_ms 30000 | exit_status 0 }");
    double elapsed = seconds_since(start);
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.stages, (std::vector<std::int32_t>{141, 0}));
    EXPECT_GT(elapsed, 1.9);
    EXPECT_LT(elapsed, 10.0);
    ProcessHost::Answer failing = answer_of("{ sleep_ms 30000 | exit_status 7 }");
    EXPECT_EQ(failing.status, 7);
    EXPECT_EQ(failing.stages, (std::vector<std::int32_t>{141, 7}));
    expect_no_process_left();
}

TEST_F(PipelineRunner, CaptureLimitEndsTheRunAndLeavesNoProcess) {
    EXPECT_EQ(failure_of("demand (flood 17)"),
              "captured output exceeds 16 MiB; use live streams or an artifact file");
    EXPECT_EQ(failure_of("demand { flood 17 | cat }"),
              "captured output exceeds 16 MiB; use live streams or an artifact file");
    ASSERT_EQ(pids.size(), 3u);
    expect_no_process_left();
    processes.last_status = 9;
    EXPECT_EQ(failure_of("cat (flood 17)"),
              "captured output exceeds 16 MiB; use live streams or an artifact file");
    EXPECT_EQ(processes.last_status.load(), 9); // a failed run writes no status
}

TEST_F(PipelineRunner, LiveOutputArrivesWhole) {
    // 100 MiB written live: nothing is captured, every byte reaches the console.
    ProcessHost::Answer answer = answer_of("{ flood 100 }");
    EXPECT_EQ(answer.stdout_text, "");
    EXPECT_EQ(answer.status, 0);
    ASSERT_EQ(host.output.size(), 100u * 1024 * 1024);
    for (std::size_t i = 0; i < host.output.size(); i += 65536 * 7 + 13)
        ASSERT_EQ(host.output[i], i % 64 == 63 ? '\n' : 'x') << "byte " << i;
    ProcessHost::Answer counted = captured("{ flood 100 | count }");
    EXPECT_EQ(counted.stdout_text.substr(0, counted.stdout_text.find(' ')), "104857600");
}

TEST_F(PipelineRunner, ObserverSeesEveryChunkBeforeLiveWrites) {
    std::string observed_out;
    std::string observed_err;
    processes.output_observer = [&](std::string_view chunk, bool is_stderr) {
        (is_stderr ? observed_err : observed_out) += chunk;
    };
    ProcessHost::Answer answer = captured("print out --err err");
    EXPECT_EQ(answer.stdout_text, "out\n");
    EXPECT_EQ(answer.stderr_text, "err\n");
    EXPECT_EQ(observed_out, "out\n");
    EXPECT_EQ(observed_err, "err\n");
    eval("{ print live --err lerr }");
    EXPECT_EQ(host.output, "live\n");
    EXPECT_EQ(host.error, "lerr\n");
    EXPECT_EQ(observed_out, "out\nlive\n");
}

TEST_F(PipelineRunner, InterruptEndsEveryStageWith130) {
    host.interrupt_on_call = 5;
    auto start = std::chrono::steady_clock::now();
    ProcessHost::Answer answer = answer_of("{ sleep_ms 30000 | sleep_ms 30000 }");
    EXPECT_LT(seconds_since(start), 10.0);
    EXPECT_EQ(answer.status, 130);
    EXPECT_EQ(answer.stages, (std::vector<std::int32_t>{130, 130}));
    EXPECT_EQ(processes.last_status.load(), 130);
    expect_no_process_left();

    // A stage that had ended before the interrupt keeps its status; the run answers 130.
    host.interrupt_calls = 0;
    host.interrupt_on_call = 300;
    ProcessHost::Answer mixed = answer_of("{ exit_status 3 | sleep_ms 30000 }");
    EXPECT_EQ(mixed.status, 130);
    EXPECT_EQ(mixed.stages, (std::vector<std::int32_t>{3, 130}));
}

TEST_F(PipelineRunner, InterruptStopsTheRestOfTheStatement) {
    host.interrupt_on_call = 5;
    auto start = std::chrono::steady_clock::now();
    bool interrupted = false;
    try {
        eval("for --i [1 2 3] (sleep_ms 30000)");
    } catch (const Interruption&) {
        interrupted = true;
    }
    EXPECT_TRUE(interrupted);
    EXPECT_LT(seconds_since(start), 10.0);
    EXPECT_EQ(pids.size(), 1u);
    // The next statement runs again.
    EXPECT_EQ(captured("exit_status 4").status, 4);
}

TEST_F(PipelineRunner, ProducerTextReachesTheFirstStage) {
    ProcessHost::Answer answer = answer_of("count (flood 4)");
    EXPECT_EQ(answer.stdout_text.substr(0, answer.stdout_text.find(' ')), "4194304");
    // A stage that exits without reading stops the feeder quietly.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(answer_of("exit_status 7 (flood 8)").status, 7);
    EXPECT_LT(seconds_since(start), 20.0);
    // The producer's standard error comes first in the run's.
    ProcessHost::Answer with_error = answer_of("cat (print in --err perr)");
    EXPECT_EQ(with_error.stdout_text, "in\n");
    EXPECT_EQ(with_error.stderr_text, "perr\n");
}

class FileRedirection : public PipelineRunner {
protected:
    void SetUp() override {
        PipelineRunner::SetUp();
        folder = std::filesystem::temp_directory_path() /
                 ("ostrel_redirect_" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string file(const char* name) { return (folder / name).string(); }
    std::string read(const char* name) {
        std::ifstream in(folder / name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void write(const char* name, const std::string& text) {
        std::ofstream(folder / name, std::ios::binary) << text;
    }
    std::filesystem::path folder;
};

TEST_F(FileRedirection, TruncateAndAppend) {
    std::string out = quoted(file("out.txt"));
    write("out.txt", "old contents");
    ProcessHost::Answer answer = answer_of("{ print abc > " + out + " }");
    EXPECT_EQ(answer.stdout_text, "");
    EXPECT_EQ(read("out.txt"), "abc\n");
    answer_of("{ print def >> " + out + " }");
    EXPECT_EQ(read("out.txt"), "abc\ndef\n");
    answer_of("{ print new > " + out + " }");
    EXPECT_EQ(read("out.txt"), "new\n");
    std::string fresh = quoted(file("fresh.txt"));
    EXPECT_EQ(answer_of("{ print x >> " + fresh + " }").stdout_text, "");
    EXPECT_EQ(read("fresh.txt"), "x\n");
    // Output to a file is never live.
    EXPECT_EQ(host.output, "");
}

TEST_F(FileRedirection, InputIsCheckedBeforeTheOutputIsTouched) {
    write("data.txt", "precious");
    std::string data = quoted(file("data.txt"));
    std::string message = failure_of("{ cat < " + data + " > " + data + " }");
    EXPECT_EQ(message, "{} < and > name the same file: " + file("data.txt"));
    EXPECT_EQ(read("data.txt"), "precious");
    failure_of("{ cat < " + data + " >> " + data + " }");
    EXPECT_EQ(read("data.txt"), "precious");

    std::string missing =
        failure_of("{ cat < " + quoted(file("missing.txt")) + " > " + quoted(file("out.txt")) + " }");
    EXPECT_EQ(missing.rfind("cannot read " + file("missing.txt") + ": ", 0), 0u) << missing;
    EXPECT_FALSE(std::filesystem::exists(folder / "out.txt"));
    EXPECT_TRUE(pids.empty());

    ProcessHost::Answer copied = answer_of("{ cat < " + data + " > " + quoted(file("copy.txt")) + " }");
    EXPECT_EQ(copied.status, 0);
    EXPECT_EQ(read("copy.txt"), "precious");
}

TEST_F(PipelineRunner, StagesInheritOnlyTheirStandardHandles) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));
    std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(write_end));
    ProcessHost::Answer answer = captured("proc_handle_probe " + value);
    EXPECT_EQ(answer.stdout_text, "not inherited\n");
    // Nothing reached the pipe the shell holds.
    DWORD available = 1;
    ASSERT_TRUE(PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(available, 0u);
    CloseHandle(read_end);
    CloseHandle(write_end);
}

TEST_F(PipelineRunner, AnEscapedDescendantCannotHoldTheRunOpen) {
    auto start = std::chrono::steady_clock::now();
    ProcessHost::Answer answer = captured("proc_escape spawn 30000");
    double elapsed = seconds_since(start);
    std::uint32_t escaped = static_cast<std::uint32_t>(std::stoul(answer.stdout_text));
    EXPECT_TRUE(process_alive(escaped));
    EXPECT_LT(elapsed, 5.0);
    EXPECT_EQ(answer.status, 0);

    // The same with a producer too large for the pipe: the feeder's blocked write is given up.
    start = std::chrono::steady_clock::now();
    ProcessHost::Answer fed = answer_of("proc_escape spawn 30000 (flood 4)");
    EXPECT_LT(seconds_since(start), 5.0);
    std::uint32_t second = static_cast<std::uint32_t>(std::stoul(fed.stdout_text));
    kill_process(escaped);
    kill_process(second);
}

// A stage that Windows ended for Ctrl+C interrupts the statement: the run answers 130 and nothing after it
// runs.
TEST_F(PipelineRunner, ControlCExitCountsAsAnInterrupt) {
    ProcessHost::Answer answer = answer_of("{ exit_status \"0xC000013A\" | exit_status 0 }");
    EXPECT_EQ(answer.status, 130);
    EXPECT_EQ(answer.stages, (std::vector<std::int32_t>{130, 0}));
    EXPECT_THROW(eval("for --i [1 2 3] (exit_status \"0xC000013A\")"), Interruption);
    EXPECT_EQ(pids.size(), 3u);
}

// The console's handler may set the flag only after the stages have gone (Wine ends a console program on
// Ctrl+C with status 0). Here it is set once the shell has drained the output of an exited stage more than
// once, which happens only in the last drain: a descendant that left the job holds the pipe open for it. The
// run still counts as interrupted, and no flag is left for the next line.
class LateInterruptHost : public ostrel_test::RecordingHost {
public:
    bool take_interrupt() override {
        if (!armed || drains_after_exit < 2) return false;
        armed = false;
        return true;
    }
    bool stage_running() const {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, stage_pid);
        if (!process) return false;
        bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        CloseHandle(process);
        return running;
    }
    bool armed = false;
    int drains_after_exit = 0;
    std::uint32_t stage_pid = 0;
};

class LateInterrupt : public ostrel::testing::BasicProcessFixture<LateInterruptHost> {};

TEST_F(LateInterrupt, ARunThatEndsBeforeTheFlagIsSetIsInterrupted) {
    processes.pid_observer = [this](std::uint32_t pid) {
        if (host.stage_pid != 0) return;
        host.stage_pid = pid;
        host.armed = true;
    };
    processes.output_observer = [this](std::string_view, bool is_stderr) {
        if (!is_stderr && host.armed && !host.stage_running()) ++host.drains_after_exit;
    };
    ProcessHost::Answer answer = answer_of("demand (proc_escape spawn 30000)");
    kill_process(static_cast<std::uint32_t>(std::stoul(answer.stdout_text)));
    EXPECT_EQ(answer.status, 130);
    EXPECT_FALSE(host.armed);
    // The next statement runs as usual.
    processes.pid_observer = nullptr;
    processes.output_observer = nullptr;
    EXPECT_EQ(answer_of("{ exit_status 4 }").status, 4);
}

// The shell's own output has gone (its reader closed the pipe): the live run ends at once with 141.
class ClosedOutputHost : public ostrel_test::RecordingHost {
public:
    void write_output(std::string_view text) override {
        RecordingHost::write_output(text);
        closed = true;
    }
    bool output_closed() override { return closed; }
    bool closed = false;
};

class ClosedOutput : public ostrel::testing::BasicProcessFixture<ClosedOutputHost> {};

TEST_F(ClosedOutput, ALiveRunEndsWith141) {
    std::vector<std::uint32_t> pids;
    processes.pid_observer = [&pids](std::uint32_t pid) { pids.push_back(pid); };
    // Without the end these would write 200 GiB.
    ProcessHost::Answer answer = answer_of("{ flood 200000 | cat }");
    EXPECT_EQ(answer.status, 141);
    EXPECT_EQ(answer.stages, (std::vector<std::int32_t>{141, 141}));
    EXPECT_FALSE(host.output.empty());
    for (std::uint32_t pid : pids)
        EXPECT_FALSE(process_alive(pid));
    // A captured run never writes to the Host, so it does not care.
    EXPECT_EQ(answer_of("demand (print kept)").stdout_text, "kept\n");
}

TEST_F(FileRedirection, EveryCommandLineIsCheckedBeforeTheOutputIsOpened) {
    write("keep.txt", "precious");
    std::string keep = quoted(file("keep.txt"));
    std::string message = failure_of("{ print x | cmd /c \"echo \\\"q\\\"\" > " + keep + " }");
    EXPECT_EQ(message, "argument cannot be passed safely to cmd.exe: echo \"q\"");
    EXPECT_EQ(read("keep.txt"), "precious");
    EXPECT_TRUE(pids.empty());
    // With % allowed after /c, cmd now runs the command it was given.
    EXPECT_EQ(answer_of("{ print x | cmd /c \"echo 100%\" > " + keep + " }").status, 0);
    EXPECT_EQ(read("keep.txt"), "100%\r\n");
}

TEST_F(FileRedirection, AStartFailureNamesTheProgram) {
    write("bad.exe", "this is no program");
    std::string bad = file("bad.exe");
    std::string message = failure_of("{ exec " + ostrel::testing::quoted(bad) + " }");
    EXPECT_EQ(message.rfind("cannot start " + bad + ": ", 0), 0u) << message;
    EXPECT_EQ(message.find('%'), std::string::npos) << message;
}

} // namespace
} // namespace ostrel
