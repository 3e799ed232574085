// Writes texts to standard output or standard error, each followed by a line feed.
// Usage: print [TEXT | --err | --out] ...   (--err switches later texts to standard error, --out back)
// On a console it switches the output code page to UTF-8.
#include <windows.h>

#include <shellapi.h>

#include <string>

static void write_all(HANDLE handle, const std::string& bytes) {
    DWORD written = 0;
    for (std::size_t done = 0; done < bytes.size(); done += written)
        if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                       nullptr))
            return;
}

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // The texts are written as UTF-8, which a console shows only under its UTF-8 code page.
    SetConsoleOutputCP(CP_UTF8);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE target = out;
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg == L"--err") {
            target = GetStdHandle(STD_ERROR_HANDLE);
            continue;
        }
        if (arg == L"--out") {
            target = out;
            continue;
        }
        int n = WideCharToMultiByte(CP_UTF8, 0, arg.data(), static_cast<int>(arg.size()), nullptr, 0, nullptr,
                                    nullptr);
        std::string bytes(static_cast<std::size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, arg.data(), static_cast<int>(arg.size()), bytes.data(), n, nullptr,
                            nullptr);
        write_all(target, bytes + "\n");
    }
    return 0;
}
