// The process environment and the per-user locations read from it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel {

// Absent when the variable is not set; present and empty when it is set to the empty text.
std::optional<std::string> get_environment(const std::string& name);
// Sets the variable for this process and its children; an absent or empty value removes it. A name that is
// empty or holds "=" fails with "invalid environment variable name: \"NAME\""; a refusal of the system with
// "cannot set environment variable: NAME".
void set_environment(const std::string& name, const std::optional<std::string>& value);

// USERPROFILE, empty when unset.
std::string user_profile();
// LOCALAPPDATA\Ostrel\vocabulary; empty when LOCALAPPDATA is unset or empty.
std::filesystem::path default_vocabulary_directory();

} // namespace ostrel
