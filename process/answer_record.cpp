// The answer record, the form of a native run's result: --stdout TEXT --stderr TEXT --status N [--stages "N
// ..."].
#include "process/process_host.h"

#include <string>
#include <string_view>
#include <utility>

namespace ostrel {
namespace {

// An optional "-" and one or more digits within 32 bits, nothing else (no "+", no blanks).
bool parse_status(std::string_view text, std::int32_t& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    // Refuses both empty text and a lone "-".
    if (i == text.size()) return false;
    // Held in 64 bits and checked after each digit: the value before a step is at most 2147483648,
    // so multiplying by ten cannot overflow. Leading zeros are accepted, so "007" is 7.
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + (c - '0');
        // This limit is the magnitude of the lowest 32-bit value, one more than the highest.
        // "-2147483648" therefore passes, and "2147483648" gets through the loop but is refused by
        // the check after it.
        if (magnitude > 2147483648LL) return false;
    }
    if (!negative && magnitude > 2147483647LL) return false;
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

} // namespace

bool is_option_named(const kelm::Runtime& runtime, kelm::Node* form, std::string_view text) {
    // The name test must come first, as as_name is applied just to forms that passed it.
    return runtime.is_name(form) && runtime.symbol_is(runtime.as_name(form), text);
}

kelm::Node* ProcessHost::make_answer(kelm::Runtime& runtime, std::string stdout_text, std::string stderr_text,
                                     std::int32_t status, const std::vector<std::int32_t>& stages) {
    // Room for four option and value pairs: three are always written, the fourth holds the stages.
    // read_answer expects this same order, so the two must change together.
    kelm::Node* elements[8];
    std::size_t count = 0;
    elements[count++] = runtime.make_name(runtime.intern("stdout"));
    elements[count++] = runtime.make_literal(stdout_text);
    elements[count++] = runtime.make_name(runtime.intern("stderr"));
    elements[count++] = runtime.make_literal(stderr_text);
    elements[count++] = runtime.make_name(runtime.intern("status"));
    elements[count++] = runtime.make_literal(std::to_string(status));
    // An empty list leaves the pair out altogether, giving six elements instead of eight. Codes 0
    // and 1 are joined as "0 1", with no blank at either end.
    if (!stages.empty()) {
        std::string joined;
        for (std::int32_t code : stages) {
            if (!joined.empty()) joined += ' ';
            joined += std::to_string(code);
        }
        elements[count++] = runtime.make_name(runtime.intern("stages"));
        elements[count++] = runtime.make_literal(joined);
    }
    return runtime.make_relation(std::span<kelm::Node* const>(elements, count));
}

// Runs on nearly every value the shell shows or tests, so it walks the chain without allocating.
bool ProcessHost::read_answer(kelm::Runtime& runtime, kelm::Node* form, Answer& answer) {
    if (!runtime.is_relation(form)) return false;
    kelm::Node* elements[8];
    std::size_t count = 0;
    for (const kelm::RelationCell* cell = runtime.as_relation(form); cell; cell = cell->next) {
        // A ninth cell is refused before it could be written past the array, which also ends the
        // walk early on long relations.
        if (count == 8) return false;
        elements[count++] = cell->value;
    }
    // Reading elements 0 to 5 below is valid because of this test; 6 and 7 are read just when the
    // count is 8.
    if (count != 6 && count != 8) return false;
    if (count == 8 && (!is_option_named(runtime, elements[6], "stages") || !runtime.is_literal(elements[7])))
        return false;
    if (!is_option_named(runtime, elements[0], "stdout") || !runtime.is_literal(elements[1]) ||
        !is_option_named(runtime, elements[2], "stderr") || !runtime.is_literal(elements[3]) ||
        !is_option_named(runtime, elements[4], "status") || !runtime.is_literal(elements[5]))
        return false;
    std::int32_t status = 0;
    if (!parse_status(runtime.as_literal(elements[5]), status)) return false;
    std::vector<std::int32_t> stages;
    if (count == 8) {
        std::string_view text = runtime.as_literal(elements[7]);
        std::size_t position = 0;
        // For "0 1" the first blank is at 1, so "0" is parsed and the position moves to 2; no
        // blank follows, so "1" runs to the end. A leading or doubled blank yields an empty piece,
        // which parse_status refuses, while one trailing blank is tolerated. Empty text gives no
        // stages.
        while (position < text.size()) {
            std::size_t blank = text.find(' ', position);
            std::size_t end = blank == std::string_view::npos ? text.size() : blank;
            std::int32_t code = 0;
            if (!parse_status(text.substr(position, end - position), code)) return false;
            stages.push_back(code);
            position = end == text.size() ? end : end + 1;
        }
    }
    // The answer is written after the last check has passed, so a form that is refused leaves the
    // caller's object untouched.
    answer.stdout_text = runtime.as_literal(elements[1]);
    answer.stderr_text = runtime.as_literal(elements[3]);
    answer.status = status;
    answer.stages = std::move(stages);
    return true;
}

} // namespace ostrel
