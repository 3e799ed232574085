// Copies standard input to standard output byte for byte.
// Usage: cat
#include <windows.h>

int main() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE);
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        for (DWORD done = 0, written = 0; done < got; done += written)
            if (!WriteFile(out, buffer + done, got - done, &written, nullptr)) return 1;
    }
    return 0;
}
