// Starts sleep_ms (from its own folder) as a grandchild sleeping CHILD_MS, prints the grandchild's process id
// and a line feed, then sleeps OWN_MS itself before exiting 0. Usage: spawn_child CHILD_MS [OWN_MS]
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    wchar_t self[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring folder(self, length);
    folder.resize(folder.find_last_of(L'\\') + 1);
    std::wstring program = folder + L"sleep_ms.exe";
    std::wstring line = L"\"" + program + L"\" " + (argc > 1 ? argv[1] : L"60000");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
        return 3;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    char text[32];
    int n = std::snprintf(text, sizeof text, "%lu\n", static_cast<unsigned long>(info.dwProcessId));
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(n), &written, nullptr);
    FlushFileBuffers(GetStdHandle(STD_OUTPUT_HANDLE));
    Sleep(argc > 2 ? static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) : 0);
    return 0;
}
