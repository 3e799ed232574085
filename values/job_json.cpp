// Bounded parsing of job protocol lines and job cache files.
#include "values/job_json.h"

#include <stdexcept>

namespace ostrel {

using nlohmann::json;

namespace {

json parse_bounded(std::string_view text, bool allow_exceptions) {
    // The callback sees the depth of the container that opens (0 for the outermost) before the parser
    // descends into it, so nothing deeper is ever built.
    json::parser_callback_t guard = [](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= job_json_nesting_limit)
            throw std::runtime_error("job protocol value nesting exceeds 64");
        return true;
    };
    return json::parse(text.begin(), text.end(), guard, allow_exceptions);
}

} // namespace

json parse_job_json(std::string_view text) {
    return parse_bounded(text, true);
}

std::optional<json> parse_job_line(std::string_view text) {
    json parsed = parse_bounded(text, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

} // namespace ostrel
