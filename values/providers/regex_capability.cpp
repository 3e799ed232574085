// The regex capability over PCRE2 (8-bit, UTF and UCP, no JIT); every call compiles, matches and frees.
#include "values/providers/regex_capability.h"

#include "values/providers/printable_text.h"
#include "values/typed_value.h"
#include "values/values.h"

#include <pcre2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel {
namespace {

using nlohmann::json;

// The operations and flags named here repeat the dispatch in regex_plain and the switch in
// compile_pattern by hand, so a change to either needs the same change in this text.
constexpr std::string_view regex_description =
    "Linked PCRE2 regex (Unicode).\n"
    "provide --regex \"match\" PATTERN TEXT [FLAGS]\n"
    "Operations: match, capture, parse, replace, pattern, info. parse can infer named captures; replace uses "
    "PCRE2 $1/${name}. Flags: i/m/s/x/g/q (n aliases m). No external service connection required.";

// Bounds for one match attempt. PCRE2 takes the heap limit in KiB, so 65536 is 64 MiB. Crossing
// one of the three gives a negative match code, which scan and replace turn into an error instead
// of letting heavy backtracking run on.
constexpr std::uint32_t match_limit = 1000000;
constexpr std::uint32_t depth_limit = 10000;
constexpr PCRE2_SIZE heap_limit_kib = 65536;
// Bounds on what a call may build: scan applies both to its rows, replace applies max_bytes to its
// output. 16777216 bytes is 16 MiB.
constexpr std::size_t max_rows = 100000;
constexpr std::size_t max_bytes = 16777216;

// Shared by the whole process and atomic, so that calls on different threads still draw different
// numbers for relation_id.
std::atomic<std::uint64_t> relation_counter{0};

// Being noreturn lets callers end on it without a return value, as regex_plain does after its last
// operation.
[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error(message);
}

// The text passes through printable_text because it ends up in an exception message. A negative
// length means that PCRE2 gave no complete message, and the bare code is reported instead.
std::string pcre2_error_text(int code) {
    PCRE2_UCHAR buffer[256];
    int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0) return "PCRE2 error " + std::to_string(code);
    return printable_text(std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length)));
}

// Gives a reference into the JSON value itself, so that value has to outlive the result. Numbers,
// null and other non-text values are refused, not converted.
const std::string& regex_text(const json& value) {
    if (!value.is_string()) fail("regex requires text or a regex.pattern value");
    return value.get_ref<const std::string&>();
}

// Owns the compiled code and keeps the source text and the flags in effect beside it, for
// pattern_record and the relation's source. Copying is disabled because two owners would free the
// same code twice. The destructor also runs when compilation failed, as pcre2_code_free accepts
// null.
struct CompiledPattern {
    std::string pattern;
    std::string flags;
    pcre2_code* code = nullptr;

    CompiledPattern() = default;
    CompiledPattern(const CompiledPattern&) = delete;
    CompiledPattern& operator=(const CompiledPattern&) = delete;
    ~CompiledPattern() { pcre2_code_free(code); }
};

struct MatchContext {
    pcre2_match_context* context = pcre2_match_context_create(nullptr);
    MatchContext() {
        if (!context) fail("cannot allocate regex match context");
        pcre2_set_match_limit(context, match_limit);
        pcre2_set_depth_limit(context, depth_limit);
        pcre2_set_heap_limit(context, heap_limit_kib);
    }
    MatchContext(const MatchContext&) = delete;
    MatchContext& operator=(const MatchContext&) = delete;
    ~MatchContext() { pcre2_match_context_free(context); }
};

// Sized from the pattern, so the offset vector has a pair for the whole match and one for each
// capture group. scan relies on this when it reads pairs up to the group count.
struct MatchData {
    pcre2_match_data* data;
    explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
        if (!data) fail("cannot allocate regex match state");
    }
    MatchData(const MatchData&) = delete;
    MatchData& operator=(const MatchData&) = delete;
    ~MatchData() { pcre2_match_data_free(data); }
};

// The bytes of the character that begins at index i, for messages that quote one flag.
std::string character_at(const std::string& text, std::size_t i) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte tells the UTF-8 length: 0xC3, which begins "é", gives 2. ASCII and stray
    // continuation bytes give 1, and substr clips a sequence that is cut off at the end of the
    // text.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return text.substr(i, length);
}

// Accepts pattern text or a record such as pattern_record builds. Fills compiled with the pattern,
// the flags in effect and the code, or throws.
void compile_pattern(const json& argument, std::string flags, CompiledPattern& compiled) {
    if (argument.is_string()) {
        compiled.pattern = argument.get<std::string>();
    } else if (argument.is_object()) {
        if (argument.value("kind", std::string()) != "regex.pattern" ||
            argument.value("engine", std::string()) != "pcre2" || argument.value("version", 0) != 1)
            fail("linked regex expects a version-1 PCRE2 pattern; choose its original provider for other dialects");
        compiled.pattern = regex_text(argument.at("pattern"));
        // Flags passed with the call replace the record's own as a whole; the two sets are not
        // merged. A record with "i" called with "m" is matched with "m" alone.
        if (flags.empty()) flags = argument.value("flags", std::string());
    } else {
        fail("regex requires text or a regex.pattern value");
    }
    compiled.flags = flags;

    std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
    bool literal = false;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        switch (flags[i]) {
        case 'i':
            options |= PCRE2_CASELESS;
            break;
        case 'm':
        case 'n':
            options |= PCRE2_MULTILINE;
            break;
        case 's':
            options |= PCRE2_DOTALL;
            break;
        case 'x':
            options |= PCRE2_EXTENDED;
            break;
        case 'q':
            options |= PCRE2_LITERAL;
            literal = true;
            break;
        // Accepted but sets no compile option: g is read later from compiled.flags by is_global.
        case 'g':
            break;
        default:
            fail("unknown PCRE2 regex flag: " + printable_text(character_at(flags, i)));
        }
    }
    // PCRE2_LITERAL can be combined with few other options. The flags that conflict get a clear
    // message here, and UCP, which this function set itself, is dropped, since pcre2_compile would
    // otherwise reject the pattern.
    if (literal) {
        if (options & (PCRE2_MULTILINE | PCRE2_DOTALL | PCRE2_EXTENDED))
            fail("literal regex flag q cannot combine with m/n/s/x");
        options &= ~PCRE2_UCP;
    }

    int error = 0;
    PCRE2_SIZE offset = 0;
    compiled.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(compiled.pattern.data()), compiled.pattern.size(),
                                  options, &error, &offset, nullptr);
    if (!compiled.code)
        fail("PCRE2 pattern error at byte " + std::to_string(offset) + ": " + pcre2_error_text(error));
}

// No flags at all means every match, but once flags are given, g has to be among them: "" and "gi"
// go through the whole text, "i" stops after the first match.
bool is_global(const std::string& flags) {
    return flags.empty() || flags.find('g') != std::string::npos;
}

// Fits only the items that PCRE2 reports as a 32-bit number. The name table is a pointer, so
// parse_columns asks for it directly.
std::uint32_t pattern_info(const pcre2_code* code, std::uint32_t what) {
    std::uint32_t value = 0;
    pcre2_pattern_info(code, what, &value);
    return value;
}

json info_record() {
    return {{"engine", "pcre2"},
            {"offsets", "UTF-8 bytes"},
            {"transport", "linked"},
            {"unicode", true},
            {"version", pcre2_version()}};
}

json pattern_record(const CompiledPattern& compiled) {
    return {{"kind", "regex.pattern"},
            {"engine", "pcre2"},
            {"pattern", compiled.pattern},
            {"flags", compiled.flags},
            {"version", 1}};
}

// The time is counted in steps of 100 nanoseconds. Two relations made within the same step still
// differ by the counter.
std::string relation_id() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
    return "pcre2:" + std::to_string(ticks) + ":" + std::to_string(++relation_counter);
}

// Column names of a parse: the given list, or group1 ... groupN with the pattern's own names in their place.
json parse_columns(const pcre2_code* code, std::uint32_t groups, const json* given) {
    json names = json::array();
    if (given) {
        // Given names must match the capture groups one to one, because scan pairs names and
        // values by position.
        if (given->size() != groups) fail("capture count differs from column names");
        names = *given;
    } else {
        for (std::uint32_t i = 1; i <= groups; ++i)
            names.push_back("group" + std::to_string(i));
        std::uint32_t count = pattern_info(code, PCRE2_INFO_NAMECOUNT);
        std::uint32_t entry_size = pattern_info(code, PCRE2_INFO_NAMEENTRYSIZE);
        PCRE2_SPTR table = nullptr;
        pcre2_pattern_info(code, PCRE2_INFO_NAMETABLE, &table);
        for (std::uint32_t i = 0; i < count; ++i) {
            PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
            // Each table entry starts with the group number in two bytes, high byte first,
            // followed by the zero-terminated name. Bytes 0 and 3 mean group 3, so names[2], until
            // now "group3", takes the pattern's name.
            std::uint32_t number = (static_cast<std::uint32_t>(entry[0]) << 8) | entry[1];
            names[number - 1] = std::string(reinterpret_cast<const char*>(entry + 2));
        }
    }
    if (names.empty()) fail("regex parse requires capture groups");
    json columns = json::array();
    std::vector<std::string> used;
    for (const json& name : names) {
        const std::string& text = regex_text(name);
        // Rows are objects keyed by column name, so a repeated name would let one capture
        // overwrite another.
        if (text.empty() || std::find(used.begin(), used.end(), text) != used.end())
            fail("duplicate or empty capture name");
        used.push_back(text);
        columns.push_back({{"name", text}, {"oid", 25}, {"type", "text"}});
    }
    return columns;
}

enum class Scan { match, capture, parse };

// Runs the match loop for three operations: match gives a boolean, capture and parse give a
// relation with a row for each match. given_columns is read only for parse and may be null.
json scan(Scan mode, const CompiledPattern& compiled, const std::string& text, const json* given_columns,
          const MatchContext& context) {
    MatchData match(compiled.code);
    std::uint32_t groups = pattern_info(compiled.code, PCRE2_INFO_CAPTURECOUNT);
    json columns;
    if (mode == Scan::capture)
        columns = json::array({{{"name", "groups"}, {"oid", 3802}, {"type", "jsonb"}}});
    else if (mode == Scan::parse)
        columns = parse_columns(compiled.code, groups, given_columns);

    bool global = is_global(compiled.flags);
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    PCRE2_SIZE length = text.size();
    PCRE2_SIZE offset = 0;
    std::uint32_t options = 0;
    std::uint32_t checked = 0;
    json rows = json::array();
    std::size_t total = 0;
    // The bound is inclusive so that an empty match at the very end, or in an empty text, is still
    // found. With "x*" on "aé" (3 bytes) the matches lie at offsets 0, 1 and 3; offset 2 is inside
    // "é" and is skipped.
    while (offset <= length) {
        int rc = pcre2_match(compiled.code, subject, length, offset, options | checked, match.data, context.context);
        // The first call has checked the whole subject; every later offset is a character boundary.
        checked = PCRE2_NO_UTF_CHECK;
        if (rc == PCRE2_ERROR_NOMATCH) {
            // With options at 0 this was an ordinary search, so nothing is left to find. Otherwise
            // only the retry after an empty match failed, and the search goes on unless the text
            // is used up.
            if (options == 0 || offset >= length) break;
            // The empty match could not be followed by a longer one here: step over one whole character.
            ++offset;
            while (offset < length && (subject[offset] & 0xC0) == 0x80)
                ++offset;
            options = 0;
            continue;
        }
        if (rc < 0) fail("PCRE2 matching: " + pcre2_error_text(rc));
        if (mode == Scan::match) return true;

        const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(match.data);
        json values = json::array();
        // Group 0, the whole match, is reported only when the pattern has no capture groups;
        // otherwise the values start at group 1.
        for (std::uint32_t g = groups > 0 ? 1 : 0; g <= groups; ++g) {
            // A group that took no part in the match becomes null, which keeps it apart from a
            // group that matched empty text.
            if (vector[2 * g] == PCRE2_UNSET)
                values.push_back(nullptr);
            else
                values.push_back(text.substr(vector[2 * g], vector[2 * g + 1] - vector[2 * g]));
        }
        json row;
        if (mode == Scan::capture) {
            row = {{"groups", std::move(values)}};
        } else {
            // parse_columns has refused patterns without groups, so there are exactly as many
            // values as columns here.
            row = json::object();
            for (std::size_t j = 0; j < columns.size(); ++j)
                row[columns[j].at("name").get<std::string>()] = std::move(values[j]);
        }
        // Size is counted as the compact JSON of each row. The row check comes before the push, so
        // 100000 rows are accepted and one more fails the whole call; no shortened relation is
        // returned.
        total += row.dump().size();
        if (total > max_bytes || rows.size() >= max_rows) fail("regex relation exceeds materialization limit");
        rows.push_back(std::move(row));
        if (!global) break;

        PCRE2_SIZE start = vector[0], end = vector[1];
        offset = end;
        // After an empty match the next attempt stays at the same offset but must be non-empty and
        // start right there. A plain search would find the same empty match again.
        options = start == end ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
    }
    if (mode == Scan::match) return false;
    return {{"kind", "relation"},
            {"id", relation_id()},
            {"columns", std::move(columns)},
            {"rows", std::move(rows)},
            {"source",
             {{"provider", "pcre2"},
              {"engine", "pcre2"},
              {"engine_version", pcre2_version()},
              {"pattern", compiled.pattern},
              {"flags", compiled.flags},
              {"lifetime", "materialized"}}}};
}

// Substitutes in two passes: the first has no output room and only measures, the second writes.
// Both must get the same options and inputs, or the measured size would not fit.
std::string replace(const CompiledPattern& compiled, const std::string& replacement, const std::string& text,
                    const MatchContext& context) {
    std::uint32_t options = PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
    if (is_global(compiled.flags)) options |= PCRE2_SUBSTITUTE_GLOBAL;
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    auto with = reinterpret_cast<PCRE2_SPTR>(replacement.data());
    PCRE2_UCHAR none[1];
    PCRE2_SIZE needed = 0;
    int rc = pcre2_substitute(compiled.code, subject, text.size(), 0, options, nullptr, context.context, with,
                              replacement.size(), none, &needed);
    // Lack of room is the expected outcome of the measuring pass; with the overflow option PCRE2
    // then stores the required size in needed.
    if (rc < 0 && rc != PCRE2_ERROR_NOMEMORY) fail("PCRE2 replacement: " + pcre2_error_text(rc));
    if (needed > max_bytes) fail("regex output exceeds 16 MiB");
    // needed includes the terminating zero, while the second pass sets written to the length
    // without it. For the result "abc", needed is 4, the buffer 5 and written 3, so resize cuts
    // off the spare bytes.
    std::string output(needed + 1, '\0');
    PCRE2_SIZE written = output.size();
    rc = pcre2_substitute(compiled.code, subject, text.size(), 0, options, nullptr, context.context, with,
                          replacement.size(), reinterpret_cast<PCRE2_UCHAR*>(output.data()), &written);
    if (rc < 0) fail("PCRE2 replacement: " + pcre2_error_text(rc));
    output.resize(written);
    return output;
}

// Works on plain JSON, with the operation first and the pattern second. The result is a boolean, a
// string or a record, which regex_provider converts back.
json regex_plain(const std::vector<json>& plain) {
    if (plain.empty()) fail("regex match|capture|parse|replace|pattern|info ...");
    const std::string& operation = regex_text(plain[0]);
    if (operation == "info" && plain.size() == 1) return info_record();
    if (plain.size() < 2) fail("regex operation requires a pattern");

    CompiledPattern compiled;
    // The pattern is compiled even though only its record is returned, so a faulty one fails here
    // and not at its first use.
    if (operation == "pattern") {
        if (plain.size() > 3) fail("regex pattern PATTERN [FLAGS]");
        compile_pattern(plain[1], plain.size() == 3 ? regex_text(plain[2]) : std::string(), compiled);
        return pattern_record(compiled);
    }

    // A list in third place is taken as the column names of parse, which moves the text one place
    // to the right.
    bool with_list = operation == "parse" && plain.size() >= 3 && plain[2].is_array();
    // full is the argument count with flags present; one fewer means they were left out. The text
    // sits at full - 2 either way: index 2 in "match PATTERN TEXT", index 3 in "replace PATTERN
    // REPLACEMENT TEXT".
    std::size_t full = operation == "replace" || with_list ? 5 : 4;
    if (plain.size() != full && plain.size() != full - 1) fail("regex operation argument count mismatch");
    std::string flags = plain.size() == full ? regex_text(plain.back()) : std::string();
    compile_pattern(plain[1], flags, compiled);
    const std::string& text = regex_text(plain[full - 2]);
    MatchContext context;

    if (operation == "replace") return replace(compiled, regex_text(plain[2]), text, context);
    if (operation == "match") return scan(Scan::match, compiled, text, nullptr, context);
    if (operation == "capture") return scan(Scan::capture, compiled, text, nullptr, context);
    if (operation == "parse") return scan(Scan::parse, compiled, text, with_list ? &plain[2] : nullptr, context);
    // Reached only after the argument count and the pattern have passed, so an unknown operation
    // may be reported as one of those errors first.
    fail("unknown regex operation: " + printable_text(operation));
}

} // namespace

std::string pcre2_version() {
    char buffer[64] = {};
    pcre2_config(PCRE2_CONFIG_VERSION, buffer);
    std::string version = buffer;
    return version.substr(0, version.find(' ')); // "10.42 2022-12-11": the date is no part of the version
}

// Each argument is decoded from depth 0, so the nesting bound applies to each separately. Kinds
// that are not data fail in from_typed_json before a pattern is compiled.
json regex_provider(const std::vector<json>& arguments) {
    std::vector<json> plain;
    plain.reserve(arguments.size());
    for (const json& argument : arguments)
        plain.push_back(from_typed_json(argument, 0));
    return to_typed_json(regex_plain(plain));
}

void install_regex(Values& values) {
    values.register_capability("regex", std::string(regex_description), regex_provider);
}

} // namespace ostrel
