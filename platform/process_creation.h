// Process creation that rides out the system's transient failures.
#pragma once

#include <windows.h>

namespace ostrel {

// CreateProcessW with the same arguments (no process or thread security attributes, the current environment).
// Under load Wine now and then fails a creation with ERROR_INTERNAL_ERROR although nothing was wrong with the
// request; such a failure is tried again a few times before it is reported. Other failures are reported at
// once.
BOOL create_process(const wchar_t* application, wchar_t* command_line, BOOL inherit_handles, DWORD flags,
                    const wchar_t* directory, STARTUPINFOW* startup, PROCESS_INFORMATION* information);

} // namespace ostrel
