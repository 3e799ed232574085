// Numeric literals: reading number texts and writing the texts of computed numbers, independent of any
// locale.
#include "kelm/runtime.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kelm {

namespace {

[[noreturn]] void invalid_number(std::string_view text) {
    std::string message = "invalid or out-of-range number: ";
    message.append(text);
    bool arithmetic = text.find_first_of("+*/") != std::string_view::npos ||
                      (text.size() > 1 && text.find('-', 1) != std::string_view::npos);
    if (arithmetic) message += " (arithmetic needs spaces: 1 + 2)";
    throw std::runtime_error(message);
}

// An optional "-" and decimal digits. The magnitude may reach 2^63 after a "-" and 2^63 - 1 otherwise; past
// that the text overflows, though its remaining bytes must still be digits.
std::int64_t read_integer(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') {
        negative = true;
        ++i;
    }
    if (i == text.size()) invalid_number(text);
    const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') invalid_number(text);
        if (overflow) continue;
        std::uint64_t next;
        overflow = __builtin_mul_overflow(magnitude, 10u, &next) ||
                   __builtin_add_overflow(next, static_cast<unsigned>(c - '0'), &next) || next > limit;
        magnitude = next;
    }
    if (overflow) invalid_number(text);
    // Unsigned negation, then the modular conversion, reaches the most negative value without signed
    // overflow.
    return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
}

double read_real(std::string_view text) {
    double value = 0.0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (error != std::errc() || stop != end || !std::isfinite(value)) invalid_number(text);
    return value;
}

} // namespace

NumericLiteral& Runtime::new_number(std::string_view text) {
    if (text.size() > UINT32_MAX) invalid_number(text);
    const std::string* long_text = nullptr;
    if (text.size() > NumericLiteral::inline_size) {
        std::string& stored = long_number_texts_.add();
        stored.assign(text);
        long_text = &stored;
    }
    NumericLiteral& number = numbers_.add();
    number.set_text(text, long_text);
    return number;
}

Node* Runtime::make_number(std::string_view text) {
    if (text.find_first_of(".eE") != std::string_view::npos) {
        double value = read_real(text);
        NumericLiteral& number = new_number(text);
        number.set_real(value);
        register_node(&number, HostKind::Real);
        return &number;
    }
    std::int64_t value = read_integer(text);
    NumericLiteral& number = new_number(text);
    number.set_integer(value);
    register_node(&number, HostKind::Integer);
    return &number;
}

Node* Runtime::make_integer(std::int64_t value) {
    // Counters and small results recur all the time; their text is always the canonical one, so an equal
    // form can stand in for a new one.
    Node** shared = nullptr;
    if (value >= small_integer_low && value <= small_integer_high) {
        if (!small_integers_) {
            small_integers_ = std::make_unique<Node*[]>(small_integer_high - small_integer_low + 1);
        }
        shared = &small_integers_[value - small_integer_low];
        if (*shared) return *shared;
    }
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    NumericLiteral& number = new_number(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
    number.set_integer(value);
    register_node(&number, HostKind::Integer);
    if (shared) *shared = &number;
    return &number;
}

Node* Runtime::make_real(double value) {
    if (!std::isfinite(value)) throw std::runtime_error("arithmetic result is not a finite number");
    // Without a format, to_chars writes the shortest text that reads back exactly, plain or exponent,
    // whichever is shorter.
    char buffer[40];
    auto result = std::to_chars(buffer, buffer + sizeof buffer - 2, value);
    std::size_t length = static_cast<std::size_t>(result.ptr - buffer);
    if (std::string_view(buffer, length).find_first_of(".eE") == std::string_view::npos) {
        buffer[length++] = '.';
        buffer[length++] = '0';
    }
    return make_number(std::string_view(buffer, length));
}

} // namespace kelm
