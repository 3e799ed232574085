// Texts the fuzzer found whose printed form read back as something else; each must print, parse and print alike.
#include "kelm/runtime.h"

#include <gtest/gtest.h>

#include <string>

namespace kelm {
namespace {

struct RoundTrip {
    const char* source;
    const char* printed;
};

TEST(PrinterRoundTrip, PrintedTextReadsBackTheSame) {
    const RoundTrip cases[] = {
        // A Symbol ending in a backslash at the end of the text is not a line continuation.
        {"fact :print a= \\ ", "fact : print a = \\ "},
        // Unit after @, * and -- keeps its blank, or it would read back as a prefix form or a Name.
        {"fact := * (facct := * ())\nfact<= 5\n", "fact := * (facct := * ()) fact <= 5"},
        {"f @ ()", "f @ ()"},
        {"f -- ()", "f -- ()"},
        // Elsewhere Unit still follows with no blank.
        {"f ()", "f()"},
    };
    for (const auto& c : cases) {
        Runtime runtime;
        const std::string first = runtime.to_text(runtime.parse(c.source));
        EXPECT_EQ(first, c.printed) << c.source;
        EXPECT_EQ(runtime.to_text(runtime.parse(first)), first) << c.source;
    }
}

} // namespace
} // namespace kelm
