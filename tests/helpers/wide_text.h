// UTF-8 and UTF-16 for the helper programs, which link no project library. Lenient on purpose: a helper
// passes on what it was given rather than judging it.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace helper {

inline std::string narrow(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

inline std::string narrow(const std::wstring& text) {
    return narrow(text.c_str());
}

inline std::wstring widen(const std::string& text) {
    int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(size > 0 ? size - 1 : 0, L'\0');
    if (size > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
    return out;
}

// The program's arguments after its name, as CommandLineToArgvW splits them.
inline std::vector<std::string> arguments() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(narrow(argv[i]));
    LocalFree(argv);
    return args;
}

} // namespace helper
