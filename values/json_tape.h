// JSON text parsed into one flat array of nodes, so typed values can be read without building a JSON tree.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The parse is the JSON library's own (same grammar, same errors); only the result differs. Nodes are kept in
// document order: a container is followed by its whole contents, an object member by a key node and then its
// value, and every node knows where its contents end.
class JsonTape {
public:
    enum class Type : std::uint8_t { null, boolean, integer, unsigned_integer, real, string, array, object, key };

    struct Node {
        Type type = Type::null;
        // An object whose keys are all different and in ascending byte order, as the library would iterate
        // them; other objects are read through the library's own tree.
        bool ordered = true;
        bool boolean = false;
        std::uint32_t end = 0; // index just past this node's contents
        union {
            std::int64_t integer = 0;
            std::uint64_t unsigned_integer;
            double real;
        };
        std::string text; // a string's or key's bytes
    };

    // Throws the library's parse errors, as nlohmann::json::parse does for the same text.
    static JsonTape parse(std::string_view text);

    const Node& operator[](std::size_t index) const { return nodes[index]; }
    // The index of the value of an object's last member named key, or npos. An object's members are found by
    // stepping from key to key.
    std::size_t member(std::size_t object, std::string_view key) const;
    std::size_t members(std::size_t object) const;
    // The next sibling of a value or key node.
    std::size_t after(std::size_t index) const { return nodes[index].end; }
    // The same value as the library's parse would have given.
    nlohmann::json to_json(std::size_t index) const;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    std::vector<Node> nodes;
};

// A ValuesEnvelope read from text: its members as JSON, except a "value" member, which stays on the tape (and
// is null among the members, so that the envelope's checks still see it). A text that is no object is all in
// members.
struct EnvelopeText {
    nlohmann::json members;
    JsonTape tape;
    std::size_t value = JsonTape::npos;
};

// The nesting bound of parse_envelope_json first, then the library's parse errors.
EnvelopeText read_envelope(std::string_view text);

// A string as the library's compact serialisation writes it; false (and nothing written) when it is not
// valid UTF-8, which the library refuses.
bool append_json_string(std::string& out, std::string_view text);

} // namespace ostrel
