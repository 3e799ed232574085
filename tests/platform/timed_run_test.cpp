// Running a program with a time limit, its output gathered in a file.
#include "platform/timed_run.h"

#include "platform/path.h"
#include "platform/windows_error.h"
#include "tests/helpers/helper_path.h"
#include "tests/platform/temp_folder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <stdexcept>

namespace ostrel {
namespace {

// Runs real helper programs under a time limit and checks their exit codes, their gathered output,
// the failure messages and that no descendant is left over. Each test owns a temporary folder in
// which the output file is created. Helper programs are located by name here, and expected
// messages spell paths through generic, as the code under test does.
std::filesystem::path helper(const std::string& name) {
    return path_from_utf8(ostrel_test::helper_program(name));
}

// The generic form uses forward slashes, so C:\a\b becomes C:/a/b.
std::string generic(const std::filesystem::path& path) {
    return path_to_utf8(path.generic_wstring());
}

// Both outputs end up in one text, here "out\nerr\n". Exit codes are signed: Windows holds -2 as
// 4294967294, and the result must give -2 again.
TEST(TimedRun, AnswersTheExitCodeAndBothOutputs) {
    ostrel_test::TempFolder folder("timed");
    struct Case {
        std::string helper;
        std::vector<std::string> arguments;
        std::int32_t exit_code;
        std::string output;
    };
    const Case cases[] = {
        {"print", {"out", "--err", "err"}, 0, "out\nerr\n"},
        {"exit_status", {"3"}, 3, ""},
        {"exit_status", {"-2"}, -2, ""},
        {"count", {}, 0, "0 cbf29ce484222325\n"}, // standard input is the NUL device
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.helper);
        TimedRunResult result =
            run_with_time_limit(helper(c.helper), c.arguments, folder.path() / "out.txt", 20000);
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_EQ(result.output, c.output);
    }
}

TEST(TimedRun, FailuresNameThePathInGenericForm) {
    ostrel_test::TempFolder folder("timed-fail");
    std::filesystem::path out = folder.path() / "out.txt";
    auto error_of = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    };
    std::filesystem::path sleeper = helper("sleep_ms");
    // The helper is asked to sleep far longer than the limit, so the limit is sure to run out
    // first.
    EXPECT_EQ(error_of([&] { run_with_time_limit(sleeper, {"30000"}, out, 200); }),
              generic(sleeper) + " did not finish in time");
    std::filesystem::path missing = folder.path() / "missing.exe";
    EXPECT_EQ(error_of([&] { run_with_time_limit(missing, {}, out, 2000); }),
              "cannot run " + generic(missing) + ": " + windows_error_text(ERROR_FILE_NOT_FOUND));
    // The parent folder does not exist, which gives ERROR_PATH_NOT_FOUND. The message names the
    // output file, not the program, which exists.
    std::filesystem::path nowhere = folder.path() / "no folder" / "out.txt";
    EXPECT_EQ(error_of([&] { run_with_time_limit(sleeper, {"0"}, nowhere, 2000); }),
              "cannot open " + generic(nowhere) + ": " + windows_error_text(ERROR_PATH_NOT_FOUND));
}

// The helper exits at once with success and prints the process id of a child that would otherwise
// sleep on.
TEST(TimedRun, NothingTheProgramStartedOutlivesTheRun) {
    ostrel_test::TempFolder folder("timed-child");
    TimedRunResult result =
        run_with_time_limit(helper("spawn_child"), {"60000"}, folder.path() / "out.txt", 20000);
    // Stops the test on failure, because the output is a process id only when the helper
    // succeeded.
    ASSERT_EQ(result.exit_code, 0);
    DWORD pid = std::stoul(result.output);
    // A null handle is taken to mean that the process is already gone. If it can still be opened,
    // it gets up to five seconds, since a terminated process may take a moment to end.
    if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid)) {
        EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0) << "grandchild " << pid << " still runs";
        CloseHandle(process);
    }
}

} // namespace
} // namespace ostrel
