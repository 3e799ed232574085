// Telling Kelm-program names from native ones and finding the shell's own command programs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel {

// A name ending in ".kelm" (case-sensitive), or one with at least one capital A to Z and no small a to z.
bool names_kelm_program(std::string_view name);

// The folder named Commands beside the running executable; empty when the executable's path is unknown.
std::filesystem::path commands_folder();

// Commands\NAME.kelm beside the executable for a bare name without extension, canonical; empty when none.
std::filesystem::path find_command_script(std::string_view name);

// The name can only mean a native program: no Kelm-program name and no Commands program for it.
bool lacks_command_script(std::string_view name);

// The variable's value, empty when it is unset.
std::string environment_text(std::string_view name);

} // namespace ostrel
