// Writing forms as Kelm source: display and canonical texts, print-then-parse round trips and deep nesting.
#include "kelm/printer.h"

#include "kelm/lexer.h"
#include "kelm/parser.h"
#include "kelm/runtime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelm {
namespace {

// Equal forms: the same kind, Symbols and Cells by identity, Literals and numbers by text, every anonymous _
// alike, Names and relations element by element.
bool same_form(Runtime& runtime, Node* a, Node* b) {
    // The kinds are compared first, so each case below may read b with the accessor that fits a.
    HostKind kind = runtime.kind_of(a);
    if (kind != runtime.kind_of(b)) return false;
    switch (kind) {
    case HostKind::Relation: {
        std::vector<Node*> left = runtime.elements(a);
        std::vector<Node*> right = runtime.elements(b);
        // Without this check the loop would index past the end of a shorter right side, or ignore
        // its extra elements.
        if (left.size() != right.size()) return false;
        for (std::size_t i = 0; i < left.size(); ++i) {
            if (!same_form(runtime, left[i], right[i])) return false;
        }
        return true;
    }
    case HostKind::Unit:
    case HostKind::Anonymous:
        return true;
    case HostKind::Symbol:
    case HostKind::Cell:
        // Identity works because both forms come from the same runtime, where one Symbol text has
        // one node. Forms from two runtimes would differ here even with equal texts.
        return a == b;
    case HostKind::Name:
        // A Name may hold any form, such as a relation or another Name, so its target is compared
        // by the same rules.
        return same_form(runtime, runtime.as_name(a), runtime.as_name(b));
    case HostKind::Literal:
        return runtime.as_literal(a) == runtime.as_literal(b);
    case HostKind::Integer:
    case HostKind::Real:
        // Text is stricter than value: 007 and 7 count as different, so a printer that tidied the
        // digits would fail the round trip.
        return runtime.as_number(a).text() == runtime.as_number(b).text();
    }
    return false;
}

struct TextCase {
    const char* source;
    const char* text;
};

// Display text settles on one spelling. Redundant parentheses go (f ((g)) becomes f g), contexts
// gain blanks ({ls|grep x} becomes { ls | grep x }), and x? is written as the demand call it
// parses to. Relations inside a Name switch to the canonical spelling, so --(f x) prints as
// --((f)(x)). The escape \q is not a known one: its backslash stays in the Literal and is
// therefore printed doubled.
TEST(Printer, DisplayTextOfParsedForms) {
    const TextCase cases[] = {
        {"", "()"},
        {"x", "x"},
        {"+", "+"},
        {"f x (g y)", "f x (g y)"},
        {"f ((g))", "f g"},
        {"f()", "f()"},
        {"x () x + 1", "x() x + 1"},
        {"() x", "() x"},
        {"f (() x)", "f (() x)"},
        {"007 1E3 -.5", "007 1E3 -.5"},
        {"_", "_"},
        {"\"a\\tb\\nc\\rd\\\"e\\\\f\"", "\"a\\tb\\nc\\rd\\\"e\\\\f\""},
        {"\"a\\qb\"", "\"a\\\\qb\""},
        {"\"\"\"x \" y\"\"\"", "\"x \\\" y\""},
        {"--x", "--x"},
        {"--lt --le --gt --ge --eq --ne", "--lt --le --gt --ge --eq --ne"},
        {"--pipe --bind --and --or", "--pipe --bind --and --or"},
        {"--(lt) --(or) --(bind)", "--(lt) --(or) --(bind)"},
        {"--(+) --(:=) --(5)", "--(+) --(:=) --(5)"},
        {"--()", "--()"},
        {"--_x --\xc3\xa9", "--_x --\xc3\xa9"},
        {"--(f x)", "--((f)(x))"},
        {"--(f (g y))", "--((f)(((g)(y))))"},
        {"--{a b}", "--{(a)(b)}"},
        {"--{}", "--{}"},
        {"--(--x)", "--(--x)"},
        {"--(\"a\")", "--(\"a\")"},
        {"--(_)", "--(_)"},
        {"--(f () [a (b c)] { d })", "--((f)(())[a (b c)]({(d)}))"},
        {"--(f --(g x) --y \"s\" 1.5)", "--((f)(--((g)(x)))(--y)(\"s\")(1.5))"},
        {"[]", "[]"},
        {"[a (b c) [d] {e} \"s\" --n]", "[a (b c) [d] { e } \"s\" --n]"},
        {"{}", "{}"},
        {"{ ls }", "{ ls }"},
        {"{ls|grep x}", "{ ls | grep x }"},
        {"{ f (g y) [a] }", "{ f (g y) [a] }"},
        {"(\na b\nc\n| d\n)", "(\na b\nc | d\n)"},
        {"(\na\n[b c]\n{ d }\n)", "(\na\n[b c]\n{ d }\n)"},
        {"f (\na\nb\n) x", "f (\na\nb\n) x"},
        {"x?", "demand x"},
        {"@x", "@ x"},
    };
    // One runtime can serve every case, because the cases only parse and print. Nothing is
    // evaluated, so no binding passes from one to the next.
    Runtime runtime;
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(runtime.to_text(runtime.parse(c.source)), c.text);
    }
}

// Forms the parser never makes: cells, odd Symbol texts, one-element relations, empty markers.
TEST(Printer, DisplayTextOfBuiltForms) {
    Runtime runtime;
    Node* x = runtime.intern("x");
    Cell* cell = runtime.cell(runtime.intern("x"));
    Cell* bare_cell = runtime.cell(runtime.intern("y"));
    // The symbol is cleared after construction to get a cell that names nothing. It must still
    // print, with Unit standing where the symbol would be.
    bare_cell->symbol = nullptr;
    Node* unit = runtime.unit();
    // The case holds a node instead of source text, since parsing could not produce these forms.
    struct Case {
        Node* form;
        const char* text;
    };
    const Case cases[] = {
        {cell, "@ --x"},
        {runtime.make_name(cell), "--((@)(--x))"},
        {runtime.make_name(runtime.make_relation({x, cell})), "--((x)((@)(--x)))"},
        {bare_cell, "@ --()"},
        {runtime.make_name(runtime.intern("")), "--()"},
        {runtime.make_name(runtime.intern("a b")), "--a b"},
        {runtime.make_name(runtime.intern("5")), "--(5)"},
        {runtime.make_name(runtime.make_number("5")), "--(5)"},
        {runtime.make_name(runtime.make_name(x)), "--(--x)"},
        {runtime.make_name(runtime.make_relation({runtime.intern("[]"), x})), "--[x]"},
        {runtime.make_relation({runtime.intern("(;)")}), "(\n)"},
        {runtime.make_relation({runtime.intern("[]")}), "[]"},
        {runtime.make_relation({runtime.intern("f"), runtime.make_relation({x})}), "f (x)"},
        {runtime.make_relation({runtime.intern("{}"), runtime.make_relation({x})}), "{ x }"},
        {runtime.make_relation({runtime.intern("{}"), x}), "{} x"},
        {runtime.make_relation({runtime.intern("{}"), unit, x}), "{}() x"},
        {runtime.make_relation({unit, unit}), "()()"},
        {runtime.make_real(0.1 + 0.2), "0.30000000000000004"},
        {runtime.make_real(1e21), "1e+21"},
        {runtime.make_real(-0.0), "-0.0"},
        {runtime.make_integer(INT64_MIN), "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(runtime.to_text(c.form), c.text);
    }
}

// Canonical text wraps each element in parentheses of its own, so a nested relation gets two
// pairs: f (g y) becomes ((f)(((g)(y)))). Lists and line blocks keep their display spelling, and a
// list standing as an element gets no extra pair, as in ((f)({(a)})[b]).
TEST(Printer, CanonicalText) {
    const TextCase cases[] = {
        {"()", "()"},
        {"x", "(x)"},
        {"f x", "((f)(x))"},
        {"f (g y)", "((f)(((g)(y))))"},
        {"{ a b }", "{(a)(b)}"},
        {"{}", "{}"},
        {"[a (b c)]", "[a (b c)]"},
        {"(\na\nb\n)", "(\na\nb\n)"},
        {"f () _ \"q\" 1.0 --x --() --(g)", "((f)(())(_)(\"q\")(1.0)(--x)(--())(--g))"},
        {"f { a } [b]", "((f)({(a)})[b])"},
    };
    Runtime runtime;
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(render_canonical(runtime.printer(), runtime.parse(c.source)), c.text);
    }
    // Numbers keep their text, so 1.0 and 1.00 stay apart.
    EXPECT_NE(render_canonical(runtime.printer(), runtime.parse("f 1.0")),
              render_canonical(runtime.printer(), runtime.parse("f 1.00")));
    // A cell is written as the relation of @ and its Name, so the whole-form and the element
    // renderer agree on it.
    Node* cell = runtime.cell(runtime.intern("x"));
    EXPECT_EQ(render_canonical(runtime.printer(), cell), "((@)(--x))");
    EXPECT_EQ(render_canonical_element(runtime.printer(), cell), "((@)(--x))");
    // Here the two renderers differ: as a whole form { a } is {(a)}, while as an element it takes
    // one more pair of parentheses.
    EXPECT_EQ(render_canonical_element(runtime.printer(), runtime.parse("{ a }")), "({(a)})");
    EXPECT_EQ(render_canonical_relation(runtime.printer(), runtime.as_relation(runtime.parse("a b"))),
              "((a)(b))");
    // An application is written in display style, with parentheses around the nested relation and
    // Unit following without a blank.
    EXPECT_EQ(render_application(runtime.printer(), runtime.as_relation(runtime.parse("a (b c) ()"))),
              "a (b c)()");
}

// Printing and reading back gives an equal form, and printing that gives the same text again.
TEST(Printer, PrintThenParseRoundTrips) {
    const char* sources[] = {
        "x",
        "-x ?x a.b a;b a,b @ * + - / -- ?",
        "0 -7 007 9223372036854775807 -9223372036854775808 1.5 -.5 1. 2e3 1E-3 0.30000000000000004",
        "\"\" \"a\\tb\\nc\\rd\\\"e\\\\f\" \"\xc3\xa9\x01\x7f\" \"a\\qb\"",
        "()",
        "_ _",
        "--x --_x --\xc3\xa9",
        "--lt --le --gt --ge --eq --ne --pipe --bind --and --or",
        "--(lt) --(le) --(gt) --(ge) --(eq) --(ne) --(pipe) --(bind) --(and) --(or)",
        "--(+) --(:=) --(:) --(@) --(-x)",
        "--()",
        "--(f x) --(f (g y) ()) --(--x) --(\"s\") --(_) --(2.5)",
        "--{} --{ a b } --{ f (g x) }",
        "f x (g y) (h (i j))",
        "f() x () y",
        "() x",
        "x () x + 1",
        "a := 1",
        "a | b || c >> d && e",
        "[] [a] [a (b c) [d] { e } \"s\" --n ()]",
        "{} { a } { ls | grep x } { f (g y) }",
        "(\na b\nc\n| d\n)",
        "(\na\n(\nb\nc\n)\n[d e]\n{ f }\n)",
        "f (\na\nb\n) x",
        "x? (f y)?",
        "@x",
    };
    Runtime runtime;
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        Node* form = runtime.parse(source);
        std::string text = runtime.to_text(form);
        // The text is read by the same runtime that made the form, because same_form compares
        // Symbols by pointer.
        Node* again = runtime.parse(text);
        EXPECT_TRUE(same_form(runtime, form, again)) << text;
        // Equal forms alone would not prove a stable text, and a stable text alone could have lost
        // part of the form, so both are checked.
        EXPECT_EQ(runtime.to_text(again), text);
    }
}

TEST(Printer, BuiltFormsRoundTrip) {
    Runtime runtime;
    std::vector<Node*> forms;
    // Every byte, and every byte after a backslash, survives a Literal.
    std::string all_bytes;
    // b is an int because a char counter could never reach 256 and the loop would not end. Each
    // pass adds the byte, a backslash and the byte again: for the letter n that is n\n as three
    // separate characters, which must not come back as a newline.
    for (int b = 0; b < 256; ++b) {
        all_bytes += static_cast<char>(b);
        all_bytes += '\\';
        all_bytes += static_cast<char>(b);
    }
    forms.push_back(runtime.make_literal(all_bytes));
    // Both sides of each pair are named because they are different Symbols: --lt and --(lt) must
    // not read back as one another.
    for (const OperatorAlias& alias : operator_aliases) {
        forms.push_back(runtime.make_name(runtime.intern(alias.op)));
        forms.push_back(runtime.make_name(runtime.intern(alias.alias)));
    }
    forms.push_back(runtime.make_name(runtime.unit()));
    forms.push_back(runtime.make_anonymous());
    forms.push_back(runtime.make_name(runtime.make_anonymous()));
    forms.push_back(runtime.make_integer(INT64_MIN));
    // The quote is inside a Literal inside a Name, so the escaping has to hold in the canonical
    // spelling too.
    forms.push_back(runtime.make_name(runtime.make_literal("\"")));
    for (Node* form : forms) {
        std::string text = runtime.to_text(form);
        SCOPED_TRACE(text);
        EXPECT_TRUE(same_form(runtime, form, runtime.parse(text)));
    }
    // A cell prints as the @ relation that the @ built-in turns back into the cell.
    Node* cell_text = runtime.parse(runtime.to_text(runtime.cell(runtime.intern("x"))));
    // The comparison is with a parsed relation and not with the cell itself: same_form would see a
    // Relation against a Cell and answer false.
    EXPECT_TRUE(same_form(runtime, cell_text, runtime.parse("@ --x")));
}

// Every finite double prints to the text that reads back as the same bits.
TEST(Printer, RealsReadBackExactly) {
    Runtime runtime;
    // The seed is fixed, so every run tries the same doubles and a failure can be repeated.
    std::mt19937_64 bits(20240601);
    // The chosen values sit at the edges: 5e-324 is the smallest positive double,
    // 1.7976931348623157e308 the largest finite one, and 123456789012345678.0 lies beyond the
    // range where every integer has its own double.
    std::vector<double> values = {0.1, 1e21, 1e-7, 5e-324, 1.7976931348623157e308, 123456789012345678.0,
                                  -2.5};
    while (values.size() < 2000) {
        std::uint64_t pattern = bits();
        double value;
        // Copying the bytes gives the double with exactly this bit pattern; converting the integer
        // would give its numeric value instead.
        std::memcpy(&value, &pattern, sizeof value);
        // For infinities and NaNs the difference is NaN, which equals nothing, so only finite
        // patterns are kept. Rejected patterns are drawn again until there are 2000 values.
        if (value - value == 0.0) values.push_back(value);
    }
    for (double value : values) {
        std::string text = runtime.to_text(runtime.make_real(value));
        SCOPED_TRACE(text);
        Node* read = runtime.parse(text);
        // A whole value such as 1e21 must still print as a Real; digits alone would read back as
        // an Integer.
        ASSERT_TRUE(runtime.is_kind(read, HostKind::Real));
        double back = runtime.as_number(read).real();
        // The bytes are compared because == would accept 0.0 for -0.0.
        EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0);
    }
}

TEST(Printer, RefusesWhatIsNoForm) {
    Runtime runtime;
    // A second runtime supplies a well-formed Symbol whose only flaw is its owner.
    Runtime other;
    Literal stray;
    // Registering the node under a kind with no meaning gets it past the ownership check, so the
    // printer reaches its choice by kind and fails there.
    runtime.register_node(&stray, static_cast<HostKind>(42));
    struct Case {
        // The call is stored and run later, inside the try block, so building the case table
        // throws nothing.
        std::function<void()> print;
        const char* error;
    };
    const Case cases[] = {
        {[&] { runtime.to_text(nullptr); }, "null is not a Kelm form"},
        {[&] { runtime.to_text(other.intern("x")); }, "pointer is not owned by this Kelm runtime"},
        {[&] {
             // The foreign Symbol is only an element here, so checking the outermost form would
             // not be enough.
             runtime.to_text(runtime.make_relation({runtime.intern("f"), other.intern("x")}));
         },
         "pointer is not owned by this Kelm runtime"},
        {[&] { runtime.to_text(&stray); }, "unknown Kelm host kind"},
        {[&] { render_canonical_element(runtime.printer(), &stray); }, "unknown Kelm host kind"},
        {[&] {
             // Inside a Name the relation is written in canonical style, which takes the bad
             // element down another path than the case before last.
             runtime.to_text(runtime.make_name(runtime.make_relation({runtime.intern("f"), &stray})));
         },
         "unknown Kelm host kind"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        try {
            c.print();
            // ADD_FAILURE records the missing exception without leaving the loop, so the remaining
            // cases still run.
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

// The relation (HEAD itself): nested without end, so printing it must meet the stack guard on any stack size.
Node* cyclic(Runtime& runtime, Node* head) {
    // The value of the second cell is the first cell, so with head f the form reads f (f (f ...)).
    // The cells are linked by hand because a relation cannot be handed to make_relation as its own
    // element.
    RelationCell* first = runtime.new_cell(head);
    RelationCell* second = runtime.new_cell(first);
    first->next = second;
    // Registration makes the hand-made cells known to the runtime. The printer refuses pointers it
    // does not know, and that error would come before any depth was reached.
    runtime.register_node(first, HostKind::Relation);
    runtime.register_node(second, HostKind::Relation);
    return first;
}

// Forms nested deeper than any stack: the printer fails in order, on the main thread and on a worker's.
TEST(Printer, DeepNestingFailsInOrder) {
    // The whole check is a lambda with a Runtime of its own, so both threads run the same steps
    // and share no forms.
    auto run = [] {
        Runtime runtime;
        Node* f = runtime.intern("f");
        // --((f)(--((f)(...)))): a Name whose relation holds the Name again.
        Node* name = runtime.make_name(f);
        // The Name is made with a plain target first and then pointed at the relation that
        // contains it, since each needs the other to exist.
        static_cast<Name*>(name)->target = runtime.make_relation({f, name});
        // { f { f ... } }
        RelationCell* body = runtime.new_cell(f);
        // The tail starts with a null value as a placeholder, because the context it should hold
        // is built from this very body.
        RelationCell* body_tail = runtime.new_cell(nullptr);
        body->next = body_tail;
        runtime.register_node(body, HostKind::Relation);
        runtime.register_node(body_tail, HostKind::Relation);
        Node* context = runtime.make_relation({runtime.intern("{}"), body});
        // This closes the loop from context to body to tail and back to context. It has to happen
        // before the first print, while the tail still holds null.
        body_tail->value = context;
        struct Case {
            const char* what;
            std::function<std::string()> print;
        };
        // Each case enters the recursion through a different kind of form or spelling, so a writer
        // without its own stack check would crash here instead of throwing.
        const Case cases[] = {
            {"relation", [&] { return runtime.to_text(cyclic(runtime, f)); }},
            {"list", [&] { return runtime.to_text(cyclic(runtime, runtime.intern("[]"))); }},
            {"line block", [&] { return runtime.to_text(cyclic(runtime, runtime.intern("(;)"))); }},
            {"context", [&] { return runtime.to_text(context); }},
            {"name", [&] { return runtime.to_text(name); }},
            {"canonical", [&] { return render_canonical(runtime.printer(), cyclic(runtime, f)); }},
            {"canonical context", [&] { return render_canonical(runtime.printer(), context); }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            try {
                c.print();
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Kelm source nested too deeply for the native stack");
            }
        }
        // After the failed prints the same runtime must still parse and print normally, so the
        // exceptions may leave no half-finished state behind.
        EXPECT_EQ(runtime.to_text(runtime.parse("f (g x)")), "f (g x)");
        // A long run of ? is read without recursion.
        EXPECT_EQ(runtime.to_text(runtime.parse("x???")), "demand (demand (demand x))");
    };
    run();
    std::thread worker(run);
    // The thread is joined before the test returns, since destroying a joinable std::thread ends
    // the program.
    worker.join();
}

} // namespace
} // namespace kelm
