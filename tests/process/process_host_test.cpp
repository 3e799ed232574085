// ProcessHost core: program resolution, argument conversion, statement contexts.
#include "process/process_host.h"

#include "process_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

using ostrel::testing::ProcessFixture;

// Exercises ProcessHost directly, without starting a program: which program a form names, what
// text a value becomes as a native argument, and how statement contexts track the reduction depth.
// The last tests check the built-ins it registers and the settings for a worker. Many cases change
// bindings or replace the host's callbacks, so the order of steps inside a test matters, while
// each test gets a fresh runtime and host from the fixture.
class ProcessHostCore : public ProcessFixture {
protected:
    // The source is parsed but not reduced, so the lookup itself must follow bindings; a null
    // result means the form names no program.
    ProcessHost::ForeignProgram* resolve(std::string_view source) {
        return processes.resolve_program(runtime, runtime.parse(source));
    }
};

// Only the text is lowered, so the tail must be given in lower case. The size test comes first
// because a longer tail would wrap the unsigned subtraction.
bool ends_with_folded(std::string text, std::string tail) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(ProcessHostCore, ResolvesPathProgramsThroughBindings) {
    ProcessHost::ForeignProgram* direct = resolve("trivial");
    ASSERT_NE(direct, nullptr);
    EXPECT_TRUE(ends_with_folded(direct->path, "\\trivial.exe")) << direct->path;
    EXPECT_FALSE(direct->stream);
    EXPECT_TRUE(direct->arguments.empty());
    EXPECT_EQ(direct->symbol, runtime.intern("trivial"));
    EXPECT_EQ(resolve("trivial"), direct); // one object serves each name
    EXPECT_EQ(resolve("trivial a b"), direct);
    // Nested demand forms are looked through to the name inside.
    EXPECT_EQ(resolve("demand (demand trivial)"), direct);

    eval("alias := trivial");
    // A binding may carry arguments as well; it still leads to the same program object as the bare
    // name.
    eval("program := trivial --flag");
    EXPECT_EQ(resolve("alias"), direct);
    EXPECT_EQ(resolve("alias x"), direct);
    EXPECT_EQ(resolve("program"), direct);

    struct Case {
        const char* source;
    };
    eval("value := 5");
    eval("function := x () x");
    // None of these is a program: a plain value, a function, a built-in, an unknown name, a quoted
    // text and a computed form. The quoted case matters because the same word without quotes does
    // resolve.
    const Case nothing[] = {{"value"},       {"function"}, {"function 1"}, {"pwd"}, {"no_such_program_here"},
                            {"\"trivial\""}, {"(1 + 2)"}};
    for (const Case& c : nothing)
        EXPECT_EQ(resolve(c.source), nullptr) << c.source;

    // A binding hides the PATH program of the same name.
    eval("trivial := 1");
    // Kept last, since the new binding changes what the name means for the rest of the test.
    EXPECT_EQ(resolve("trivial"), nullptr);
}

TEST_F(ProcessHostCore, StreamProgramsWinOverPath) {
    int asked = 0;
    processes.stream_program_resolver = [&](kelm::Symbol* name) {
        ++asked;
        // Left as it is for any other name, the empty answer means no stream program, and the
        // search goes on elsewhere.
        ProcessHost::StreamProgram answer;
        if (name->text == "trivial") answer = {"C:\\shell\\ostrel.exe", {"--stream-file", "trivial.kelm"}};
        return answer;
    };
    ProcessHost::ForeignProgram* program = resolve("trivial");
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(program->stream);
    EXPECT_EQ(program->path, "C:\\shell\\ostrel.exe");
    EXPECT_EQ(program->arguments, (std::vector<std::string>{"--stream-file", "trivial.kelm"}));
    // The same object comes back although the resolver runs again, so earlier pointers to it stay
    // usable.
    EXPECT_EQ(resolve("trivial"), program);
    EXPECT_EQ(asked, 2); // asked at every resolution
    EXPECT_EQ(resolve("no_such_program_here"), nullptr);
}

TEST_F(ProcessHostCore, NativeArgumentTexts) {
    kelm::Node* answer = ProcessHost::make_answer(runtime, "out\n", "err", 3);
    runtime.bind(runtime.intern("answered"), answer);
    // Bound to the unreduced form, so the cell case giving 3 shows that the content is reduced
    // before it becomes text.
    runtime.bind(runtime.intern("three"), runtime.parse("1 + 2"));
    struct Case {
        const char* what;
        kelm::Node* form;
        std::string text;
    };
    // Numbers keep their written form, so 007 does not become 7 and 1.50 keeps its zero. An answer
    // gives its output with the line feed, unlike cd, which drops it. Unit and a cell without a
    // head give empty text, not a failure.
    const Case cases[] = {
        {"integer", runtime.make_number("42"), "42"},
        {"integer text as written", runtime.make_number("007"), "007"},
        {"real", runtime.make_number("1.50"), "1.50"},
        {"reduced first", runtime.parse("(1 + 2)"), "3"},
        {"answer keeps its line feed", answer, "out\n"},
        {"bound answer", runtime.intern("answered"), "out\n"},
        {"literal with a line feed", runtime.make_literal("a\nb"), "a\nb"},
        {"empty literal", runtime.make_literal(""), ""},
        {"symbol", runtime.intern("word"), "word"},
        {"name of a symbol", runtime.make_name(runtime.intern("flag")), "--flag"},
        {"name of an operator symbol", runtime.make_name(runtime.intern("+")), "--+"},
        {"name of an alias word", runtime.make_name(runtime.intern("lt")), "--lt"},
        {"name of a relation", runtime.parse("--(a b)"), runtime.to_text(runtime.parse("a b"))},
        {"unit", runtime.unit(), ""},
        {"cell", runtime.parse("@ three"), "3"},
        {"cell without a head", runtime.parse("@ unbound_name"), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(processes.native_argument(runtime, c.form), c.text) << c.what;
}

TEST_F(ProcessHostCore, NativeArgumentRefusals) {
    // Returns a marker text when nothing is thrown, so a missing refusal shows up as a plain
    // mismatch.
    auto message = [&](kelm::Node* form) {
        try {
            processes.native_argument(runtime, form);
        } catch (const std::exception& failure) {
            return std::string(failure.what());
        }
        return std::string("no failure");
    };
    EXPECT_EQ(message(runtime.make_anonymous()),
              "anonymous _ is not text; quote \"_\" for a native argument");
    kelm::Node* secret = runtime.make_literal("secret");
    // Matches by node address, so just this one literal is refused; other literals pass as text.
    processes.is_identity_value = [&](kelm::Node* form) { return form == secret; };
    EXPECT_EQ(message(secret),
              "a runtime identity or structured provider value cannot cross native argv or a "
              "byte-stream script boundary; use a structured call or explicit data projection");
    // Numbers come before the identity test.
    processes.is_identity_value = [](kelm::Node*) { return true; };
    EXPECT_EQ(processes.native_argument(runtime, runtime.make_number("5")), "5");
}

TEST_F(ProcessHostCore, ContextsNestAndRestoreTheirTopDepth) {
    EXPECT_EQ(processes.top_depth(), 0);
    processes.push_context(runtime.unit());
    EXPECT_EQ(processes.top_depth(), 1);
    runtime.reduction_depth = 4;
    processes.push_context(runtime.unit());
    // A push sets the top depth to one more than the current reduction depth, here 4 + 1. at_top
    // holds only when the two are equal, so it is false at depth 4 and true at 5.
    EXPECT_EQ(processes.top_depth(), 5);
    EXPECT_TRUE(processes.at_top(runtime) == false);
    runtime.reduction_depth = 5;
    EXPECT_TRUE(processes.at_top(runtime));
    processes.pop_context();
    // The earlier value 1 is restored from the stack; working it out again from the current depth
    // 5 would give 6.
    EXPECT_EQ(processes.top_depth(), 1);
    processes.pop_context();
    EXPECT_EQ(processes.top_depth(), 0);
    processes.pop_context(); // an empty stack restores nothing
    EXPECT_EQ(processes.top_depth(), 0);
    runtime.reduction_depth = 0;
}

TEST_F(ProcessHostCore, RegistersItsBuiltins) {
    for (const char* name : {"truth", "cd", "pwd", "exit", "quit", "{}"}) {
        kelm::Primitive primitive = runtime.primitive_of(runtime.intern(name));
        EXPECT_TRUE(primitive) << name;
        // Each primitive carries this host as its context, which is how a call finds its way back
        // to it.
        EXPECT_EQ(primitive.context, &processes) << name;
        EXPECT_FALSE(primitive.positional_only) << name;
    }
    std::string help = runtime.description(runtime.intern("{}"));
    // The exact length pins the whole help text, so any edit to it must change this number too.
    EXPECT_EQ(help.size(), 767u);
    EXPECT_EQ(help.substr(0, help.find('\n')), "{ PRODUCER | CONSUMER ... }  { CONSUMER < \"in\" }  { "
                                               "PRODUCER > \"out\" }  { PRODUCER >> \"out\" }");
}

TEST_F(ProcessHostCore, WorkerSetUp) {
    std::vector<std::uint32_t> pids;
    // The output observer does nothing but still counts as set, while the second callback collects
    // process ids, so the direct call with 7 shows that it was stored.
    processes.set_worker_io(
        "C:\\", [](std::string_view, bool) {}, [&](std::uint32_t pid) { pids.push_back(pid); });
    EXPECT_EQ(processes.working_directory, "C:\\");
    EXPECT_FALSE(processes.allow_breakaway);
    EXPECT_TRUE(processes.output_observer);
    processes.pid_observer(7);
    EXPECT_EQ(pids, std::vector<std::uint32_t>{7});
}

} // namespace
} // namespace ostrel
