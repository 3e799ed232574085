// Forms to typed-value JSON and back, with the foreign handles and the number cache that make the round trip
// exact. Needs only a Runtime, so it builds with the portable code.
#pragma once

#include "values/json_tape.h"
#include "values/typed_value.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelm {
class Runtime;
struct Node;
struct Symbol;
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

    // The text encode(form, depth).dump() gives, written straight from the form.
    std::string encode_text(kelm::Node* form, unsigned depth);
    // Appends that text; false, with out as it was, when a text inside is not valid UTF-8: the tree's dump
    // then gives the library's error, after every error of encoding the rest.
    bool append_encoded(kelm::Node* form, unsigned depth, std::string& out);
    // decode of the value at index on the tape.
    kelm::Node* decode(const JsonTape& tape, std::size_t index, unsigned depth);
    // decode(parse_envelope_json(text), depth), without the tree.
    kelm::Node* decode_text(std::string_view text, unsigned depth);
    // The JSON snapshot of a program form for data form: free names expanded, abstraction bodies kept.
    nlohmann::json snapshot_form(kelm::Node* form, std::vector<kelm::Node*> binders,
                                 std::vector<kelm::Node*> expanding, unsigned depth);
    // A structured list, record, integer or float (only the tag is examined).
    bool is_structured(kelm::Node* form) const;
    bool is_foreign(kelm::Node* form) const { return foreign_values.count(form) != 0; }

    kelm::Runtime& runtime;
    std::unordered_map<kelm::Node*, ForeignValue> foreign_values;
    std::map<std::pair<std::uint64_t, std::string>, kelm::Node*> foreign_handles;
    // The whole TypedValue a decoded number came from: only its compact text when it holds nothing but its
    // kind and value (the usual case, and far cheaper to keep), else the object.
    struct NumberSource {
        std::string text;
        nlohmann::json object;
    };
    // A numeric literal made by decode, and the TypedValue it came from.
    std::unordered_map<kelm::Node*, NumberSource> number_sources;
    std::uint64_t next_foreign_serial = 1;
    // The capability whose call is in progress: set by provide for the duration of one call; 0 = none.
    std::uint64_t live_token = 0;
    std::string live_identity;

private:
    // The numeric literal of a number text, or a structured integer; cache is set when the literal needs its
    // number_sources entry.
    kelm::Node* number_from_text(bool integer, std::string text, bool& cache);
    // The compact text of {"kind": integer or float, "value": text}; empty when text is not valid UTF-8.
    static std::string number_source_text(bool integer, const std::string& text);
    // False when a text inside is not valid UTF-8; encoding errors are thrown as encode throws them.
    bool write(kelm::Node* form, unsigned depth, std::string& out);

    // The record pairs being written, for putting them in key order; shared by the nested records.
    struct WrittenField {
        const std::string* key;
        std::size_t begin;
        std::size_t end;
    };
    std::vector<WrittenField> fields;
    // true, false, integer, float, list and record, interned once.
    kelm::Symbol* tag_symbols[6] = {};
};

} // namespace ostrel
