// Evaluates Kelm source in tests and shows the outcome as one text: the result's display text, or the error.
#pragma once

#include "kelm/runtime.h"

#include <exception>
#include <string>
#include <string_view>

namespace kelm_test {

// Parses and demands the text as the Shell does a statement; a failure shows as "error: " and its message.
inline std::string outcome(kelm::Runtime& runtime, std::string_view source) {
    try {
        return runtime.to_text(runtime.demand(runtime.parse(source)));
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

} // namespace kelm_test
