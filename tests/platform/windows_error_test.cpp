// Windows error texts: no trailing line break, and inserts filled with the subject or removed.
#include "platform/windows_error.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace ostrel {
namespace {

// Checks the filling of inserts on fixed messages, where the exact result is known, and then the
// texts Windows supplies, where only their form can be checked. The second test covers the same
// replacement through windows_error_text, with and without a subject, and ends with the exception
// made from the thread's last error.
TEST(WindowsError, InsertsAreFilledOrDropped) {
    struct Case {
        const char* message;
        const char* subject;
        const char* text;
    };
    // An empty subject takes a neighbouring blank along with the insert: "insert %12 here" becomes
    // "insert here". Both digits belong to the insert, or a 2 would remain. A percent sign without
    // a digit after it is ordinary text, and every insert gets the same subject.
    const Case cases[] = {
        {"Bad EXE format for %1.", "C:\\x.exe", "Bad EXE format for C:\\x.exe."},
        {"Bad EXE format for %1.", "", "Bad EXE format for."},
        {"%1 is not a valid Win32 application.", "C:\\x.exe", "C:\\x.exe is not a valid Win32 application."},
        {"%1 is not a valid Win32 application.", "", "is not a valid Win32 application."},
        {"from %1 to %2", "f", "from f to f"},
        {"insert %12 here", "", "insert here"},
        {"100% sure", "", "100% sure"},
        {"ends with %", "s", "ends with %"},
        {"no inserts", "s", "no inserts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(fill_inserts(c.message, c.subject), c.text);
    }
}

// The wording depends on the system's language, so no text is compared literally.
TEST(WindowsError, SystemTexts) {
    for (DWORD code :
         {DWORD(ERROR_BAD_EXE_FORMAT), DWORD(ERROR_FILE_NOT_FOUND), DWORD(ERROR_ACCESS_DENIED)}) {
        SCOPED_TRACE(code);
        std::string text = windows_error_text(code, "C:\\tool.exe");
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text.back(), '\n');
        EXPECT_NE(text.back(), '\r');
        EXPECT_EQ(text.find("%1"), std::string::npos) << text;
        EXPECT_EQ(windows_error_text(code).find("%1"), std::string::npos);
    }
    // A code without a system text falls back to its unsigned decimal value.
    EXPECT_EQ(windows_error_text(0xDEADBEEF), "Windows error 3735928559");
    // Set right before the throw, since other system calls may overwrite the thread's last error.
    SetLastError(ERROR_FILE_NOT_FOUND);
    try {
        throw_last_error();
    } catch (const std::runtime_error& failure) {
        EXPECT_EQ(std::string(failure.what()), windows_error_text(ERROR_FILE_NOT_FOUND));
    }
}

} // namespace
} // namespace ostrel
