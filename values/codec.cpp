// Forms to TypedValues and back, with foreign handles and the number cache, and form snapshots for data form.
#include "values/value_codec.h"

#include "kelm/runtime.h"
#include "values/structured_value.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace ostrel {

using nlohmann::json;

namespace {

// Built member by member: the initializer-list form copies every member once more, and encoding is hot.
json typed(const char* kind, json value) {
    json object(json::value_t::object);
    object.emplace("kind", kind);
    object.emplace("value", std::move(value));
    return object;
}

// The library's own type error for a member that is not a string, else the text.
const std::string& string_member(const json& object, const char* key) {
    const json& member = object.at(key);
    if (!member.is_string()) (void)member.get<std::string>();
    return member.get_ref<const std::string&>();
}

// A text of the JSON number grammar, -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, reads as a JSON number,
// so the general parse is needed only for what this cannot settle.
struct NumberShape {
    bool valid = false;
    bool fraction_or_exponent = false;
    std::size_t integer_digits = 0;
};

// Scans once from left to right and returns at the first break of the grammar with valid still
// false. "-12.5e3" gives two integer digits and sets both flags; "12." sets fraction_or_exponent
// but not valid.
NumberShape number_shape(const std::string& text) {
    NumberShape shape;
    std::size_t i = 0;
    std::size_t n = text.size();
    auto digits = [&] {
        std::size_t start = i;
        while (i < n && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - start;
    };
    if (i < n && text[i] == '-') ++i;
    std::size_t first = i;
    shape.integer_digits = digits();
    if (shape.integer_digits == 0 || (text[first] == '0' && shape.integer_digits > 1)) return shape;
    if (i < n && text[i] == '.') {
        ++i;
        shape.fraction_or_exponent = true;
        if (digits() == 0) return shape;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        shape.fraction_or_exponent = true;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return shape;
    }
    shape.valid = i == n;
    return shape;
}

} // namespace

bool ValueCodec::is_structured(kelm::Node* form) const {
    StructuredParts parts;
    return tagged_parts(runtime, form, parts) && is_structured_tag(*parts.tag_text);
}

// Builds the typed-value tree, going one deeper for each nested form. write follows the same
// cases, order of checks and messages, so a change here needs the same change there.
json ValueCodec::encode(kelm::Node* form, unsigned depth) {
    if (depth > value_nesting_limit) throw std::runtime_error("value nesting exceeds 64");
    // Comes before the kind switch because a handle is itself a Name made by decode: without this
    // lookup it would go out as an ordinary name.
    if (!foreign_values.empty()) {
        auto foreign = foreign_values.find(form);
        if (foreign != foreign_values.end()) {
            // With live_token at 0 no handle can be sent; otherwise the handle must belong to that
            // same token, and its stored object goes back unchanged.
            if (live_token != 0 && live_token == foreign->second.token) return foreign->second.object;
            throw std::runtime_error("foreign identity belongs to a different or detached capability");
        }
    }
    switch (runtime.kind_of(form)) {
    case kelm::HostKind::Unit:
        return json{{"kind", "unit"}};
    case kelm::HostKind::Anonymous:
        throw std::runtime_error(
            "anonymous wildcard needs a provider-specific interpretation before transport");
    case kelm::HostKind::Integer:
    case kelm::HostKind::Real: {
        // A number that came through decode keeps its spelling: a float received as "1e2" goes
        // back as "1e2", where the dump below would give "100.0". An empty text means that the
        // whole object was stored instead.
        auto cached = number_sources.find(form);
        if (cached != number_sources.end())
            return cached->second.text.empty() ? cached->second.object : json::parse(cached->second.text);
        const kelm::NumericLiteral& number = runtime.as_number(form);
        if (runtime.is_kind(form, kelm::HostKind::Integer))
            return typed("integer", std::to_string(number.integer()));
        return typed("float", json(number.real()).dump());
    }
    case kelm::HostKind::Literal:
        return typed("literal", runtime.as_literal(form));
    case kelm::HostKind::Symbol:
        return typed("symbol", runtime.as_symbol(form));
    case kelm::HostKind::Cell:
        throw std::runtime_error("binding cells cannot cross a provider boundary; read the head first");
    case kelm::HostKind::Name: {
        kelm::Node* target = runtime.as_name(form);
        if (runtime.symbol_is(target, "true")) return typed("boolean", true);
        if (runtime.symbol_is(target, "false")) return typed("boolean", false);
        StructuredParts parts;
        if (tagged_parts(runtime, form, parts)) {
            const std::string& tag = *parts.tag_text;
            // The digits of a tagged number are literal text and leave as they stand, so an
            // integer above the signed 64-bit range keeps its kind and value.
            if (tag == "integer" || tag == "float")
                return typed(tag == "integer" ? "integer" : "float", literal_text(runtime, parts.second));
            // When the second part is not a Name, this and the record case are passed over and the
            // tagged pair is encoded below as a plain list.
            if (tag == "list" && runtime.is_name(parts.second)) {
                json items = json::array();
                for (kelm::Node* item : components_of(runtime, runtime.as_name(parts.second)))
                    items.push_back(encode(item, depth + 1));
                return typed("list", std::move(items));
            }
            if (tag == "record" && runtime.is_name(parts.second)) {
                json fields = json::object();
                for (kelm::Node* pair : components_of(runtime, runtime.as_name(parts.second))) {
                    kelm::Node* relation = runtime.reified_relation(pair);
                    if (!relation) throw std::runtime_error("invalid record field");
                    std::vector<kelm::Node*> elements = runtime.elements(relation);
                    if (elements.size() != 2) throw std::runtime_error("invalid record pair");
                    // The value is encoded before the key's text is read, so when both are bad the
                    // value's error is the one reported. Assigning by key then lets a later pair
                    // replace an earlier one.
                    json value = encode(elements[1], depth + 1);
                    fields[identity_text(runtime, elements[0])] = std::move(value);
                }
                return typed("record", std::move(fields));
            }
        }
        if (runtime.is_relation(target) || runtime.is_unit(target)) {
            json items = json::array();
            for (kelm::Node* item : components_of(runtime, target))
                items.push_back(encode(item, depth + 1));
            return typed("list", std::move(items));
        }
        return typed("name", encode(target, depth + 1));
    }
    default: { // a relation
        json items = json::array();
        for (kelm::Node* item : runtime.elements(form))
            items.push_back(encode(item, depth + 1));
        return typed("product", std::move(items));
    }
    }
}

// Ends in one of three ways: a runtime number, with cache set so that the caller records the
// source; a tagged integer, with cache untouched; or an exception. The caller must pass cache as
// false.
kelm::Node* ValueCodec::number_from_text(bool integer, std::string text, bool& cache) {
    NumberShape shape = number_shape(text);
    if (shape.valid && integer && shape.fraction_or_exponent) throw std::runtime_error("invalid provider number");
    // Every float of the grammar, and integers short enough to fit, need no general parse.
    if (shape.valid && (!integer || shape.integer_digits <= 18)) {
        // Gives a float without fraction or exponent one, so "5" reaches make_number as "5.0" and
        // not as an integer's text.
        if (!integer && !shape.fraction_or_exponent) text += ".0";
    } else {
        // Integers of 19 digits or more arrive here, since 18 digits stay below
        // 9223372036854775807 and 19 may not. The library reads one too large for 64 bits as a
        // float, so 18446744073709551616 is refused as an integer.
        json number = json::parse(text);
        if (!number.is_number() || (integer && number.is_number_float()))
            throw std::runtime_error("invalid provider number");
        // 9223372036854775808 fits unsigned but not signed 64 bits. It becomes a tagged integer
        // holding its own text and so needs no cache entry.
        if (integer && number.is_number_unsigned() &&
            number.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return make_structured(runtime, "integer", runtime.make_literal(text));
        if (!integer && text.find_first_of(".eE") == std::string::npos) text += ".0";
    }
    kelm::Node* literal = runtime.make_number(text);
    cache = true;
    return literal;
}

// Rebuilds the two-member object the number came from, in the member order of the library's dump,
// so that write can append it whole. Empty means that the text could not be written as a JSON
// string.
std::string ValueCodec::number_source_text(bool integer, const std::string& text) {
    std::string source = integer ? R"({"kind":"integer","value":)" : R"({"kind":"float","value":)";
    if (!append_json_string(source, text)) return {};
    source += '}';
    return source;
}

kelm::Node* ValueCodec::decode(const json& value, unsigned depth) {
    if (depth > value_nesting_limit) throw std::runtime_error("provider value nesting exceeds 64");
    const std::string& kind = string_member(value, "kind");
    if (kind == "foreign") {
        if (live_token == 0) throw std::runtime_error("foreign values require a live capability response");
        // Token and dumped object together identify a handle: the same object received twice under
        // one token yields the same node, under another token a new one.
        std::pair<std::uint64_t, std::string> key{live_token, value.dump()};
        auto known = foreign_handles.find(key);
        if (known != foreign_handles.end()) return known->second;
        std::uint64_t serial = next_foreign_serial++;
        kelm::Node* handle = runtime.make_name(
            runtime.intern("<capability." + live_identity + "#" + std::to_string(serial) + ">"));
        // Both maps need the entry: encode finds the object by node, and the next decode finds the
        // node by object.
        foreign_values.emplace(handle, ForeignValue{value, live_token, live_identity});
        foreign_handles.emplace(std::move(key), handle);
        return handle;
    }
    if (kind == "unit") return runtime.unit();
    if (kind == "literal") return runtime.make_literal(string_member(value, "value"));
    if (kind == "symbol") return runtime.intern(string_member(value, "value"));
    if (kind == "boolean") return runtime.make_boolean(value.at("value").get<bool>());
    if (kind == "integer" || kind == "float") {
        bool cache = false;
        kelm::Node* number = number_from_text(kind == "integer", string_member(value, "value"), cache);
        if (cache) {
            NumberSource source;
            // With exactly two members the text holds the whole object; with more, or with text
            // that cannot be written, the object itself is kept so that nothing is lost on the way
            // back.
            if (value.size() == 2) source.text = number_source_text(kind == "integer", value.at("value").get_ref<const std::string&>());
            if (source.text.empty()) source.object = value;
            number_sources.emplace(number, std::move(source));
        }
        return number;
    }
    if (kind == "name") return runtime.make_name(decode(value.at("value"), depth + 1));
    if (kind == "record") {
        std::vector<kelm::Node*> pairs;
        const json& members = value.at("value");
        // Iterators, not items(): a scalar then fails with the library's "cannot use key() ..." text.
        for (auto member = members.begin(); member != members.end(); ++member) {
            const std::string& key = member.key();
            pairs.push_back(make_record_pair(runtime, key, decode(member.value(), depth + 1)));
        }
        return make_record(runtime, pairs);
    }
    if (kind == "list" || kind == "product") {
        std::vector<kelm::Node*> items;
        for (const json& item : value.at("value"))
            items.push_back(decode(item, depth + 1));
        if (kind == "list") return runtime.make_list(items);
        return runtime.make_name(runtime.relation_from(items));
    }
    throw std::runtime_error("unknown provider value kind: " + kind);
}

// Replaces bound symbols by the forms they are bound to, except those an enclosing abstraction
// binds. Both vectors are taken by value, so each branch sees just its own path, and a symbol may
// be expanded again in a sibling.
json ValueCodec::snapshot_form(kelm::Node* form, std::vector<kelm::Node*> binders,
                           std::vector<kelm::Node*> expanding, unsigned depth) {
    if (depth > value_nesting_limit) throw std::runtime_error("form nesting exceeds 64");
    if (kelm::Symbol* symbol = runtime.to_symbol(form)) {
        kelm::Node* head = std::find(binders.begin(), binders.end(), form) == binders.end()
                               ? runtime.binding_of(symbol)
                               : nullptr;
        if (head) {
            // With x bound to y and y to x, expanding holds both when x comes round again, and the
            // snapshot stops here.
            if (std::find(expanding.begin(), expanding.end(), form) != expanding.end())
                throw std::runtime_error("cyclic binding in form snapshot");
            expanding.push_back(form);
            return snapshot_form(head, std::move(binders), std::move(expanding), depth + 1);
        }
    }
    // encode looks up no bindings, so symbols inside a Name stay as they are.
    if (!runtime.is_relation(form)) return encode(form, depth);
    kelm::Node* binder = nullptr;
    kelm::Node* body = nullptr;
    if (runtime.abstraction_of(form, binder, body)) {
        // Added before the binder itself is visited: a binder that also has an outer binding must
        // stay a symbol.
        binders.push_back(binder);
        json binder_snapshot = snapshot_form(binder, binders, expanding, depth + 1);
        json body_snapshot = snapshot_form(body, binders, expanding, depth + 1);
        return json{{"binder", std::move(binder_snapshot)},
                    {"body", std::move(body_snapshot)},
                    {"kind", "abstraction"}};
    }
    json items = json::array();
    for (kelm::Node* element : runtime.elements(form))
        items.push_back(snapshot_form(element, binders, expanding, depth + 1));
    return json{{"kind", "product"}, {"value", std::move(items)}};
}

} // namespace ostrel
