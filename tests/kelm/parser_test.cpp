// Reading Kelm source: the shapes it gives, every failure text, the line-reader predicates and deep nesting.
#include "kelm/parser.h"

#include "kelm/runtime.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelm {
namespace {

// A shape text that does not go through the printer: relations in parentheses, Names as N[...], Literals in
// double quotes with their raw bytes, numbers as i: and r: with their text.
std::string describe(Runtime& runtime, Node* form) {
    // Relations and Names call describe again for their parts, so stack use grows with the depth
    // of the form. Numbers show their source text and not their value, which keeps 007 apart from
    // 7 as i:007.
    switch (runtime.kind_of(form)) {
    case HostKind::Relation: {
        std::string out = "(";
        bool first = true;
        for (Node* element : runtime.elements(form)) {
            if (!first) out += ' ';
            first = false;
            out += describe(runtime, element);
        }
        return out + ")";
    }
    case HostKind::Unit:
        // The same text as a relation without elements would give, so the shape () alone does not
        // tell the two apart.
        return "()";
    case HostKind::Symbol:
        return runtime.as_symbol(form);
    case HostKind::Name:
        return "N[" + describe(runtime, runtime.as_name(form)) + "]";
    case HostKind::Literal:
        // Nothing is escaped again: a Literal that holds a quote and an x prints as two quotes, x
        // and a closing quote. The expected shapes have to be read with that in mind.
        return "\"" + runtime.as_literal(form) + "\"";
    case HostKind::Cell:
        return "@cell";
    case HostKind::Anonymous:
        return "_";
    case HostKind::Integer:
        return "i:" + std::string(runtime.as_number(form).text());
    case HostKind::Real:
        return "r:" + std::string(runtime.as_number(form).text());
    }
    // The switch has no default, which lets compilers warn when a HostKind is added without a
    // case. This line is left for a value that matches none of them.
    return "?";
}

// Returns the message of the std::runtime_error that parse throws. Another type of exception
// passes through and fails the test. A source that parses gives "(no error)", which equals no
// expected message and so fails the comparison.
std::string parse_error(Runtime& runtime, const std::string& source) {
    try {
        runtime.parse(source);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(no error)";
}

// Used by two tests: shape is describe's text in SourceGivesForms and the error message in
// EveryFailureText.
struct ShapeCase {
    const char* source;
    const char* shape;
};

// The number of forms decides the shape: none gives Unit, one gives the form itself, more give a
// relation. So (a) reads as a, and --((f)(x)) as N[(f x)]. Lists and { } keep their marker
// whatever they hold, as in ([]) for an empty list, and a single word in { } still becomes a
// relation: { ls } gives ({} (ls)).
TEST(Parser, SourceGivesForms) {
    // Line blocks are the least obvious rows. A newline after the opening parenthesis, with only
    // blanks or a # comment between, makes each line one element behind the marker (;). A line
    // that starts with | joins the line before it, but one that starts with || does not: the lines
    // a b, c and | d give ((;) (a b) (c | d)). A block of one line loses the marker. A bracket
    // comment before that newline prevents the block. Elsewhere, postfix ? binds before a prefix,
    // so @x? gives (@ (demand x)).
    const ShapeCase cases[] = {
        // Sequences and groups.
        {"", "()"},
        {"  # only a comment\n #[ and a bracket ] \t\\\n \n", "()"},
        {"a", "a"},
        {"a b", "(a b)"},
        {"a\nb", "(a b)"},
        {"()", "()"},
        {"( )", "()"},
        {"(a)", "a"},
        {"(a b)", "(a b)"},
        {"f (g x) y", "(f (g x) y)"},
        {"f()", "(f ())"},
        {"x() x", "(x () x)"},
        // Operators split words; & ! ? only in their pairs.
        {"a&&b", "(a && b)"},
        {"a&b", "a&b"},
        {"a!=b", "(a != b)"},
        {"a!b", "a!b"},
        {"a|b||c", "(a | b || c)"},
        {"a>b>>c>=d", "(a > b >> c >= d)"},
        {"a<b<=c", "(a < b <= c)"},
        {"a=b==c=>d", "(a = b == c => d)"},
        {"x:=1", "(x := i:1)"},
        {"a:b", "(a : b)"},
        {"x () x + 1", "(x () x + i:1)"},
        {"a;b,c.d", "a;b,c.d"},
        {"a#b", "a"},
        // Postfix demand.
        {"x?", "(demand x)"},
        {"x??", "(demand (demand x))"},
        {"x ?", "(x ?)"},
        {"?x", "?x"},
        {"?x?", "(demand ?x)"},
        {"(a b)?", "(demand (a b))"},
        {"\"s\"?", "(demand \"s\")"},
        // Prefixes @ and *, and where they are plain words.
        {"@x", "(@ x)"},
        {"*x", "(* x)"},
        {"@@x", "(@ (@ x))"},
        {"*(a b)", "(* (a b))"},
        {"@x?", "(@ (demand x))"},
        {"@?", "(demand @)"},
        {"(@)", "@"},
        {"a * b", "(a * b)"},
        {"f @ x", "(f @ x)"},
        {"[*]", "([] *)"},
        {"@#c", "@"},
        // Names.
        {"--x", "N[x]"},
        {"--lt", "N[<]"},
        {"--le --gt --ge --eq --ne", "(N[<=] N[>] N[>=] N[==] N[!=])"},
        {"--pipe --bind --and --or", "(N[|] N[=] N[&&] N[||])"},
        {"--(lt)", "N[lt]"},
        {"--ltx", "N[ltx]"},
        {"--_", "N[_]"},
        {"--_x", "N[_x]"},
        {"--\xc3\xa9", "N[\xc3\xa9]"},
        {"--()", "N[()]"},
        {"--(f x)", "N[(f x)]"},
        {"--((f)(x))", "N[(f x)]"},
        {"--{a}", "N[({} (a))]"},
        {"--(--x)", "N[N[x]]"},
        {"--5", "--5"},
        {"--", "--"},
        {"-- x", "(-- x)"},
        {"--[a]", "(-- ([] a))"},
        // Numbers, words and _.
        {"42", "i:42"},
        {"-5", "i:-5"},
        {"007", "i:007"},
        {".5", "r:.5"},
        {"-.5", "r:-.5"},
        {"1.", "r:1."},
        {"1E3", "r:1E3"},
        {"-x", "-x"},
        {"-", "-"},
        {".x", ".x"},
        {"_", "_"},
        {"_a", "_a"},
        // Line blocks.
        {"(\na b\nc\n| d\n)", "((;) (a b) (c | d))"},
        {"(\na b\n)", "(a b)"},
        {"(\n)", "()"},
        {"(\n\n)", "()"},
        {"(\na\n|| b\n)", "((;) a (|| b))"},
        {"( \t\r\na\nb)", "((;) a b)"},
        {"( # note\na\nb\n)", "((;) a b)"},
        {"( #[x]\na\nb)", "(a b)"},
        {"(\na \\\n b\n)", "(a b)"},
        {"(\na #[\n] b\n)", "(a b)"},
        {"(\na # c\n  # d\nb\n)", "((;) a b)"},
        {"(\na (b\nc)\n)", "(a (b c))"},
        {"(\na\n(\nb\nc\n)\n)", "((;) a ((;) b c))"},
        // Lists and { } contexts.
        {"[]", "([])"},
        {"[a (b c) [d]]", "([] a (b c) ([] d))"},
        {"[\na\nb\n]", "([] a b)"},
        {"{}", "({} ())"},
        {"{ }", "({} ())"},
        {"{ ls }", "({} (ls))"},
        {"{ls|grep x}", "({} (ls | grep x))"},
        // Strings.
        {"\"\"", "\"\""},
        {"\"a\\qb\"", "\"a\\qb\""},
        {"\"\\\"x\\\\\\n\\r\\t\"", "\"\"x\\\n\r\t\""},
        {"\"a\nb\"", "\"a\nb\""},
        {"\"\"\"say \"hi\" \\\" now\"\"\"", "\"say \"hi\" \" now\""},
        {"\"x\"\"y\"", "(\"x\" \"y\")"},
        {"\"\" a", "(\"\" a)"},
        {"\"a\"\"\"", "(\"a\" \"\")"},
        {"\"\xc3\xa9\x01\"", "\"\xc3\xa9\x01\""},
        // Comments and continuations.
        {"a # c\nb", "(a b)"},
        {"a #[ x #[ y ] z ] b", "(a b)"},
        {"a \\\n b", "(a b)"},
        {"a\\\r\nb", "(a b)"},
        {"a\\b", "a\\b"},
    };
    // One Runtime reads all the sources in turn, so anything an earlier parse left behind could
    // disturb a later shape.
    Runtime runtime;
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(describe(runtime, runtime.parse(c.source)), c.shape);
    }
}

// describe shows only text, so it cannot tell a shared form from an equal one. These checks ask
// the Runtime's own predicates and compare addresses.
TEST(Parser, MarkersAndSymbolsAreTheRuntimesOwn) {
    Runtime runtime;
    // Symbols are interned, so the reducer can compare marker heads by pointer.
    Node* block = runtime.parse("(\na\nb\n)");
    EXPECT_TRUE(runtime.is_line_block(block));
    EXPECT_TRUE(runtime.is_list(runtime.parse("[x]")));
    Node* context = runtime.parse("{ ls }");
    // ASSERT ends the test if there is no body, so the next line is not handed a null pointer.
    ASSERT_NE(runtime.pipeline_body(context), nullptr);
    EXPECT_TRUE(runtime.is_relation(runtime.pipeline_body(context)));
    EXPECT_EQ(runtime.parse("x"), runtime.intern("x"));
    // Every _ is a fresh anonymous form.
    std::vector<Node*> pair = runtime.elements(runtime.parse("_ _"));
    EXPECT_TRUE(runtime.is_anonymous(pair[0]));
    // describe prints both as _, so only the addresses show that they are two forms.
    EXPECT_NE(pair[0], pair[1]);
    // Two equal strings are two Literals.
    std::vector<Node*> texts = runtime.elements(runtime.parse("\"a\" \"a\""));
    EXPECT_NE(texts[0], texts[1]);
}

// Each message is compared in full, and all the failures happen in one Runtime, which must still
// parse a plain source at the end.
TEST(Parser, EveryFailureText) {
    // The message depends on how a bracket goes wrong. [a runs out of text and is an unterminated
    // list, while [a) meets the wrong closer and expects ']'. In a group a foreign closer is
    // itself unexpected, as in (a ]). Bracket comments nest, so in #[ b #[ c ] d the one ] closes
    // the inner comment and the outer stays open. Two quotes do not end a string opened with
    // three, and a continuation needs more than blanks after it.
    const ShapeCase cases[] = {
        {"]", "unexpected ']'"},
        {"(a ])", "unexpected ']'"},
        {"(a b", "unterminated group"},
        {"(", "unterminated group"},
        {"(\na\nb", "unterminated group"},
        {"[a", "unterminated list: expected ']'"},
        {"[a)", "expected ']'"},
        {"[a}", "expected ']'"},
        {"{a", "unterminated pipeline context: expected '}'"},
        {"{", "unterminated pipeline context: expected '}'"},
        {"{a)", "expected '}' before ')'"},
        {"\"abc", "unterminated string literal"},
        {"\"\"\"abc\"\" ", "unterminated string literal"},
        {"\"abc\\", "unterminated string escape"},
        {")", "unexpected ')'"},
        {"a )", "unexpected ')'"},
        {"}", "unexpected '}'"},
        {"(a })", "unexpected '}'"},
        {"#[ a", "unterminated bracket comment"},
        {"#[", "unterminated bracket comment"},
        {"a #[ b #[ c ] d", "unterminated bracket comment"},
        {"a \\\n", "unterminated source continuation"},
        {"a \\", "unterminated source continuation"},
        {"a \\\r\n \t ", "unterminated source continuation"},
        {"2*3", "invalid or out-of-range number: 2*3 (arithmetic needs spaces: 1 + 2)"},
        {"1-2", "invalid or out-of-range number: 1-2 (arithmetic needs spaces: 1 + 2)"},
        {"12abc", "invalid or out-of-range number: 12abc"},
        {"1e999", "invalid or out-of-range number: 1e999"},
        {"9223372036854775808", "invalid or out-of-range number: 9223372036854775808"},
    };
    Runtime runtime;
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(parse_error(runtime, c.source), c.shape);
    }
    // The Runtime reads on normally after a failure.
    EXPECT_EQ(describe(runtime, runtime.parse("a b")), "(a b)");
}

// A text is incomplete while a bracket, string, bracket comment or continuation is open. A closer
// too many counts as complete, even in ") (" where a bracket is opened after it: further lines
// cannot mend that, and parse reports it as unexpected.
TEST(Parser, LineReaderPredicates) {
    struct Case {
        const char* text;
        bool complete;
        bool content;
        bool pipe;
    };
    // Blanks, comments and continuations are not content, so #[ ( is incomplete and yet has none.
    // The pipe column is true only if the first content is a single |: comments may come before
    // it, but || x and x | y do not count.
    const Case cases[] = {
        {"", true, false, false},
        {" \t\n", true, false, false},
        {"a", true, true, false},
        {"(a", false, true, false},
        {"a)", true, true, false},
        {"(a)", true, true, false},
        {") (", true, true, false},
        {"{ [ ( ) ] }", true, true, false},
        {"{ a", false, true, false},
        {"[a", false, true, false},
        {"\"abc", false, true, false},
        {"\"a\\", false, true, false},
        {"\"(\"", true, true, false},
        {"\"\\\"(\"", true, true, false},
        {"\"\"\" \" ( \"\"\"", true, true, false},
        {"\"\"\" a \"\" ", false, true, false},
        {"# (\n", true, false, false},
        {"#[ ( ]", true, false, false},
        {"#[ (", false, false, false},
        {"a \\\n", false, true, false},
        {"a \\", false, true, false},
        {"\\\n", false, false, false},
        {"(a \\\n b)", true, true, false},
        {"| grep x", true, true, true},
        {"  \n |x", true, true, true},
        {"# c\n| x", true, true, true},
        {"#[ c ] \\\n | x", true, true, true},
        {"|| x", true, true, false},
        {"||", true, true, false},
        {"|", true, true, true},
        {"x | y", true, true, false},
    };
    // The predicates take the text alone and need no Runtime, so they can be asked before anything
    // is parsed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(source_is_complete(c.text), c.complete);
        EXPECT_EQ(source_has_content(c.text), c.content);
        EXPECT_EQ(source_continues_pipe(c.text), c.pipe);
    }
}

// read_leading_string has to leave the Runtime's ParserState as it found it, whether it returns or
// throws, so that a reading already under way could go on from its place.
TEST(Parser, LeadingStringAndRestoredState) {
    // In the second table leading holds the expected error message instead of the string.
    struct Case {
        const char* source;
        const char* leading;
    };
    // Comments and blanks before the string are skipped and its escapes are decoded. The result is
    // empty when the first form is no string, as in x "y", or when there is no form at all.
    const Case cases[] = {
        {"\"\"\"Lists the \"big\" files.\"\"\"\nls", "Lists the \"big\" files."},
        {"# comment\n  #[ note ]\n\"a\\nb\" rest", "a\nb"},
        {"x \"y\"", ""},
        {"", ""},
        {"  # nothing else", ""},
    };
    Runtime runtime;
    Parser parser(runtime);
    // The state refers to these characters and does not copy them, so outer has to live as long as
    // the checks do.
    const std::string outer = "outer text";
    ParserState& state = runtime.parser_state();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Position 3 is neither the start nor the end of the ten characters, so a state that was
        // reset, or run to its end, would not pass for a restored one.
        state = ParserState{outer, outer.size(), 3};
        EXPECT_EQ(parser.read_leading_string(c.source), c.leading);
        // Compares addresses, so a state that pointed to an equal text elsewhere would fail.
        EXPECT_EQ(state.text.data(), outer.data());
        EXPECT_EQ(state.length, outer.size());
        EXPECT_EQ(state.position, 3u);
    }
    const Case failures[] = {
        {"\"abc", "unterminated string literal"},
        {"\"abc\\", "unterminated string escape"},
        {"#[ open", "unterminated bracket comment"},
        {"\\", "unterminated source continuation"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.source);
        // Set again for each source, with 5 instead of 3, so a value left from the loop above
        // cannot satisfy the check.
        state = ParserState{outer, outer.size(), 5};
        try {
            parser.read_leading_string(c.source);
            // Records the missing exception without leaving the test, so the state is still
            // checked below.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.leading);
        }
        EXPECT_EQ(state.text.data(), outer.data());
        EXPECT_EQ(state.position, 5u);
    }
}

// Real texts are read by a correctly rounded conversion that no locale can change.
TEST(Parser, RealsAreCorrectlyRoundedInAnyLocale) {
    struct Case {
        const char* source;
        double value;
    };
    // The extreme rows are where conversions tend to go wrong: the largest double, the smallest
    // subnormal at about 4.94e-324, and 2.2250738585072011e-308, which lies just below the
    // smallest normal double.
    const Case cases[] = {
        {"0.1", 0.1},
        {"0.30000000000000004", 0.30000000000000004},
        {"2.5e+3", 2.5e3},
        {"6.02214076e23", 6.02214076e23},
        {"1e-5", 1e-5},
        {"-.5", -0.5},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"4.9406564584124654e-324", 4.9406564584124654e-324},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        // Halfway between two doubles: rounds to the even one.
        {"9007199254740993.0", 9007199254740992.0},
    };
    // Makes its own Runtime on each call, so the run under the comma locale reads every text
    // afresh.
    auto check = [&] {
        Runtime runtime;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.source);
            Node* form = runtime.parse(c.source);
            // ASSERT leaves only this lambda, before as_number is asked about a form that is no
            // Real.
            ASSERT_TRUE(runtime.is_kind(form, HostKind::Real));
            double read = runtime.as_number(form).real();
            // Compares the bytes, so the result has to be the very same double and not just a near
            // one.
            EXPECT_EQ(std::memcmp(&read, &c.value, sizeof read), 0) << read;
            EXPECT_EQ(runtime.as_number(form).text(), c.source);
        }
        // A conversion that followed a comma locale could take this as one and a half; it has to
        // be refused under both locales.
        EXPECT_EQ(parse_error(runtime, "1,5"), "invalid or out-of-range number: 1,5");
    };
    check();
    // Under a locale whose decimal separator is a comma nothing may change.
    const char* comma_locales[] = {"de_DE.UTF-8", "de_DE", "fr_FR.UTF-8", "German", "French", "de-DE"};
    // A null name only asks for the current locale. The answer is copied because later setlocale
    // calls may overwrite the string it points to.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* name : comma_locales) {
        // Locale names differ between platforms, and setlocale returns null for one that is not
        // installed. The decimal point is checked as well, since a name alone does not prove a
        // comma. The first match is enough; without one, only the check above has run.
        if (std::setlocale(LC_ALL, name) != nullptr &&
            std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
            SCOPED_TRACE(name);
            check();
            break;
        }
    }
    // The locale belongs to the whole process, so it is put back for later tests, also when a name
    // was accepted but had no comma.
    std::setlocale(LC_ALL, saved.c_str());
}

// Deep input must fail in order rather than overrun the native stack, on the main thread and on a worker's.
TEST(Parser, DeepNestingFailsInOrder) {
    const std::string nesting_error = "Kelm source nested too deeply for the native stack";
    auto repeat = [](const std::string& piece, std::size_t count) {
        std::string text;
        text.reserve(piece.size() * count);
        for (std::size_t i = 0; i < count; ++i)
            text += piece;
        return text;
    };
    // At even 100 bytes of stack for each level, a million levels would take 100 MB, far beyond
    // usual stack sizes, so recursion without a limit could not get through.
    const std::size_t deep = 1000000;
    // Each source nests by a different construct or mix of them, because a depth check missing
    // from one path would not show on another. The brackets are never closed, yet the nesting
    // error is expected and not an unterminated one, so the limit has to act before the end of the
    // text.
    const std::vector<std::string> deep_sources = {
        repeat("(", deep) + "x",   repeat("(\n", deep) + "x", repeat("[", deep),
        repeat("{", deep),         repeat("--(", deep) + "x", repeat("@", deep) + "x",
        repeat("--{", deep) + "x", repeat("*(", deep) + "x",
    };
    // Every call has its own Runtime, so the two threads share only the strings, which are read
    // and not changed.
    auto run = [&] {
        Runtime runtime;
        for (const std::string& source : deep_sources) {
            // Six characters are enough to tell the sources apart; the whole text would put a
            // million or more into a failure report.
            SCOPED_TRACE(source.substr(0, 6));
            EXPECT_EQ(parse_error(runtime, source), nesting_error);
        }
        // Ordinary depths parse, and the Runtime goes on working after the failures.
        std::string moderate = repeat("(", 500) + "a b" + repeat(")", 500);
        // Each of the 500 groups holds a single form and so vanishes, leaving (a b).
        EXPECT_EQ(describe(runtime, runtime.parse(moderate)), "(a b)");
        EXPECT_EQ(describe(runtime, runtime.parse("a b")), "(a b)");
    };
    run();
    // A worker has a stack of its own, at another address and often of another size, so a limit
    // worked out for the main thread would not hold here.
    std::thread worker(run);
    // Needed before the end of the test: run refers to local variables, and destroying a thread
    // that was not joined ends the program.
    worker.join();
}

} // namespace
} // namespace kelm
