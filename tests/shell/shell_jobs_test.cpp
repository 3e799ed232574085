// The Shell owns its background jobs: they answer through provide --jobs and end when the Shell does.
#include "shell/shell.h"

#include "tests/helpers/helper_path.h"
#include "tests/helpers/recording_host.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

namespace {

using nlohmann::json;

// Only backslashes need escaping, as a Windows path cannot hold a quotation mark: C:\a becomes
// "C:\\a".
std::string kelm_path(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path)
        quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return quoted + "\"";
}

// Waits up to five seconds, so a process still ending counts as ended; only a timeout gives true.
// A process that cannot be opened counts as gone.
bool process_outlives(std::uint32_t pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return false;
    bool alive = WaitForSingleObject(process, 5000) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

TEST(ShellJobs, DestroyingTheShellEndsEveryJobProgramAndItsChildren) {
    ostrel_test::RecordingHost host;
    auto shell = std::make_unique<ostrel::Shell>(host);
    std::string spawn = kelm_path(ostrel_test::helper_program("spawn_child"));
    std::vector<std::uint32_t> pids;
    for (int i = 0; i < 3; ++i) {
        shell->evaluate(
            "data bind --j (provide --jobs \"start\" " + spawn + " (data list \"60000\" \"60000\"))", false);
        json status;
        for (int poll = 0; poll < 2000; ++poll) {
            kelm::Node* answer =
                shell->evaluate("data json (provide --jobs \"status\" (data get j \"id\"))", false);
            status = json::parse(shell->runtime.as_literal(answer));
            // Waits for the line feed as well as the pid: stdout carries the child's pid, and a
            // half-written line would parse as a different number.
            if (!status.at("pid").is_null() &&
                status.at("stdout").get<std::string>().find('\n') != std::string::npos)
                break;
            Sleep(10);
        }
        ASSERT_TRUE(status.at("pid").is_number()) << status.dump();
        pids.push_back(status.at("pid").get<std::uint32_t>());
        pids.push_back(static_cast<std::uint32_t>(std::stoul(status.at("stdout").get<std::string>())));
    }
    // Three jobs were started, each with a child, so six processes must be gone afterwards. host
    // was declared first and so outlives the Shell.
    shell.reset();
    for (std::uint32_t pid : pids)
        EXPECT_FALSE(process_outlives(pid)) << pid;
}

} // namespace
