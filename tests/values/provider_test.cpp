// Provider programs: the request they read, the answers they give and every way a call of one fails.
#include "values_fixture.h"

#include <windows.h>

#include <filesystem>

namespace ostrel::testing {
namespace {

// Runs a helper executable as a provider through provide, either by its path, by a registered name
// or by a PATH lookup. Each call sends one JSON request line on standard input and turns the JSON
// answer into a Kelm value or a failure message. The first argument picks the helper's behaviour,
// so the tests can provoke malformed answers, exit codes, floods of output and long sleeps. Later
// cases follow foreign handles across registrations and check capture and interrupts through the
// process host's state.
class ProviderTest : public ValuesTest {
protected:
    std::string provider() { return kelm_text(helpers_folder() + "values_provider.exe"); }
    // provide of the helper provider with the given Kelm argument text.
    std::string call(const std::string& arguments) { return "provide " + provider() + " " + arguments; }
};

TEST_F(ProviderTest, ReadsOneRequestLineWithTheSingleArgumentValues) {
    EXPECT_EQ(shown("data get (" + call("\"request\" 1 \"a\"") + ") \"argv\""), "[\"--values\"]");
    // Read with as_literal so that the exact bytes are compared, including the key order and the
    // single closing newline. The integer 1 is sent as the text "1".
    kelm::Node* input = eval("data get (" + call("\"request\" 1 \"a\"") + ") \"stdin\"");
    EXPECT_EQ(runtime.as_literal(input), R"({"arguments":[{"kind":"literal","value":"request"},)"
                                         R"({"kind":"integer","value":"1"},{"kind":"literal","value":"a"}],)"
                                         R"("protocol":"ostrel.values/1"})"
                                         "\n");
}

TEST_F(ProviderTest, AnswersAndFailuresOfProviderPrograms) {
    struct Case {
        std::string arguments;
        std::string outcome; // the shown value, or the failure message (a prefix when it ends in "...")
    };
    std::string deep_answer = std::string(R"({"protocol":"ostrel.values/1","value":)") +
                              std::string(100000, '[') + std::string(100000, ']') + "}";
    // Never closed: only a scan before parsing meets the bound rather than a parse error.
    std::string deep_open_answer =
        std::string(R"({"protocol":"ostrel.values/1","value":)") + std::string(100000, '[');
    // 64 names around Unit, as the Kelm printer writes them.
    std::string deep_names;
    // 63 openings around the innermost --() make 64 names, the deepest answer accepted; "deep" 65
    // is the first one refused.
    for (int i = 0; i < 63; ++i)
        deep_names += "--(";
    deep_names += "--()" + std::string(63, ')');
    // 12345678901234567890 is beyond the signed 64-bit range, so its row shows that integers
    // survive the round trip exactly. The two "boom" rows belong together: a missing value is
    // reported before the error is considered, while with both present the error is the message.
    const Case cases[] = {
        {"\"echo\" 1 \"a\" (data list 2 (data record \"k\" --true))",
         "[1 \"a\" [2 (data record --k --true)]]"},
        {"\"echo\" (data parse-json \"12345678901234567890\")", "[12345678901234567890]"},
        {"\"fail\" \"bad\\n\" 3", "provider exited 3: bad\n"},
        {"\"raw\" \"{not json\"", "[json.exception.parse_error.101] ..."},
        {"\"raw\" \"\"", "[json.exception.parse_error.101] ..."},
        {R"("raw" "{\"protocol\":\"other/1\",\"value\":{\"kind\":\"unit\"}}")", "provider protocol mismatch"},
        {R"("raw" "{\"error\":\"boom\",\"protocol\":\"ostrel.values/1\"}")",
         "[json.exception.out_of_range.403] key 'value' not found"},
        // An answer carrying an error is a failure even when it also carries a value.
        {R"("raw" "{\"error\":\"boom\",\"protocol\":\"ostrel.values/1\",\"value\":{\"kind\":\"unit\"}}")",
         "boom"},
        {R"("raw" "{\"protocol\":\"ostrel.values/1\",\"value\":{\"kind\":\"foreign\",\"id\":1}}")",
         "foreign values require a live capability response"},
        {"\"deep\" 64", deep_names},
        {"\"deep\" 65", "provider value nesting exceeds 64"},
        {"\"raw\" " + kelm_text(deep_answer), "provider value nesting exceeds 64"},
        {"\"raw\" " + kelm_text(deep_open_answer), "provider value nesting exceeds 64"},
        {"\"flood\" 17", "captured output exceeds 16 MiB; use live streams or an artifact file"},
    };
    for (const Case& c : cases) {
        // The label is cut to 80 characters because the nesting rows carry over 100000.
        expect_text(outcome(call(c.arguments)), c.outcome, c.arguments.substr(0, 80));
        // Checked after each row, so the token must be back at zero after failed calls as well as
        // successful ones.
        EXPECT_EQ(values.live_token, 0u);
    }
}

TEST_F(ProviderTest, RegisteredProvidersIssueForeignHandlesThatDetachWhenReRegistered) {
    eval("capability register --p " + provider());
    std::string issue =
        R"(provide --p "raw" "{\"protocol\":\"ostrel.values/1\",\"value\":{\"kind\":\"foreign\",\"id\":1}}")";
    // Issues id 1 for the first time. The comparisons below are between node pointers: the same id
    // must give back the same node, not merely an equal one.
    kelm::Node* handle = eval(issue);
    ASSERT_TRUE(values.is_foreign(handle));
    EXPECT_EQ(eval(issue), handle);
    // The binding lets later statements pass this handle by name. Echoing it sends it out to the
    // provider and back, and the answer must resolve to the original node.
    runtime.bind(runtime.intern("h"), handle);
    EXPECT_EQ(eval("data at (provide --p \"echo\" h) 0"), handle);
    EXPECT_EQ(values.describe_foreign(handle), "provider: p\nstate: live\n");

    eval("capability unregister --p");
    EXPECT_EQ(values.describe_foreign(handle), "provider: p\nstate: detached\n");
    // The same name and program are registered again, yet the old handle stays detached: it
    // belongs to the earlier registration, not to the name.
    eval("capability register --p " + provider());
    EXPECT_EQ(failure_of("provide --p \"echo\" h"),
              "foreign identity belongs to a different or detached capability");
}

TEST_F(ProviderTest, ProgramsAreFoundOnPathOnly) {
    EXPECT_EQ(failure_of("provide \"no_such_provider_program\""),
              "program not found: no_such_provider_program");

    // With PATH empty the working folder is not searched, even when it holds the program.
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("ostrel_values_provider_" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    // Overwriting copes with a folder left by an earlier process that had the same id.
    std::filesystem::copy_file(helpers_folder() + "values_provider.exe", folder / "values_provider.exe",
                               std::filesystem::copy_options::overwrite_existing);
    // Saved before PATH is emptied, since it is needed both for the extended search path and to
    // put the variable back.
    std::string path = runtime.as_literal(eval("data env \"PATH\""));
    std::string without_path;
    std::string on_path;
    {
        struct Restore {
            std::filesystem::path directory = std::filesystem::current_path();
            // Puts the working folder back even if a statement throws. It must also run before
            // remove_all, because Windows will not delete a folder that is a process's current
            // directory.
            ~Restore() { std::filesystem::current_path(directory); }
        } restore;
        std::filesystem::current_path(folder);
        eval("data env \"PATH\" ()");
        without_path = failure_of("provide \"values_provider\" \"echo\"");
        // The helper folder goes in front of the saved PATH, and the same name without its
        // extension is now found.
        eval("data env \"PATH\" " + kelm_text(helpers_folder() + ";" + path));
        on_path = outcome("provide \"values_provider\" \"echo\" 1");
        eval("data env \"PATH\" " + kelm_text(path));
    }
    std::filesystem::remove_all(folder);
    EXPECT_EQ(without_path, "program not found: values_provider");
    EXPECT_EQ(on_path, "[1]");
}

TEST_F(ProviderTest, StreamingModeStillCapturesTheProviderAtTheTopOfAStatement) {
    processes.stream_mode = true;
    kelm::Node* statement = runtime.parse(call("\"echo\" 1"));
    // Marks this statement as the one being executed, so the provider call is at its top while
    // streaming is on. The push has to come before reduce and be matched by the pop after it.
    processes.push_context(statement);
    kelm::Node* value = runtime.reduce(statement);
    processes.pop_context();
    EXPECT_EQ(values.format_value(value), "[1]");
    // Empty host output shows that the answer was captured for parsing and not also streamed.
    EXPECT_EQ(host.output, "");
}

TEST_F(ProviderTest, AnInterruptEndsTheProviderWithStatus130) {
    // The first query already reports the interrupt, so the provider is ended during its sleep.
    // The 21 characters compared cover the status and separator, leaving out whatever text
    // follows.
    host.interrupt_on_call = 1;
    EXPECT_EQ(failure_of(call("\"sleep\" 20000")).substr(0, 21), "provider exited 130: ");
}

} // namespace
} // namespace ostrel::testing
