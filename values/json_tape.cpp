// JSON text to a flat node array through the JSON library's SAX parser, and strings serialised as it does.
#include "values/json_tape.h"

#include "platform/utf8.h"
#include "values/typed_value.h"

#include <cstring>
#include <utility>

namespace ostrel {

using nlohmann::json;

namespace {

// The scanners work on unsigned bytes, so that comparisons with 0x20 and 0x80 do not depend on
// whether char is signed.
std::string_view text_between(const unsigned char* begin, const unsigned char* end) {
    return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

// Receives the library's parse events and appends one node for each value and key, in text order.
// A node's end is the index just past its subtree, so a reader can skip it in one step.
// {"a":[true]} becomes object (end 4), key "a" (end 2), array (end 4), true (end 4).
class TapeBuilder {
public:
    explicit TapeBuilder(std::vector<JsonTape::Node>& nodes_) : nodes(nodes_) {}

    bool null() {
        scalar(JsonTape::Type::null);
        return true;
    }
    bool boolean(bool value) {
        scalar(JsonTape::Type::boolean).boolean = value;
        return true;
    }
    bool number_integer(json::number_integer_t value) {
        scalar(JsonTape::Type::integer).integer = value;
        return true;
    }
    bool number_unsigned(json::number_unsigned_t value) {
        scalar(JsonTape::Type::unsigned_integer).unsigned_integer = value;
        return true;
    }
    bool number_float(json::number_float_t value, const json::string_t&) {
        scalar(JsonTape::Type::real).real = value;
        return true;
    }
    bool string(json::string_t& value) {
        scalar(JsonTape::Type::string).text = std::move(value);
        return true;
    }
    bool binary(json::binary_t&) { return false; } // never from JSON text
    bool start_object(std::size_t) { return open(JsonTape::Type::object); }
    bool key(json::string_t& value) {
        // Keys are reported only inside an object, so the innermost open container is the one this
        // key belongs to.
        Open& object = open_containers.back();
        std::size_t index = nodes.size();
        // Strict byte order is required: the keys "a", "c", "b" clear the flag at "b", and a
        // repeated key clears it as well.
        if (object.last_key != JsonTape::npos && !(nodes[object.last_key].text < value))
            nodes[object.index].ordered = false;
        object.last_key = index;
        nodes.emplace_back();
        nodes.back().type = JsonTape::Type::key;
        nodes.back().text = std::move(value);
        // A key's end covers the key alone; its value is the next node. That is why walks over an
        // object step from key i to nodes[i + 1].end.
        nodes.back().end = static_cast<std::uint32_t>(index + 1);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonTape::Type::array); }
    bool end_array() { return close(); }
    // A template, so that the exception is rethrown with its own type and not cut down to a base
    // class. Errors thus leave the parse as exceptions, never as a false result.
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

private:
    // Containers are remembered by index because nodes may reallocate as it grows, which would
    // leave pointers dangling.
    struct Open {
        std::size_t index;
        std::size_t last_key = JsonTape::npos;
    };

    // The returned reference holds only until the next node is appended, so callers fill it in at
    // once.
    JsonTape::Node& scalar(JsonTape::Type type) {
        nodes.emplace_back();
        JsonTape::Node& node = nodes.back();
        node.type = type;
        node.end = static_cast<std::uint32_t>(nodes.size());
        return node;
    }
    bool open(JsonTape::Type type) {
        // The size before the append is the index the container's node is about to get. Its end
        // stays unset until close.
        open_containers.push_back({nodes.size()});
        nodes.emplace_back();
        nodes.back().type = type;
        return true;
    }
    bool close() {
        // Everything appended since the container opened belongs to it, so the current size is its
        // end.
        nodes[open_containers.back().index].end = static_cast<std::uint32_t>(nodes.size());
        open_containers.pop_back();
        return true;
    }

    std::vector<JsonTape::Node>& nodes;
    std::vector<Open> open_containers;
};

// The usual subset of JSON read without the library: containers, strings without \\u escapes, true, false
// and null. Anything else (numbers, \\u escapes, a byte-order mark, any error) answers false, and the library
// parses the text again, so that every value it gives and every error it raises stays its own.
class QuickTape {
public:
    // end is computed from p, so p has to stay declared before it.
    QuickTape(std::string_view text, std::vector<JsonTape::Node>& nodes_)
        : p(reinterpret_cast<const unsigned char*>(text.data())), end(p + text.size()), nodes(nodes_) {}

    // Succeeds only if one value and the blanks around it use up the whole text. On false the
    // nodes pushed so far remain, and the caller must clear them.
    bool run() {
        skip_blanks();
        if (!value(0)) return false;
        skip_blanks();
        return p == end;
    }

private:
    // Deeper text has been refused before it gets here; this only keeps the recursion bounded.
    static constexpr unsigned deepest = 2 * value_nesting_limit + 8;

    void skip_blanks() {
        while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
            ++p;
    }

    // The end set here is already right for scalars, keys and empty containers; only a container
    // with content gets a new one later.
    JsonTape::Node& push(JsonTape::Type type) {
        nodes.emplace_back();
        nodes.back().type = type;
        nodes.back().end = static_cast<std::uint32_t>(nodes.size());
        return nodes.back();
    }

    bool word(const char* text, std::size_t length) {
        // The length is compared first, so memcmp cannot read past the text. What follows the word
        // is left to the caller: in "truex" the x makes run fail.
        if (static_cast<std::size_t>(end - p) < length || std::memcmp(p, text, length) != 0) return false;
        p += length;
        return true;
    }

    bool value(unsigned depth) {
        if (p == end) return false;
        switch (*p) {
        case '{':
            return object(depth);
        case '[':
            return array(depth);
        case '"': {
            ++p;
            std::string text;
            if (!string_body(text)) return false;
            push(JsonTape::Type::string).text = std::move(text);
            return true;
        }
        case 't':
            if (!word("true", 4)) return false;
            push(JsonTape::Type::boolean).boolean = true;
            return true;
        case 'f':
            if (!word("false", 5)) return false;
            // Relies on a new node's boolean being false.
            push(JsonTape::Type::boolean);
            return true;
        case 'n':
            if (!word("null", 4)) return false;
            push(JsonTape::Type::null);
            return true;
        default:
            return false;
        }
    }

    // Pushes an object or array and passes its opening byte and the blanks after it; true when its closing
    // byte follows at once, which is then passed too.
    bool open_container(JsonTape::Type type, char close) {
        // Callers take the node's index before this call, because its end has to be filled in once
        // the members are known.
        push(type);
        ++p;
        skip_blanks();
        if (p < end && *p == close) {
            ++p;
            return true;
        }
        return false;
    }

    // After a member: passes the comma or the closing byte, and the blanks after a comma; false at anything
    // else.
    bool after_member(char close, bool& closed) {
        skip_blanks();
        if (p == end || (*p != ',' && *p != close)) return false;
        // Steps over the comma or the closing byte alike. After a comma another member must
        // follow: in "[true,]" the next value() meets the bracket and gives up.
        closed = *p++ == close;
        if (!closed) skip_blanks();
        return true;
    }

    bool object(unsigned depth) {
        if (depth > deepest) return false;
        // Kept as an index, since pushing members may move the nodes.
        std::size_t index = nodes.size();
        if (open_container(JsonTape::Type::object, '}')) return true;
        std::size_t last_key = JsonTape::npos;
        for (bool closed = false; !closed;) {
            if (p == end || *p != '"') return false;
            ++p;
            std::string text;
            if (!string_body(text)) return false;
            // Same rule as in TapeBuilder::key, so both parsers mark the same objects as
            // unordered.
            if (last_key != JsonTape::npos && !(nodes[last_key].text < text)) nodes[index].ordered = false;
            last_key = nodes.size();
            push(JsonTape::Type::key).text = std::move(text);
            skip_blanks();
            if (p == end || *p != ':') return false;
            ++p;
            skip_blanks();
            if (!value(depth + 1)) return false;
            if (!after_member('}', closed)) return false;
        }
        nodes[index].end = static_cast<std::uint32_t>(nodes.size());
        return true;
    }

    bool array(unsigned depth) {
        if (depth > deepest) return false;
        std::size_t index = nodes.size();
        if (open_container(JsonTape::Type::array, ']')) return true;
        for (bool closed = false; !closed;) {
            if (!value(depth + 1)) return false;
            if (!after_member(']', closed)) return false;
        }
        nodes[index].end = static_cast<std::uint32_t>(nodes.size());
        return true;
    }

    // After the opening quote, through the closing one.
    bool string_body(std::string& out) {
        // Copies stretches without escapes in one go and handles one escape between them. For a\tb
        // it appends "a", then a tab, then "b", and returns at the closing quote.
        for (;;) {
            const unsigned char* run = p;
            unsigned char high = 0;
            while (p < end && *p != '"' && *p != '\\' && *p >= 0x20) {
                // The OR of all bytes in the stretch has its top bit set exactly when one of them
                // is not ASCII, so plain ASCII skips the UTF-8 check. Checking each stretch alone
                // is enough: quotes and backslashes never occur inside a multi-byte sequence.
                high |= *p;
                ++p;
            }
            if (p == end) return false;
            if ((high & 0x80) && !is_valid_utf8(text_between(run, p))) return false;
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            if (*p == '"') {
                ++p;
                return true;
            }
            // A raw control character below 0x20 also ends the stretch and is turned down here, as
            // is a backslash with nothing after it.
            if (*p != '\\' || ++p == end) return false;
            switch (*p) {
            case '"':
            case '\\':
            case '/':
                out += static_cast<char>(*p);
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            default:
                return false;
            }
            ++p;
        }
    }

    const unsigned char* p;
    const unsigned char* end;
    std::vector<JsonTape::Node>& nodes;
};

} // namespace

JsonTape JsonTape::parse(std::string_view text) {
    JsonTape tape;
    // Typed values run to roughly one node per eight bytes of text.
    tape.nodes.reserve(text.size() / 8 + 4);
    if (QuickTape(text, tape.nodes).run()) return tape;
    // Drops what the quick attempt left behind: for [true,1] it has pushed the array and true
    // before it stops at the number. The capacity is kept for the second parse.
    tape.nodes.clear();
    TapeBuilder builder(tape.nodes);
    // The result can be ignored because the builder throws on every parse error.
    json::sax_parse(text, &builder);
    return tape;
}

// Answers the index of the value, not of its key, and npos when there is none. The walk does not
// stop at the first match, so the last of several equal keys wins, as in to_json. The index given
// must be that of an object node.
std::size_t JsonTape::member(std::size_t object, std::string_view key) const {
    std::size_t found = npos;
    for (std::size_t i = object + 1; i < nodes[object].end; i = nodes[i + 1].end)
        if (nodes[i].text == key) found = i + 1;
    return found;
}

// Counts keys as written: {"a":null,"a":true} has 2 members here but becomes a single field in
// to_json.
std::size_t JsonTape::members(std::size_t object) const {
    std::size_t count = 0;
    for (std::size_t i = object + 1; i < nodes[object].end; i = nodes[i + 1].end)
        ++count;
    return count;
}

// Builds the library's value for one node and its subtree, recursing once for each level of
// nesting.
json JsonTape::to_json(std::size_t index) const {
    const Node& node = nodes[index];
    switch (node.type) {
    case Type::null:
        return nullptr;
    case Type::boolean:
        return node.boolean;
    case Type::integer:
        return node.integer;
    case Type::unsigned_integer:
        return node.unsigned_integer;
    case Type::real:
        return node.real;
    case Type::string:
    case Type::key:
        return node.text;
    case Type::array: {
        json items = json::array();
        // Each element's end is the index of the next one, so nested containers are stepped over
        // whole.
        for (std::size_t i = index + 1; i < node.end; i = nodes[i].end)
            items.push_back(to_json(i));
        return items;
    }
    case Type::object:
    default: {
        json fields = json::object();
        // A later member of the same name replaces the earlier one, as in the library's own parse.
        for (std::size_t i = index + 1; i < node.end; i = nodes[i + 1].end)
            fields[nodes[i].text] = to_json(i + 1);
        return fields;
    }
    }
}

EnvelopeText read_envelope(std::string_view text) {
    // Has to come first: the quick parser and to_json both recurse with the nesting of the text.
    check_envelope_nesting(text);
    EnvelopeText envelope{json(), JsonTape::parse(text), JsonTape::npos};
    const JsonTape& tape = envelope.tape;
    // Text that is not an object is handed over whole in members, with value left at npos.
    if (tape[0].type != JsonTape::Type::object) {
        envelope.members = tape.to_json(0);
        return envelope;
    }
    envelope.members = json::object();
    for (std::size_t i = 1; i < tape[0].end; i = tape[i + 1].end) {
        if (tape[i].text == "value") {
            // The value itself stays on the tape, and members gets a null in its place, so a large
            // value is not built as JSON here. If "value" is repeated, the last one counts.
            envelope.value = i + 1;
            envelope.members["value"] = nullptr;
        } else {
            envelope.members[tape[i].text] = tape.to_json(i + 1);
        }
    }
    return envelope;
}

bool append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    bool ascii = true;
    // One pass decides whether the text needs a UTF-8 check at all. Invalid text returns false
    // before anything is written, so out is then unchanged.
    for (const auto* p = begin; p < end; ++p)
        if (*p >= 0x80) {
            ascii = false;
            break;
        }
    if (!ascii && !is_valid_utf8(text_between(begin, end))) return false;
    out += '"';
    const auto* run = begin;
    for (const auto* p = begin; p < end; ++p) {
        unsigned char c = *p;
        // Bytes that need no escape, including those from 0x80 up, only lengthen the current run,
        // which is appended when an escape or the end of the text comes.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        run = p + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default: {
            char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(escape, 6);
        }
        }
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
    out += '"';
    return true;
}

} // namespace ostrel
