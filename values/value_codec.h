// Forms to typed-value JSON and back, with the foreign handles and the number cache that make the round trip
// exact. Needs only a Runtime, so it builds with the portable code.
#pragma once

#include "values/typed_value.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelm {
class Runtime;
struct Node;
} // namespace kelm

namespace ostrel {

// A foreign object as a capability sent it, kept whole; the shell never looks inside.
struct ForeignValue {
    nlohmann::json object;
    std::uint64_t token = 0; // registration id of the capability that was live when it arrived
    std::string identity;
};

class ValueCodec {
public:
    explicit ValueCodec(kelm::Runtime& runtime_) : runtime(runtime_) {}
    ValueCodec(const ValueCodec&) = delete;
    ValueCodec& operator=(const ValueCodec&) = delete;

    // The TypedValue of a form, taken unchanged; "value nesting exceeds 64" past depth 64.
    nlohmann::json encode(kelm::Node* form, unsigned depth);
    // A form of the Runtime; "provider value nesting exceeds 64" past depth 64.
    kelm::Node* decode(const nlohmann::json& typed, unsigned depth);
    // The JSON snapshot of a program form for data form: free names expanded, abstraction bodies kept.
    nlohmann::json snapshot_form(kelm::Node* form, std::vector<kelm::Node*> binders,
                                 std::vector<kelm::Node*> expanding, unsigned depth);
    // A structured list, record, integer or float (only the tag is examined).
    bool is_structured(kelm::Node* form) const;
    bool is_foreign(kelm::Node* form) const { return foreign_values.count(form) != 0; }

    kelm::Runtime& runtime;
    std::unordered_map<kelm::Node*, ForeignValue> foreign_values;
    std::map<std::pair<std::uint64_t, std::string>, kelm::Node*> foreign_handles;
    // A numeric literal made by decode, and the whole TypedValue it came from.
    std::unordered_map<kelm::Node*, nlohmann::json> number_sources;
    std::uint64_t next_foreign_serial = 1;
    // The capability whose call is in progress: set by provide for the duration of one call; 0 = none.
    std::uint64_t live_token = 0;
    std::string live_identity;
};

} // namespace ostrel
