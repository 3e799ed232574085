// The structured-value printer: readable layouts for records and lists, the Kelm printer for everything else.
#include "values/values.h"

#include "kelm/runtime.h"
#include "values/structured_value.h"

#include <algorithm>

namespace ostrel {

namespace {

// A top-level list whose inline text is longer than this goes one item per line.
constexpr std::size_t inline_list_width = 100;

} // namespace

// Walks the Name's relation cell by cell and calls itself for each element, stopping at the first
// that is not plain. A relation without cells therefore counts as plain.
bool is_plain_product(kelm::Runtime& runtime, kelm::Node* value, unsigned depth) {
    if (runtime.is_unit(value)) return true;
    // Past the nesting limit the answer is no, so format prints a very deep value instead of
    // hiding it.
    if (depth > value_nesting_limit) return false;
    kelm::Node* target = runtime.reified_relation(value);
    if (!target) return false;
    for (kelm::RelationCell* cell = runtime.as_relation(target); cell; cell = cell->next)
        if (!is_plain_product(runtime, cell->value, depth + 1)) return false;
    return true;
}

// Calls itself for nested values with top false, which selects the inline layout. When a tagged
// value does not have the expected shape, the whole value goes to the Kelm printer and any partial
// text is dropped.
std::string Values::format(kelm::Node* value, bool top, unsigned depth) {
    if (depth > value_nesting_limit || is_foreign(value)) return runtime.to_text(value);
    StructuredParts parts;
    if (tagged_parts(runtime, value, parts) && is_structured_tag(*parts.tag_text)) {
        const std::string& tag = *parts.tag_text;
        // A number prints the literal it carries, character for character, so no digits are lost
        // to a conversion.
        if (tag == "integer" || tag == "float")
            return runtime.is_literal(parts.second) ? runtime.as_literal(parts.second)
                                                    : runtime.to_text(value);
        if (!runtime.is_name(parts.second)) return runtime.to_text(value);
        std::vector<kelm::Node*> items = components_of(runtime, runtime.as_name(parts.second));
        if (tag == "record") {
            if (items.empty()) return "(data record)";
            std::vector<std::pair<std::string, std::string>> fields;
            // Widest key in bytes, needed before any line can be padded.
            std::size_t longest = 0;
            for (kelm::Node* pair : items) {
                kelm::Node* relation = runtime.reified_relation(pair);
                if (!relation) return runtime.to_text(value);
                kelm::RelationCell* first = runtime.as_relation(relation);
                // A field must be a pair: exactly two elements, key then value.
                if (!first->next || first->next->next) return runtime.to_text(value);
                std::string key = identity_text(runtime, first->value);
                longest = std::max(longest, key.size());
                fields.emplace_back(std::move(key), format(first->next->value, false, depth + 1));
            }
            std::string text;
            // With keys id and name, longest is 4, so id gets 4 spaces and name gets 2, and both
            // values start after six characters.
            if (top) {
                for (const auto& [key, field] : fields) {
                    // Padding is at least two spaces, so text is empty only before the first
                    // field, even if a key is empty.
                    if (!text.empty()) text += '\n';
                    text += key;
                    text.append(longest + 2 - key.size(), ' ');
                    text += field;
                }
                return text;
            }
            text = "(data record";
            for (const auto& [key, field] : fields) {
                text += " --";
                text += key;
                text += ' ';
                text += field;
            }
            return text + ")";
        }
        // A structured tag that is neither a number nor a record is laid out as a list.
        std::vector<std::string> texts;
        texts.reserve(items.size());
        // Counts the two brackets, then each item plus one separator. For items 1 and 22 that is 2
        // + 2 + 3 = 7, less the last separator: 6, the length of [1 22].
        std::size_t width = 2;
        for (kelm::Node* item : items) {
            texts.push_back(format(item, false, depth + 1));
            width += texts.back().size() + 1;
        }
        // An empty list has no separator to take back and stays at 2.
        if (!texts.empty()) --width;
        std::string text;
        // A width of exactly 100 stays inline. Nested lists stay inline at any length, since top
        // is false for them.
        if (top && width > inline_list_width) {
            text = "[\n";
            for (const std::string& item : texts) {
                text += "  ";
                text += item;
                text += '\n';
            }
            return text + "]";
        }
        text.reserve(width);
        text = "[";
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i) text += ' ';
            text += texts[i];
        }
        return text + "]";
    }
    // A Name of Unit shows as nothing at top level.
    if (top && runtime.is_name(value) && runtime.is_unit(runtime.as_name(value))) return {};
    if (kelm::Node* target = runtime.reified_relation(value)) {
        // Only the top level hides a plain product; inside another value it is printed, so the
        // outer structure stays visible.
        if (top && is_plain_product(runtime, value, 0)) return {};
        std::string text = "--(";
        bool first = true;
        for (kelm::RelationCell* cell = runtime.as_relation(target); cell; cell = cell->next) {
            if (!first) text += ' ';
            first = false;
            // A relation among the elements keeps its parentheses, so --((1 1) (2 2)) differs from --(1 1 2
            // 2).
            if (runtime.is_relation(cell->value))
                text += "(" + format(cell->value, false, depth + 1) + ")";
            else
                text += format(cell->value, false, depth + 1);
        }
        return text + ")";
    }
    return runtime.to_text(value);
}

} // namespace ostrel
