// The foreground session driven with a recording Host and the helper programs.
#include "process/pseudo_console_session.h"

#include "platform/windows_error.h"
#include "tests/helpers/helper_path.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

namespace ostrel {
namespace {

// The output without the pseudo console's escape sequences and carriage returns (and line feeds unless kept).
std::string plain_text(const std::string& output, bool keep_line_feeds) {
    std::string text;
    for (std::size_t i = 0; i < output.size(); ++i) {
        char c = output[i];
        if (c == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
            i += 2;
            while (i < output.size() && !(output[i] >= '@' && output[i] <= '~'))
                ++i;
            continue;
        }
        if (c == '\r' || (c == '\n' && !keep_line_feeds)) continue;
        text += c;
    }
    return text;
}

// Records every Host call and exit callback in the order they arrive, from whichever thread.
class RecordingHost : public Host {
public:
    struct Event {
        enum Kind { Output, Started, Ended, Callback } kind;
        std::string text;
        int status = 0;
    };

    void write_output(std::string_view text) override { add({Event::Output, std::string(text)}); }
    void write_error(std::string_view text) override { add({Event::Output, std::string(text)}); }
    bool take_interrupt() override { return false; }
    bool is_terminal() override { return true; }
    void foreground_changed(bool started, int status) override {
        add({started ? Event::Started : Event::Ended, {}, status});
    }
    void callback(int status) { add({Event::Callback, {}, status}); }

    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::string output() {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const Event& e : events_)
            if (e.kind == Event::Output) text += e.text;
        return text;
    }
    // Waits until the output, without escape sequences and line breaks, holds the text; false after the
    // limit.
    bool wait_for_output(const std::string& text, int seconds = 20) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] {
            std::string all;
            for (const Event& e : events_)
                if (e.kind == Event::Output) all += e.text;
            return plain_text(all, false).find(text) != std::string::npos;
        });
    }

private:
    void add(Event event) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(event));
        }
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// A program in a pseudo console gets its standard handles from it only when the shell's own are console
// handles (Wine hands redirected ones down otherwise), as they are when the shell runs a foreground program.
// Under ctest they are pipes, so each test program takes a console of its own; its own output still reaches
// ctest through the runtime library's streams, which keep the handles they started with.
class OwnConsole : public ::testing::Environment {
public:
    void SetUp() override {
        if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR) return;
        FreeConsole();
        AllocConsole();
    }
};
const auto* const own_console = ::testing::AddGlobalTestEnvironment(new OwnConsole);

bool running_under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

bool wait_until_stopped(PseudoConsoleSession& session, int seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (session.running()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One Started first, then output only, then exactly one Ended and one Callback with the status, in that
// order.
void expect_one_run(const std::vector<RecordingHost::Event>& events, int status) {
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, RecordingHost::Event::Started);
    EXPECT_EQ(events.front().status, 0);
    EXPECT_EQ(events[events.size() - 2].kind, RecordingHost::Event::Ended);
    EXPECT_EQ(events[events.size() - 2].status, status);
    EXPECT_EQ(events.back().kind, RecordingHost::Event::Callback);
    EXPECT_EQ(events.back().status, status);
    for (std::size_t i = 1; i + 2 < events.size(); ++i)
        EXPECT_EQ(events[i].kind, RecordingHost::Event::Output) << i;
}

void start(PseudoConsoleSession& session, RecordingHost& host, const std::string& helper,
           const std::vector<std::string>& arguments, std::uint16_t columns = 80, std::uint16_t rows = 25) {
    session.start(ostrel_test::helper_program(helper), arguments, columns, rows,
                  [&host](std::int32_t status) { host.callback(status); });
}

TEST(PseudoConsoleSession, DeliversAllOutputBeforeTheEndAndTheExitStatus) {
    struct Case {
        std::string helper;
        std::vector<std::string> arguments;
        std::vector<std::string> output;
        int status;
    };
    const Case cases[] = {
        {"print", {"first line", "zweite Zeile \xC3\xA4"}, {"first line", "zweite Zeile \xC3\xA4"}, 0},
        {"exit_status", {"7"}, {}, 7},
        {"exit_status", {"-2"}, {}, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.helper);
        RecordingHost host;
        PseudoConsoleSession session(host);
        start(session, host, c.helper, c.arguments);
        ASSERT_TRUE(wait_until_stopped(session));
        // Input after the end is dropped without harm.
        session.write("late");
        session.interrupt();
        session.stop();
        session.stop();
        for (const std::string& text : c.output)
            EXPECT_NE(host.output().find(text), std::string::npos) << text;
        expect_one_run(host.events(), c.status);
    }
}

TEST(PseudoConsoleSession, StoppingARunningProgramEndsItWithStatusOne) {
    RecordingHost host;
    {
        PseudoConsoleSession session(host);
        start(session, host, "sleep_ms", {"60000"});
        EXPECT_TRUE(session.running());
        session.stop();
        EXPECT_FALSE(session.running());
        expect_one_run(host.events(), 1);
        // A second program in a new session; the destructor stops it.
        RecordingHost second;
        PseudoConsoleSession other(second);
        other.start(ostrel_test::helper_program("sleep_ms"), {"60000"}, 80, 25, nullptr);
    }
}

TEST(PseudoConsoleSession, AProgramThatCannotStartLeavesTheSessionIdle) {
    RecordingHost host;
    PseudoConsoleSession session(host);
    try {
        session.start("Z:\\no\\such\\folder\\program.exe", {}, 80, 25,
                      [&host](std::int32_t s) { host.callback(s); });
        FAIL() << "started";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::string(e.what()) == windows_error_text(ERROR_PATH_NOT_FOUND) ||
                    std::string(e.what()) == windows_error_text(ERROR_FILE_NOT_FOUND))
            << e.what();
    }
    EXPECT_FALSE(session.running());
    EXPECT_TRUE(host.events().empty());
    // The session is still usable.
    start(session, host, "print", {"again"});
    ASSERT_TRUE(wait_until_stopped(session));
    EXPECT_NE(host.output().find("again"), std::string::npos);
}

TEST(PseudoConsoleSession, InputInterruptAndResizeReachTheProgram) {
    RecordingHost host;
    PseudoConsoleSession session(host);
    start(session, host, "console_probe", {"20000"});
    ASSERT_TRUE(host.wait_for_output("ready")) << host.output();
    session.write("a\xC3\xA4");
    ASSERT_TRUE(host.wait_for_output("char 00e4")) << host.output();
    EXPECT_NE(host.output().find("char 0061"), std::string::npos);
    session.interrupt();
    session.resize(100, 40);
    // Wine's pseudo console turns the byte 0x03 into no signal the program sees, and cannot resize
    // (E_NOTIMPL).
    if (!running_under_wine()) {
        EXPECT_TRUE(host.wait_for_output("ctrl-c", 10)) << host.output();
        EXPECT_TRUE(host.wait_for_output("size 100x40", 10)) << host.output();
    }
    // Input still flows after both, and the program ends normally. Like a console, Wine's pseudo console
    // drops input that arrives close behind a Ctrl+C, so "q" is sent until the program has ended.
    for (int i = 0; i < 40 && session.running(); ++i) {
        session.write("q");
        host.wait_for_output("bye", 1);
    }
    ASSERT_TRUE(wait_until_stopped(session));
    session.stop();
    std::vector<RecordingHost::Event> events = host.events();
    // Wine now and then ends the program on the Ctrl+C after all; the run must still end exactly once.
    bool ended_normally = host.wait_for_output("bye", 0);
    if (!running_under_wine()) {
        EXPECT_TRUE(ended_normally) << host.output();
    }
    ASSERT_GE(events.size(), 2u);
    expect_one_run(events, ended_normally ? 0 : events[events.size() - 2].status);
}

TEST(PseudoConsoleSession, SizesAreClampedToTheConsoleRange) {
    struct Case {
        std::uint16_t columns, rows;
        std::string size;
    };
    const Case cases[] = {{0, 0, "size 1x1"}, {120, 30, "size 120x30"}};
    for (const Case& c : cases) {
        RecordingHost host;
        PseudoConsoleSession session(host);
        start(session, host, "console_probe", {"20000"}, c.columns, c.rows);
        ASSERT_TRUE(host.wait_for_output("ready")) << host.output();
        EXPECT_NE(plain_text(host.output(), false).find(c.size), std::string::npos) << host.output();
        session.stop();
    }
}

TEST(PseudoConsoleSession, AGrandchildEndsWithTheProgram) {
    RecordingHost host;
    PseudoConsoleSession session(host);
    start(session, host, "spawn_child", {"60000"});
    ASSERT_TRUE(wait_until_stopped(session));
    std::smatch match;
    std::string output = plain_text(host.output(), true);
    ASSERT_TRUE(std::regex_search(output, match, std::regex("^([0-9]+)$", std::regex::multiline))) << output;
    DWORD pid = std::stoul(match[1].str());
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process) {
        EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0) << "grandchild " << pid << " still runs";
        CloseHandle(process);
    }
    session.stop();
}

// The pseudo console opens by clearing the screen and homing the cursor; passed on, that would wipe what the
// user's terminal showed above the prompt.
TEST(PseudoConsoleSession, TheOpeningRepaintDoesNotReachTheHost) {
    RecordingHost host;
    PseudoConsoleSession session(host);
    start(session, host, "print", {"kept-screen"});
    ASSERT_TRUE(wait_until_stopped(session));
    std::string output = host.output();
    EXPECT_NE(plain_text(output, false).find("kept-screen"), std::string::npos);
    EXPECT_EQ(output.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(output.find("\x1b[H"), std::string::npos);
    // The refused command line of a program run through cmd leaves the session idle.
    EXPECT_THROW(session.start("C:\\windows\\system32\\cmd.exe", {"/c", "echo \"q\""}, 80, 25, nullptr),
                 std::runtime_error);
    EXPECT_FALSE(session.running());
}

} // namespace
} // namespace ostrel
