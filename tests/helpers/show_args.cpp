// Prints its raw command line and both splits of it as one JSON line:
// {"command_line": TEXT, "argv": [CommandLineToArgvW split], "wargv": [runtime library split]}.
// Usage: show_args [ARGUMENT ...]
#include <nlohmann/json.hpp>

#include <windows.h>

#include <shellapi.h>

#include <string>

// The runtime library's own split of the command line, as a wmain program receives it.
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand, int* new_mode);

static std::string utf8(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), n, nullptr, nullptr);
    return result;
}

int main() {
    int argc = 0, new_mode = 0;
    wchar_t** argv = nullptr;
    wchar_t** env = nullptr;
    __wgetmainargs(&argc, &argv, &env, 0, &new_mode);
    nlohmann::json answer;
    const wchar_t* line = GetCommandLineW();
    answer["command_line"] = utf8(line);
    int count = 0;
    wchar_t** split = CommandLineToArgvW(line, &count);
    answer["argv"] = nlohmann::json::array();
    for (int i = 0; split && i < count; ++i)
        answer["argv"].push_back(utf8(split[i]));
    LocalFree(split);
    answer["wargv"] = nlohmann::json::array();
    for (int i = 0; i < argc; ++i)
        answer["wargv"].push_back(utf8(argv[i]));
    std::string text = answer.dump() + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
    return 0;
}
