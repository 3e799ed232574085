// Tells whether process ids name running processes: prints "alive" (exit 0) or "dead" (exit 1) for PID; with
// no argument, one line per id read from standard input, each given up to 5 s to end (exit 0 when all ended).
// Usage: pid_alive [PID]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

bool alive(DWORD pid, DWORD grace_ms) {
    bool running = false;
    if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
        running = WaitForSingleObject(process, grace_ms) == WAIT_TIMEOUT;
        CloseHandle(process);
    }
    return running;
}

void say(bool running) {
    const char* text = running ? "alive\n" : "dead\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, running ? 6 : 5, &written, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        bool running = alive(static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)), 0);
        say(running);
        return running ? 0 : 1;
    }
    std::string input;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0)
        input.append(buffer, got);
    std::istringstream ids(input);
    unsigned long pid = 0;
    bool any_running = false;
    while (ids >> pid) {
        bool running = alive(static_cast<DWORD>(pid), 5000);
        say(running);
        any_running = any_running || running;
    }
    return any_running ? 1 : 0;
}
