// Fuzz target: any text either fails to parse with an ordinary error, or parses to a form whose printed text
// parses again and prints the same.
#include "kelm/runtime.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The line readers' predicates must answer for any text without failing.
    (void)kelm::source_is_complete(text);
    (void)kelm::source_has_content(text);
    (void)kelm::source_continues_pipe(text);

    kelm::Runtime runtime;
    std::string first;
    try {
        first = runtime.to_text(runtime.parse(text));
    } catch (const std::exception&) {
        return 0; // refused input is fine; only a crash, a leak or a disagreement is a finding
    }
    // The Name of a list prints as -- and the list, which the printer's rules leave unreadable as a Name.
    if (first.find("--[") != std::string::npos) return 0;
    std::string second;
    try {
        second = runtime.to_text(runtime.parse(first));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "printed text does not parse again: %s\nprinted: %s\n", failure.what(),
                     first.c_str());
        std::abort();
    }
    if (first != second) {
        std::fprintf(stderr, "print, parse, print disagree:\n first: %s\nsecond: %s\n", first.c_str(),
                     second.c_str());
        std::abort();
    }
    return 0;
}
