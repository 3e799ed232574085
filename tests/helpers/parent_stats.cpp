// Reports on the process that started it: prints "threads N children M private BYTES handles H" and a line
// feed, where children counts its other live child processes. Lets a session check that nothing it ran stayed.
// Usage: parent_stats
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>

// Takes one snapshot of all processes and threads, then walks it three times: to find its own
// entry and with it the parent's id, to count the parent's other children, and to count the
// parent's threads. The id has to be known before either count can start. Memory and handles are
// then asked of the live parent; they stay 0 if it cannot be opened, and the line is still
// printed.
int main() {
    const DWORD self = GetCurrentProcessId();
    DWORD parent = 0;
    unsigned threads = 0, children = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 1;
    PROCESSENTRY32W process{};
    // Process32FirstW fails unless dwSize holds the structure's size beforehand.
    process.dwSize = sizeof process;
    for (BOOL more = Process32FirstW(snapshot, &process); more; more = Process32NextW(snapshot, &process))
        if (process.th32ProcessID == self) parent = process.th32ParentProcessID;
    process.dwSize = sizeof process;
    for (BOOL more = Process32FirstW(snapshot, &process); more; more = Process32NextW(snapshot, &process))
        if (process.th32ParentProcessID == parent && process.th32ProcessID != self) ++children;
    THREADENTRY32 thread{};
    thread.dwSize = sizeof thread;
    for (BOOL more = Thread32First(snapshot, &thread); more; more = Thread32Next(snapshot, &thread))
        if (thread.th32OwnerProcessID == parent) ++threads;
    CloseHandle(snapshot);

    SIZE_T private_bytes = 0;
    DWORD handles = 0;
    if (HANDLE handle = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, parent)) {
        // PrivateUsage exists only in the EX form, which begins with the same fields as the plain
        // one; the size passed tells the call which form to fill.
        PROCESS_MEMORY_COUNTERS_EX counters{};
        if (GetProcessMemoryInfo(handle, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters))
            private_bytes = counters.PrivateUsage;
        GetProcessHandleCount(handle, &handles);
        CloseHandle(handle);
    }
    char line[160];
    const int length = std::snprintf(line, sizeof line, "threads %u children %u private %llu handles %lu\n",
                                     threads, children, static_cast<unsigned long long>(private_bytes),
                                     static_cast<unsigned long>(handles));
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
    return 0;
}
