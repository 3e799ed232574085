// Where the Shell opens its vocabulary, the autosave's notices, and the vocab built-in's edges that a typed
// statement cannot reach.
#include "shell/shell.h"

#include "platform/environment.h"
#include "shell/durable_vocabulary.h"
#include "tests/helpers/recording_host.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class VocabShell : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id keep test programs running side by side out of each other's
        // folders.
        folder = fs::temp_directory_path() /
                 (std::string("ostrel-vocab-shell-") + info->name() + "-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        // Kept as optionals, so that TearDown can tell a variable that was unset from one that was
        // empty.
        saved_state = ostrel::get_environment("OSTREL_STATE");
        saved_local = ostrel::get_environment("LOCALAPPDATA");
    }
    void TearDown() override {
        ostrel::set_environment("OSTREL_STATE", saved_state);
        ostrel::set_environment("LOCALAPPDATA", saved_local);
        std::error_code ignored;
        // A test may have moved into folder, and Windows does not remove a working directory. The
        // Shell, a local of the test body, is already gone by now.
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    std::optional<std::string> saved_state;
    std::optional<std::string> saved_local;
};

} // namespace

TEST_F(VocabShell, TheFolderComesFromOstrelStateElseLocalAppData) {
    // A dash turns the vocabulary off even though LOCALAPPDATA is set. OSTREL_STATE is taken as
    // the folder itself, while LOCALAPPDATA gets Ostrel\vocabulary appended, and with neither
    // there is no vocabulary.
    const struct {
        std::optional<std::string> state;
        std::optional<std::string> local;
        std::string expected; // the folder, or empty for no vocabulary
    } rows[] = {
        {"-", "C:\\Local", ""},
        {std::nullopt, std::nullopt, ""},
        {"", std::nullopt, ""},
        {std::nullopt, "C:\\Local", "C:\\Local\\Ostrel\\vocabulary"},
        {"C:\\State", "C:\\Local", "C:\\State"},
    };
    for (const auto& row : rows) {
        ostrel::set_environment("OSTREL_STATE", row.state);
        ostrel::set_environment("LOCALAPPDATA", row.local);
        ostrel_test::RecordingHost host;
        ostrel::Shell shell(host);
        const std::string found =
            shell.durable_vocabulary ? shell.durable_vocabulary->directory().string() : std::string();
        EXPECT_EQ(found, row.expected) << row.state.value_or("(unset)") << " " << row.local.value_or("(unset)");
        // Doing without a vocabulary is a normal state and is not reported.
        EXPECT_EQ(host.error, "");
    }
}

TEST_F(VocabShell, ARelativeFolderIsFixedAtStartAndACdDoesNotMoveIt) {
    fs::create_directories(folder / "sub");
    fs::current_path(folder);
    // The Shell resolves voc against the working directory when it is built, so both must be set
    // before that.
    ostrel::set_environment("OSTREL_STATE", "voc");
    ostrel_test::RecordingHost host;
    ostrel::Shell shell(host);
    shell.interactive = true;
    shell.evaluate_line("cd \"sub\"");
    // The first definition comes after the cd: were the folder resolved only at saving, the file
    // would land under sub.
    shell.evaluate_line("x := 1");
    EXPECT_EQ(host.error, "");
    EXPECT_TRUE(fs::exists(folder / "voc" / "vocabulary.bin"));
    EXPECT_FALSE(fs::exists(folder / "sub" / "voc"));
}

TEST_F(VocabShell, ALiveHandleStaysSessionLocalWithItsNotice) {
    ostrel::set_environment("OSTREL_STATE", (folder / "voc").string());
    ostrel_test::RecordingHost host;
    ostrel::Shell shell(host);
    shell.interactive = true;
    // The answer's kind, foreign, makes the bound value a live handle, as is_foreign confirms
    // below.
    shell.values.register_capability("live", "Answers a live object", [](const std::vector<json>&) {
        return json{{"kind", "foreign"}, {"ref", 1}};
    });
    shell.evaluate_line("data bind --h (provide --live)");
    // k only contains the handle, so the test for live values has to look inside the list.
    shell.evaluate_line("data bind --k [1 h]");
    const std::string why = "live host handles cannot be persisted; save a program that finds or constructs the object";
    EXPECT_EQ(host.error, "definition remains session-local: h: " + why + "\n" +
                              "definition remains session-local: k: " + why + "\n");
    EXPECT_TRUE(shell.values.is_foreign(shell.runtime.binding_of(shell.runtime.intern("h"))));
    // Neither definition left a revision, though h stays bound.
    EXPECT_TRUE(shell.durable_vocabulary->read_history().empty());
    host.error.clear();
    // Asked for by name, the same refusal is an error and not a notice.
    shell.evaluate_line("vocab save --h");
    EXPECT_EQ(host.error, "error: " + why + "\n");
}

TEST_F(VocabShell, AFailedUseKeepsThePreviousVocabulary) {
    ostrel::set_environment("OSTREL_STATE", (folder / "first").string());
    fs::create_directories(folder / "damaged");
    // The first line differs from the QVOC1 that the reader demands, so opening this folder fails.
    std::ofstream(folder / "damaged" / "vocabulary.bin", std::ios::binary) << "QVOC9\n";
    ostrel_test::RecordingHost host;
    ostrel::Shell shell(host);
    shell.interactive = true;
    std::string quoted;
    for (const char c : (folder / "damaged").string())
        quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    shell.evaluate_line("vocab use \"" + quoted + "\"");
    EXPECT_EQ(host.error, "error: unsupported or damaged vocabulary; existing file preserved\n");
    ASSERT_TRUE(shell.durable_vocabulary);
    // The new vocabulary has to open before it replaces the old one; otherwise the failure would
    // leave the session with none.
    EXPECT_EQ(shell.durable_vocabulary->directory(), folder / "first");
}

TEST_F(VocabShell, RestoreTakesOnlyDecimalRevisionsInRange) {
    ostrel::set_environment("OSTREL_STATE", (folder / "voc").string());
    ostrel_test::RecordingHost host;
    ostrel::Shell shell(host);
    kelm::Runtime& rt = shell.runtime;
    // The first number is 2^64 - 1, the largest that fits, so it parses and just is not found; one
    // more overflows. +1 needs a check of its own, as stoull would accept the sign, and a literal
    // is refused even though its text is 1.
    const struct {
        kelm::Node* revision;
        const char* expected;
    } rows[] = {
        {rt.intern("18446744073709551615"), "vocabulary revision not found"},
        {rt.intern("18446744073709551616"), "stoull argument out of range"},
        {rt.intern("99999999999999999999"), "stoull argument out of range"},
        {rt.intern("+1"), "revision requires a positive integer"},
        {rt.make_literal("1"), "revision requires a positive integer"},
    };
    for (const auto& row : rows) {
        kelm::Node* relation =
            rt.make_relation({rt.intern("vocab"), rt.intern("restore"), rt.intern("x"), row.revision});
        std::string message = "no error";
        try {
            ostrel::Shell::vocabulary(rt, relation, &shell);
        } catch (const std::exception& failure) {
            message = failure.what();
        }
        EXPECT_EQ(message, row.expected) << rt.to_text(row.revision);
    }
}
