// The data built-in: builds, takes apart, reads and converts typed data; also the product hook and record
// fields.
#include "values/values.h"

#include "kelm/equal_text.h"
#include "kelm/index_text.h"
#include "kelm/runtime.h"
#include "platform/environment.h"
#include "platform/path.h"
#include "process/process_host.h"
#include "values/structured_value.h"

#include <array>
#include <fstream>
#include <limits>
#include <span>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

namespace ostrel {

using nlohmann::json;

namespace {

// The limit is inclusive: a file of exactly 67108864 bytes is still read, one byte more is
// refused.
constexpr std::uint64_t data_file_limit = 64ull * 1024 * 1024;

// One call as the operations see it. Element 0 is the head, 1 the operation and 2 onwards the
// arguments, all still unreduced, so each operation decides what to reduce and when. The span only
// views storage owned by Values::data, so a DataCall must not outlive that call.
struct DataCall {
    Values& values;
    kelm::Runtime& runtime;
    std::span<kelm::Node* const> elements;
    std::size_t n = 0;
};

// Returns the exception instead of throwing it, so the throw stays visible at the call site and
// can end a function that must otherwise return a value.
std::runtime_error failure(const char* text) {
    return std::runtime_error(text);
}

kelm::Node* data_list(DataCall& call) {
    std::vector<kelm::Node*> items;
    // The subtraction cannot wrap, because Values::data rejects calls with fewer than two
    // elements. With exactly two, the loop does not run and the list is built from no items.
    items.reserve(call.n - 2);
    for (std::size_t i = 2; i < call.n; ++i)
        items.push_back(call.runtime.reduce(call.elements[i]));
    return call.runtime.make_list(items);
}

kelm::Node* data_record(DataCall& call) {
    kelm::Runtime& runtime = call.runtime;
    // Head and operation take two elements and each pair two more, so a well-formed call has an
    // even count. For example, one pair gives 4, while a key without a value gives 5 and fails
    // before anything is reduced.
    if (call.n % 2 != 0) throw failure("data record KEY VALUE [KEY VALUE ...]");
    std::vector<kelm::Node*> pairs;
    std::unordered_set<std::string> seen;
    for (std::size_t i = 2; i < call.n; i += 2) {
        kelm::Node* key_form = runtime.reduce(call.elements[i]);
        std::string key;
        // A literal key contributes its text; other reduced forms must pass as an identity. Both
        // end up as plain strings, so a text key and an identity with the same spelling count as
        // duplicates.
        if (runtime.is_literal(key_form))
            key = runtime.as_literal(key_form);
        else
            key = identity_text(runtime, key_form);
        // The key is checked before its value is reduced, so a duplicate stops the call without
        // evaluating that value. Values of earlier pairs have been reduced by then.
        if (key.empty() || !seen.insert(key).second)
            throw std::runtime_error("data record keys must be unique and nonempty: " + key);
        pairs.push_back(make_record_pair(runtime, key, runtime.reduce(call.elements[i + 1])));
    }
    return make_record(runtime, pairs);
}

kelm::Node* data_env(DataCall& call) {
    kelm::Runtime& runtime = call.runtime;
    std::string name = literal_text(runtime, call.elements[2]);
    // Environment entries have the form NAME=VALUE and end at a NUL, so neither character can be
    // part of a name.
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos)
        throw failure("invalid environment variable name");
    // Three elements read the variable, four write it. An unset variable reads as unit, which
    // keeps it distinct from one that is set to empty text.
    if (call.n == 3) {
        std::optional<std::string> value = get_environment(name);
        return value ? runtime.make_literal(*value) : runtime.unit();
    }
    kelm::Node* value = runtime.reduce(call.elements[3]);
    std::string text;
    // Unit leaves the text empty, and that empty text is what asks set_environment to unset the
    // variable.
    if (!runtime.is_unit(value)) {
        if (runtime.is_literal(value))
            text = runtime.as_literal(value);
        else if (runtime.is_number(value))
            text = runtime.as_number(value).text();
        else
            throw failure("data env NAME VALUE requires text, a number, or () to unset");
        // Empty text from a literal would be indistinguishable from the unset request below, so it
        // is refused here.
        if (text.empty()) throw failure("use () to unset an environment variable");
    }
    set_environment(name, text);
    return runtime.unit();
}

kelm::Node* data_file(DataCall& call) {
    std::string path = literal_text(call.runtime, call.elements[2]);
    // Opening at the end makes tellg report the size, and binary mode keeps the bytes free of
    // line-end translation.
    std::ifstream file(path_from_utf8(path), std::ios::binary | std::ios::ate);
    if (!file) throw std::runtime_error("cannot read file: " + path);
    std::streamoff size = file.tellg();
    if (size < 0) throw std::runtime_error("cannot read complete file: " + path);
    // This has to precede the allocation, which takes its length from the file. The negative case
    // is already excluded, so the cast keeps the value.
    if (static_cast<std::uint64_t>(size) > data_file_limit)
        throw std::runtime_error("data file reads at most 64 MiB: " + path);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    file.seekg(0);
    // A read that delivers fewer bytes than were measured fails as a whole, so a file that shrank
    // in between never yields a partly filled literal.
    if (!file.read(bytes.data(), size)) throw std::runtime_error("cannot read complete file: " + path);
    return call.runtime.make_literal(bytes);
}

kelm::Node* data_print(DataCall& call) {
    kelm::Runtime& runtime = call.runtime;
    // Tracks whether the last value printed was a literal ending in a line feed, so that the
    // closing line feed is not doubled. Printing "a\n" adds nothing, while "a\n" followed by "b"
    // writes "a\n b" and then a line feed.
    bool line_ended = false;
    for (std::size_t i = 2; i < call.n; ++i) {
        // Each value is reduced and written before the next one is reduced, so a failure midway
        // leaves the earlier output in place.
        kelm::Node* value = runtime.reduce(call.elements[i]);
        if (i > 2) call.values.host.write_output(" ");
        if (runtime.is_literal(value)) {
            const std::string& text = runtime.as_literal(value);
            call.values.host.write_output(text);
            line_ended = !text.empty() && text.back() == '\n';
        } else {
            call.values.host.write_output(call.values.format_value(value));
            line_ended = false;
        }
    }
    if (!line_ended) call.values.host.write_output("\n");
    return runtime.unit();
}

kelm::Node* data_read(DataCall& call) {
    std::string path = literal_text(call.runtime, call.elements[2]);
    std::ifstream file(path_from_utf8(path), std::ios::binary);
    if (!file) throw failure("cannot read structured value file");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Nesting is checked on the raw text, before the parser builds a value from it and decode
    // walks that value.
    check_json_nesting(text);
    std::istringstream stream(text);
    json envelope;
    // Stream extraction stops after one JSON value and leaves the rest unread, which is what makes
    // the test for trailing content below possible. Malformed JSON throws here.
    stream >> envelope;
    // The order matters: contains guards at, which would throw its own exception for a missing key
    // instead of the mismatch message.
    if (!envelope.is_object() || !envelope.contains("protocol") || envelope.at("protocol") != values_protocol)
        throw failure("value file protocol mismatch");
    // Trailing blanks, such as a final line feed, are skipped first, so only real content counts
    // as a second value.
    stream >> std::ws;
    if (stream.peek() != std::char_traits<char>::eof())
        throw failure("data read expects one value; appended files are streams of envelopes");
    return call.values.decode(envelope.at("value"), 0);
}

kelm::Node* data_bind(DataCall& call) {
    kelm::Runtime& runtime = call.runtime;
    // The Symbol the identity names is the one its text interns to; loops bind here at every step.
    kelm::Node* identity = call.elements[2];
    // The identity is resolved without reducing it, since reducing could yield what it is bound to
    // instead of the symbol to bind. It is also checked before the value is reduced, so a bad
    // identity evaluates nothing.
    if (runtime.is_name(identity)) identity = static_cast<kelm::Name*>(identity)->target;
    if (!runtime.is_symbol(identity)) throw std::runtime_error("expected an identity");
    kelm::Node* value = runtime.reduce(call.elements[3]);
    runtime.bind(static_cast<kelm::Symbol*>(identity), value);
    return value;
}

// The text a number is decoded from: an answer's output, a text, or a number's own text.
std::string numeric_source(kelm::Runtime& runtime, kelm::Node* value) {
    ProcessHost::Answer answer;
    // Process answers are tried first, so a program's standard output can be decoded directly. A
    // nonzero status fails even if the output happens to look like a number.
    if (ProcessHost::read_answer(runtime, value, answer)) {
        if (answer.status != 0) throw failure("cannot decode a failed process answer as a number");
        return answer.stdout_text;
    }
    if (runtime.is_literal(value)) return runtime.as_literal(value);
    if (runtime.is_number(value)) return std::string(runtime.as_number(value).text());
    throw failure("numeric decoding requires text, a number, or a process answer");
}

// Shared by the integer and real operations: trims the source text, lets the runtime build the
// number, then checks or forces its kind.
kelm::Node* data_number(DataCall& call, kelm::Node* value, bool integer) {
    std::string text = numeric_source(call.runtime, value);
    const char* blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) throw failure("empty numeric answer");
    // Trims both ends, which removes the line feed programs usually print. For " 7\n", first is 1
    // and the last non-blank is also 1, so one character remains. The check above ensures there is
    // one.
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    // Text without a point or exponent gets a fraction, so "42" becomes "42.0" for a real, while
    // "1e3" and "2.5" stay as they are.
    if (!integer && text.find_first_of(".eE") == std::string::npos) text += ".0";
    kelm::Node* number = call.runtime.make_number(text);
    // The kind is tested after the number is built, so "2.5" is refused rather than rounded.
    if (integer && !call.runtime.is_kind(number, kelm::HostKind::Integer))
        throw failure("integer decoding does not truncate real values");
    return number;
}

kelm::Node* data_parse_json(DataCall& call, kelm::Node* value) {
    kelm::Runtime& runtime = call.runtime;
    std::string text;
    ProcessHost::Answer answer;
    if (ProcessHost::read_answer(runtime, value, answer)) {
        if (answer.status != 0)
            throw std::runtime_error("cannot parse the output of a failed program (status " +
                                     std::to_string(answer.status) + ")");
        text = std::move(answer.stdout_text);
    } else if (runtime.is_literal(value)) {
        text = runtime.as_literal(value);
    } else {
        throw failure("data parse-json requires JSON text or a program answer");
    }
    std::string_view view = text;
    // A leading UTF-8 byte order mark is dropped, because it is not part of the JSON value. The
    // view still points into text, which must stay alive until parsing is done.
    if (view.size() >= 3 && view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
    check_json_nesting(view);
    // The false argument turns off parser exceptions; bad input then comes back as a discarded
    // value, which the next line turns into this operation's own error.
    json parsed = json::parse(view, nullptr, false);
    if (parsed.is_discarded()) throw failure("invalid JSON text");
    // decode expects typed JSON, in which values carry a kind, so the plain parsed value is
    // converted first.
    return call.values.decode(to_typed_json(parsed), 0);
}

kelm::Node* data_get(DataCall& call, kelm::Node* value) {
    kelm::Runtime& runtime = call.runtime;
    std::string field = literal_text(runtime, call.elements[3]);
    ProcessHost::Answer answer;
    // Answers are recognised before records, so on an answer only these three field names work and
    // others fail without a record lookup.
    if (ProcessHost::read_answer(runtime, value, answer)) {
        if (field == "status") return runtime.make_integer(answer.status);
        if (field == "stdout") return runtime.make_literal(answer.stdout_text);
        if (field == "stderr") return runtime.make_literal(answer.stderr_text);
        throw failure("program answers have status, stdout and stderr fields");
    }
    return call.values.record_field(value, field);
}

kelm::Node* data_at(DataCall& call, kelm::Node* value) {
    kelm::Runtime& runtime = call.runtime;
    const kelm::IndexText index = kelm::read_index(runtime.to_text(runtime.reduce(call.elements[3])));
    // The index is judged in two stages: text that is not made of digits is refused here, while
    // digits too large to represent are reported as out of range further down.
    if (!index.digits) throw failure("data at index must be non-negative");
    if (!runtime.is_name(value)) throw failure("data at requires a list");
    // Both tagged lists and plain forms can be indexed. A structured value with another tag is
    // refused, but a form without a structured tag passes.
    StructuredParts parts;
    if (tagged_parts(runtime, value, parts) && is_structured_tag(*parts.tag_text) &&
        *parts.tag_text != "list")
        throw failure("data at requires a list"); // never index the inside of a record or number
    std::vector<kelm::Node*> items = components_of(runtime, runtime.as_name(value));
    // A tagged list has two components, the tag and a name holding the items, so it is unwrapped
    // once. In a list tagged around x, y and z, index 1 gives y; a plain form of a, b and c is
    // indexed as it stands, so index 2 gives c.
    if (items.size() == 2 && runtime.is_name(items[0]) &&
        runtime.symbol_is(runtime.as_name(items[0]), "list") && runtime.is_name(items[1]))
        items = components_of(runtime, runtime.as_name(items[1]));
    // fits is tested first, so value is compared only when the digits could be represented. An
    // empty list fails for index 0 too.
    if (!index.fits || index.value >= items.size()) throw failure("data index out of range");
    return items[static_cast<std::size_t>(index.value)];
}

// Counts the components under the tag, so a record's size is its number of pairs: two keys with
// two values give 2. The count goes through typed JSON and decode, like other structured results.
kelm::Node* data_size(DataCall& call, kelm::Node* value) {
    StructuredParts parts;
    if (!tagged_parts(call.runtime, value, parts) ||
        (*parts.tag_text != "list" && *parts.tag_text != "record") || !call.runtime.is_name(parts.second))
        throw failure("data size requires a list or record");
    std::size_t count = components_of(call.runtime, call.runtime.as_name(parts.second)).size();
    return call.values.decode(to_typed_json(json(count)), 0);
}

// Literals come back as the same node. Integers and floats give the text held in their typed
// encoding, without the structure around it, and other values that can be encoded fall back to the
// runtime's text form.
kelm::Node* data_text(DataCall& call, kelm::Node* value) {
    kelm::Runtime& runtime = call.runtime;
    if (runtime.is_literal(value)) return value;
    json typed = call.values.encode(value, 0);
    const std::string& kind = typed.at("kind").get_ref<const std::string&>();
    if (kind == "integer" || kind == "float")
        return runtime.make_literal(typed.at("value").get<std::string>());
    return runtime.make_literal(runtime.to_text(value));
}

// Wraps a snapshot of the value in a two-field object and decodes that, so the form itself becomes
// data whose fields can be read with the other operations.
kelm::Node* data_form(DataCall& call, kelm::Node* value) {
    Values& values = call.values;
    return values.decode(
        to_typed_json(json{{"kind", "kelm.form"}, {"term", values.snapshot_form(value, {}, {}, 0)}}), 0);
}

// The kind comes from encoding the whole value, so a value that cannot be encoded fails here
// instead of reporting a kind. The result is an interned name, not text.
kelm::Node* data_kind(DataCall& call, kelm::Node* value) {
    return call.runtime.make_name(
        call.runtime.intern(call.values.encode(value, 0).at("kind").get_ref<const std::string&>()));
}

// The reverse route of data_parse_json: encode to typed JSON, strip the typing, then write compact
// text. The JSON library's dump throws if a string is not valid UTF-8.
kelm::Node* data_json(DataCall& call, kelm::Node* value) {
    return call.runtime.make_literal(from_typed_json(call.values.encode(value, 0), 0).dump());
}

// One operation of data. A row whose element count does not match falls through, as every mismatch does, to
// "invalid data operation or argument count" once the third element is reduced.
struct DataOperation {
    std::string_view name;
    std::size_t min_elements;
    std::size_t max_elements; // 0: any number
    // Called with the third element reduced once, or with null for operations that read their own elements.
    kelm::Node* (*run)(DataCall& call, kelm::Node* value);
    // False where the operation must see element 2 unreduced, as bind does, or reduces its own
    // arguments, as list and print do; otherwise that element would be reduced twice.
    bool takes_value;
};

constexpr std::size_t any_count = 0;

// The order of the synopsis.
constexpr DataOperation data_operations[] = {
    {"bind", 4, 4, [](DataCall& c, kelm::Node*) { return data_bind(c); }, false},
    {"get", 4, 4, data_get, true},
    {"at", 4, 4, data_at, true},
    {"size", 3, 3, data_size, true},
    {"kind", 3, 3, data_kind, true},
    {"form", 3, 3, data_form, true},
    {"list", 0, any_count, [](DataCall& c, kelm::Node*) { return data_list(c); }, false},
    {"record", 0, any_count, [](DataCall& c, kelm::Node*) { return data_record(c); }, false},
    {"read", 3, 3, [](DataCall& c, kelm::Node*) { return data_read(c); }, false},
    {"file", 3, 3, [](DataCall& c, kelm::Node*) { return data_file(c); }, false},
    {"env", 3, 4, [](DataCall& c, kelm::Node*) { return data_env(c); }, false},
    {"integer", 3, 3, [](DataCall& c, kelm::Node* v) { return data_number(c, v, true); }, true},
    {"real", 3, 3, [](DataCall& c, kelm::Node* v) { return data_number(c, v, false); }, true},
    {"text", 3, 3, data_text, true},
    {"json", 3, 3, data_json, true},
    {"parse-json", 3, 3, data_parse_json, true},
    {"print", 3, any_count, [](DataCall& c, kelm::Node*) { return data_print(c); }, false},
};

// Built from the table, so a new row shows up in the message by itself. Comparing addresses leaves
// out the separator before the first name, giving "data bind|get|at|" and so on.
std::string data_synopsis() {
    std::string text = "data ";
    for (const DataOperation& operation : data_operations) {
        if (&operation != data_operations) text += '|';
        text += operation.name;
    }
    return text + " ...; see help --data";
}

} // namespace

// Returns a relation with another head unchanged. Otherwise it flattens the cells into an array,
// finds the operation's row, checks the count and runs the row with the third element reduced or
// untouched. The context must be the Values object.
kelm::Node* Values::data(kelm::Runtime& runtime, kelm::Node* relation, void* context) {
    if (!runtime.head_is(relation, "data")) return relation;
    // data bind runs in every iteration of a loop: a short call keeps its elements on the stack.
    std::array<kelm::Node*, 8> few;
    std::vector<kelm::Node*> many;
    // head_is has found a relation.
    auto* first = static_cast<kelm::RelationCell*>(relation);
    std::size_t count = 0;
    for (kelm::RelationCell* cell = first; cell; cell = cell->next)
        ++count;
    std::span<kelm::Node*> elements(few.data(), count);
    // Up to eight elements stay in few; a ninth moves the whole call to many. The span is
    // redirected before anything is written through it, and both arrays live until the operation
    // returns.
    if (count > few.size()) {
        many.resize(count);
        elements = many;
    }
    std::size_t at = 0;
    for (kelm::RelationCell* cell = first; cell; cell = cell->next)
        elements[at++] = cell->value;
    DataCall call{*static_cast<Values*>(context), runtime, elements, count};
    const std::size_t n = call.n;
    if (n < 2) throw std::runtime_error(data_synopsis());
    const std::string op = identity_text(runtime, call.elements[1]);
    const DataOperation* operation = nullptr;
    for (const DataOperation& row : data_operations) {
        if (kelm::equal_text(row.name, op)) {
            operation = &row;
            break;
        }
    }
    if (!operation) throw std::runtime_error("data: unknown operation '" + op + "'; see help --data");

    // Only list and record make sense without a value.
    if (operation->min_elements >= 3 && n < 3) throw failure("data operation requires a value");
    // An upper bound of any_count lifts the maximum. For instance, env accepts 3 or 4 elements,
    // while print accepts 3 or more.
    const bool count_fits = n >= operation->min_elements &&
                            (operation->max_elements == any_count || n <= operation->max_elements);
    if (count_fits && !operation->takes_value) return operation->run(call, nullptr);
    kelm::Node* value = runtime.reduce(call.elements[2]);
    if (count_fits) return operation->run(call, value);
    throw failure("invalid data operation or argument count");
}

// Returns false without touching items when the form is not structured, leaving the caller to
// treat it otherwise. A structured value that is not a list throws instead, so a record is not
// iterated by accident.
bool Values::list_items(kelm::Runtime& runtime, kelm::Node* form, std::vector<kelm::Node*>& items,
                        void* data) {
    Values& values = *static_cast<Values*>(data);
    if (!values.is_structured(form)) return false;
    StructuredParts parts;
    tagged_parts(runtime, form, parts);
    if (*parts.tag_text != "list")
        throw failure("iteration requires a list, not a structured record or scalar");
    if (!runtime.is_name(parts.second)) throw failure("invalid structured list");
    items = components_of(runtime, runtime.as_name(parts.second));
    return true;
}

// Searches the pairs in order and returns the value node of the first matching key, so the cost
// grows with the number of fields. A missing key throws rather than returning null.
kelm::Node* Values::record_field(kelm::Node* value, const std::string& key) {
    StructuredParts parts;
    if (!tagged_parts(runtime, value, parts) || *parts.tag_text != "record" || !runtime.is_name(parts.second))
        throw failure("data get requires a record");
    for (kelm::Node* pair : components_of(runtime, runtime.as_name(parts.second))) {
        // Each pair is a relation whose first cell holds the key and whose second holds the value;
        // both cells are checked before use.
        kelm::Node* relation = runtime.reified_relation(pair);
        if (!relation) throw failure("invalid record field");
        kelm::RelationCell* first = runtime.as_relation(relation);
        if (!first->next) throw failure("invalid record pair");
        kelm::Node* key_form = first->value;
        // A key may be stored as a name around its symbol, so one layer is removed before the
        // spelling is compared.
        if (runtime.is_name(key_form)) key_form = runtime.as_name(key_form);
        if (!runtime.is_symbol(key_form)) throw failure("expected an identity");
        if (runtime.as_symbol(key_form) == key) return first->next->value;
    }
    throw std::runtime_error("record field not found: " + key);
}

} // namespace ostrel
