// JSON that a job's program or a job cache file supplies, parsed with its nesting bounded inside the parser.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace ostrel {

// Arrays and objects may nest this deep, the outermost counted: a value inside a message or cache object then
// still decodes within the typed-value limit when a snapshot or a list of snapshots carries it.
inline constexpr int job_json_nesting_limit = 63;

// One whole JSON text (blanks around it allowed). Deeper nesting fails with "job protocol value nesting
// exceeds 64" before the parser goes deeper; malformed text throws the library's parse error.
nlohmann::json parse_job_json(std::string_view text);

// The same for one protocol line, but malformed text answers nothing instead of throwing.
std::optional<nlohmann::json> parse_job_line(std::string_view text);

} // namespace ostrel
