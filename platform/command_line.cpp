// Windows command lines that the child's own argument splitting gives back unchanged.
#include "platform/command_line.h"

#include "platform/text.h"

#include <stdexcept>

namespace ostrel {
namespace {

bool is_bare_character(wchar_t c) {
    if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')) return true;
    switch (c) {
    case L'_':
    case L'-':
    case L'.':
    case L'/':
    case L':':
    case L'=':
    case L'+':
    case L',':
    case L'@':
    case L'%':
    case L'\\':
        return true;
    default:
        return false;
    }
}

bool is_bare(const std::wstring& argument) {
    if (argument.empty()) return false;
    for (wchar_t c : argument)
        if (!is_bare_character(c)) return false;
    return true;
}

wchar_t lower(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// cmd.exe expands % (and ! under delayed expansion) even inside quotes, a quote flips its idea of what is
// quoted, and a line break ends the command. Every other special character (& | < > ^ ( )) is harmless inside
// the quotes that the standard rule puts around it, since none of them is in the bare set.
bool cmd_would_interpret(std::wstring_view text) {
    for (wchar_t c : text)
        if (c == L'"' || c == L'%' || c == L'!' || c == L'\r' || c == L'\n') return true;
    return false;
}

} // namespace

std::wstring quote_argument(const std::wstring& argument) {
    std::wstring result;
    result.reserve(argument.size() + 2);
    result += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            result.append(2 * backslashes + 1, L'\\');
        } else {
            result.append(backslashes, L'\\');
        }
        backslashes = 0;
        result += c;
    }
    result.append(2 * backslashes, L'\\');
    result += L'"';
    return result;
}

bool is_cmd_program(const std::wstring& program) {
    // Windows ignores trailing dots and blanks of a file name, so "run.bat." is still a batch program.
    std::wstring name = program;
    while (!name.empty() && (name.back() == L'.' || name.back() == L' '))
        name.pop_back();
    std::size_t slash = name.find_last_of(L"\\/");
    std::wstring base = slash == std::wstring::npos ? name : name.substr(slash + 1);
    for (wchar_t& c : base)
        c = lower(c);
    return base.ends_with(L".bat") || base.ends_with(L".cmd") || base == L"cmd.exe" || base == L"cmd";
}

std::wstring build_command_line(const std::wstring& program, const std::vector<std::string>& arguments) {
    bool through_cmd = is_cmd_program(program);
    if (through_cmd && cmd_would_interpret(program))
        throw std::runtime_error("argument cannot be passed safely to cmd.exe: " + to_utf8(program));
    std::wstring line = quote_argument(program);
    for (const std::string& argument : arguments) {
        line += L' ';
        std::wstring wide = to_utf16(argument);
        if (through_cmd && cmd_would_interpret(wide))
            throw std::runtime_error("argument cannot be passed safely to cmd.exe: " + argument);
        if (is_bare(wide)) {
            line += wide;
        } else {
            line += quote_argument(wide);
        }
    }
    return line;
}

} // namespace ostrel
