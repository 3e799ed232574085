// Fuzz target: any text as typed-value JSON decodes to forms or is refused with an ordinary error; what decodes
// encodes to a TypedValue that decodes and encodes to itself; plain JSON survives the trip through TypedValues
// and through forms.
#include "kelm/runtime.h"
#include "values/typed_value.h"
#include "values/value_codec.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void disagree(const char* what, const nlohmann::json& first, const nlohmann::json& second) {
    std::fprintf(stderr, "%s:\n%s\n%s\n", what, first.dump().c_str(), second.dump().c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    nlohmann::json input;
    try {
        input = ostrel::parse_envelope_json(text);
    } catch (const std::exception&) {
        return 0;
    }
    kelm::Runtime runtime;
    ostrel::ValueCodec codec(runtime);
    // Foreign values arrive only while a capability answers.
    codec.live_token = 1;
    codec.live_identity = "fuzz";

    // Typed values: once encoded, a value is a fixed point of decode and encode.
    try {
        nlohmann::json once = codec.encode(codec.decode(input, 0), 0);
        nlohmann::json twice;
        try {
            twice = codec.encode(codec.decode(once, 0), 0);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "an encoded value does not decode again: %s\n", failure.what());
            disagree("value", input, once);
        }
        if (twice != once) disagree("encode and decode disagree", once, twice);
    } catch (const std::exception&) {
    }

    // Plain JSON: to TypedValues and back, and through forms on the way.
    nlohmann::json typed = ostrel::to_typed_json(input);
    try {
        nlohmann::json back = ostrel::from_typed_json(typed, 0);
        if (back != input) disagree("plain JSON changed through TypedValues", input, back);
        nlohmann::json through_forms = ostrel::from_typed_json(codec.encode(codec.decode(typed, 0), 0), 0);
        if (through_forms != input) disagree("plain JSON changed through forms", input, through_forms);
    } catch (const std::exception&) {
    }
    return 0;
}
