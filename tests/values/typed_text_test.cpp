// Typed-value text written and read without the JSON tree: the same bytes, forms and errors as the tree path.
#include "kelm/runtime.h"
#include "values/json_tape.h"
#include "values/structured_value.h"
#include "values/typed_value.h"
#include "values/value_codec.h"
#include "tests/helpers/failure_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace ostrel::testing {
namespace {

using nlohmann::json;

using ostrel_test::failure_text;

// Holds a runtime and a codec on it, with short builders for the forms in the tables. The tests
// run each form or text through both the JSON tree and the direct text path and compare the
// results, so the tree path serves as the reference and the tables need no expected output.
class TypedTextTest : public ::testing::Test {
protected:
    // Declared before the codec, which is constructed from it; members are initialised in this
    // order.
    kelm::Runtime runtime;
    ValueCodec codec{runtime};

    kelm::Node* literal(std::string text) { return runtime.make_literal(text); }
    kelm::Node* list(std::initializer_list<kelm::Node*> items) { return runtime.make_list(items); }
    kelm::Node* pair(const char* key, kelm::Node* value) { return make_record_pair(runtime, key, value); }
    kelm::Node* record(std::initializer_list<kelm::Node*> pairs) {
        return make_record(runtime, std::vector<kelm::Node*>(pairs));
    }
    // Goes through the JSON tree on purpose, to get forms as decoding leaves them, such as an
    // integer with an extra member.
    kelm::Node* decoded(const char* text) { return codec.decode(json::parse(text), 0); }
    // Puts the form inside the given number of nested names, so the depth can be set exactly; with
    // 0 the form comes back as it is.
    kelm::Node* wrapped(kelm::Node* form, int names) {
        for (int i = 0; i < names; ++i)
            form = runtime.make_name(form);
        return form;
    }
};

TEST_F(TypedTextTest, WrittenTextIsTheTreeDumpForEveryKindOfValue) {
    // JSON objects of this library are sorted by the raw bytes of their keys, so the direct writer
    // has to reorder records: b, a, c come out as a, b, c, and é, whose first byte is 0xC3, goes
    // after both e and "k\n". A repeated key must come out once. The last form has 64 nested names
    // and must still be written; the failure table below takes 65.
    const std::vector<kelm::Node*> forms = {
        runtime.unit(),
        runtime.make_boolean(true),
        runtime.make_boolean(false),
        runtime.make_integer(0),
        runtime.make_integer(std::numeric_limits<std::int64_t>::min()),
        runtime.make_integer(std::numeric_limits<std::int64_t>::max()),
        runtime.make_real(2.0),
        runtime.make_real(0.1),
        runtime.make_real(-0.0),
        runtime.make_real(1e-4),
        runtime.make_real(1.7976931348623157e308),
        runtime.make_real(5e-324),
        literal(""),
        literal("plain"),
        literal("quote \" backslash \\ slash /"),
        literal("\b\f\n\r\t"),
        literal(std::string("\x01\x1f\x7f", 3) + std::string(1, '\0')),
        literal("ü € 𝄞 ☃"),
        runtime.intern("sym bol"),
        runtime.make_name(runtime.intern("x")),
        runtime.make_name(literal("x")),
        runtime.make_name(runtime.unit()),
        runtime.make_name(runtime.make_relation({runtime.intern("f"), runtime.make_integer(1)})),
        runtime.make_relation({runtime.intern("f"), literal("a"), runtime.unit()}),
        list({}),
        list({runtime.unit()}),
        list({literal("a"), list({runtime.make_integer(-1), list({})}), record({})}),
        record({pair("b", literal("2")), pair("a", literal("1")), pair("c", record({pair("z", runtime.unit())}))}),
        record({pair("k", literal("first")), pair("j", literal("j")), pair("k", literal("second"))}),
        record({pair("é", literal("1")), pair("e", literal("2")), pair("k\n", literal("3"))}),
        make_structured(runtime, "integer", literal("18446744073709551615")),
        make_structured(runtime, "float", literal("2.50")),
        make_structured(runtime, "other", literal("x")),
        make_structured(runtime, "list", literal("not a name")),
        decoded(R"({"kind":"integer","value":"7","extra":[1,"ü",null]})"),
        decoded(R"({"kind":"float","value":"3"})"),
        decoded(R"({"kind":"float","value":"1E-3"})"),
        wrapped(literal("deep"), 64),
    };
    for (kelm::Node* form : forms)
        EXPECT_EQ(codec.encode_text(form, 0), codec.encode(form, 0).dump()) << runtime.to_text(form);
}

TEST_F(TypedTextTest, WritingFailsWithTheTreePathsErrorAndItsOrder) {
    // 0xC3 opens a two-byte character, and the text ends before the second byte.
    std::string bad_utf8 = "a\xC3";
    // In the record with a twice, the value the tree keeps for the repeated key decides whether
    // dump meets the bad bytes at all, so the direct writer cannot simply fail at the first bad
    // text it sees.
    const std::vector<kelm::Node*> forms = {
        runtime.make_anonymous(),
        runtime.cell(runtime.intern("x")),
        runtime.parse("--(--record --(\"k\" 1))"),
        runtime.parse("--(--record --(--(--k 1 2)))"),
        runtime.parse("--(--record --(--(\"k\" 1)))"),
        runtime.parse("--(--integer 5)"),
        literal(bad_utf8),
        literal("\xED\xA0\x80"), // a surrogate
        literal("\xC0\xAF"),     // overlong
        runtime.intern("\xFF"),
        record({pair("\xFF", literal("v"))}),
        // Encoding errors come before any text that cannot be serialised, wherever it stands.
        list({literal(bad_utf8), runtime.make_anonymous()}),
        runtime.parse("--(--record --(--(\"k\" _)))"),
        record({pair("a", literal(bad_utf8)), pair("a", literal("replaced"))}),
        wrapped(literal("deep"), 65),
    };
    for (kelm::Node* form : forms) {
        // dump has to be inside the lambda: the tree path finds invalid UTF-8 there, after encode
        // has gone through the whole form, and this gives the order of errors that encode_text
        // must keep.
        std::string expected = failure_text([&] { (void)codec.encode(form, 0).dump(); });
        EXPECT_EQ(failure_text([&] { codec.encode_text(form, 0); }), expected) << runtime.to_text(form);
    }
}

TEST_F(TypedTextTest, ReadingGivesTheTreePathsFormsAndErrors) {
    // 140 open arrays that are never closed, used alone and before an object, test which error is
    // reported when the text is both deeply nested and cut short.
    std::string deep;
    for (int i = 0; i < 140; ++i)
        deep += "[";
    // Valid and malformed texts are mixed, since the loop compares outcomes and not fixed results.
    // Among them are a leading byte order mark, repeated keys, value placed before kind, and an
    // object or null where a list is expected.
    const std::vector<std::string> texts = {
        R"({"kind":"list","value":[{"kind":"integer","value":"1"},{"kind":"literal","value":"a\u00fc\n\"\ud834\udd1e"}]})",
        R"({"kind":"record","value":{"b":{"kind":"unit"},"a":{"kind":"boolean","value":true}}})",
        R"({"kind":"record","value":{"a":{"kind":"unit"},"a":{"kind":"symbol","value":"again"}}})",
        R"({"kind":"record","value":[]})",
        R"({"kind":"list","value":null})",
        R"({"kind":"list","value":{"b":{"kind":"unit"},"a":{"kind":"symbol","value":"s"}}})",
        R"({"value":{"kind":"unit"},"kind":"name"})",
        R"({"kind":"literal","kind":"symbol","value":"twice"})",
        R"( {"kind":"product","value":[{"kind":"symbol","value":"f"},{"kind":"float","value":"-0"}]} )",
        R"({"kind":"integer","value":"9223372036854775808"})",
        R"({"kind":"integer","value":"7","extra":{"z":1,"a":2.5e3}})",
        "\xEF\xBB\xBF{\"kind\":\"unit\"}",
        R"({"kind":"literal","value":"tab\t quote\" slash\/ back\\ \b\f\r ü"})",
        " \t\r\n{\"kind\" : \"list\" , \"value\" : [ ] }\n",
        R"({"kind":"list","value":[{"kind":"boolean","value":false},null,true]})",
        "{\"kind\":\"literal\",\"value\":\"a\x01b\"}",
        R"({"kind":"unit",})",
        R"({"kind":"integer","value":"2.5"})",
        R"({"kind":"integer","value":5})",
        R"({"kind":"boolean","value":"yes"})",
        R"({"value":1})",
        R"([{"kind":"unit"}])",
        R"({"kind":"gadget"})",
        R"({"kind":"foreign","id":1})",
        R"({"kind":"record","value":5})",
        R"({"kind":"name"})",
        R"({"kind":"unit"} x)",
        R"({"kind":"literal","value":"a)",
        "{\"kind\":\"literal\",\"value\":\"\xC3\"}",
        R"({"kind":"literal","value":"\ud800"})",
        "",
        deep,
        deep + "{\"kind\":",
    };
    for (const std::string& text : texts) {
        // Stays empty when the tree path fails. The direct form then has to be empty too, and the
        // messages carry the comparison.
        std::string tree_form;
        std::string expected = failure_text([&] {
            tree_form = codec.encode_text(codec.decode(parse_envelope_json(text), 0), 0);
        });
        std::string direct_form;
        // Both sides are written by encode_text, so a difference can come just from the reading.
        // Text is compared because the two decodes need not return the same node.
        EXPECT_EQ(failure_text([&] { direct_form = codec.encode_text(codec.decode_text(text, 0), 0); }), expected)
            << text;
        EXPECT_EQ(direct_form, tree_form) << text;
    }
}

TEST_F(TypedTextTest, EnvelopeKeepsItsMembersAndLeavesTheValueOnTheTape) {
    EnvelopeText envelope = read_envelope(R"({"value":{"kind":"literal","value":"v"},"protocol":"p","error":"e"})");
    // The value is replaced by null among the members, which shows that it was present without
    // building its tree.
    EXPECT_EQ(envelope.members.dump(), R"({"error":"e","protocol":"p","value":null})");
    // Checked before the index is used to read from the tape.
    ASSERT_NE(envelope.value, JsonTape::npos);
    // The tree of the value is built here, on request, from the tape the envelope carries along.
    EXPECT_EQ(envelope.tape.to_json(envelope.value).dump(), R"({"kind":"literal","value":"v"})");

    // A text that is not an object is kept whole in members, and npos says that there is no value
    // to read.
    EnvelopeText scalar = read_envelope("[1,2]");
    EXPECT_EQ(scalar.members.dump(), "[1,2]");
    EXPECT_EQ(scalar.value, JsonTape::npos);
    // Text that breaks off must give the very message of json::parse, so the expected text is
    // taken from that call.
    EXPECT_EQ(failure_text([] { read_envelope("{\"protocol\":"); }),
              failure_text([] { json parsed = json::parse("{\"protocol\":"); }));
}

} // namespace
} // namespace ostrel::testing
