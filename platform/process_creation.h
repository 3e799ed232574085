// Process creation that rides out the system's transient failures.
#pragma once

#include <windows.h>

#include <cstddef>

namespace ostrel {

// The most characters a command line may hold, its terminating NUL included.
inline constexpr std::size_t max_command_line = 32767;

// CreateProcessW with the same arguments (no process or thread security attributes, the current environment).
// A command line of max_command_line characters or more is refused as Windows refuses it
// (ERROR_FILENAME_EXCED_RANGE). Under load Wine now and then fails a creation with ERROR_INTERNAL_ERROR
// although nothing was wrong with the request; such a failure is tried again a few times before it is
// reported. Other failures are reported at once.
BOOL create_process(const wchar_t* application, wchar_t* command_line, BOOL inherit_handles, DWORD flags,
                    const wchar_t* directory, STARTUPINFOW* startup, PROCESS_INFORMATION* information);

} // namespace ostrel
