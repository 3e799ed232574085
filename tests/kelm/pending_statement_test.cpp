// The pending statement: its answers after every piece equal a scan of the whole text from the start.
#include "kelm/pending_statement.h"
#include "kelm/runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Texts whose meaning at some byte depends on the bytes after it, cut at every point.
const std::vector<std::string> texts = {
    "a \\\r\n b",
    "a\\\rb",
    "\\ \t\n(",
    "\\",
    "\"\"\"x\"\"\"",
    "\"\"\"x\"\"\"\"(",
    "\"\"",
    "\"a\\\"b\" (",
    "(\n\"\"\"\n)\n\"\"\"\n)",
    "#[ #[ ] ] x",
    "#[ # ] (",
    "#[ #",
    "x # c\n(",
    "# x\n#[\n]\n(a\n)",
    "#",
    "a)",
    ") (\"",
    "[1\n 2\n 3]\n",
};

// text() is compared as well as the two answers, so a lost or doubled byte shows up apart from a
// wrong scan. The reference functions read the prefix afresh, with no memory of earlier pieces.
void expect_same_as_whole(const kelm::PendingStatement& pending, const std::string& prefix) {
    EXPECT_EQ(pending.text(), prefix);
    EXPECT_EQ(pending.complete(), kelm::source_is_complete(prefix)) << "prefix: " << prefix;
    EXPECT_EQ(pending.has_content(), kelm::source_has_content(prefix)) << "prefix: " << prefix;
}

} // namespace

TEST(KelmPendingStatement, ByteByByteAnswersAsTheWholeText) {
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        kelm::PendingStatement pending;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Pieces of one byte split every longer token: the three quotes of """ arrive in three
            // calls, so the scan has to carry its state from one append to the next.
            pending.append(text.substr(i, 1));
            expect_same_as_whole(pending, text.substr(0, i + 1));
        }
    }
}

TEST(KelmPendingStatement, EveryCutAnswersAsTheWholeText) {
    for (const std::string& text : texts) {
        // cut runs up to and including text.size(), so an empty first piece (cut 0) and an empty
        // second piece (cut at the end) are both appended and must change nothing.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            SCOPED_TRACE(text + " cut at " + std::to_string(cut));
            kelm::PendingStatement pending;
            pending.append(text.substr(0, cut));
            expect_same_as_whole(pending, text.substr(0, cut));
            pending.append(text.substr(cut));
            expect_same_as_whole(pending, text);
        }
    }
}

TEST(KelmPendingStatement, LinesOfAListUntilItCloses) {
    kelm::PendingStatement pending;
    EXPECT_TRUE(pending.empty());
    EXPECT_TRUE(pending.complete());
    const char* lines[] = {"[\n", "  \"a ]\"  # ]\n", "  #[ ] \n", "  b\n", "]\n"};
    for (const char* line : lines) {
        // An empty statement counts as complete, so the check lets that state pass. From the
        // second line on, the open [ must keep the answer false: the ] inside the string and the
        // one after # do not close the list.
        EXPECT_FALSE(pending.complete() && !pending.empty()) << line;
        pending.append(line);
    }
    EXPECT_TRUE(pending.complete());
    EXPECT_TRUE(pending.has_content());
    const std::string expected = std::string(lines[0]) + lines[1] + lines[2] + lines[3] + lines[4];
    EXPECT_EQ(pending.take(), expected);
    EXPECT_TRUE(pending.empty());
    EXPECT_FALSE(pending.has_content());

    // After clear, an earlier open string or comment is forgotten.
    pending.append("\"open\n");
    EXPECT_FALSE(pending.complete());
    pending.clear();
    pending.append("1\n");
    EXPECT_TRUE(pending.complete());
}
