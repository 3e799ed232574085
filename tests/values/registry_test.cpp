// The capability registry and the provide and capability built-ins over linked capabilities and the registry.
#include "values_fixture.h"

#include <nlohmann/json.hpp>

namespace ostrel::testing {
namespace {

using nlohmann::json;

// Gives the tests a linked capability named echo that records what it receives and sends it back,
// so both directions of a provide call can be checked: the typed JSON handed over in calls, and
// the value shown for the answer. The handler keeps a pointer to the fixture and must not run
// after it is gone.
class RegistryTest : public ValuesTest {
protected:
    void SetUp() override {
        // Answers its arguments as a list; "issue N" answers a foreign object instead.
        values.register_capability("echo", "Echoes typed values", [this](const std::vector<json>& arguments) {
            // Recorded before the answer is chosen, so calls that issue a foreign object are kept
            // as well.
            calls.push_back(arguments);
            // value() falls back to null for an argument without a "value" member, so such an
            // argument is compared and echoed without an exception.
            if (!arguments.empty() && arguments[0].value("value", json()) == "issue")
                return json{{"kind", "foreign"}, {"ref", arguments.at(1).at("value")}};
            return json{{"kind", "list"}, {"value", arguments}};
        });
    }
    std::vector<std::vector<json>> calls;
};

TEST_F(RegistryTest, LinkedCapabilitiesSeeTypedArgumentsAndAnswerForms) {
    EXPECT_EQ(shown("provide --echo 1 \"a\" (data record \"k\" 2.5)"), "[1 \"a\" (data record --k 2.5)]");
    ASSERT_EQ(calls.size(), 1u);
    // Numbers travel as text, 2.5 as "2.5", and are nested in the record in the same typed form as
    // at the top level.
    EXPECT_EQ(json(calls[0]).dump(), R"([{"kind":"integer","value":"1"},{"kind":"literal","value":"a"},)"
                                     R"({"kind":"record","value":{"k":{"kind":"float","value":"2.5"}}}])");
    // No live token or identity is left set once provide has answered.
    EXPECT_EQ(values.live_token, 0u);
    EXPECT_EQ(values.live_identity, "");
}

TEST_F(RegistryTest, RegistrationAndMisuseAnswerAsDocumented) {
    struct Case {
        const char* source;
        const char* outcome; // the shown value (Unit shows as ()), or the failure message
    };
    // The rows share one registry and depend on their order. Registering tool again with the same
    // executable succeeds but keeps the first description, as the later list shows, while another
    // executable is refused. The list is sorted by identity: p stands before tool although it was
    // registered after it. The last two rows show that unregistering works once.
    const Case cases[] = {
        {"provide", "provide \"EXECUTABLE\" [STRUCTURED ARGUMENTS ...]"},
        {"provide --nosuch 1", "capability not registered: nosuch"},
        {"provide --(--x)", "expected an identity"},
        {"provide 5", "expected literal text"},
        {"capability", "capability list | register --IDENTITY EXECUTABLE [DESCRIPTION]"},
        {"capability list 1", "capability list | register --IDENTITY EXECUTABLE [DESCRIPTION]"},
        {"capability frob", "capability list | register --IDENTITY EXECUTABLE [DESCRIPTION]"},
        {"capability \"list\"", "expected an identity"},
        {"capability register --tool \"tool.exe\"", "()"},
        {"capability register --tool \"tool.exe\" \"another description\"", "()"},
        {"capability register --tool \"other.exe\"", "capability identity already registered: tool"},
        {"capability register --echo \"tool.exe\"", "capability identity already registered: echo"},
        {"capability register-library --echo \"x.dll\"", "capability identity already registered: echo"},
        {"capability unregister --echo", "linked host capabilities cannot be unregistered"},
        {"capability unregister --nothing", "capability is not registered"},
        {"capability register --p \"p.exe\" \"A provider\"", "()"},
        {"capability list",
         "[\n"
         "  (data record --description \"Echoes typed values\" --identity \"echo\" --transport \"linked\")\n"
         "  (data record --description \"A provider\" --identity \"p\" --transport \"process\")\n"
         "  (data record --description \"External typed provider: tool.exe\" --identity \"tool\" --transport "
         "\"process\")\n"
         "]"},
        {"capability unregister --tool", "()"},
        {"capability unregister --tool", "capability is not registered"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome(c.source), c.outcome) << c.source;
    // The table leaves p registered, which this line relies on.
    EXPECT_EQ(values.capability_description("p"), "A provider");
    // An unknown identity gives an empty description and no failure.
    EXPECT_EQ(values.capability_description("nothing"), "");
    // Registration from C++ is stricter than the built-in's repeat above: a name in use throws.
    EXPECT_THROW(values.register_capability("echo", "again", [](const std::vector<json>&) { return json(); }),
                 std::runtime_error);
    EXPECT_THROW(values.register_capability("", "none", [](const std::vector<json>&) { return json(); }),
                 std::runtime_error);
}

TEST_F(RegistryTest, RegistrationIdsAreNeverReused) {
    eval("capability register --t \"t.exe\"");
    // The number is copied out now because the entry is gone after the next line.
    std::uint64_t first = values.capabilities.at("t").id;
    eval("capability unregister --t");
    eval("capability register --t \"t.exe\"");
    // Asks for a larger number, not the next one. A repeated number would make the new
    // registration look the same as the removed one.
    EXPECT_GT(values.capabilities.at("t").id, first);
}

TEST_F(RegistryTest, BuiltInsAnswerRelationsThatAreNotTheirOwnUnchanged) {
    for (const char* name : {"provide", "capability", "data"}) {
        // The relation is headed by show and has the built-in's name and a plausible argument
        // merely as later items, so a callback that looked for its name anywhere would wrongly act
        // on it.
        kelm::Node* relation = runtime.make_relation({runtime.intern("show"), runtime.intern(name),
                                                      runtime.intern("list"), runtime.make_literal("x.dll")});
        kelm::Primitive primitive = runtime.primitive_of(runtime.intern(name));
        ASSERT_TRUE(primitive) << name;
        // Calls the callback directly, since evaluation would go by the head show. The pointers
        // are compared, so an equal copy would not pass.
        EXPECT_EQ(primitive.callback(runtime, relation, primitive.context), relation) << name;
    }
}

TEST_F(RegistryTest, ForeignHandlesStayWithTheCapabilityThatIssuedThem) {
    kelm::Node* handle = eval("provide --echo \"issue\" 7");
    ASSERT_TRUE(values.is_foreign(handle));
    EXPECT_EQ(runtime.to_text(handle), "--(<capability.echo#1>)");
    // The same reference from the same capability gives the same node, and another reference gives
    // a different one, so handles can be compared by pointer.
    EXPECT_EQ(eval("provide --echo \"issue\" 7"), handle);
    EXPECT_NE(eval("provide --echo \"issue\" 8"), handle);
    EXPECT_EQ(values.describe_foreign(handle), "provider: echo\nstate: live\n");
    // A value that is not foreign is described by empty text, not by a failure.
    EXPECT_EQ(values.describe_foreign(runtime.unit()), "");

    // The handle gets a name so that the source text below can pass it on.
    runtime.bind(runtime.intern("h"), handle);
    eval("provide --echo h");
    // The issuer gets back the reference it gave out, "7", and not the printed echo#1.
    EXPECT_EQ(calls.back().at(0).dump(), R"({"kind":"foreign","ref":"7"})");
    // Outside a call to its issuer the same handle is refused, even for a question about its kind.
    EXPECT_EQ(failure_of("data kind h"), "foreign identity belongs to a different or detached capability");
    EXPECT_EQ(values.format_value(handle), "--(<capability.echo#1>)");
}

} // namespace
} // namespace ostrel::testing
