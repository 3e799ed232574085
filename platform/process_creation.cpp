// Process creation that rides out the system's transient failures.
#include "platform/process_creation.h"

#include <cwchar>

namespace ostrel {

BOOL create_process(const wchar_t* application, wchar_t* command_line, BOOL inherit_handles, DWORD flags,
                    const wchar_t* directory, STARTUPINFOW* startup, PROCESS_INFORMATION* information) {
    // Windows refuses a longer command line with this error; Wine cuts it short and starts the program with
    // the rest of its arguments lost.
    if (command_line && std::wcslen(command_line) >= max_command_line) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return FALSE;
    }
    constexpr int attempts = 5;
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(application, command_line, nullptr, nullptr, inherit_handles, flags, nullptr,
                           directory, startup, information))
            return TRUE;
        DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == attempts) {
            SetLastError(error);
            return FALSE;
        }
        Sleep(10 * attempt);
    }
}

} // namespace ostrel
