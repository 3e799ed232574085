// Windows command lines that the child's own argument splitting gives back unchanged.
#pragma once

#include <string>
#include <vector>

namespace ostrel {

// The quoted form that CommandLineToArgvW and the runtime library undo; an empty argument becomes "".
std::wstring quote_argument(const std::wstring& argument);

// The quoted program followed by each argument, bare when it is made only of safe characters. For a batch
// program (.bat, .cmd) or cmd.exe, which re-parse the line by cmd's own rules, an argument holding a
// character that cmd would interpret even inside quotes (" % ! or a line break) is refused with "argument
// cannot be passed safely to cmd.exe: ARGUMENT", and one holding = , or ; is quoted. After cmd's /c, /k or /r
// the words are the command cmd is asked to run: each is quoted by the standard rule (a single word is the
// command text as it stands) and all of them go inside one more pair of quotes, the pair cmd strips; % and !
// are then allowed, while " and line breaks are still refused. Fails as to_utf16 does.
std::wstring build_command_line(const std::wstring& program, const std::vector<std::string>& arguments);

// True when the program is run through cmd.exe: a .bat or .cmd file, or cmd.exe itself.
bool is_cmd_program(const std::wstring& program);

} // namespace ostrel
