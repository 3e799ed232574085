// The built-ins truth, cd, pwd, exit and quit.
#include "process/process_host.h"

#include "process_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ostrel {
namespace {

using ostrel::testing::ProcessFixture;
using ostrel::testing::quoted;

// Runs the built-ins as statements through the shared fixture and checks what they answer, what
// they leave in last_status and the current directory, and how they refuse bad input. Tests that
// move the current directory use a derived fixture that creates a scratch tree and returns to the
// saved directory afterwards, because that directory belongs to the whole process. The exit tests
// build their own host for each case, since a request stays recorded on the host that received it.
class ProcessBuiltins : public ProcessFixture {
protected:
    // A false truth shows as the unit value, so anything else counts as holding.
    bool holds(std::string_view source) {
        kelm::Node* result = eval(source);
        return !runtime.is_unit(result);
    }
};

TEST_F(ProcessBuiltins, TruthJudgesAnswersByStatus) {
    struct Case {
        const char* source;
        bool expected;
    };
    // Output text plays no part: "yes" with status 1 is false, and empty output with status 0 is
    // true. Stage codes "1 0" do not matter either when the status is 0. Plain values differ: 0,
    // the empty text and false are false, while 2 is true.
    const Case cases[] = {
        {"truth (--stdout \"\" --stderr \"\" --status \"0\")", true},
        {"truth (--stdout \"yes\" --stderr \"\" --status \"1\")", false},
        {"truth (--stdout \"\" --stderr \"\" --status \"0\" --stages \"1 0\")", true},
        {"truth (pwd)", true},
        {"truth pwd", true},
        {"truth 0", false},
        {"truth \"\"", false},
        {"truth 2", true},
        {"truth --false", false},
        {"truth false", false},
        {"truth true", true},
        {"truth trivial", true},
        {"truth (exit_status 0)", true},
        {"truth (exit_status 3)", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(holds(c.source), c.expected) << c.source;
        // Evaluated again because holds only tells unit from the rest; a true result must be
        // exactly the option named true.
        kelm::Node* result = eval(c.source);
        if (c.expected) {
            EXPECT_TRUE(is_option_named(runtime, result, "true")) << c.source;
        }
    }
}

TEST_F(ProcessBuiltins, TruthFailures) {
    EXPECT_EQ(failure_of("truth"), "truth expects one value");
    EXPECT_EQ(failure_of("truth 1 2"), "truth expects one value");
    // An unknown command is an error, not a true word.
    EXPECT_EQ(failure_of("truth no_such_program_here"), "program not found: no_such_program_here");
    // Once bound, the same kind of bare word stands for its value and is no longer looked up as a
    // program.
    eval("known := 1");
    EXPECT_TRUE(holds("truth known"));
}

TEST_F(ProcessBuiltins, PwdAnswersTheDirectoryWithOneLineFeed) {
    // A nonzero value is planted first, so the 0 expected below can only come from pwd setting it.
    processes.last_status = 7;
    ProcessHost::Answer answer = answer_of("pwd");
    std::string expected = std::filesystem::current_path().string() + "\n";
    EXPECT_EQ(answer.stdout_text, expected);
    EXPECT_EQ(answer.stderr_text, "");
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(processes.last_status.load(), 0);
    EXPECT_EQ(failure_of("pwd x"), "pwd takes no arguments");
}

class WorkingDirectory : public ProcessBuiltins {
protected:
    void SetUp() override {
        saved = std::filesystem::current_path();
        // The process id in the name keeps test programs that run at the same time out of each
        // other's folders.
        scratch =
            std::filesystem::temp_directory_path() / ("ostrel_cd_" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(scratch / "inner");
    }
    void TearDown() override {
        // Leaving the scratch folder comes first, because Windows does not remove a directory that
        // is some process's current one.
        std::filesystem::current_path(saved);
        std::filesystem::remove_all(scratch);
    }
    std::string scratch_text() { return scratch.string(); }
    std::filesystem::path saved;
    std::filesystem::path scratch;
};

TEST_F(WorkingDirectory, CdChangesTheDirectory) {
    processes.last_status = 5;
    EXPECT_TRUE(runtime.is_unit(eval("cd " + quoted(scratch_text()))));
    EXPECT_EQ(processes.last_status.load(), 0);
    // Compares the directories themselves rather than their spelling, since the temporary path may
    // be written in more than one way.
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), scratch));
    eval("cd inner");
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), scratch / "inner"));
}

TEST_F(WorkingDirectory, CdTakesAProgramsOutputWithoutItsLineBreak) {
    // Starting in inner makes the path from pwd name this same folder; the cd succeeds only if the
    // final line feed is not taken as part of the path.
    std::filesystem::current_path(scratch / "inner");
    eval("cd pwd?");
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), scratch / "inner"));
    // A ready-made answer ending in a carriage return and line feed shows that both characters are
    // dropped, not just the line feed.
    runtime.bind(runtime.intern("made"), ProcessHost::make_answer(runtime, scratch_text() + "\r\n", "", 0));
    eval("cd made");
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), scratch));
    // A failed program names no directory.
    std::string message = failure_of("cd (--stdout \"inner\" --stderr \"\" --status \"1\")");
    EXPECT_EQ(message, "cd: program exited with status 1");
    // The folder inner does exist here, so a cd that ignored the status 1 would have moved into
    // it.
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), scratch));
}

TEST_F(WorkingDirectory, CdFailures) {
    std::filesystem::current_path(scratch);
    EXPECT_EQ(failure_of("cd a b"), "cd takes one path");
    std::string missing = failure_of("cd \"no_such_folder\"");
    // Only the start is compared in full, because the rest is system text that can differ between
    // machines; it must be present and must not end in a line break.
    EXPECT_EQ(missing.rfind("cd: no_such_folder: ", 0), 0u) << missing;
    EXPECT_GT(missing.size(), std::string("cd: no_such_folder: ").size());
    EXPECT_NE(missing.back(), '\n');

    // Room for the longest value Windows allows, 32767 characters and the terminating null. A
    // length of 0 means there is nothing to put back later.
    wchar_t profile[32768];
    DWORD length = GetEnvironmentVariableW(L"USERPROFILE", profile, 32768);
    SetEnvironmentVariableW(L"USERPROFILE", nullptr);
    // The message is kept and the variable restored before anything is compared.
    std::string home = failure_of("cd");
    if (length) SetEnvironmentVariableW(L"USERPROFILE", profile);
    EXPECT_EQ(home, "cd: no home directory is set");
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), scratch));

    SetEnvironmentVariableW(L"USERPROFILE", (scratch / "inner").wstring().c_str());
    eval("cd");
    if (length) SetEnvironmentVariableW(L"USERPROFILE", profile);
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), scratch / "inner"));
}

TEST_F(ProcessBuiltins, ExitAndQuitRecordTheRequest) {
    struct Case {
        const char* source;
        std::int32_t status;
    };
    const Case cases[] = {
        {"exit", 0}, {"quit", 0}, {"exit 3", 3}, {"quit 2147483647", 2147483647}, {"exit (1 + 1)", 2}};
    for (const Case& c : cases) {
        kelm::Runtime rt;
        ProcessHost fresh(rt, host);
        bool thrown = false;
        try {
            kelm::Node* form = rt.parse(c.source);
            // As in the fixture's eval, a bare word is wrapped in a relation of one element, so
            // that exit is called rather than read as a name.
            if (rt.is_symbol(form)) form = rt.make_relation({form});
            rt.reduce(form);
        } catch (const std::exception&) {
            // ExitRequest must not derive from std::exception, or this handler would catch it
            // first; code that handles ordinary failures therefore lets an exit pass.
            ADD_FAILURE() << c.source << " raised an ordinary failure";
        } catch (const ExitRequest& request) {
            thrown = true;
            EXPECT_EQ(request.status, c.status) << c.source;
        }
        EXPECT_TRUE(thrown) << c.source;
        // The request is both thrown and recorded on the host, and the two must agree on the
        // status.
        EXPECT_TRUE(fresh.exit_requested) << c.source;
        EXPECT_EQ(fresh.exit_status, c.status) << c.source;
    }
}

TEST_F(ProcessBuiltins, ExitRefusesWhatIsNoStatus) {
    const char* range = "exit STATUS must be an integer 0..2147483647";
    struct Case {
        const char* source;
        const char* message;
    };
    // 2147483648 is one past the largest allowed status. A real such as 1.0 and a quoted "3" are
    // refused too, as no conversion is tried, and quit shares the messages of exit.
    const Case cases[] = {
        {"exit 2147483648", range},
        {"exit -1", range},
        {"quit 1.0", range},
        {"exit \"3\"", range},
        {"exit 1 2", "usage: exit [STATUS]"},
        {"quit 1 2", "usage: exit [STATUS]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure_of(c.source), c.message) << c.source;
    // A refused call must leave no trace of a request, checked once after the whole table.
    EXPECT_FALSE(processes.exit_requested);
    EXPECT_FALSE(processes.exit_status.has_value());
}

} // namespace
} // namespace ostrel
