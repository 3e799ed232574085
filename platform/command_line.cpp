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

// The words after these switches are a command that cmd itself is asked to interpret.
bool is_command_switch(const std::string& argument) {
    if (argument.size() != 2 || argument[0] != '/') return false;
    char c = static_cast<char>(argument[1] | 0x20);
    return c == 'c' || c == 'k' || c == 'r';
}

bool breaks_cmd_quotes(std::wstring_view text) {
    for (wchar_t c : text)
        if (c == L'"' || c == L'\r' || c == L'\n') return true;
    return false;
}

// A batch file's %1 splits at blanks, = , and ; outside quotes.
bool is_bare_for_batch(const std::wstring& argument) {
    return is_bare(argument) && argument.find_first_of(L"=,;") == std::wstring::npos;
}

// The file name in lower case. Windows ignores trailing dots and blanks of a file name, so "run.bat." is
// still a batch program.
std::wstring lower_file_name(const std::wstring& program) {
    std::wstring name = program;
    while (!name.empty() && (name.back() == L'.' || name.back() == L' '))
        name.pop_back();
    std::size_t slash = name.find_last_of(L"\\/");
    std::wstring base = slash == std::wstring::npos ? name : name.substr(slash + 1);
    for (wchar_t& c : base)
        c = lower(c);
    return base;
}

bool is_cmd_exe(const std::wstring& program) {
    std::wstring base = lower_file_name(program);
    return base == L"cmd.exe" || base == L"cmd";
}

[[noreturn]] void refuse(const std::string& argument) {
    throw std::runtime_error("argument cannot be passed safely to cmd.exe: " + argument);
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
    std::wstring base = lower_file_name(program);
    return base.ends_with(L".bat") || base.ends_with(L".cmd") || is_cmd_exe(program);
}

std::wstring build_command_line(const std::wstring& program, const std::vector<std::string>& arguments) {
    bool through_cmd = is_cmd_program(program);
    if (through_cmd && cmd_would_interpret(program)) refuse(to_utf8(program));
    std::wstring line = quote_argument(program);
    std::size_t command_start = arguments.size();
    if (is_cmd_exe(program)) {
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if (is_command_switch(arguments[i])) {
                command_start = i + 1;
                break;
            }
        }
    }
    for (std::size_t i = 0; i < command_start && i < arguments.size(); ++i) {
        line += L' ';
        std::wstring wide = to_utf16(arguments[i]);
        if (through_cmd && cmd_would_interpret(wide)) refuse(arguments[i]);
        bool bare = through_cmd ? is_bare_for_batch(wide) : is_bare(wide);
        line += bare ? wide : quote_argument(wide);
    }
    if (command_start >= arguments.size()) return line;

    // cmd drops the first and the last quote of the text after the switch whenever that text starts with a
    // quote: one pair more, around all of it, is what it drops, and the words keep their own quotes. A single
    // word is the command text itself, like sh -c.
    std::wstring command;
    const bool single = command_start + 1 == arguments.size();
    for (std::size_t i = command_start; i < arguments.size(); ++i) {
        std::wstring wide = to_utf16(arguments[i]);
        if (breaks_cmd_quotes(wide)) refuse(arguments[i]);
        if (i > command_start) command += L' ';
        command += single || is_bare(wide) ? wide : quote_argument(wide);
    }
    line += L" \"";
    line += command;
    line += L'"';
    return line;
}

} // namespace ostrel
