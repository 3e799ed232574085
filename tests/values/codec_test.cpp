// The typed-value codec: every kind both ways, numbers, nesting bounds, plain JSON and form snapshots.
#include "values_fixture.h"
#include "tests/helpers/failure_text.h"

#include <nlohmann/json.hpp>

namespace ostrel::testing {
namespace {

using nlohmann::json;

using ostrel_test::failure_text;

// A TypedValue wrapped in N names.
json names_around(json value, int levels) {
    // One name goes around the value per pass, so 0 levels give the value back unchanged and 64
    // put it at depth 64, counting the outermost object as 0.
    for (int i = 0; i < levels; ++i)
        value = json{{"kind", "name"}, {"value", value}};
    return value;
}

// Forms are checked through the text they encode to. nlohmann::json keeps object members sorted by
// key, so the member order of an input does not matter: the record given as b, a comes out as a,
// b.
TEST_F(ValuesTest, DecodingThenEncodingGivesTheValueBackOrItsDocumentedShape) {
    struct Case {
        const char* in;
        const char* out; // null: the same text as in
    };
    // A second text is given where the original shape is lost. A unit inside a list disappears, so
    // a list of one unit comes back as []. A product of one element becomes a name, or a boolean
    // when that element is the symbol true; an empty or longer product becomes a list. A record
    // whose value is an empty array becomes an empty record.
    const Case cases[] = {
        {R"({"kind":"unit"})", nullptr},
        {R"({"kind":"unit","value":5})", R"({"kind":"unit"})"},
        {R"({"kind":"boolean","value":true})", nullptr},
        {R"({"kind":"boolean","value":false})", nullptr},
        {R"({"kind":"integer","value":"42"})", nullptr},
        {R"({"kind":"integer","value":"-9223372036854775808"})", nullptr},
        {R"({"kind":"integer","value":"9223372036854775807"})", nullptr},
        {R"({"kind":"integer","value":"9223372036854775808"})", nullptr},
        {R"({"kind":"integer","value":"18446744073709551615"})", nullptr},
        {R"({"kind":"integer","value":"7","extra":1})", nullptr}, // the cached object, extra members and all
        {R"({"kind":"float","value":"3"})", nullptr},
        {R"({"kind":"float","value":"2.5e3"})", nullptr},
        {R"({"kind":"float","value":"-0"})", nullptr},
        {R"({"kind":"float","value":"1E-3"})", nullptr},
        {R"({"kind":"literal","value":"a \"b\"\nü"})", nullptr},
        {R"({"kind":"symbol","value":"x"})", nullptr},
        {R"({"kind":"name","value":{"kind":"symbol","value":"x"}})", nullptr},
        {R"({"kind":"name","value":{"kind":"literal","value":"x"}})", nullptr},
        {R"({"kind":"list","value":[{"kind":"integer","value":"1"},{"kind":"literal","value":"a"}]})",
         nullptr},
        {R"({"kind":"list","value":[]})", nullptr},
        {R"({"kind":"list","value":[{"kind":"unit"}]})", R"({"kind":"list","value":[]})"},
        {R"({"kind":"list","value":null})", R"({"kind":"list","value":[]})"},
        {R"({"kind":"record","value":{"b":{"kind":"unit"},"a":{"kind":"boolean","value":true}}})",
         R"({"kind":"record","value":{"a":{"kind":"boolean","value":true},"b":{"kind":"unit"}}})"},
        {R"({"kind":"record","value":[]})", R"({"kind":"record","value":{}})"},
        {R"({"kind":"product","value":[{"kind":"symbol","value":"f"},{"kind":"integer","value":"1"}]})",
         R"({"kind":"list","value":[{"kind":"symbol","value":"f"},{"kind":"integer","value":"1"}]})"},
        {R"({"kind":"product","value":[{"kind":"literal","value":"x"}]})",
         R"({"kind":"name","value":{"kind":"literal","value":"x"}})"},
        {R"({"kind":"product","value":[{"kind":"symbol","value":"true"}]})",
         R"({"kind":"boolean","value":true})"},
        {R"({"kind":"product","value":[]})", R"({"kind":"list","value":[]})"},
    };
    for (const Case& c : cases) {
        json in = json::parse(c.in);
        EXPECT_EQ(values.encode(values.decode(in, 0), 0).dump(), c.out ? c.out : in.dump()) << c.in;
    }
}

// 9223372036854775807 is the largest signed 64-bit integer and fits the runtime's own Integer. One
// more does not, so it becomes a structured form that keeps its digits.
TEST_F(ValuesTest, NumbersDecodeToTheirKindsOfForm) {
    kelm::Node* small = values.decode(json::parse(R"({"kind":"integer","value":"9223372036854775807"})"), 0);
    EXPECT_TRUE(runtime.is_kind(small, kelm::HostKind::Integer));
    kelm::Node* big = values.decode(json::parse(R"({"kind":"integer","value":"9223372036854775808"})"), 0);
    EXPECT_TRUE(values.is_structured(big));
    EXPECT_EQ(values.format_value(big), "9223372036854775808");
    kelm::Node* three = values.decode(json::parse(R"({"kind":"float","value":"3"})"), 0);
    ASSERT_TRUE(runtime.is_kind(three, kelm::HostKind::Real));
    // The form reads 3.0, while the round-trip test gets "3" back for the same input: the spelling
    // sent comes from the object kept at decoding, not from the number.
    EXPECT_EQ(runtime.as_number(three).text(), "3.0");
}

// These forms come from source text or the runtime, not from decode, so there is no earlier object
// to return and the encoding has to follow from the form itself. The sources are parsed, not
// evaluated.
TEST_F(ValuesTest, FormsEncodeByTheirKind) {
    struct Case {
        const char* source;
        const char* typed;
    };
    // A quoted group is a list unless its head and contents make a structured value: --(--list 5)
    // stays a list of two elements, while --(--integer "12345678901234567890") is one integer. In
    // the record the key b occurs twice and the later pair wins, giving 3. The float 1e400 passes
    // as text here, though decoding the same text is refused.
    const Case cases[] = {
        {"3.0", R"({"kind":"float","value":"3.0"})"},
        {"0.0001", R"({"kind":"float","value":"0.0001"})"},
        {"-7", R"({"kind":"integer","value":"-7"})"},
        {"\"t\"", R"({"kind":"literal","value":"t"})"},
        {"--x", R"({"kind":"name","value":{"kind":"symbol","value":"x"}})"},
        {"--true", R"({"kind":"boolean","value":true})"},
        {"--()", R"({"kind":"list","value":[]})"},
        {"--(a 1)",
         R"({"kind":"list","value":[{"kind":"symbol","value":"a"},{"kind":"integer","value":"1"}]})"},
        {"--(--list 5)",
         R"({"kind":"list","value":[{"kind":"name","value":{"kind":"symbol","value":"list"}},)"
         R"({"kind":"integer","value":"5"}]})"},
        {"--(--integer \"12345678901234567890\")", R"({"kind":"integer","value":"12345678901234567890"})"},
        {"--(--float \"1e400\")", R"({"kind":"float","value":"1e400"})"},
        {"--(--record --(--(--b 1) --(--a 2) --(--b 3)))",
         R"({"kind":"record","value":{"a":{"kind":"integer","value":"2"},"b":{"kind":"integer","value":"3"}}})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(values.encode(runtime.parse(c.source), 0).dump(), c.typed) << c.source;
    EXPECT_EQ(values.encode(runtime.make_real(2.0), 0).dump(), R"({"kind":"float","value":"2.0"})");
    // A relation travels as a product, unlike the quoted group --(a 1), which travels as a list.
    // Decoding a product of two elements gives a list, so the difference does not survive a round
    // trip.
    kelm::Node* relation = runtime.make_relation({runtime.intern("f"), runtime.make_integer(2)});
    EXPECT_EQ(values.encode(relation, 0).dump(),
              R"({"kind":"product","value":[{"kind":"symbol","value":"f"},{"kind":"integer","value":"2"}]})");
}

TEST_F(ValuesTest, EncodingAndDecodingRefuseWhatCannotTravel) {
    struct Case {
        std::function<void()> action;
        const char* message; // the whole message, or its start when it ends in "..."
    };
    // Returns an action to run later, so that parsing and decoding happen inside failure_text,
    // where the exception is awaited. The captured pointer stays valid because the arguments are
    // string literals.
    auto decode = [this](const char* text) { return [this, text] { values.decode(json::parse(text), 0); }; };
    // The form is built while the table is filled, outside failure_text, so the message checked
    // comes from encode and not from building the form.
    auto encode = [this](kelm::Node* form) { return [this, form] { values.encode(form, 0); }; };
    // Integer text passes two gates. It must parse as JSON, which stops 01, and the result must be
    // an integer in range: 2.5 and 1e5 are valid JSON but not integers, and 18446744073709551616
    // is one above the unsigned 64-bit maximum. Record values are iterated by key, so [1] and 5
    // fail at their first element, whereas the empty array in the round-trip test has no element
    // to fail on.
    const Case cases[] = {
        {decode(R"({"kind":"integer","value":"2.5"})"), "invalid provider number"},
        {decode(R"({"kind":"integer","value":"1e5"})"), "invalid provider number"},
        {decode(R"({"kind":"integer","value":"01"})"), "[json.exception.parse_error.101] ..."},
        {decode(R"({"kind":"float","value":"1."})"), "[json.exception.parse_error.101] ..."},
        {decode(R"({"kind":"float","value":".5"})"), "[json.exception.parse_error.101] ..."},
        {decode(R"({"kind":"float","value":"1e400"})"), "invalid or out-of-range number: 1e400"},
        {decode(R"({"kind":"integer","value":"\"5\""})"), "invalid provider number"},
        {decode(R"({"kind":"integer","value":"18446744073709551616"})"), "invalid provider number"},
        {decode(R"({"kind":"integer","value":"-9223372036854775809"})"), "invalid provider number"},
        {decode(R"({"kind":"integer","value":" 5"})"), "invalid or out-of-range number:  5"},
        {decode(R"({"kind":"integer","value":5})"),
         "[json.exception.type_error.302] type must be string, but is number"},
        {decode(R"({"kind":"integer","value":"x"})"), "[json.exception.parse_error.101] ..."},
        {decode(R"({"kind":"boolean","value":"yes"})"),
         "[json.exception.type_error.302] type must be boolean, but is string"},
        {decode(R"({"value":1})"), "[json.exception.out_of_range.403] key 'kind' not found"},
        {decode(R"({"kind":"gadget"})"), "unknown provider value kind: gadget"},
        {decode(R"({"kind":"foreign","id":1})"), "foreign values require a live capability response"},
        {decode(R"({"kind":"record","value":[1]})"),
         "[json.exception.invalid_iterator.207] cannot use key() for non-object "
         "iterators"},
        {decode(R"({"kind":"record","value":5})"),
         "[json.exception.invalid_iterator.207] cannot use key() for non-object "
         "iterators"},
        {encode(runtime.make_anonymous()),
         "anonymous wildcard needs a provider-specific interpretation before "
         "transport"},
        {encode(runtime.cell(runtime.intern("x"))),
         "binding cells cannot cross a provider boundary; read the head first"},
        {encode(runtime.parse("--(--record --(\"k\" 1))")), "invalid record field"},
        {encode(runtime.parse("--(--record --(--(--k 1 2)))")), "invalid record pair"},
        {encode(runtime.parse("--(--record --(--(\"k\" 1)))")), "expected an identity"},
        {encode(runtime.parse("--(--integer 5)")), "expected literal text"},
    };
    for (const Case& c : cases)
        expect_text(failure_text(c.action), c.message, c.message);
}

TEST_F(ValuesTest, NestingIsBoundedAtSixtyFourLevels) {
    json leaf = json{{"kind", "literal"}, {"value", "x"}};
    // Depth starts at 0 and grows by one per name, so the leaf under 64 names sits exactly on the
    // limit and one more name crosses it.
    kelm::Node* deepest = values.decode(names_around(leaf, 64), 0);
    EXPECT_EQ(values.encode(deepest, 0), names_around(leaf, 64));
    EXPECT_EQ(failure_text([&] { values.decode(names_around(leaf, 65), 0); }),
              "provider value nesting exceeds 64");
    // Decoding refuses a value this deep, so another name is put around the deepest accepted form
    // to reach encode's own limit, which has a different message.
    kelm::Node* deeper = runtime.make_name(deepest);
    EXPECT_EQ(failure_text([&] { values.encode(deeper, 0); }), "value nesting exceeds 64");
    // Null gets wrapped in 65 arrays. json::array is spelled out because json{plain} may copy the
    // value instead of wrapping it, depending on the compiler.
    json plain = nullptr;
    for (int i = 0; i < 65; ++i)
        plain = json::array({plain});
    EXPECT_EQ(failure_text([&] { from_typed_json(to_typed_json(plain), 0); }),
              "provider value nesting exceeds 64");
}

// Typed numbers are carried as text, and JSON null becomes unit. 18446744073709551615 lies above
// the signed range, so it shows that unsigned numbers keep their digits both ways.
TEST_F(ValuesTest, PlainJsonConvertsToTypedValuesAndBack) {
    json plain = json::parse(R"({"a":[1,-2,2.5,true,null,"t"],"b":{"c":18446744073709551615}})");
    json typed = to_typed_json(plain);
    EXPECT_EQ(
        typed.dump(),
        R"({"kind":"record","value":{"a":{"kind":"list","value":[{"kind":"integer","value":"1"},)"
        R"({"kind":"integer","value":"-2"},{"kind":"float","value":"2.5"},{"kind":"boolean","value":true},)"
        R"({"kind":"unit"},{"kind":"literal","value":"t"}]},"b":{"kind":"record","value":{"c":)"
        R"({"kind":"integer","value":"18446744073709551615"}}}}})");
    EXPECT_EQ(from_typed_json(typed, 0), plain);
    EXPECT_EQ(failure_text([] { from_typed_json(json::parse(R"({"kind":"symbol","value":"x"})"), 0); }),
              "this provider does not accept Kelm symbol as data; pass a literal "
              "or typed value");
}

TEST_F(ValuesTest, SnapshotsExpandFreeNamesAndKeepAbstractionBodies) {
    // Binds inc, so that the snapshot can start from the bare name and has to follow the binding
    // to reach the abstraction. Its own binder x stays a symbol in the body.
    eval("inc := x () x + 1");
    json snapshot = values.snapshot_form(runtime.intern("inc"), {}, {}, 0);
    EXPECT_EQ(snapshot.at("kind"), "abstraction");
    EXPECT_EQ(snapshot.at("binder").dump(), R"({"kind":"symbol","value":"x"})");
    EXPECT_EQ(snapshot.at("body").dump(),
              R"({"kind":"product","value":[{"kind":"symbol","value":"x"},{"kind":"symbol","value":"+"},)"
              R"({"kind":"integer","value":"1"}]})");
    // Bound directly to a parsed form, without evaluating it. Expanding loop meets loop again
    // inside its own value, which must end in an error and not in endless recursion.
    runtime.bind(runtime.intern("loop"), runtime.parse("loop 1"));
    EXPECT_EQ(failure_text([&] { values.snapshot_form(runtime.intern("loop"), {}, {}, 0); }),
              "cyclic binding in form snapshot");
    EXPECT_EQ(failure_text([&] { values.snapshot_form(runtime.parse("_ () 1"), {}, {}, 0); }),
              "anonymous wildcard needs a provider-specific interpretation "
              "before transport");
}

} // namespace
} // namespace ostrel::testing
