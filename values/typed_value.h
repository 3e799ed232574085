// The TypedValue format's free functions: plain JSON to and from TypedValues, the argument readers of the
// typed-value built-ins, and JSON parsing for text that comes from outside the shell.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace kelm {
class Runtime;
struct Node;
} // namespace kelm

namespace ostrel {

// The "protocol" member of every ValuesEnvelope.
inline constexpr std::string_view values_protocol = "ostrel.values/1";

// Deepest nesting of typed values that crosses a boundary.
inline constexpr unsigned value_nesting_limit = 64;

// null unit, booleans, integers and floats (as their texts), strings as literals, arrays lists, objects
// records.
nlohmann::json to_typed_json(const nlohmann::json& plain);
// A TypedValue of a data kind back to plain JSON; other kinds fail with "this provider does not accept Kelm
// ...".
nlohmann::json from_typed_json(const nlohmann::json& typed, unsigned depth);

// Unit gives none, a relation its elements, anything else itself.
std::vector<kelm::Node*> components_of(kelm::Runtime& runtime, kelm::Node* form);
// A Symbol's text, or that of the Symbol inside a Name; not reduced; "expected an identity" otherwise.
std::string identity_text(kelm::Runtime& runtime, kelm::Node* form);
// Reduces the form; a Literal's text, "expected literal text" otherwise.
std::string literal_text(kelm::Runtime& runtime, kelm::Node* form);

// JSON that comes from outside (provider answers, library answers, value files, data parse-json) is refused
// with "provider value nesting exceeds 64" once its arrays and objects nest deeper than any value the decoder
// accepts, so that no deep input reaches the recursive parts of the JSON library. Both throw the library's
// own parse errors.
nlohmann::json parse_envelope_json(std::string_view text);
// That bound alone, for a reader that parses the text itself.
void check_envelope_nesting(std::string_view text);
// The same bound, for text whose first value may be followed by more text (data read).
void check_json_nesting(std::string_view text);

} // namespace ostrel
