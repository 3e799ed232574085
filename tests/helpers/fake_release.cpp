// The executable of a test release: answers --version and --eval as fake_release.json beside it says, so that
// self-update tests can offer releases whose smoke tests pass or fail in chosen ways.
#include "tests/helpers/wide_text.h"

#include <windows.h>

#include <shellapi.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using helper::narrow;
using helper::widen;

void write(const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
}

// The result has no trailing backslash, so callers add one before a file name.
std::wstring own_folder() {
    wchar_t path[MAX_PATH];
    DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, size);
    return text.substr(0, text.find_last_of(L"\\/"));
}

// Makes spellings of one folder comparable: "C:/Temp/" and "c:\temp" both become "c:\temp". Only
// ASCII letters are lowered, and relative parts are not resolved.
std::wstring folded(std::wstring text) {
    for (wchar_t& c : text) {
        if (c == L'/') c = L'\\';
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    while (!text.empty() && text.back() == L'\\')
        text.pop_back();
    return text;
}

} // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::wstring folder = own_folder();
    std::ifstream in((folder + L"\\fake_release.json").c_str(), std::ios::binary);
    // With exceptions turned off, a missing or malformed file yields a discarded value, which the
    // next check replaces by an empty object. Every default then applies: status 0, "ostrel 0.0.0"
    // and "3".
    nlohmann::json behaviour =
        nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    if (!behaviour.is_object()) behaviour = nlohmann::json::object();
    const int status = behaviour.value("status", 0);
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"--version") {
        write(behaviour.value("version", std::string("ostrel 0.0.0\n")));
        return status;
    }
    if (mode == L"--eval") {
        // On request, the smoke test must run in the executable's own folder with OSTREL_STATE set
        // to "-"; otherwise it prints what it found and returns 1, whatever status is configured.
        if (behaviour.value("require_surroundings", false)) {
            wchar_t cwd[MAX_PATH];
            DWORD size = GetCurrentDirectoryW(MAX_PATH, cwd);
            const char* state = std::getenv("OSTREL_STATE");
            // The null test has to come first, since a std::string cannot be built from a null
            // pointer.
            if (!state || std::string(state) != "-" || folded(std::wstring(cwd, size)) != folded(folder)) {
                write("smoke test ran in " + narrow(std::wstring(cwd, size)) + " with OSTREL_STATE " +
                      (state ? state : "unset") + "\n");
                return 1;
            }
        }
        // Appends to a file in the release folder before answering, so a run can change the
        // release and still report success. The name is widened char by char, which suits ASCII
        // names only.
        if (behaviour.contains("tamper")) {
            const std::string name = behaviour["tamper"].get<std::string>();
            std::ofstream((folder + L"\\" + std::wstring(name.begin(), name.end())).c_str(),
                          std::ios::binary | std::ios::app)
                << "changed";
        }
        // Text and status are configured separately, so a correct answer can come with a failing
        // status, or a wrong one with 0.
        write(behaviour.value("eval", std::string("3\n")));
        return status;
    }
    write("fake release: unexpected arguments\n");
    return 2;
}
