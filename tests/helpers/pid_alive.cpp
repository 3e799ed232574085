// Tells whether a process id names a running process: prints "alive" (exit 0) or "dead" (exit 1).
// Usage: pid_alive PID
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    DWORD pid = argc > 1 ? static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)) : 0;
    bool alive = false;
    if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
        alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        CloseHandle(process);
    }
    const char* text = alive ? "alive\n" : "dead\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, alive ? 6 : 5, &written, nullptr);
    return alive ? 0 : 1;
}
