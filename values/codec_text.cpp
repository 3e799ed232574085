// Forms straight to typed-value JSON text and parsed text straight to forms: the same bytes, forms and errors as
// the tree path, without building the tree.
#include "values/value_codec.h"

#include "kelm/runtime.h"
#include "values/structured_value.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace ostrel {

using nlohmann::json;

namespace {

using kelm::HostKind;

// The writer asks the Runtime for each form's kind once and then reads the form as that kind: every
// accessor would ask again, and that lookup is most of the cost of walking a large value.
kelm::Node* name_target(kelm::Node* name) {
    // The cast is unchecked: the caller must already know that the kind is Name.
    return static_cast<kelm::Name*>(name)->target;
}

const std::string& symbol_text(kelm::Node* symbol) {
    return static_cast<kelm::Symbol*>(symbol)->text;
}

// A record key's text when the form is one (a Symbol, or a Name of one), else null: identity_text without the
// throw, so a bad key can fail after its value, as in encode.
const std::string* key_text(kelm::Runtime& runtime, kelm::Node* form) {
    HostKind kind = runtime.kind_of(form);
    if (kind == HostKind::Name) {
        form = name_target(form);
        kind = runtime.kind_of(form);
    }
    return kind == HostKind::Symbol ? &symbol_text(form) : nullptr;
}

// Calls f for each of components_of(form), without the vector.
template <typename F>
void for_components(kelm::Runtime& runtime, kelm::Node* form, F&& f) {
    // Unit gives no call, a relation one call per cell, and another form a single call with
    // itself.
    HostKind kind = runtime.kind_of(form);
    if (kind == HostKind::Unit) return;
    if (kind != HostKind::Relation) {
        f(form);
        return;
    }
    for (auto* cell = static_cast<kelm::RelationCell*>(form); cell; cell = cell->next)
        f(cell->value);
}

// The two cells of a relation (of that kind) of exactly two elements, else null.
kelm::RelationCell* two_cells(HostKind kind, kelm::Node* form) {
    if (kind != HostKind::Relation) return nullptr;
    auto* first = static_cast<kelm::RelationCell*>(form);
    return first->next && !first->next->next ? first : nullptr;
}

// The library's compact dump of a stored value; false when it holds text that is not valid UTF-8.
bool append_dump(std::string& out, const json& value) {
    try {
        out += value.dump();
        return true;
    } catch (const json::type_error&) {
        return false;
    }
}

// A double as json(value).dump() writes it: shortest round-trip digits, ".0" on whole numbers, null when not
// finite.
void append_real(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    std::array<char, 64> buffer;
    // The library's routine needs a finite value, hence the test above, and writes no terminating
    // zero; the length comes from the pointer it returns.
    char* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

} // namespace

// Tries the direct writer and falls back to the tree when some text is not valid UTF-8. The tree's
// dump then raises the library's error, unless the bad text sat in a record pair that a later pair
// with the same key replaced: that pair never reaches the dump.
std::string ValueCodec::encode_text(kelm::Node* form, unsigned depth) {
    std::string out;
    if (!append_encoded(form, depth, out)) return encode(form, depth).dump();
    return out;
}

// On false, out is cut back to its length at entry, so the caller can append another rendering in
// its place. An exception passes through without the cut.
bool ValueCodec::append_encoded(kelm::Node* form, unsigned depth, std::string& out) {
    std::size_t start = out.size();
    if (write(form, depth, out)) return true;
    out.resize(start);
    return false;
}

// Appends the form's JSON while walking it. False means that some text could not be written and
// that what was appended is unusable; an exception carries the same message as encode. The cases
// must stay in step with encode, in order as well as in content.
bool ValueCodec::write(kelm::Node* form, unsigned depth, std::string& out) {
    if (depth > value_nesting_limit) throw std::runtime_error("value nesting exceeds 64");
    if (!foreign_values.empty()) {
        auto foreign = foreign_values.find(form);
        if (foreign != foreign_values.end()) {
            if (live_token != 0 && live_token == foreign->second.token)
                return append_dump(out, foreign->second.object);
            throw std::runtime_error("foreign identity belongs to a different or detached capability");
        }
    }
    // Interned on the first call and kept, so that tags can be compared by address; this relies on
    // intern giving one node per text. The order of the texts must match the indexes read below.
    if (!tag_symbols[0]) {
        const char* texts[] = {"true", "false", "integer", "float", "list", "record"};
        for (int i = 0; i < 6; ++i)
            tag_symbols[i] = runtime.intern(texts[i]);
    }
    kelm::Symbol* const true_symbol = tag_symbols[0];
    kelm::Symbol* const false_symbol = tag_symbols[1];
    kelm::Symbol* const integer_tag = tag_symbols[2];
    kelm::Symbol* const float_tag = tag_symbols[3];
    kelm::Symbol* const list_tag = tag_symbols[4];
    kelm::Symbol* const record_tag = tag_symbols[5];

    bool clean = true;
    // Items go on after a text that cannot be written, so that their encoding errors still come first.
    auto items = [&](const char* opening, auto&& each) {
        // each receives a callback and calls it once per item, so one wrapper serves both
        // components and raw cells. The opening text holds the kind and the left bracket.
        out += opening;
        bool first = true;
        each([&](kelm::Node* item) {
            if (!first) out += ',';
            first = false;
            if (!write(item, depth + 1, out)) clean = false;
        });
        out += "]}";
        return clean;
    };
    const HostKind kind = runtime.kind_of(form);
    switch (kind) {
    case HostKind::Unit:
        out += R"({"kind":"unit"})";
        return true;
    case HostKind::Anonymous:
        throw std::runtime_error(
            "anonymous wildcard needs a provider-specific interpretation before transport");
    case HostKind::Integer:
    case HostKind::Real: {
        auto cached = number_sources.find(form);
        if (cached != number_sources.end()) {
            if (cached->second.text.empty()) return append_dump(out, cached->second.object);
            out += cached->second.text;
            return true;
        }
        const auto& number = *static_cast<kelm::NumericLiteral*>(form);
        if (kind == HostKind::Integer) {
            // The characters of a number need no escaping, so the quotes are written by hand, one
            // here and one after the number: 42 gives {"kind":"integer","value":"42"}.
            out += R"({"kind":"integer","value":")";
            out += std::to_string(number.integer());
        } else {
            out += R"({"kind":"float","value":")";
            // A value that is not finite becomes the text "null" inside the quotes, as in encode.
            append_real(out, number.real());
        }
        out += "\"}";
        return true;
    }
    case HostKind::Literal:
        out += R"({"kind":"literal","value":)";
        clean = append_json_string(out, static_cast<kelm::Literal*>(form)->text);
        out += '}';
        return clean;
    case HostKind::Symbol:
        out += R"({"kind":"symbol","value":)";
        clean = append_json_string(out, symbol_text(form));
        out += '}';
        return clean;
    case HostKind::Cell:
        throw std::runtime_error("binding cells cannot cross a provider boundary; read the head first");
    case HostKind::Name: {
        kelm::Node* target = name_target(form);
        HostKind target_kind = runtime.kind_of(target);
        if (target == true_symbol) {
            out += R"({"kind":"boolean","value":true})";
            return true;
        }
        if (target == false_symbol) {
            out += R"({"kind":"boolean","value":false})";
            return true;
        }
        // Stays null unless the target is a pair headed by a Name. The tag symbols are not null,
        // so the tag comparisons below then fail and the form is written as a plain list or name.
        kelm::Node* tag = nullptr;
        kelm::Node* second = nullptr;
        if (kelm::RelationCell* cells = two_cells(target_kind, target)) {
            // Compared by address, so the tag's own kind never needs asking.
            if (runtime.kind_of(cells->value) == HostKind::Name) {
                tag = name_target(cells->value);
                second = cells->next->value;
            }
        }
        if (tag == integer_tag || tag == float_tag) {
            out += tag == integer_tag ? R"({"kind":"integer","value":)" : R"({"kind":"float","value":)";
            clean = append_json_string(out, literal_text(runtime, second));
            out += '}';
            return clean;
        }
        if ((tag == list_tag || tag == record_tag) && runtime.kind_of(second) == HostKind::Name) {
            kelm::Node* contents = name_target(second);
            if (tag == list_tag)
                return items(R"({"kind":"list","value":[)",
                             [&](auto&& put) { for_components(runtime, contents, put); });
            out += R"({"kind":"record","value":{)";
            // region marks where the members begin in out, base where this record's entries begin
            // in fields. Nested records share fields as a stack, so entries below base belong to
            // the records around this one.
            std::size_t region = out.size();
            std::size_t base = fields.size();
            // A failure inside leaves no pairs behind for the next record.
            struct Unwind {
                std::vector<WrittenField>& fields;
                std::size_t base;
                ~Unwind() { fields.resize(base); }
            } unwind{fields, base};
            bool ordered = true;
            for_components(runtime, contents, [&](kelm::Node* pair) {
                if (runtime.kind_of(pair) != HostKind::Name ||
                    runtime.kind_of(name_target(pair)) != HostKind::Relation)
                    throw std::runtime_error("invalid record field");
                kelm::RelationCell* cells = two_cells(HostKind::Relation, name_target(pair));
                if (!cells) throw std::runtime_error("invalid record pair");
                const std::string* key = key_text(runtime, cells->value);
                if (!key) {
                    // The text is thrown away; this write runs for the error the value may raise,
                    // which must come before the key's.
                    std::string scratch;
                    write(cells->next->value, depth + 1, scratch);
                    identity_text(runtime, cells->value); // throws its own text
                }
                if (fields.size() > base) {
                    out += ',';
                    // The test is strict, so equal keys also clear ordered and reach the duplicate
                    // handling below. Comparing neighbours is enough to prove the order of the
                    // whole.
                    if (!(*fields.back().key < *key)) ordered = false;
                }
                // Taken after the comma, so a stored span is key, colon and value without a
                // separator and can be moved.
                std::size_t begin = out.size();
                if (!append_json_string(out, *key)) clean = false;
                out += ':';
                if (!write(cells->next->value, depth + 1, out)) clean = false;
                // The end is known once the value is written. A nested record's entries have been
                // removed again by then, so back() is this record's last pair.
                fields.push_back({key, begin, out.size()});
            });
            if (!ordered) {
                // As the JSON object keeps them: ascending keys, a later pair replacing an earlier one.
                std::string written = out.substr(region);
                std::vector<std::size_t> order(fields.size() - base);
                std::iota(order.begin(), order.end(), base);
                // Stability keeps equal keys in the order written, so the last of a run is the
                // latest pair.
                std::stable_sort(order.begin(), order.end(),
                                 [&](std::size_t a, std::size_t b) { return *fields[a].key < *fields[b].key; });
                out.resize(region);
                bool first = true;
                for (std::size_t k = 0; k < order.size(); ++k) {
                    // Skips a pair when the next has the same key. Pairs b:1, a:2, b:3 are sorted
                    // to a:2, b:1, b:3; b:1 is followed by another b and dropped, leaving a:2 and
                    // b:3.
                    if (k + 1 < order.size() && *fields[order[k]].key == *fields[order[k + 1]].key) continue;
                    if (!first) out += ',';
                    first = false;
                    const WrittenField& field = fields[order[k]];
                    out.append(written, field.begin - region, field.end - field.begin);
                }
            }
            out += "}}";
            return clean;
        }
        if (target_kind == HostKind::Relation || target_kind == HostKind::Unit)
            return items(R"({"kind":"list","value":[)",
                         [&](auto&& put) { for_components(runtime, target, put); });
        out += R"({"kind":"name","value":)";
        clean = write(target, depth + 1, out);
        out += '}';
        return clean;
    }
    default: // a relation
        return items(R"({"kind":"product","value":[)", [&](auto&& put) {
            for (auto* cell = static_cast<kelm::RelationCell*>(form); cell; cell = cell->next)
                put(cell->value);
        });
    }
}

// Reads the common shapes straight from the tape. A value of the wrong type matches none of the
// typed tests and falls through to the last line instead of failing here.
kelm::Node* ValueCodec::decode(const JsonTape& tape, std::size_t index, unsigned depth) {
    if (depth > value_nesting_limit) throw std::runtime_error("provider value nesting exceeds 64");
    using Type = JsonTape::Type;
    const JsonTape::Node& node = tape[index];
    // The usual shapes are read here; anything else (foreign values, missing or mistyped members, unknown
    // kinds, repeated keys) goes through the tree, which gives the same forms and the same errors.
    if (node.type == Type::object && node.ordered) {
        std::size_t kind_at = tape.member(index, "kind");
        if (kind_at != JsonTape::npos && tape[kind_at].type == Type::string) {
            const std::string& kind = tape[kind_at].text;
            std::size_t value_at = tape.member(index, "value");
            // Type::key stands for a missing value: no value has that type, so the typed tests
            // below fail. The name case checks value_at itself, as it takes a value of whatever
            // type.
            Type type = value_at == JsonTape::npos ? Type::key : tape[value_at].type;
            if (kind == "unit") return runtime.unit();
            if (kind == "literal" && type == Type::string) return runtime.make_literal(tape[value_at].text);
            if (kind == "symbol" && type == Type::string) return runtime.intern(tape[value_at].text);
            if (kind == "boolean" && type == Type::boolean) return runtime.make_boolean(tape[value_at].boolean);
            if ((kind == "integer" || kind == "float") && type == Type::string) {
                bool cache = false;
                kelm::Node* number = number_from_text(kind == "integer", tape[value_at].text, cache);
                if (cache) {
                    NumberSource source;
                    if (tape.members(index) == 2)
                        source.text = number_source_text(kind == "integer", tape[value_at].text);
                    if (source.text.empty()) source.object = tape.to_json(index);
                    number_sources.emplace(number, std::move(source));
                }
                return number;
            }
            if (kind == "name" && value_at != JsonTape::npos)
                return runtime.make_name(decode(tape, value_at, depth + 1));
            if (kind == "record" && type == Type::object && tape[value_at].ordered) {
                std::vector<kelm::Node*> pairs;
                // A key node is followed by its value, so key + 1 is the value and after(key + 1)
                // steps over its contents to the next key.
                for (std::size_t key = value_at + 1; key < tape[value_at].end; key = tape.after(key + 1))
                    pairs.push_back(make_record_pair(runtime, tape[key].text, decode(tape, key + 1, depth + 1)));
                return make_record(runtime, pairs);
            }
            if ((kind == "list" || kind == "product") && type == Type::array) {
                std::vector<kelm::Node*> items;
                for (std::size_t item = value_at + 1; item < tape[value_at].end; item = tape.after(item))
                    items.push_back(decode(tape, item, depth + 1));
                if (kind == "list") return runtime.make_list(items);
                return runtime.make_name(runtime.relation_from(items));
            }
        }
    }
    // Turns this node and what lies beneath it into a tree, while the parts around it stay on the
    // tape. The depth is passed on unchanged, so the limit counts the same on both paths. No form
    // has been built for this node yet, so none is made twice.
    return decode(tape.to_json(index), depth);
}

// Nesting is checked on the raw text before the parse builds a tape from it. Node 0 is the
// outermost value.
kelm::Node* ValueCodec::decode_text(std::string_view text, unsigned depth) {
    check_envelope_nesting(text);
    return decode(JsonTape::parse(text), 0, depth);
}

} // namespace ostrel
