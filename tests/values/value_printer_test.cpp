// The structured-value printer: each layout rule, the width boundary and nesting, as a golden table.
#include "values_fixture.h"

namespace ostrel::testing {
namespace {

// A list of the text "a" and a text of b's whose inline text is exactly width
// bytes: [ "a" blank "b..." ].
std::string list_of_width(std::size_t width) {
    return "data list \"a\" \"" + std::string(width - 8, 'b') + "\"";
}

TEST_F(ValuesTest, ValuesPrintInTheirLayouts) {
    struct Case {
        std::string source;
        std::string text;
    };
    const Case cases[] = {
        {"data record \"a\" 1 \"name\" \"x\"", "a     1\nname  \"x\""},
        {"data list (data record \"a\" 1 \"name\" \"x\")", "[(data record --a 1 --name \"x\")]"},
        {"data record", "(data record)"},
        {"data list (data record)", "[(data record)]"},
        {"data list", "[]"},
        {"data list (data list) (data list 1 (data list 2))", "[[] [1 [2]]]"},
        {"data record \"r\" (data record \"x\" (data list 1 2))", "r  (data record --x [1 2])"},
        {"data record \"long key\" \"t\\n\" \"k\" 2.5", "long key  \"t\\n\"\nk         2.5"},
        {"data parse-json \"18446744073709551615\"", "18446744073709551615"},
        {"data parse-json \"[1.0, -0, 1e2, true, null, \\\"\\\\\\\"q\\\"]\"",
         "[1.0 0 100.0 --true () \"\\\"q\"]"},
        {"--(--integer 5)", "--((--integer)(5))"},
        {"--(() ())", ""},
        {"--(() --(() ()))", ""},
        {"--()", ""},
        {"data list --(() ())", "[--(() ())]"},
        {"data list --()", "[--()]"},
        {"--(1 --x \"t\")", "--(1 --x \"t\")"},
        // An element that is itself a relation keeps its parentheses.
        {"--((1 1) (2 2))", "--((1 1) (2 2))"},
        {"--(1 1 2 2)", "--(1 1 2 2)"},
        {"--(--(--record 5) 1)", "--(--((--record)(5)) 1)"},
        {"\"a\\tb\"", "\"a\\tb\""},
        {"x", "x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(c.source), c.text) << c.source;
    }
    std::string exact = shown(list_of_width(100));
    EXPECT_EQ(exact.size(), 100u);
    EXPECT_EQ(exact.find('\n'), std::string::npos);
    std::string wide = shown(list_of_width(101));
    EXPECT_EQ(wide.substr(0, 8), "[\n  \"a\"\n");
    EXPECT_EQ(wide.substr(wide.size() - 2), "\n]");
    // Nested inside a list the same list stays inline, while the outer one goes one item per line.
    std::string nested = shown("data list (" + list_of_width(101) + ")");
    EXPECT_EQ(nested.substr(0, 5), "[\n  [");
    EXPECT_EQ(nested.substr(4, 101).find('\n'), std::string::npos);
    EXPECT_EQ(nested.substr(105), "\n]");
}

} // namespace
} // namespace ostrel::testing
