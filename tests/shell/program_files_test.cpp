// Program files through a whole Shell: interruptions, isolation and the Commands folder.
#include "shell/shell.h"

#include "platform/environment.h"
#include "platform/final_path.h"
#include "platform/host.h"
#include "platform/path.h"
#include "process/interruption.h"
#include "shell/command_resolution.h"
#include "tests/helpers/recording_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;

using ostrel_test::RecordingHost;

// A fresh folder with files in it, made the working directory while it lives.
class Folder {
public:
    // Changes the working directory of the whole process, so relative names such as slow.kelm
    // resolve here while it lives. Folders alive together must end in the reverse order of their
    // making.
    explicit Folder(const std::string& name)
        : previous_(fs::current_path()), root_(fs::temp_directory_path() / name) {
        fs::remove_all(root_);
        fs::create_directories(root_);
        fs::current_path(root_);
    }
    ~Folder() {
        std::error_code ignored;
        // Leave root_ before deleting it: Windows does not remove a directory that is some
        // process's working directory. The error_code overloads report instead of throwing, which
        // a destructor must not do.
        fs::current_path(previous_, ignored);
        fs::remove_all(root_, ignored);
    }
    void write(const std::string& name, const std::string& text) const {
        const fs::path target = root_ / name;
        fs::create_directories(target.parent_path());
        // Binary mode keeps a line feed a single byte. The stream is a temporary, so it is closed
        // at the end of the statement and the text is complete before a Shell reads it.
        std::ofstream(target, std::ios::binary) << text;
    }
    const fs::path& root() const { return root_; }

private:
    fs::path previous_;
    fs::path root_;
};

// Turns the outcome into one string to compare. Interruption is caught first and gets a prefix,
// which tells it from an ordinary failure with the same text.
std::string failure_of(ostrel::Shell& shell, const std::string& source) {
    try {
        shell.evaluate(source, false);
    } catch (const ostrel::Interruption& interruption) {
        return std::string("interruption: ") + interruption.what();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "no failure";
}

TEST(ProgramFiles, AnInterruptionKeepsItsLocationAndPassesAttempt) {
    Folder folder("ostrel-programs-interrupt");
    folder.write("slow.kelm", "x := 1\nx + 1\nx + 2\n");
    RecordingHost host;
    ostrel::Shell shell(host);
    // The second statement of the program sees the request.
    host.interrupt_on_call = 2;
    EXPECT_EQ(failure_of(shell, "run \"slow.kelm\""),
              "interruption: " + ostrel::path_to_utf8(ostrel::final_path(folder.root() / "slow.kelm")) +
                  ":2: Kelm program interrupted");
    // The host counts its calls, so the count goes back to 0 for the second call to fall inside
    // the program once more. attempt must let the interruption through, so the text is the same as
    // without it.
    host.interrupt_calls = 0;
    EXPECT_EQ(failure_of(shell, "attempt (run \"slow.kelm\")"),
              "interruption: " + ostrel::path_to_utf8(ostrel::final_path(folder.root() / "slow.kelm")) +
                  ":2: Kelm program interrupted");
    // Without an interrupt request the program runs to its end.
    host.interrupt_on_call = 0;
    EXPECT_EQ(shell.runtime.to_text(shell.evaluate("run \"slow.kelm\"", false)), "3");
}

TEST(ProgramFiles, RunPutsBackBindingsWithTheirRevisions) {
    Folder folder("ostrel-programs-revisions");
    folder.write("lib.kelm", "kept := 2\nkept := 3\nfresh := 4\narg 0\n");
    RecordingHost host;
    ostrel::Shell shell(host);
    kelm::Runtime& runtime = shell.runtime;
    shell.evaluate("kept := 1", false);
    kelm::Cell* kept = runtime.cell(runtime.intern("kept"));
    kelm::Cell* args = runtime.cell(runtime.intern("args"));
    // Copies, while kept and args go on pointing at the live cells. lib.kelm binds kept twice, so
    // putting back the old value without its revision would show up below.
    const kelm::Cell kept_before = *kept;
    const kelm::Cell args_before = *args;

    EXPECT_EQ(runtime.to_text(shell.evaluate("run \"lib.kelm\" 9", false)), "9");
    EXPECT_EQ(kept->head, kept_before.head);
    EXPECT_EQ(kept->revision, kept_before.revision);
    EXPECT_EQ(kept->metadata, kept_before.metadata);
    EXPECT_EQ(args->head, args_before.head);
    EXPECT_EQ(args->revision, args_before.revision);
    // fresh had no binding before the run, so putting things back means removing it.
    EXPECT_EQ(runtime.binding_of(runtime.intern("fresh")), nullptr);

    // source keeps what the program defined, but still gives the program names back to the caller.
    shell.evaluate("source \"lib.kelm\" 9", false);
    EXPECT_EQ(runtime.to_text(shell.evaluate("kept", false)), "3");
    EXPECT_EQ(runtime.to_text(shell.evaluate("fresh", false)), "4");
    EXPECT_EQ(args->head, args_before.head);
    EXPECT_EQ(args->revision, args_before.revision);
    EXPECT_TRUE(shell.frames.empty());
}

// Programs of the Commands folder beside the executable (here the test program) behave like built-ins.
class CommandsFolder {
public:
    CommandsFolder() : folder_(ostrel::commands_folder()) { fs::create_directories(folder_); }
    ~CommandsFolder() {
        std::error_code ignored;
        for (const fs::path& file : files_)
            fs::remove(file, ignored);
        fs::remove(folder_, ignored); // only when nothing else lives there
    }
    // The path is recorded before the file is opened, so the destructor also covers a file whose
    // writing failed. A file of the same name is overwritten and later removed, so names must be
    // unique to the test.
    void write(const std::string& name, const std::string& text) {
        files_.push_back(folder_ / name);
        std::ofstream(files_.back(), std::ios::binary) << text;
    }

private:
    fs::path folder_;
    std::vector<fs::path> files_;
};

TEST(ProgramFiles, CommandsProgramsReportTheirErrorsUnchanged) {
    // With an empty folder, CommandsFolder would build paths relative to the working directory, so
    // this stops the test first.
    ASSERT_FALSE(ostrel::commands_folder().empty());
    CommandsFolder commands;
    commands.write("programs_probe_fails.kelm", "1\nfail \"probe broke\"\n");
    commands.write("programs_probe_says.kelm", "\"from the Commands folder\"\n\"commands\"\n");
    Folder folder("ostrel-programs-commands");
    folder.write("programs_probe_says.kelm", "\"working folder\"\n");
    folder.write("outer.kelm", "1\nprograms_probe_fails\n");
    RecordingHost host;
    ostrel::Shell shell(host);
    EXPECT_EQ(failure_of(shell, "programs_probe_fails"), "probe broke");
    // The caller's own location stays.
    EXPECT_EQ(failure_of(shell, "run \"outer.kelm\""),
              ostrel::path_to_utf8(ostrel::final_path(folder.root() / "outer.kelm")) + ":2: probe broke");
    // A bare name finds the Commands program before the working folder's.
    EXPECT_EQ(shell.runtime.to_text(shell.evaluate("programs_probe_says", false)), "\"commands\"");
    EXPECT_FALSE(ostrel::lacks_command_script("programs_probe_says"));
    EXPECT_TRUE(ostrel::lacks_command_script("programs_probe_absent"));
}

// A Commands program wins over a PATH program of the same name at the prompt, but a pipeline stage runs the
// native program.
TEST(ProgramFiles, CommandsProgramsComeBeforePathButNotInStages) {
    const char* helpers = std::getenv("OSTREL_TEST_HELPERS");
    ASSERT_NE(helpers, nullptr);
    Folder folder("ostrel-programs-native");
    fs::create_directories(folder.root() / "bin");
    fs::copy_file(fs::path(ostrel::path_from_utf8(helpers)) / "print.exe",
                  folder.root() / "bin" / "programs_native_probe.exe");
    const std::optional<std::string> path = ostrel::get_environment("PATH");
    // bin goes in front so that the search meets this copy first. The old PATH stays behind it,
    // and the optional remembers whether it was set at all.
    ostrel::set_environment("PATH", ostrel::path_to_utf8(folder.root() / "bin") + ";" + path.value_or(""));
    CommandsFolder commands;
    commands.write("programs_native_probe.kelm", "\"the Commands program\"\n");
    RecordingHost host;
    {
        ostrel::Shell shell(host);
        EXPECT_EQ(shell.runtime.to_text(shell.evaluate("programs_native_probe x", false)),
                  "\"the Commands program\"");
        shell.evaluate("{ programs_native_probe native }", true);
        EXPECT_EQ(host.output, "native\n");
    }
    ostrel::set_environment("PATH", path);
}

TEST(ProgramFiles, AnInterruptRequestStopsALineBlockAsAnOrdinaryFailure) {
    RecordingHost host;
    ostrel::Shell shell(host);
    // Counted from the calls made so far, since building the Shell may already have asked. The
    // expected text has no "interruption: " prefix, which shows that a block throws an ordinary
    // exception here.
    host.interrupt_on_call = host.interrupt_calls + 2;
    EXPECT_EQ(failure_of(shell, "(\n  1\n  2\n  3\n)"), "Kelm block interrupted");
}

struct NameCase {
    const char* name;
    bool kelm;
};

TEST(ProgramSearch, KelmProgramNames) {
    // A name counts with the exact lower-case ending .kelm, or as a bare name in capitals. Digits
    // and a dash may join in (DEPLOY2, X-1), but 123 has no letter, Deploy mixes cases and
    // tool.KELM has its ending in the wrong case.
    const NameCase cases[] = {
        {"deploy.kelm", true}, {"DEPLOY", true},      {"DEPLOY2", true},  {"X-1", true},
        {"Deploy", false},     {"deploy", false},     {"123", false},     {"tool.KELM", false},
        {"tool.exe", false},   {"DEPLOY.kelm", true}, {"a.b.kelm", true}, {"", false},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(ostrel::names_kelm_program(c.name), c.kelm) << c.name;
}

} // namespace
