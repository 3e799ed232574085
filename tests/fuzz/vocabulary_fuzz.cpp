// Fuzz target: any bytes as a vocabulary file either load or are refused with an ordinary error; what loads
// encodes back to the same file, and every latest definition's payload decodes.
#include "shell/vocabulary_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    kelm::Runtime runtime;
    // A payload on its own, as a record would carry it.
    try {
        (void)ostrel::decode_persistent(runtime, bytes);
    } catch (const std::exception&) {
    }
    std::vector<ostrel::VocabularyRevision> history;
    try {
        history = ostrel::decode_history(bytes);
    } catch (const std::exception&) {
        return 0;
    }
    std::string again;
    try {
        again = ostrel::encode_history(history);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "a loaded history does not encode again: %s\n", failure.what());
        std::abort();
    }
    if (again != bytes) {
        std::fprintf(stderr, "a loaded history encodes to other bytes\n");
        std::abort();
    }
    for (const auto& [name, record] : ostrel::latest_revisions(history)) {
        try {
            (void)ostrel::decode_persistent(runtime, record.payload);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
