// The linked regex capability: PCRE2 matching, captures and parses into relations, and substitution.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace ostrel {

class Values;

// Registers "regex" with its description; a second installation fails as registration decides.
void install_regex(Values& values);

// The capability's handler: the provide arguments as TypedValues in, one TypedValue out.
nlohmann::json regex_provider(const std::vector<nlohmann::json>& arguments);

// The version of the PCRE2 actually linked, such as "10.42".
std::string pcre2_version();

} // namespace ostrel
