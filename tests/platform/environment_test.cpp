// Environment variables, Windows error texts, system locations and lock files.
#include "platform/environment.h"

#include "platform/lock_file.h"
#include "platform/system_paths.h"
#include "platform/text.h"
#include "platform/windows_error.h"
#include "tests/platform/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace ostrel {
namespace {

// Runs the environment, system path, error text and lock file functions against the real process
// and system, with nothing mocked. Variables belong to the whole process, so the environment tests
// use names of their own and remove them at the end, or save a system variable and put it back.
// Some values are written by one route and read by another, the wrapper against the system call or
// the runtime library, so that a gap between the two shows up.
TEST(Environment, SetGetAndRemove) {
    const std::string name = "OSTREL_ENV_TEST_\xC3\x84";
    set_environment(name, "value \xE2\x82\xAC");
    EXPECT_EQ(get_environment(name), std::optional<std::string>("value \xE2\x82\xAC"));
    // The runtime library's table is updated too, so that children and getenv see the same.
    EXPECT_STREQ(_wgetenv(to_utf16(name).c_str()), L"value \u20AC");
    // 20000 characters stay below the Windows limit of 32767 for a variable; comparing inside
    // EXPECT_TRUE keeps a failure from printing them all.
    std::string long_value(20000, 'v');
    set_environment(name, long_value);
    EXPECT_TRUE(get_environment(name) == long_value);
    set_environment(name, "");
    EXPECT_EQ(get_environment(name), std::nullopt);
    // Set once more, so that removal by nullopt acts on a variable that is really there.
    set_environment(name, "again");
    set_environment(name, std::nullopt);
    EXPECT_EQ(get_environment(name), std::nullopt);
    EXPECT_EQ(get_environment("OSTREL_ENV_TEST_NEVER_SET"), std::nullopt);
}

// GetEnvironmentVariableW returns length 0 for an empty variable and for a missing one, so the two
// must be told apart by more than the length.
TEST(Environment, APresentEmptyVariableIsPresent) {
    // Only the system call can make an empty variable; the runtime library's table removes it instead.
    ASSERT_TRUE(SetEnvironmentVariableW(L"OSTREL_ENV_TEST_EMPTY", L""));
    EXPECT_EQ(get_environment("OSTREL_ENV_TEST_EMPTY"), std::optional<std::string>(""));
    SetEnvironmentVariableW(L"OSTREL_ENV_TEST_EMPTY", nullptr);
}

TEST(Environment, AValueNoUtf8CanHoldIsRefusedNamingTheVariable) {
    // A high surrogate at the end, a low one with no high before it, and a pair in the wrong
    // order. The second literal is split because b would otherwise be read as another hex digit.
    for (const wchar_t* value : {L"a\xD800", L"\xDC80" L"b", L"\xDC80\xD800"}) {
        ASSERT_TRUE(SetEnvironmentVariableW(L"OSTREL_ENV_TEST_SURROGATE", value));
        // Stays empty when nothing is thrown, so the comparison below fails in that case too.
        std::string message;
        try {
            get_environment("OSTREL_ENV_TEST_SURROGATE");
        } catch (const std::runtime_error& failure) {
            message = failure.what();
        }
        EXPECT_EQ(message, "invalid UTF-16 in environment variable OSTREL_ENV_TEST_SURROGATE");
    }
    SetEnvironmentVariableW(L"OSTREL_ENV_TEST_SURROGATE", nullptr);
}

// Joined as name=value, "A=B" with "x" would read as A set to "B=x", and a NUL would cut "A\0B"
// down to A.
TEST(Environment, RefusesNamesThatWouldSetAnotherVariable) {
    struct Case {
        std::string name;
        std::string error;
    };
    const Case cases[] = {
        {"", "invalid environment variable name: \"\""},
        {"A=B", "invalid environment variable name: \"A=B\""},
        {"=C:", "invalid environment variable name: \"=C:\""},
        {std::string("A\0B", 3), "invalid environment variable name: \"A\0B\""},
    };
    set_environment("OSTREL_ENV_TEST_A", "kept");
    for (const Case& c : cases) {
        std::string error;
        try {
            set_environment(c.name, "x");
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        // The name holding a NUL is refused with a different message from the other three, so it
        // is matched here and not against the table.
        if (c.name.find('\0') != std::string::npos) {
            EXPECT_EQ(error, "NUL is not valid in a Windows argument");
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
    EXPECT_EQ(get_environment("OSTREL_ENV_TEST_A"), std::optional<std::string>("kept"));
    // Holds only if the test process was started without a variable named A.
    EXPECT_EQ(get_environment("A"), std::nullopt);
    set_environment("OSTREL_ENV_TEST_A", std::nullopt);
}

TEST(Environment, UserLocationsFollowTheirVariables) {
    // Kept as optionals, so that a variable absent at the start is removed again at the end and
    // not left empty.
    auto saved_local = get_environment("LOCALAPPDATA");
    auto saved_profile = get_environment("USERPROFILE");
    set_environment("LOCALAPPDATA", "C:\\Local");
    EXPECT_EQ(default_vocabulary_directory(), std::filesystem::path(L"C:\\Local\\Ostrel\\vocabulary"));
    set_environment("LOCALAPPDATA", std::nullopt);
    EXPECT_TRUE(default_vocabulary_directory().empty());
    set_environment("USERPROFILE", std::nullopt);
    EXPECT_EQ(user_profile(), "");
    set_environment("USERPROFILE", "C:\\users\\me");
    EXPECT_EQ(user_profile(), "C:\\users\\me");
    set_environment("LOCALAPPDATA", saved_local);
    set_environment("USERPROFILE", saved_profile);
}

TEST(SystemPaths, NameTheRunningProgramAndTheSystemFolder) {
    std::wstring self = executable_path();
    ASSERT_FALSE(self.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(self));
    EXPECT_EQ(current_process_id(), GetCurrentProcessId());
    std::wstring system = system_directory();
    ASSERT_FALSE(system.empty());
    EXPECT_EQ(system_program_path("cmd"), std::filesystem::path(system) / L"cmd.exe");
    EXPECT_TRUE(std::filesystem::exists(system_program_path("cmd")));
}

TEST(WindowsError, TextsHaveNoTrailingLineBreak) {
    for (std::uint32_t code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
        std::string text = windows_error_text(code);
        ASSERT_FALSE(text.empty()) << code;
        EXPECT_NE(text.back(), '\n');
        EXPECT_NE(text.back(), '\r');
        EXPECT_EQ(text.find("Windows error"), std::string::npos) << text;
    }
    // 0x2000FFFF is 536870912 + 65535 = 536936447. Bit 29 marks codes reserved for applications,
    // so the system has no text for it and the number is shown instead.
    EXPECT_EQ(windows_error_text(0x2000FFFFu), "Windows error 536936447");
}

TEST(LockFile, IsExclusiveAndVanishesWithItsHolder) {
    ostrel_test::TempFolder folder("lock");
    std::wstring path = (folder.path() / "write.lock").wstring();
    std::string error;
    {
        UniqueHandle first;
        ASSERT_TRUE(acquire_lock_file(first, path, error)) << error;
        EXPECT_TRUE(std::filesystem::exists(path));
        UniqueHandle second;
        EXPECT_FALSE(acquire_lock_file(second, path, error));
        // A lock held by someone else gives false with an empty error; a real failure, as with the
        // missing folder below, gives false with a text.
        EXPECT_EQ(error, "");
        EXPECT_FALSE(second);
    }
    // The first handle closed at the end of the block, and the file went with it without a
    // separate delete.
    EXPECT_FALSE(std::filesystem::exists(path));
    UniqueHandle holder;
    EXPECT_FALSE(acquire_lock_file(holder, (folder.path() / "no folder" / "write.lock").wstring(), error));
    EXPECT_EQ(error, windows_error_text(ERROR_PATH_NOT_FOUND));
}

} // namespace
} // namespace ostrel
