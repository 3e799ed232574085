// Writes MiB mebibytes of lines of 63 "x" and a line feed to standard output (or standard error).
// Usage: flood MIB [--err]
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    unsigned long mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1;
    HANDLE out =
        GetStdHandle(argc > 2 && std::strcmp(argv[2], "--err") == 0 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    std::string block;
    for (int i = 0; i < 1024; ++i)
        block += std::string(63, 'x') + "\n"; // 64 KiB
    for (unsigned long i = 0; i < mib * 16; ++i) {
        for (DWORD done = 0, written = 0; done < block.size(); done += written)
            if (!WriteFile(out, block.data() + done, static_cast<DWORD>(block.size() - done), &written,
                           nullptr))
                return 1;
    }
    return 0;
}
