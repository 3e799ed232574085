// Test helper: leaves a descendant outside its job that holds the standard handles open.
// Usage: proc_escape spawn MS   start "proc_escape hold MS" breaking away from the job, print its pid, exit 0
//        proc_escape hold MS    sleep MS milliseconds, reading nothing
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: proc_escape spawn|hold MS\n", stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "hold") == 0) {
        Sleep(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)));
        return 0;
    }
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::string milliseconds = argv[2];
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" hold " + std::wstring(milliseconds.begin(), milliseconds.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, CREATE_BREAKAWAY_FROM_JOB, nullptr,
                        nullptr, &startup, &info)) {
        std::fprintf(stderr, "cannot start: %lu\n", GetLastError());
        return 1;
    }
    std::string line = std::to_string(info.dwProcessId) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
              nullptr);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 0;
}
