// The history file: bounded reading, the trim through a temporary file, and appending accepted lines.
#include "shell/history_file.h"

#include "line_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder named after the test, so tests of this fixture do not share a
// history file. The file itself is not created, which lets a test start without one.
class HistoryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("ostrel-history-" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that was broken off never reached TearDown, so leftovers are removed before the
        // folder is made again.
        fs::remove_all(folder);
        fs::create_directories(folder);
        path = folder / "history";
    }
    void TearDown() override { fs::remove_all(folder); }

    // Binary mode keeps LF and CR LF exactly as given, also on Windows. Opening truncates the
    // file, and the stream is closed on return, before load_history opens it.
    void write(const std::string& bytes) {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    std::string contents() {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Both ends are included: numbered(1501, 2500) gives 1000 lines.
    static std::string numbered(int from, int to, const char* end = "\n") {
        std::string out;
        for (int i = from; i <= to; ++i)
            out += "line " + std::to_string(i) + end;
        return out;
    }

    fs::path folder;
    fs::path path;
};

std::vector<std::string> numbered_entries(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i)
        out.push_back("line " + std::to_string(i));
    return out;
}

TEST_F(HistoryFileTest, MoreThan2000EntriesAreTrimmedToTheLast1000) {
    write(numbered(1, 2500));
    // Of 2500 entries the last 1000 stay, 1501 to 2500. The file must be rewritten to match, and
    // the temporary file must be gone afterwards.
    EXPECT_EQ(ostrel::load_history(path), numbered_entries(1501, 2500));
    EXPECT_EQ(contents(), numbered(1501, 2500));
    EXPECT_FALSE(fs::exists(folder / "history.tmp"));
}

TEST_F(HistoryFileTest, Exactly2000EntriesAreLeftAlone) {
    // The trim starts above 2000, not at it. With CR LF ends even a rewrite that kept all entries
    // but wrote plain line feeds would show.
    const std::string original = numbered(1, 2000, "\r\n");
    write(original);
    EXPECT_EQ(ostrel::load_history(path).size(), 2000u);
    EXPECT_EQ(contents(), original);
}

TEST_F(HistoryFileTest, LineEndsBlankLinesAndLongLines) {
    struct Case {
        const char* name;
        std::string bytes;
        // One CR directly before the line feed belongs to the line end; a CR anywhere else is part
        // of the entry, as in "\rcd x". The last line counts without a line feed. A line of 65537
        // bytes is dropped alone, its neighbours stay, and 65536 bytes are still accepted.
        std::vector<std::string> entries;
    } cases[] = {
        {"CR LF and blank lines", "ls\r\n\r\n\npwd\r\n\rcd x\n", {"ls", "pwd", "\rcd x"}},
        {"a line of only CR is skipped", "a\n\r\nb", {"a", "b"}},
        {"no line feed at the end", "a\nb", {"a", "b"}},
        {"inner CR is kept", "a\rb\n", {"a\rb"}},
        {"over 64 KiB is skipped", "a\n" + std::string(64 * 1024 + 1, 'x') + "\nb\n", {"a", "b"}},
        {"exactly 64 KiB is kept", std::string(64 * 1024, 'y') + "\n", {std::string(64 * 1024, 'y')}},
        {"binary bytes load as they are", std::string("\x01\x02\xff\n", 4), {std::string("\x01\x02\xff", 3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.bytes);
        EXPECT_EQ(ostrel::load_history(path), c.entries);
    }
}

TEST_F(HistoryFileTest, AnOversizedFileIsReadFromItsNewestPart) {
    // About 17 MiB of short lines: past the read bound.
    std::string bytes;
    int n = 0;
    // Lines below number 1000000 take at most 12 bytes, so this gives more than a million entries,
    // and a read from the middle of the file still holds far more than the 1000 that are kept.
    while (bytes.size() < 17u * 1024 * 1024)
        bytes += "line " + std::to_string(++n) + "\n";
    write(bytes);
    const std::vector<std::string> entries = ostrel::load_history(path);
    ASSERT_EQ(entries.size(), 1000u);
    EXPECT_EQ(entries.back(), "line " + std::to_string(n));
    // From n - 999 to n are 1000 entries, with both ends counted.
    EXPECT_EQ(entries.front(), "line " + std::to_string(n - 999));
    EXPECT_EQ(contents(), numbered(n - 999, n));
}

TEST_F(HistoryFileTest, MissingFileAndEmptyPath) {
    EXPECT_TRUE(ostrel::load_history(folder / "none").empty());
    EXPECT_TRUE(ostrel::load_history({}).empty());
    // An empty path means no history: loading gives nothing and appending must not create a file.
    ostrel::append_history({}, "ignored");
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(HistoryFileTest, RememberedLinesReachTheNextEditor) {
    // The folders a and b do not exist yet, so remembering a line has to create them.
    const fs::path nested = folder / "a" / "b" / "history";
    {
        line_test::Rig first(nested);
        // The repeated ls and the blank line must not reach the file.
        first.remember_all({"ls", "ls", "  ", "echo \xc3\xa9", "pwd"});
    }
    {
        std::ifstream in(nested, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(text, "ls\necho \xc3\xa9\npwd\n");
    }
    line_test::Rig second(nested);
    EXPECT_EQ(second.editor.entries(), (std::vector<std::string>{"ls", "echo \xc3\xa9", "pwd"}));
    // From the empty line the first Up brings pwd, the newest entry, and the second the one before
    // it.
    ASSERT_EQ(
        second.read({line_test::key(ostrel::Key::Up), line_test::key(ostrel::Key::Up), line_test::enter()}),
        ostrel::LineEditor::Outcome::accepted);
    EXPECT_EQ(second.line, "echo \xc3\xa9");
}

} // namespace
