// Process entry of ostrel.exe.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view version_text = "0.7.0";
constexpr std::string_view usage_line =
    "usage: ostrel [FILE.kelm [ARGUMENTS ...] | --file FILE [ARGUMENTS ...] | --eval SOURCE | --update [--check] "
    "| --version | --help]\n";

void write_all(HANDLE handle, std::string_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0)
            return;
        text.remove_prefix(written);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wstring_view(argv[1]) == L"--version") {
        write_all(GetStdHandle(STD_OUTPUT_HANDLE), "ostrel " + std::string(version_text) + "\n");
        return 0;
    }
    write_all(GetStdHandle(STD_ERROR_HANDLE), usage_line);
    return 2;
}
