// Test helper: tells whether a handle value from the parent is usable here.
// Usage: proc_handle_probe HANDLE   write one byte to HANDLE (decimal); print "inherited" or "not inherited"
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: proc_handle_probe HANDLE\n", stderr);
        return 2;
    }
    HANDLE handle =
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(argv[1], nullptr, 10)));
    DWORD written = 0;
    bool usable = WriteFile(handle, "x", 1, &written, nullptr) && written == 1;
    const char* answer = usable ? "inherited\n" : "not inherited\n";
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), answer, static_cast<DWORD>(std::strlen(answer)), &written,
              nullptr);
    return 0;
}
