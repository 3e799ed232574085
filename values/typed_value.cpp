// Plain JSON to and from TypedValues, the argument readers, and the nesting bound on JSON from outside.
#include "values/typed_value.h"

#include "kelm/runtime.h"

#include <stdexcept>

namespace ostrel {

using nlohmann::json;

namespace {

// A typed value at the deepest accepted level sits inside an envelope object and two JSON levels (object and
// array or member object) per typed level above it; anything deeper can never decode.
constexpr std::size_t json_nesting_limit = 2 * value_nesting_limit + 3;

json typed(std::string_view kind, json value) {
    return json{{"kind", kind}, {"value", std::move(value)}};
}

// Deepest nesting of arrays and objects, strings skipped; stops after the first complete value when asked.
std::size_t json_nesting(std::string_view text, bool first_value_only) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            if (++depth > deepest) deepest = depth;
            if (deepest > json_nesting_limit) return deepest;
            break;
        case ']':
        case '}':
            if (depth > 0 && --depth == 0 && first_value_only) return deepest;
            break;
        default:
            break;
        }
    }
    return deepest;
}

void refuse_deep(std::string_view text, bool first_value_only) {
    if (json_nesting(text, first_value_only) > json_nesting_limit)
        throw std::runtime_error("provider value nesting exceeds 64");
}

} // namespace

json to_typed_json(const json& plain) {
    switch (plain.type()) {
    case json::value_t::null:
        return json{{"kind", "unit"}};
    case json::value_t::boolean:
        return typed("boolean", plain);
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return typed("integer", plain.dump());
    case json::value_t::number_float:
        return typed("float", plain.dump());
    case json::value_t::string:
        return typed("literal", plain);
    case json::value_t::array: {
        json items = json::array();
        for (const json& item : plain)
            items.push_back(to_typed_json(item));
        return typed("list", std::move(items));
    }
    case json::value_t::object: {
        json fields = json::object();
        for (const auto& [key, value] : plain.items())
            fields[key] = to_typed_json(value);
        return typed("record", std::move(fields));
    }
    default: // binary and discarded values never come from text
        return json{{"kind", "unit"}};
    }
}

json from_typed_json(const json& value, unsigned depth) {
    if (depth > value_nesting_limit) throw std::runtime_error("provider value nesting exceeds 64");
    const std::string& kind = value.at("kind").get_ref<const std::string&>();
    if (kind == "unit") return nullptr;
    if (kind == "literal" || kind == "boolean") return value.at("value");
    if (kind == "integer" || kind == "float")
        return parse_envelope_json(value.at("value").get<std::string>());
    if (kind == "list") {
        json items = json::array();
        for (const json& item : value.at("value"))
            items.push_back(from_typed_json(item, depth + 1));
        return items;
    }
    if (kind == "record") {
        json fields = json::object();
        // Iterators, not items(): an array or scalar then fails with the library's "cannot use key() ..."
        // text.
        const json& members = value.at("value");
        for (auto member = members.begin(); member != members.end(); ++member) {
            const std::string& key = member.key();
            fields[key] = from_typed_json(member.value(), depth + 1);
        }
        return fields;
    }
    throw std::runtime_error("this provider does not accept Kelm " + kind +
                             " as data; pass a literal or typed value");
}

std::vector<kelm::Node*> components_of(kelm::Runtime& runtime, kelm::Node* form) {
    if (runtime.is_unit(form)) return {};
    if (runtime.is_relation(form)) return runtime.elements(form);
    return {form};
}

std::string identity_text(kelm::Runtime& runtime, kelm::Node* form) {
    // data asks this of its operation at every call: each form is looked up once.
    kelm::HostKind kind;
    bool known = runtime.find_kind(form, kind);
    if (known && kind == kelm::HostKind::Name) {
        form = static_cast<kelm::Name*>(form)->target;
        known = runtime.find_kind(form, kind);
    }
    if (!known || kind != kelm::HostKind::Symbol) throw std::runtime_error("expected an identity");
    return static_cast<kelm::Symbol*>(form)->text;
}

std::string literal_text(kelm::Runtime& runtime, kelm::Node* form) {
    kelm::Node* reduced = runtime.reduce(form);
    if (!runtime.is_literal(reduced)) throw std::runtime_error("expected literal text");
    return runtime.as_literal(reduced);
}

json parse_envelope_json(std::string_view text) {
    // Scanned first: parsing a deep text costs far more memory than the text itself.
    refuse_deep(text, false);
    return json::parse(text);
}

void check_envelope_nesting(std::string_view text) {
    refuse_deep(text, false);
}

void check_json_nesting(std::string_view text) {
    refuse_deep(text, true);
}

} // namespace ostrel
