// Manifests and receipts of bad bytes: each is refused with an ordinary error, never anything worse.
#include "update/manifest.h"
#include "update/receipt.h"
#include "tests/helpers/failure_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Gives the same damaged texts to parse_manifest and parse_receipt and requires each parser to
// answer with its own "is malformed" message. bad_texts builds the inputs, and failure_of turns a
// parser run into text that the loop can compare.
struct BadText {
    const char* what;
    std::string text;
};

std::vector<BadText> bad_texts() {
    // Stops inside the sha256 value, so the long case can continue it with 2^24 letters. The
    // truncated case drops 9 of the 10 characters in "sha256":" and so ends on the opening quote
    // of an unfinished string.
    const std::string head = R"({"version":"1.2.3","url":"https://releases.ferrowind.dev/a.zip","sha256":")";
    return {
        {"invalid UTF-8", "{\"version\":\"\xff\"}"},
        {"a NUL byte", std::string("{\"version\":\0\"1.2.3\"}", 21)},
        {"an escaped lone surrogate", R"({"version":"\ud800"})"},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
        {"a 16 MiB line", head + std::string(1 << 24, 'a') + "\",\"bytes\":1}"},
        {"a truncated text", head.substr(0, head.size() - 9)},
        {"nothing", ""},
    };
}

std::string failure_of(const std::function<void()>& run) {
    return ostrel_test::failure_text(run, "(accepted)");
}

TEST(UpdateBadInput, ManifestsAndReceiptsOfBadBytesAreRefused) {
    const std::filesystem::path folder = std::filesystem::current_path();
    for (const BadText& bad : bad_texts()) {
        const std::string manifest = failure_of([&] { ostrel::parse_manifest(bad.text, false); });
        const std::string receipt = failure_of([&] { ostrel::parse_receipt(bad.text, folder, false); });
        // rfind with position 0 can match only at the start, so the detail after the prefix is
        // free to vary.
        EXPECT_EQ(manifest.rfind("update: the manifest is malformed: ", 0), 0u) << bad.what << ": " << manifest;
        EXPECT_EQ(receipt.rfind("update: the receipt is malformed: ", 0), 0u) << bad.what << ": " << receipt;
    }
}

} // namespace
