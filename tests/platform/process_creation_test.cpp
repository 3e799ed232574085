// Process creation: a command line past the system's limit is refused, never cut short.
#include "platform/process_creation.h"

#include "platform/text.h"
#include "tests/helpers/helper_path.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

// Starts a real helper program with command lines of exact lengths, on both sides of the limit and
// far beyond it. One character below max_command_line must start; the limit itself and 2^24
// characters must fail with ERROR_FILENAME_EXCED_RANGE.
TEST(ProcessCreation, ACommandLineAtTheLimitIsRefusedAndOneBelowItStarts) {
    const std::wstring program = to_utf16(ostrel_test::helper_program("trivial"));
    const std::wstring head = L"\"" + program + L"\" ";
    struct Case {
        std::size_t length;
        bool starts;
    } cases[] = {{max_command_line - 1, true}, {max_command_line, false}, {std::size_t{1} << 24, false}};
    for (const Case& c : cases) {
        // The head is subtracted so that quoted path, blank and filler add up to exactly c.length
        // characters, terminator not counted. The length must not be below the head's, or the
        // unsigned difference would wrap.
        std::wstring line = head + std::wstring(c.length - head.size(), L'x');
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        const BOOL started = create_process(program.c_str(), line.data(), FALSE, 0, nullptr, &startup, &info);
        EXPECT_EQ(started != FALSE, c.starts) << c.length;
        if (started) {
            // Waits for the helper to end, so no process is left running behind the test.
            WaitForSingleObject(info.hProcess, INFINITE);
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE)) << c.length;
        }
    }
}

} // namespace
} // namespace ostrel
