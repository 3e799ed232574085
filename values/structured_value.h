// The shapes of structured lists, records and numbers inside the runtime: --(--TAG SECOND).
#pragma once

#include "kelm/runtime.h"

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

// The two elements of a structured value's relation: the tag element (a Name of a Symbol) and the second
// element. Only the shape is checked here, not the tag's text.
struct StructuredParts {
    kelm::Node* tag = nullptr;    // the Name of the tag Symbol
    kelm::Node* second = nullptr; // the Name of the items, or a Literal for numbers
    const std::string* tag_text = nullptr;
};

// True for a Name of a two-element relation whose first element is a Name of a Symbol.
inline bool tagged_parts(kelm::Runtime& runtime, kelm::Node* form, StructuredParts& parts) {
    kelm::Node* target = runtime.reified_relation(form);
    if (!target) return false;
    kelm::RelationCell* first = runtime.as_relation(target);
    kelm::RelationCell* second = first->next;
    if (!second || second->next) return false;
    if (!runtime.is_name(first->value)) return false;
    kelm::Node* symbol = runtime.as_name(first->value);
    if (!runtime.is_symbol(symbol)) return false;
    parts.tag = first->value;
    parts.second = second->value;
    parts.tag_text = &runtime.as_symbol(symbol);
    return true;
}

inline bool is_structured_tag(std::string_view tag) {
    return tag == "record" || tag == "list" || tag == "integer" || tag == "float";
}

// --(--TAG SECOND)
inline kelm::Node* make_structured(kelm::Runtime& runtime, std::string_view tag, kelm::Node* second) {
    return runtime.make_name(runtime.make_relation({runtime.make_name(runtime.intern(tag)), second}));
}

// A structured record of ready-made pairs (each --(--KEY VALUE)).
inline kelm::Node* make_record(kelm::Runtime& runtime, std::span<kelm::Node* const> pairs) {
    return make_structured(runtime, "record", runtime.make_name(runtime.relation_from(pairs)));
}

// One record pair: --(--KEY VALUE)
inline kelm::Node* make_record_pair(kelm::Runtime& runtime, std::string_view key, kelm::Node* value) {
    return runtime.make_name(runtime.make_relation({runtime.make_name(runtime.intern(key)), value}));
}

// A structured record of keys and values, in the order given.
inline kelm::Node* make_record(kelm::Runtime& runtime,
                               std::initializer_list<std::pair<std::string_view, kelm::Node*>> fields) {
    std::vector<kelm::Node*> pairs;
    pairs.reserve(fields.size());
    for (const auto& [key, value] : fields)
        pairs.push_back(make_record_pair(runtime, key, value));
    return make_record(runtime, pairs);
}

} // namespace ostrel
