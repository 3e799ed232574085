// The { } context: redirections, stage flattening, its error texts and the value writer.
#include "process/process_host.h"

#include "process/interruption.h"
#include "process_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel {
namespace {

using ostrel::testing::ProcessFixture;
using ostrel::testing::quoted;

class PipelineContext : public ProcessFixture {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("ostrel_context_" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
        processes.pid_observer = [this](std::uint32_t) { ++started; };
    }
    void TearDown() override {
        std::filesystem::current_path(folder.parent_path());
        std::filesystem::remove_all(folder);
    }
    std::string read(const char* name) {
        std::ifstream in(folder / name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::filesystem::path folder;
    int started = 0;
};

TEST_F(PipelineContext, ErrorTexts) {
    std::ofstream(folder / "in.txt") << "input";
    processes.stream_program_resolver = [](kelm::Symbol* name) {
        ProcessHost::StreamProgram answer;
        if (name->text == "kelm_program") answer = {"C:\\ostrel.exe", {"--stream-file", "kelm_program.kelm"}};
        return answer;
    };
    struct Case {
        const char* source;
        const char* message;
    };
    const Case cases[] = {
        {"{ }", "empty pipeline context {}"},
        {"{ cat < }", "{} < needs a file after it"},
        {"{ print x > | cat }", "{} > needs a file after it"},
        {"{ cat < \"in.txt\" < \"in.txt\" }", "{} has more than one < input"},
        {"{ print x | cat < \"in.txt\" }", "{} < belongs to the first stage; later stages read the pipe"},
        {"{ cat > \"a\" < \"in.txt\" > \"b\" }", "{} has more than one output redirection"},
        {"{ print x >> \"a\" | cat }", "{} >> \"file\" must end the pipeline"},
        {"{ print x > \"a\" cat }", "{} > \"file\" must end the pipeline"},
        {"{ < \"in.txt\" }", "{} redirection needs a producer"},
        {"{ print x > out }", "{} > needs a quoted file path, e.g. > \"file.txt\""},
        {"{ cat < 5 }", "{} < needs a quoted file path, e.g. < \"file.txt\""},
        {"{ print secret > \"\" }", "{} > needs a file name, not \"\""},
        {"{ print secret >> \"\" }", "{} >> needs a file name, not \"\""},
        {"{ cat < \"\" }", "{} < needs a file name, not \"\""},
        {"{ \"text\" > \"a\" < \"in.txt\" }", "{} < \"file\" needs a native consumer"},
        {"{ \"text\" > \"a\" }", "{} cannot write values to files in this host"},
        {"{ cat (print x) < \"in.txt\" }", "{} first stage has stdin from < and from its own producer"},
        {"{ print x | { cat } }", "{} stage 2 cannot nest a pipeline after |"},
        {"{ print _ }", "{} stage 1 (print _): anonymous _ is not text; quote \"_\" for a native argument"},
        {"{ exec \"no_such_program_here\" x }",
         "{} stage 1 (exec \"no_such_program_here\" x): explicit executable not found: no_such_program_here"},
        {"{ print x | no_such_program_here y }",
         "{} stage 2 is not a native process: no_such_program_here y (stages are PATH executables or exec "
         "\"path\" ...)"},
        {"{ kelm_program | cat }", "{} stage 1 is not a native process: kelm_program (stages are "
                                   "PATH executables or exec \"path\" ...)"},
        {"{ print x | cat (print y) }", "{} stage 2 has stdin from | and from its own producer"},
        {"{ print x | cat { print y } }", "{} stage 2 has stdin from | and from its own producer"},
        {"{ { print x | print _ } }",
         "{} stage 2 (print _): anonymous _ is not text; quote \"_\" for a native argument"},
        {"{ print x | }", "empty consumer after |"},
    };
    for (const Case& c : cases) {
        int before = started;
        EXPECT_EQ(failure_of(c.source), c.message) << c.source;
        // Producers of stages run while the stages are built; nothing else starts.
        if (std::string(c.source).find("(print") == std::string::npos) {
            EXPECT_EQ(started, before) << c.source;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "a"));
    EXPECT_FALSE(std::filesystem::exists(folder / "b"));
}

TEST_F(PipelineContext, LiveAtTheTopCapturedBelowIt) {
    ProcessHost::Answer top = answer_of("{ print x | cat }");
    EXPECT_EQ(top.stdout_text, "");
    EXPECT_EQ(top.stages, (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(host.output, "x\n");
    host.output.clear();
    ProcessHost::Answer nested = answer_of("demand { print x | cat }");
    EXPECT_EQ(nested.stdout_text, "x\n");
    EXPECT_EQ(host.output, "");
    // A nested context at the start is flattened into the outer stages.
    ProcessHost::Answer flattened = answer_of("demand { { print ab | cat } | count }");
    EXPECT_EQ(flattened.stages.size(), 3u);
    EXPECT_EQ(flattened.stdout_text.substr(0, 2), "3 ");
    // Output redirection followed by an input redirection at the very end.
    std::ofstream(folder / "in.txt") << "from file";
    ProcessHost::Answer redirected = answer_of("{ cat > \"out.txt\" < \"in.txt\" }");
    EXPECT_EQ(redirected.stdout_text, "");
    EXPECT_EQ(read("out.txt"), "from file");
    ProcessHost::Answer exec = answer_of("demand { exec \"print\" viaexec }");
    EXPECT_EQ(exec.stdout_text, "viaexec\n");
}

TEST_F(PipelineContext, ValuesGoToTheValueWriter) {
    struct Written {
        std::string value;
        std::string path;
        bool append;
    };
    std::vector<Written> written;
    processes.value_writer = [&](kelm::Runtime& rt, kelm::Node* value, const std::string& path, bool append) {
        written.push_back({rt.to_text(value), path, append});
    };
    runtime.bind(runtime.intern("answered"), ProcessHost::make_answer(runtime, "out", "", 0));
    kelm::Node* text = eval("{ \"hello\" > \"f.txt\" }");
    EXPECT_TRUE(runtime.is_unit(text));
    kelm::Node* sum = eval("{ 1 + 2 >> \"g.txt\" }");
    EXPECT_TRUE(runtime.is_unit(sum));
    kelm::Node* answer = eval("{ answered > \"h.txt\" }");
    ProcessHost::Answer read_back;
    EXPECT_TRUE(ProcessHost::read_answer(runtime, answer, read_back));
    EXPECT_EQ(read_back.stdout_text, "out");
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0].value, "\"hello\"");
    EXPECT_EQ(written[0].path, "f.txt");
    EXPECT_FALSE(written[0].append);
    EXPECT_EQ(written[1].value, "3");
    EXPECT_TRUE(written[1].append);
    EXPECT_EQ(written[2].path, "h.txt");
    EXPECT_EQ(started, 0);

    // A name that nothing answers is no value to write.
    EXPECT_EQ(failure_of("{ no_such_program_here > \"i.txt\" }"), "program not found: no_such_program_here");
    EXPECT_EQ(written.size(), 3u);
}

kelm::Node* raise_interruption(kelm::Runtime&, kelm::Node*, void*) {
    throw Interruption("test interrupted");
}

TEST_F(PipelineContext, InterruptionsAndExitsPassTheStageWrapper) {
    runtime.define("raise_interruption", &raise_interruption);
    try {
        eval("{ cat raise_interruption? }");
        ADD_FAILURE() << "no interruption";
    } catch (const Interruption& interruption) {
        EXPECT_STREQ(interruption.what(), "test interrupted");
    }
    try {
        eval("{ print (exit 3) }");
        ADD_FAILURE() << "no exit request";
    } catch (const ExitRequest& request) {
        EXPECT_EQ(request.status, 3);
    }
    EXPECT_EQ(started, 0);
}

// A bound name used as a stage runs its program form with that form's arguments.
TEST_F(PipelineContext, AnAliasStageKeepsItsArguments) {
    eval("shown := show_args one \"t w o\"");
    struct Case {
        const char* source;
        const char* argv;
    };
    const Case cases[] = {
        {"{ shown }", "\"one\",\"t w o\"]"},
        {"{ print b a | shown }", "\"one\",\"t w o\"]"},
        {"{ shown extra }", "\"one\",\"t w o\",\"extra\"]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        ProcessHost::Answer answer = answer_of(std::string("demand (") + c.source + ")");
        EXPECT_NE(answer.stdout_text.find(c.argv), std::string::npos) << answer.stdout_text;
    }
    eval("{ shown > \"out.txt\" }");
    EXPECT_NE(read("out.txt").find("\"one\",\"t w o\"]"), std::string::npos) << read("out.txt");
}

} // namespace
} // namespace ostrel
