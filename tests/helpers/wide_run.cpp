// Starts a program with arguments and environment variables that may hold any UTF-16 units, lone surrogates
// included, which no UTF-8 text from Linux can carry. In every text \uXXXX stands for that one unit.
// Usage: wide_run [--env NAME=VALUE]... PROGRAM [ARG]...   exits with the program's status
#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

std::wstring units(const wchar_t* text) {
    std::wstring out;
    for (const wchar_t* c = text; *c; ++c) {
        if (c[0] == L'\\' && c[1] == L'u' && std::wcslen(c) >= 6) {
            out += static_cast<wchar_t>(std::wcstoul(std::wstring(c + 2, 4).c_str(), nullptr, 16));
            c += 5;
        } else {
            out += *c;
        }
    }
    return out;
}

// The quoting CommandLineToArgvW and the runtime libraries undo.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int i = 1;
    for (; i + 1 < argc && std::wcscmp(argv[i], L"--env") == 0; i += 2) {
        std::wstring setting = units(argv[i + 1]);
        std::size_t eq = setting.find(L'=');
        if (eq == std::wstring::npos) return 2;
        SetEnvironmentVariableW(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str());
    }
    if (i >= argc) return 2;
    std::wstring program = units(argv[i]);
    std::wstring line = quoted(program);
    for (++i; i < argc; ++i)
        line += L" " + quoted(units(argv[i]));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
        return 3;
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(info.hProcess, &status);
    CloseHandle(info.hProcess);
    return static_cast<int>(status);
}
