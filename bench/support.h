// Pieces the Windows benchmark programs share: a Host that discards output, and cmd.exe as the reference.
#pragma once

#include "platform/host.h"
#include "platform/text.h"

#include <windows.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace bench {

class QuietHost : public ostrel::Host {
public:
    void write_output(std::string_view) override {}
    void write_error(std::string_view) override {}
    bool take_interrupt() override { return false; }
    bool is_terminal() override { return false; }
    void foreground_changed(bool, int) override {}
};

// Runs cmd /c COMMAND (UTF-8) with every standard handle on NUL and waits for it.
inline void run_cmd(const std::string& command) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inheritable, OPEN_EXISTING, 0, nullptr);
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    std::wstring cmd = std::wstring(system) + L"\\cmd.exe";
    std::wstring line = L"cmd /c " + ostrel::to_utf16(command);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
        CloseHandle(nul);
        throw std::runtime_error("cannot start cmd.exe");
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    CloseHandle(nul);
}

} // namespace bench
