// The linked files capability: list, mkdir, rm, cp and mv, behind the ls, mkdir, rm, cp and mv commands.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace ostrel {

class Values;

// Registers "files" with its description.
void install_files(Values& values);

// The capability's handler: the provide arguments as TypedValues in, one TypedValue out.
nlohmann::json files_provider(const std::vector<nlohmann::json>& arguments);

// Plain JSON of an argument, with names, symbols and products tagged by "$kelm"; "provider argument nesting
// exceeds 64" past depth 64.
nlohmann::json encode_provider_argument(const nlohmann::json& typed, unsigned depth);

// Puts U+FFFD in place of every malformed UTF-8 sequence; answers whether it replaced anything.
bool repair_utf8(std::string& text);

} // namespace ostrel
