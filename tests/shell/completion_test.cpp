// Tab completion and the " Did you mean: " hint: quote scan, head position, prefixes, endings and limits.
#include "shell/completion.h"
#include "shell/completion_path.h"
#include "shell/shell.h"
#include "shell/suggest.h"

#include "platform/environment.h"
#include "tests/helpers/recording_host.h"
#include "tests/platform/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using ostrel_test::RecordingHost;

// A working folder with a few files and a PATH of one folder of programs, both put back afterwards.
class CompletionFixture : public ::testing::Test {
protected:
    // The PATH and working folder are saved before they are replaced, and the files exist before
    // either is switched. Both settings belong to the whole process, so tests in this fixture
    // cannot run side by side on threads.
    CompletionFixture() : work_("completion-work"), programs_("completion-path"), shell_(host_) {
        work_.write("report.txt", "");
        work_.write("readme.md", "");
        work_.write("single.csv", "");
        fs::create_directories(work_.path() / "sub" / "deep");
        work_.write("sub/inner.txt", "");
        // Grep.exe and grep.cmd become the same name once the extension is dropped and case is
        // folded, which gives the merge of duplicates something to work on.
        programs_.write("Grep.exe", "");
        programs_.write("grep.cmd", "");
        programs_.write("lsx.exe", "");
        programs_.write("sha.bat", "");
        // A file in a PATH folder whose extension makes it no program; its name must stay out of
        // the known names.
        programs_.write("notes.txt", "");
        previous_path_ = ostrel::get_environment("PATH");
        previous_dir_ = fs::current_path();
        ostrel::set_environment("PATH", programs_.path().string());
        fs::current_path(work_.path());
    }
    // The body runs before the members are destroyed, so the process has left work_ by the time
    // that object goes away. Windows refuses to delete a folder that is a process's current
    // directory.
    ~CompletionFixture() override {
        fs::current_path(previous_dir_);
        ostrel::set_environment("PATH", previous_path_.value_or(""));
    }

    ostrel_test::TempFolder work_;
    ostrel_test::TempFolder programs_;
    // Declared before shell_, which is built from it: members are initialised in declaration order
    // and destroyed in reverse, so the host outlives the shell.
    RecordingHost host_;
    ostrel::Shell shell_;
    std::optional<std::string> previous_path_;
    fs::path previous_dir_;
};

// replace_from is the byte offset in text from which a replacement takes over. In "x | ls" the
// word starts at 4, so "lsx " replaces "ls" and leaves the pipe alone.
struct CompletionCase {
    std::string text;
    std::size_t replace_from;
    std::vector<std::string> replacements;
};

TEST_F(CompletionFixture, CandidatesForEveryPosition) {
    // Gives the argument cases a bound name that shares its first letters with report.txt and
    // readme.md, so files and names turn up in one answer.
    shell_.evaluate_line("reportage := 1");
    // A lone file candidate gets its closing quote and a blank, as in "print si". Several
    // candidates stay open for more typing, and so does a folder, even alone, as in "print su". In
    // the case with a\"b the escaped quote does not end the first string, so the open one starts
    // at 13, not at 9 or 11.
    const CompletionCase cases[] = {
        {"", 0, {}},
        {"   ", 0, {}},
        // Head position: known names and PATH commands, closed by a blank when alone.
        {"inspe", 0, {"inspect "}},
        {"INSPE", 0, {"inspect "}},
        {"gre", 0, {"grep "}},
        {"ls", 0, {"lsx "}},
        {"(ls", 1, {"lsx "}},
        {"x | ls", 4, {"lsx "}},
        {"{ ls", 2, {"lsx "}},
        // Arguments: files first (quoted), then known names without PATH commands.
        {"print re", 6, {"\"readme.md", "\"report.txt", "reportage"}},
        {"print si", 6, {"\"single.csv\" "}},
        {"print su", 6, {"\"sub/"}},
        {"print [ls", 7, {}},
        {"print --ls", 6, {"--lsx "}},
        {"print @repo", 6, {"@reportage "}},
        {"print *repo", 6, {"*reportage "}},
        // Paths and open strings.
        {"print sub/in", 6, {"\"sub/inner.txt\" "}},
        {"print sub\\d", 6, {"\"sub/deep/"}},
        {"print \"sub\\\\in", 6, {"\"sub/inner.txt\" "}},
        {"print \"si", 6, {"\"single.csv\" "}},
        {"print \"done\" si", 13, {"\"single.csv\" "}},
        {"print \"a\\\"b\" \"sub/", 13, {"\"sub/deep/", "\"sub/inner.txt"}},
        {"print \"nothing-here", 6, {}},
        {"print \"missing/x", 6, {}},
    };
    for (const CompletionCase& c : cases) {
        const ostrel::Completion completion = shell_.complete(c.text);
        EXPECT_EQ(completion.replacements, c.replacements) << c.text;
        // Without candidates nothing is replaced, so the offset is left unchecked; the zeros and
        // sixes in those rows are fillers.
        if (!c.replacements.empty()) {
            EXPECT_EQ(completion.replace_from, c.replace_from) << c.text;
        }
        EXPECT_EQ(completion.labels.size(), completion.replacements.size()) << c.text;
    }
}

// After the blank the word is empty and starts at the end of the text, offset 6. All four entries
// match, so none is closed with a quote and blank.
TEST_F(CompletionFixture, EmptyArgumentOffersTheWorkingFolder) {
    const ostrel::Completion completion = shell_.complete("print ");
    EXPECT_EQ(completion.replace_from, 6u);
    EXPECT_EQ(completion.replacements,
              (std::vector<std::string>{"\"readme.md", "\"report.txt", "\"single.csv", "\"sub/"}));
    EXPECT_EQ(completion.labels, (std::vector<std::string>{"readme.md", "report.txt", "single.csv", "sub/"}));
}

TEST_F(CompletionFixture, LabelsLeaveThePrefixOut) {
    const ostrel::Completion completion = shell_.complete("x --ins");
    EXPECT_EQ(completion.replacements, std::vector<std::string>{"--inspect "});
    EXPECT_EQ(completion.labels, std::vector<std::string>{"inspect"});
}

TEST_F(CompletionFixture, TextNoPathCanBeMadeOfGivesNoCandidates) {
    // The explicit length keeps the embedded NUL, at which a plain literal would be cut. The other
    // texts hold bytes that are not well-formed UTF-8: an encoded surrogate, bytes UTF-8 does not
    // use, and a lead byte with nothing after it.
    const std::string texts[] = {
        std::string("print \"a\0b/", 12),
        "print \"\xed\xa0\x80/",
        "print \"\xff\xfe/x",
        "\xc3",
        "print \xff/",
    };
    for (const std::string& text : texts) {
        const ostrel::Completion completion = shell_.complete(text);
        EXPECT_TRUE(completion.replacements.empty()) << text;
    }
}

TEST_F(CompletionFixture, PathCommandsAreListedOnceUntilPathChanges) {
    EXPECT_EQ(shell_.complete("sh").replacements, std::vector<std::string>{"sha "});
    programs_.write("shb.exe", "");
    // The cache still holds the old listing.
    EXPECT_EQ(shell_.complete("sh").replacements, std::vector<std::string>{"sha "});
    // The added separator names no further folder but changes the text of PATH, and that is enough
    // to have the folders listed again. With two matches neither name is closed by a blank.
    ostrel::set_environment("PATH", programs_.path().string() + ";");
    EXPECT_EQ(shell_.complete("sh").replacements, (std::vector<std::string>{"sha", "shb"}));
}

TEST_F(CompletionFixture, UnlistablePathFoldersAddNothing) {
    // Empty entries, a folder that does not exist and a plain file come before the good folder, so
    // stopping at the first failure would lose sha.
    ostrel::set_environment("PATH", ";;" + (work_.path() / "missing").string() + ";" +
                                        (work_.path() / "readme.md").string() + ";" +
                                        programs_.path().string());
    EXPECT_EQ(shell_.complete("sh").replacements, std::vector<std::string>{"sha "});
    EXPECT_TRUE(shell_.path_cache_ready);
}

TEST_F(CompletionFixture, KnownNamesFoldCaseKeepingTheLastSpelling) {
    const std::vector<std::string> known = shell_.known_identities(true);
    EXPECT_NE(std::find(known.begin(), known.end(), "grep"), known.end());
    EXPECT_EQ(std::find(known.begin(), known.end(), "Grep"), known.end());
    EXPECT_EQ(std::find(known.begin(), known.end(), "notes"), known.end());
    // Without PATH commands grep disappears, which shows that it came from the programs folder and
    // is not a built-in name.
    const std::vector<std::string> without_path = shell_.known_identities(false);
    EXPECT_EQ(std::find(without_path.begin(), without_path.end(), "grep"), without_path.end());
    EXPECT_TRUE(std::is_sorted(known.begin(), known.end()));
}

TEST(EditDistance, CountsEditsAndAdjacentTranspositions) {
    struct Case {
        std::string a, b;
        std::size_t distance;
    };
    // "ca" to "abc" costs 3 because a swapped pair is not edited again; swapping to "ac" and then
    // inserting b would make 2. "Ls" against "ls" costs 1, so folding case is left to the caller.
    const Case cases[] = {
        {"", "", 0},       {"", "abc", 3},      {"abc", "", 3},   {"sl", "ls", 1},          {"sl", "sh", 1},
        {"gti", "git", 1}, {"abcd", "acbd", 1}, {"ca", "abc", 3}, {"kitten", "sitting", 3}, {"Ls", "ls", 1},
        {"abc", "abc", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ostrel::edit_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
}

TEST_F(CompletionFixture, Suggestions) {
    programs_.write("ls.exe", "");
    programs_.write("sh.exe", "");
    programs_.write("git.exe", "");
    programs_.write("gitk.exe", "");
    ostrel::set_environment("PATH", programs_.path().string() + ";;");
    struct Case {
        std::string name, hint;
    };
    // For "sl", ls is one swap away and sh one substitution, so both are offered, while lsx at
    // distance 2 is not. "gitkk" is 1 from gitk and 2 from git, and the nearer one alone is named.
    // "qz" is 2 from ls and sh, too far for so short a name.
    const Case cases[] = {
        {"sl", " Did you mean: ls, sh?"},
        {"SL", " Did you mean: ls, sh?"},
        {"gti", " Did you mean: git?"},
        {"gitkk", " Did you mean: gitk?"},
        {"lsx", " Did you mean: ls?"}, // lsx itself is known: distance 0 is never offered
        {"GREP", ""},
        {"qz", ""},
        {"zzqqxxyy", ""},
        {std::string("zz\0qqx", 6), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell_.suggest(c.name), c.hint) << c.name;
}

TEST_F(CompletionFixture, ProgramNotFoundCarriesTheHint) {
    programs_.write("git.exe", "");
    ostrel::set_environment("PATH", programs_.path().string() + ";;");
    shell_.evaluate_line("gti");
    EXPECT_EQ(host_.error, "error: program not found: gti. Did you mean: git?\n");
    host_.error.clear();
    shell_.evaluate_line("zzqqxxyy");
    // The full stop after the name belongs to the hint: without a suggestion the message ends at
    // the name.
    EXPECT_EQ(host_.error, "error: program not found: zzqqxxyy\n");
}

} // namespace

namespace {

TEST(PathLister, NetworkFoldersAreToldApart) {
    // Two leading separators of either kind mark a network folder; one separator, a drive letter
    // or an empty text does not.
    const std::pair<std::string, bool> cases[] = {
        {"\\\\server\\share", true}, {"//server/share", true},
        {"C:\\bin", false},          {"\\bin", false},
        {"relative", false},         {"", false},
    };
    for (const auto& [folder, network] : cases)
        EXPECT_EQ(ostrel::is_network_folder(folder), network) << folder;
}

TEST(PathLister, AnUnreachableNetworkFolderIsLeftOut) {
    ostrel_test::TempFolder programs("path-lister");
    programs.write("alpha.exe", "");
    programs.write("Beta.CMD", "");
    programs.write("gamma.txt", "");
    ostrel::PathLister lister(std::chrono::milliseconds(200));
    // The local folder stands twice between two shares of an unreachable server, so the answer
    // must drop the repeats and still reach the folder behind the first share.
    const std::string path = "\\\\no-such-server-q7\\share;" + programs.path().string() + ";" +
                             programs.path().string() + ";\\\\no-such-server-q7\\other";
    // Extensions are matched whatever their case and then dropped. Beta comes before alpha because
    // the order is by byte value, where capitals precede small letters.
    EXPECT_EQ(lister.list(path), (std::vector<std::string>{"Beta", "alpha"}));
}

} // namespace
