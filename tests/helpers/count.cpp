// Reads standard input to its end and prints the byte count and the 64-bit FNV-1a hash in hexadecimal.
// Usage: count        (prints "BYTES HASH" and a line feed)
#include <windows.h>

#include <cstdint>
#include <cstdio>

int main() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    unsigned char buffer[65536];
    DWORD got = 0;
    std::uint64_t bytes = 0, hash = 0xcbf29ce484222325ull;
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes += got;
        for (DWORD i = 0; i < got; ++i)
            hash = (hash ^ buffer[i]) * 1099511628211ull;
    }
    char line[64];
    int n = std::snprintf(line, sizeof line, "%llu %016llx\n", static_cast<unsigned long long>(bytes),
                          static_cast<unsigned long long>(hash));
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(n), &written, nullptr);
    return 0;
}
