// Native capability libraries: loading, both invoke exports, size limits, answers, cancellation, shutdown.
#include "values_fixture.h"

#include "values/providers/native_library.h"

#include <nlohmann/json.hpp>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace ostrel::testing {
namespace {

using nlohmann::json;

// Drives capability DLLs loaded into the test process, mostly by evaluating Kelm statements that
// register a library and then call it with provide, and once by calling NativeLibrary directly.
// The mode word passed first, such as "entry" or "raw", selects what the helper library answers.
// Shutdowns are observed from outside through a log file whose path is put in the environment
// before a library is loaded, and unloading through the process's module table. Both are
// process-wide, so a test that expects a module to be absent relies on earlier ones having
// released it.
class NativeLibraryTest : public ValuesTest {
protected:
    void SetUp() override {
        // One log per test process: ctest runs the cases side by side.
        log = (std::filesystem::temp_directory_path() /
               ("ostrel_values_capability_" + std::to_string(GetCurrentProcessId()) + ".log"))
                  .string();
        // Removing a leftover log matters because shutdown checks compare the whole file; a
        // missing file is not an error here.
        std::filesystem::remove(log);
        SetEnvironmentVariableA("VALUES_CAPABILITY_LOG", log.c_str());
    }
    // A null value deletes the variable rather than setting it to empty.
    void TearDown() override { SetEnvironmentVariableA("VALUES_CAPABILITY_LOG", nullptr); }

    std::string library(const char* name) { return kelm_text(helpers_folder() + name); }
    // Returns the entire log, or an empty string if no log was written. Comparing it whole catches
    // a repeated shutdown as well as a missing one.
    std::string shutdowns() {
        std::ifstream file(log, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
    static json literal(const std::string& text) { return json{{"kind", "literal"}, {"value", text}}; }

    std::string log;
};

bool module_loaded(const wchar_t* name) {
    // GetModuleHandleW does not raise the module's reference count, so asking cannot itself keep
    // the library loaded.
    return GetModuleHandleW(name) != nullptr;
}

TEST_F(NativeLibraryTest, TheCancellableExportIsPreferredWhenPresent) {
    eval("capability register-library --full " + library("values_capability.dll"));
    eval("capability register-library --plain " + library("values_capability_plain.dll"));
    EXPECT_EQ(shown("provide --full \"entry\""), "\"cancellable\"");
    EXPECT_EQ(shown("provide --plain \"entry\""), "\"plain\"");
    EXPECT_EQ(shown("provide --full \"echo\" 1 (data list \"x\")"), "[1 [\"x\"]]");
    EXPECT_EQ(shown("data get (data at (capability list) 0) \"transport\""), "\"library\"");
}

TEST_F(NativeLibraryTest, AnswersAndFailuresOfLibraries) {
    eval("capability register-library --lib " + library("values_capability.dll"));
    struct Case {
        const char* arguments;
        const char* outcome; // the shown value, or the failure message (a prefix when it ends in "...")
    };
    // The "raw" rows climb through the checks an answer must pass: parsable text, an object, a
    // protocol key, then the right protocol. With "both", the error is reported rather than the
    // value.
    const Case cases[] = {
        {"\"fail\" \"it broke\"", "it broke"},
        {"\"both\" \"error wins\"", "error wins"},
        {"\"raw\" \"\"", "[json.exception.parse_error.101] ..."},
        {"\"raw\" \"[1]\"", "[json.exception.type_error.304] ..."},
        {"\"raw\" \"{}\"", "[json.exception.out_of_range.403] key 'protocol' not found"},
        {"\"raw\" \"{\\\"protocol\\\":\\\"x\\\"}\"", "capability library protocol mismatch"},
        {R"("raw" "{\"protocol\":\"ostrel.values/1\",\"value\":{\"kind\":\"foreign\"}}")",
         "--(<capability.lib#1>)"},
        {"\"null\"", "invalid capability library response size"},
        {"\"oversize\"", "invalid capability library response size"},
        {"\"mystery\"", "values_capability: unknown mode mystery"},
    };
    std::string deep = "\"raw\" " + kelm_text(std::string(R"({"protocol":"ostrel.values/1","value":)") +
                                              std::string(100000, '[') + std::string(100000, ']') + "}");
    EXPECT_EQ(failure_of("provide --lib " + deep), "provider value nesting exceeds 64");
    // The brackets are never closed, so getting the nesting message instead of a parse error shows
    // the limit applies before the text is parsed to its end.
    std::string deep_open = "\"raw\" " + kelm_text(std::string(R"({"protocol":"ostrel.values/1","value":)") +
                                                   std::string(100000, '['));
    EXPECT_EQ(failure_of("provide --lib " + deep_open), "provider value nesting exceeds 64");
    for (const Case& c : cases)
        expect_text(outcome(std::string("provide --lib ") + c.arguments), c.outcome, c.arguments);
    // A failed call leaves the library loaded and registered.
    EXPECT_EQ(shown("provide --lib \"entry\""), "\"cancellable\"");
}

TEST_F(NativeLibraryTest, RequestsUpToSixteenMebibytesAreSent) {
    NativeLibrary library(helpers_folder() + "values_capability.dll");
    std::vector<json> arguments{literal("length"), literal("")};
    // Size of the request with an empty second literal. Each 'a' needs no JSON escaping and adds
    // exactly one byte, so filling with 16777216 - overhead characters makes the request exactly
    // 16 MiB.
    std::size_t overhead = json{{"arguments", arguments}, {"protocol", "ostrel.values/1"}}.dump().size();
    arguments[1] = literal(std::string(16777216 - overhead, 'a'));
    // The library reports the length it received, which confirms the computed size; integers
    // travel as decimal text, hence the quotes.
    EXPECT_EQ(NativeLibrary::invoke(library.handles(), arguments, host).dump(),
              R"({"kind":"integer","value":"16777216"})");
    // One more character makes 16777217 bytes, the smallest request that must be refused.
    arguments[1] = literal(std::string(16777216 - overhead + 1, 'a'));
    try {
        NativeLibrary::invoke(library.handles(), arguments, host);
        // Reached only if invoke returns; without this line a missing size check would pass
        // unnoticed.
        ADD_FAILURE() << "an oversized request was sent";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "capability request exceeds 16 MiB");
    }
}

TEST_F(NativeLibraryTest, TheCancellationCallbackConsumesOneInterrupt) {
    eval("capability register-library --lib " + library("values_capability.dll"));
    // The host reports an interrupt on the third query, so the first poll stops with 3 although it
    // was given 100.
    host.interrupt_on_call = 3;
    EXPECT_EQ(shown("provide --lib \"poll\" 100"), "3");
    // The host is not reset between the calls, so this answer shows that the interrupt already
    // reported does not cancel the next call.
    EXPECT_EQ(shown("provide --lib \"poll\" 5"), "\"not cancelled\"");
}

TEST_F(NativeLibraryTest, LoadingChecksEveryOperandAndTheExports) {
    // A bad description is refused before anything is loaded.
    EXPECT_EQ(failure_of("capability register-library --lib " + library("values_capability.dll") + " 5"),
              "expected literal text");
    EXPECT_FALSE(module_loaded(L"values_capability.dll"));
    EXPECT_EQ(failure_of("capability register-library --none " + library("values_capability_none.dll")),
              "library does not export capability_invoke_v1");
    // The export can only be found missing once the DLL is loaded, so this failure path has to run
    // the library's shutdown and then unload it.
    EXPECT_EQ(shutdowns(), "shutdown values_capability_none\n");
    EXPECT_FALSE(module_loaded(L"values_capability_none.dll"));
    // Only the fixed 31-character head of the message is compared.
    EXPECT_EQ(
        failure_of("capability register-library --gone " + library("no_such_library.dll")).substr(0, 31),
        "cannot load capability library:");
    // The sum is zero only when neither failed registration left an entry behind.
    EXPECT_EQ(values.capabilities.count("none") + values.capabilities.count("gone"), 0u);
}

TEST_F(NativeLibraryTest, ReRegisteringComparesAbsolutePathsAndUnregisteringShutsDownOnce) {
    std::filesystem::path previous = std::filesystem::current_path();
    // The bare file name registered next is relative and resolves only from this folder.
    std::filesystem::current_path(helpers_folder());
    eval("capability register-library --lib \"values_capability.dll\" \"A test "
         "library\"");
    EXPECT_EQ(shown("capability register-library --lib " + library("values_capability.dll")), "()");
    // After C++ and Kelm unescaping the path is .\sub\..\values_capability.dll, which normalizes
    // to the file already registered, so the statement yields unit instead of an identity
    // conflict.
    EXPECT_EQ(shown("capability register-library --lib "
                    "\".\\\\sub\\\\..\\\\values_capability.dll\""),
              "()");
    EXPECT_EQ(failure_of("capability register-library --lib " + library("values_capability_plain.dll")),
              "capability identity already registered: lib");
    std::filesystem::current_path(previous);
    // Re-registering the same file changes nothing: the path stays as first spelled, and the
    // description survives even though the later statements gave none.
    EXPECT_EQ(values.capabilities.at("lib").executable, "values_capability.dll");
    EXPECT_EQ(values.capability_description("lib"), "A test library");
    EXPECT_TRUE(module_loaded(L"values_capability.dll"));
    eval("capability unregister --lib");
    // Three successful registrations still produce one shutdown line, and a single unregister is
    // enough to unload the module.
    EXPECT_EQ(shutdowns(), "shutdown values_capability\n");
    EXPECT_FALSE(module_loaded(L"values_capability.dll"));
}

TEST_F(NativeLibraryTest, DestroyingValuesShutsLibrariesDown) {
    {
        RecordingHost other_host;
        kelm::Runtime other_runtime;
        ProcessHost other_processes(other_runtime, other_host);
        // Declared last, so it is destroyed first, while the runtime, process host and host passed
        // to it still exist.
        Values other(other_runtime, other_processes, other_host);
        other_runtime.reduce(
            other_runtime.parse("capability register-library --lib " + library("values_capability.dll")));
    }
    // Checked after the inner scope closes; nothing unregistered the library, so the line can only
    // come from destroying the objects there.
    EXPECT_EQ(shutdowns(), "shutdown values_capability\n");
}

} // namespace
} // namespace ostrel::testing
