// The files capability over fixture trees made at run time: every operation, its records and its errors.
#include "values/providers/files_capability.h"

#include "platform/file_tree.h"
#include "tests/platform/file_tree_fixture.h"
#include "values/typed_value.h"
#include "values_fixture.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

namespace ostrel::testing {
namespace {

using nlohmann::json;

// A literal node, the form in which the tests pass operation names and paths. Each inner pair
// starts with a string, so nlohmann reads the braces as an object and not as an array of arrays.
json text(const std::string& value) {
    return {{"kind", "literal"}, {"value", value}};
}
// A flag is two nodes deep: flag("r") gives a name whose value is a symbol with the value r. A
// name around a literal is a different shape, and the request table below expects it to be
// refused.
json flag(const std::string& name) {
    return {{"kind", "name"}, {"value", {{"kind", "symbol"}, {"value", name}}}};
}
const json r = flag("r");

// Runs in the fixture folder, so that paths and messages stay short.
class FilesCapabilityTest : public ostrel_test::FileTreeFixture {
protected:
    // The base runs first, because root() is used as soon as it returns.
    void SetUp() override {
        FileTreeFixture::SetUp();
        // The working directory belongs to the whole process, so the old one is kept for TearDown.
        // Without that, later tests in the same run would start inside this test's folder.
        GetCurrentDirectoryW(MAX_PATH, previous_);
        SetCurrentDirectoryW(root().c_str());
    }
    void TearDown() override {
        // The fixture folder has to be left before the base tears down: Windows keeps a process's
        // current directory open, and a folder held that way cannot be removed.
        SetCurrentDirectoryW(previous_);
        FileTreeFixture::TearDown();
    }

    // The plain answer, or "!" and the failure's message.
    json call(const std::vector<json>& arguments) {
        // Failures become values, so that a table row can hold success or failure in a single
        // expected field. An answer of null means success with nothing to report.
        try {
            return from_typed_json(files_provider(arguments), 0);
        } catch (const std::exception& failure) {
            return std::string("!") + failure.what();
        }
    }
    // Takes the rest by value because the operation is inserted in front of it: ops("rm", {r,
    // text("tree")}) sends three arguments, with "rm" first.
    json ops(const std::string& operation, std::vector<json> rest) {
        rest.insert(rest.begin(), text(operation));
        return call(rest);
    }
    // Whatever is not missing counts as present, whether it is a file, a folder or a link.
    bool exists(const std::string& relative) const { return own_status(at(relative)).kind != EntryKind::missing; }
    // Names of a list answer, in order.
    static std::vector<std::string> names(const json& records) {
        std::vector<std::string> out;
        // A failed listing is a string. Iterating over it yields the string itself, and at() then
        // throws, so the test fails instead of comparing an empty list.
        for (const json& record : records)
            out.push_back(record.at("name"));
        return out;
    }

    // Filled by SetUp and read back by TearDown.
    wchar_t previous_[MAX_PATH] = {};
};

// The rows go from the outer checks to the inner ones: a quoted operation name, a known one, the
// shape of the other arguments, then how many paths there are. The flag does not count as a path,
// so mv with --r and "a" still lacks its destination, while mkdir with "made" and --r succeeds.
TEST_F(FilesCapabilityTest, RequestsTakeQuotedPathsAndTheOneFlag) {
    json record = {{"kind", "record"}, {"value", {{"k", text("v")}}}};
    json number = {{"kind", "integer"}, {"value", "1"}};
    json deep = text("x");
    // Puts 70 list layers around one text, past the limit of 64 that the message names. A list is
    // not quoted text either, so the row also fixes which failure is reported: the nesting one.
    for (int i = 0; i < 70; ++i)
        deep = {{"kind", "list"}, {"value", json::array({deep})}};
    struct Case {
        std::vector<json> arguments;
        json expected;
    };
    // The NUL row gives the length 3, because a string built from the bare literal would end at
    // the "a". In the row with the escape byte, the message must show that byte as "?", so that a
    // path cannot send control sequences to a terminal.
    const Case cases[] = {
        {{}, "!use help --files for its operations"},
        {{flag("list")}, "!use help --files for its operations"},
        {{number}, "!use help --files for its operations"},
        {{text("frob")}, "!unknown files operation: frob; see help --files"},
        {{text("LIST")}, "!unknown files operation: LIST; see help --files"},
        {{text("rm"), number}, "!rm: paths are quoted text, and the only flag is --r"},
        {{text("rm"), record}, "!rm: paths are quoted text, and the only flag is --r"},
        {{text("rm"), flag("x")}, "!rm: paths are quoted text, and the only flag is --r"},
        {{text("rm"), {{"kind", "name"}, {"value", text("r")}}}, "!rm: paths are quoted text, and the only flag is --r"},
        {{text("rm"), r, r}, "!usage: rm [--r] \"PATH\" ..."},
        {{text("rm"), text(std::string("a\0b", 3))}, "!NUL is invalid in a path"},
        {{text("rm"), deep}, "!provider argument nesting exceeds 64"},
        {{text("mkdir"), r}, "!usage: mkdir \"DIRECTORY\" ..."},
        {{text("cp"), text("a")}, "!usage: cp \"SOURCE\" ... \"DESTINATION\""},
        {{text("mv"), r, text("a")}, "!usage: mv \"SOURCE\" ... \"DESTINATION\""},
        {{text("list"), text("a"), text("b")}, "!list takes one path"},
        {{text("list"), text("missing")}, "!list: missing: no such file or directory"},
        {{text("rm"), text("bad\x1b[2Jname")}, "!rm: bad?[2Jname: no such file or directory"},
        {{text("mkdir"), text("made"), r}, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(c.arguments), c.expected) << json(c.arguments).dump();
}

// Texts and lists are encoded as plain JSON strings and arrays, while names, symbols and products
// become objects tagged with "$kelm". The tag is what keeps a flag --r apart from the quoted text
// "r".
TEST_F(FilesCapabilityTest, ArgumentsAreEncodedWithTheirKelmShapesTagged) {
    json product = {{"kind", "product"}, {"value", json::array({text("a"), {{"kind", "symbol"}, {"value", "s"}}})}};
    EXPECT_EQ(encode_provider_argument(flag("r"), 0), json::parse(R"({"$kelm":"name","value":{"$kelm":"symbol","value":"r"}})"));
    EXPECT_EQ(encode_provider_argument(product, 0),
              json::parse(R"({"$kelm":"product","value":["a",{"$kelm":"symbol","value":"s"}]})"));
    EXPECT_EQ(encode_provider_argument({{"kind", "list"}, {"value", json::array({text("a"), flag("b")})}}, 0),
              json::parse(R"(["a",{"$kelm":"name","value":{"$kelm":"symbol","value":"b"}}])"));
    // An empty object has no key that tells its kind, and it is refused rather than passed on.
    EXPECT_THROW(encode_provider_argument(json::object(), 0), json::out_of_range);
}

TEST_F(FilesCapabilityTest, ListAnswersSortedRecordsOfTheEntries) {
    // The files are made in an order that differs from the expected answer. Sorting by bytes would
    // put "B" and "C" before "a"; the listing must ignore case and give a, B, C.
    file("dir\\B", "bb");
    file("dir\\a", "a");
    file("dir\\C", "");
    file("dir\\ro", "r");
    read_only("dir\\ro");
    folder("dir\\sub");
    folder("empty");
    json records = ops("list", {text("dir")});
    EXPECT_EQ(names(records), (std::vector<std::string>{"a", "B", "C", "ro", "sub"}));
    // The records are picked by position, which relies on the order checked just above. Sizes are
    // in bytes, a folder has size 0, and the read-only file differs from the others by its mode
    // 0555.
    EXPECT_EQ(records[1], json::parse(R"({"name":"B","kind":"file","size":2,"mode":"0777"})"));
    EXPECT_EQ(records[3], json::parse(R"({"name":"ro","kind":"file","size":1,"mode":"0555"})"));
    EXPECT_EQ(records[4], json::parse(R"({"name":"sub","kind":"directory","size":0,"mode":"0777"})"));

    // An empty folder answers an empty array and not null, so callers can iterate over either
    // result in the same way.
    EXPECT_EQ(ops("list", {text("empty")}), json::array());
    // A path to a file answers a list of one record, and its name is only the last part of the
    // path: "B", not "dir\B".
    EXPECT_EQ(ops("list", {text("dir\\B")}), json::parse(R"([{"name":"B","kind":"file","size":2,"mode":"0777"}])"));
    // Without a path, the current folder is listed, which SetUp has made the fixture root.
    EXPECT_EQ(names(ops("list", {})), (std::vector<std::string>{"dir", "empty"}));
    EXPECT_EQ(names(ops("list", {text(".\\dir\\sub\\..")})), (std::vector<std::string>{"a", "B", "C", "ro", "sub"}));
}

TEST_F(FilesCapabilityTest, ListShowsALinkAsItselfAndListsWhatItLeadsTo) {
    file("target\\inside.txt", "i");
    // Where the system or the account does not allow links, the test is skipped and not failed.
    if (!link_folder("target", "link")) GTEST_SKIP() << "no links here";
    json records = ops("list", {});
    ASSERT_EQ(names(records), (std::vector<std::string>{"link", "target"}));
    EXPECT_EQ(records[0], json::parse(R"({"name":"link","kind":"symlink","size":0,"mode":"0777"})"));
    // Named directly, the link is followed: the answer holds what is in the target, while the
    // parent's listing above shows the link as an entry of its own.
    EXPECT_EQ(names(ops("list", {text("link")})), std::vector<std::string>{"inside.txt"});
}

TEST_F(FilesCapabilityTest, AFolderThatCannotBeReadFailsTheListing) {
    file("closed\\x", "x");
    if (!deny_reading("closed")) GTEST_SKIP() << "this account reads every folder";
    json answer = ops("list", {text("closed")});
    // The type is asserted first, because get<std::string>() throws on an array and would hide
    // what the listing answered.
    ASSERT_TRUE(answer.is_string());
    // rfind from position 0 tests for a prefix. What follows the prefix is left open here, since
    // only the operation and the path are fixed.
    EXPECT_EQ(answer.get<std::string>().rfind("!list: closed: ", 0), 0u) << answer;
}

TEST_F(FilesCapabilityTest, AFolderThatCannotBeOpenedFailsTheListingWithTheSystemsMessage) {
    file("held\\x", "x");
    // A share mode of 0 stops other opens for reading until this handle is closed, which makes the
    // listing fail whatever the account's rights are. Windows opens a folder with CreateFileW only
    // when FILE_FLAG_BACKUP_SEMANTICS is given.
    HANDLE holder = CreateFileW(at("held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    json answer = ops("list", {text("held")});
    // Closed before the assertions, since a failed ASSERT returns from the test and would leave
    // the folder held during teardown.
    CloseHandle(holder);
    ASSERT_TRUE(answer.is_string());
    EXPECT_EQ(answer.get<std::string>().rfind("!list: held: ", 0), 0u) << answer;
    // Something must follow the prefix; an answer that ends at the colon would tell the user
    // nothing about the cause.
    EXPECT_GT(answer.get<std::string>().size(), std::string("!list: held: ").size());
}

// Each bad byte gets its own U+FFFD, not each bad sequence. In "\xE2\x82x" the first byte
// announces three, but "x" is no continuation byte, so E2 and 82 are replaced one by one and "x"
// is kept.
TEST_F(FilesCapabilityTest, RepairPutsTheReplacementCharacterInPlaceOfBadSequences) {
    struct Case {
        std::string in;
        std::string out;
        bool changed;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain", "plain", false},
        {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F", false},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", false},
        {"a\xFF" "b", "a" + fffd + "b", true},
        {"\xC3", fffd, true},
        {"\xE2\x82", fffd + fffd, true},
        {"\xE2\x82x", fffd + fffd + "x", true},
        {"\x80", fffd, true},
        {"\xC0\xAF", fffd + fffd, true},
        {"\xF5\x80\x80\x80", fffd + fffd + fffd + fffd, true},
        {"\xED\xA0\x80", "\xED\xA0\x80", false}, // no check of surrogate code points
    };
    for (const Case& c : cases) {
        // repair_utf8 works in place and returns whether it changed something, so it gets a copy
        // and the row stays as written.
        std::string text = c.in;
        EXPECT_EQ(repair_utf8(text), c.changed) << c.out;
        EXPECT_EQ(text, c.out);
    }
}

TEST_F(FilesCapabilityTest, MkdirMakesParentsAndStopsAtTheFirstFailure) {
    file("plain", "p");
    // "a\b" exists by the time its turn comes, because "a\b\c" made it as a parent. A folder that
    // is already there is no error.
    EXPECT_EQ(ops("mkdir", {text("a\\b\\c"), text("a\\b"), text("d")}), nullptr);
    EXPECT_EQ(own_status(at("a\\b\\c")).kind, EntryKind::directory);
    EXPECT_EQ(own_status(at("d")).kind, EntryKind::directory);
    // "plain" is a file, so no folder can be made below it. Paths are handled in order: "e" is
    // made and stays, and "f" is not reached.
    json failed = ops("mkdir", {text("e"), text("plain\\below"), text("f")});
    ASSERT_TRUE(failed.is_string());
    EXPECT_EQ(failed.get<std::string>().rfind("!mkdir: plain\\below: ", 0), 0u) << failed;
    EXPECT_TRUE(exists("e"));
    EXPECT_FALSE(exists("f"));
}

TEST_F(FilesCapabilityTest, RmRemovesFilesAndTreesAndRefusesWhatItMustNot) {
    file("d\\x\\y.txt", "y");
    // A read-only file inside the tree must not stop rm --r; the last row removes it together with
    // "d".
    read_only("d\\x\\y.txt");
    file("f", "f");
    file("g", "g");
    struct Case {
        std::vector<json> arguments;
        json expected;
        std::vector<std::string> gone;
        std::vector<std::string> kept;
    };
    // The rows share one tree and must keep their order. The third removes "f", fails at "nothing"
    // and leaves "g", which the last row needs. That row also has the flag between two paths and a
    // folder with a trailing separator.
    const Case cases[] = {
        {{}, "!usage: rm [--r] \"PATH\" ...", {}, {}},
        {{text("d")}, "!rm: d: is a directory; use rm --r", {}, {"d\\x\\y.txt"}},
        {{text("f"), text("nothing"), text("g")}, "!rm: nothing: no such file or directory", {"f"}, {"g"}},
        {{text("g"), r, text("d\\")}, nullptr, {"g", "d"}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ops("rm", c.arguments), c.expected) << json(c.arguments).dump();
        for (const std::string& name : c.gone)
            EXPECT_FALSE(exists(name)) << name;
        for (const std::string& name : c.kept)
            EXPECT_TRUE(exists(name)) << name;
    }
}

TEST_F(FilesCapabilityTest, RmRefusesADriveRootHoweverItIsWritten) {
    file("drive\\keep.txt", "k");
    // The root is a mapped fixture folder, so that a fault here could never reach a real drive.
    if (!map_drive(L"r:", "drive")) GTEST_SKIP() << "no drive can be mapped here";
    for (const char* root : {"R:\\", "R:\\keep.txt\\..", "R:", "r:/", "\\\\?\\R:\\"}) {
        EXPECT_EQ(ops("rm", {r, text(root)}), std::string("!rm: ") + root + ": refusing to remove a filesystem root");
        // Read through the fixture folder and not through the mapped drive, so the check does not
        // depend on the mapping.
        EXPECT_EQ(contents("drive\\keep.txt"), "k") << root;
    }
}

TEST_F(FilesCapabilityTest, RmTakesALinkAsItselfAndNeverWhatItLeadsTo) {
    file("target\\precious.txt", "p");
    file("tree\\a.txt", "a");
    // A relative target is resolved from the link's own folder, so the link inside "tree" needs
    // "..\target" while the one at the root needs "target".
    if (!link_folder("target", "link") || !link_folder("..\\target", "tree\\inner")) GTEST_SKIP() << "no links";
    json single = ops("rm", {text("link")});
    json tree = ops("rm", {r, text("tree")});
    // Both outcomes are accepted, depending on whether the system can remove a link without
    // touching its target. The tree must then follow the same outcome as the single link.
    if (single.is_null()) {
        EXPECT_FALSE(exists("link"));
        EXPECT_EQ(tree, nullptr);
    } else {
        // Where removing a link would act on its target, the link is refused and nothing changes.
        EXPECT_EQ(single, "!rm: link: is a link to a folder that cannot be removed as a link here");
        EXPECT_EQ(tree, "!rm: tree: holds a link to a folder that cannot be removed as a link here: inner");
        // The inner link is found before the removal starts, so the ordinary file beside it is
        // still there.
        EXPECT_EQ(contents("tree\\a.txt"), "a");
    }
    // Holds in either branch.
    EXPECT_EQ(contents("target\\precious.txt"), "p");
}

TEST_F(FilesCapabilityTest, CpCopiesFilesAndTreesAndChecksBeforeCopying) {
    file("one", "1");
    file("two", "2");
    file("src\\sub\\deep.txt", "deep");
    folder("into");
    file("old", "old");
    struct Case {
        std::vector<json> arguments;
        json expected;
        std::vector<std::pair<std::string, std::string>> files; // what must hold what afterwards
        std::vector<std::string> absent;
    };
    // With several sources the destination must be an existing folder. A single source may take a
    // new name or replace a file. An existing folder receives the source under its own name, so
    // "src" into "into" gives into\src, while "src" to the absent "fresh" turns "fresh" itself
    // into the copy.
    const Case cases[] = {
        {{text("one"), text("two"), text("X")}, "!cp: X: is not a directory", {}, {"X"}},
        {{text("one"), text("copy")}, nullptr, {{"copy", "1"}}, {}},
        {{text("one"), text("old")}, nullptr, {{"old", "1"}}, {}},
        {{text("one"), text("two"), text("into")}, nullptr, {{"into\\one", "1"}, {"into\\two", "2"}}, {}},
        {{text("src"), text("into")}, "!cp: src: is a directory; use cp --r", {}, {"into\\src"}},
        {{text("nothing"), text("into")}, "!cp: nothing: no such file or directory", {}, {}},
        {{r, text("src"), text("into")}, nullptr, {{"into\\src\\sub\\deep.txt", "deep"}}, {}},
        {{r, text("src"), text("fresh")}, nullptr, {{"fresh\\sub\\deep.txt", "deep"}}, {}},
        {{r, text("src"), text("src\\sub")}, "!cp: src: cannot copy a directory into itself", {}, {"src\\sub\\src"}},
        {{r, text("src"), text("src")}, "!cp: src: cannot copy a directory into itself", {}, {"src\\src"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ops("cp", c.arguments), c.expected) << json(c.arguments).dump();
        for (const auto& [name, bytes] : c.files)
            EXPECT_EQ(contents(name), bytes) << name;
        for (const std::string& name : c.absent)
            EXPECT_FALSE(exists(name)) << name;
    }
}

TEST_F(FilesCapabilityTest, CpRefusesALinkInsideATreeBeforeCopyingAnything) {
    // "a.txt" sorts before "zlink", so a copy that looked for links as it went could have written
    // out\a.txt before it met the link. That "out" is absent shows that the whole tree is checked
    // first.
    file("src\\a.txt", "a");
    file("elsewhere\\e.txt", "e");
    if (!link_folder("..\\elsewhere", "src\\zlink")) GTEST_SKIP() << "no links";
    EXPECT_EQ(ops("cp", {r, text("src"), text("out")}),
              "!cp: src: holds a link, and links are not copied: zlink");
    EXPECT_FALSE(exists("out"));
}

TEST_F(FilesCapabilityTest, MvMovesWithoutTheFlagAndRefusesBeforeAnythingChanges) {
    file("f", "f");
    file("d\\inner.txt", "i");
    file("full\\d\\other.txt", "o");
    folder("into");
    struct Case {
        std::vector<json> arguments;
        json expected;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Later rows use what earlier ones moved: "g" is the former "f", and "into\d" comes from the
    // fifth row. Moving "d" into "full" would land on full\d, which holds a file, so it is refused
    // rather than merged.
    const Case cases[] = {
        {{text("f"), text("g")}, nullptr, {"g"}, {"f"}},
        {{text("d"), text("d\\deeper")}, "!mv: d: cannot move a directory into itself", {"d\\inner.txt"}, {}},
        {{text("d"), text("full")},
         "!mv: d: cannot replace a non-empty directory: full\\d",
         {"d\\inner.txt", "full\\d\\other.txt"},
         {}},
        {{text("nothing"), text("into")}, "!mv: nothing: no such file or directory", {}, {}},
        {{text("g"), text("d"), text("into")}, nullptr, {"into\\g", "into\\d\\inner.txt"}, {"g", "d"}},
        {{text("into\\d"), text("e")}, nullptr, {"e\\inner.txt"}, {"into\\d"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ops("mv", c.arguments), c.expected) << json(c.arguments).dump();
        for (const std::string& name : c.present)
            EXPECT_TRUE(exists(name)) << name;
        for (const std::string& name : c.absent)
            EXPECT_FALSE(exists(name)) << name;
    }
}

TEST_F(FilesCapabilityTest, MvAcrossVolumesCopiesThenRemovesTheSource) {
    // A rename cannot cross volumes, so this path has to copy and then delete. An empty path means
    // that the machine offers no second volume.
    std::filesystem::path away = other_volume();
    if (away.empty()) GTEST_SKIP() << "no second volume";
    file("file.txt", "f");
    file("tree\\sub\\x.txt", "x");
    file("linked\\a.txt", "a");
    file("elsewhere\\e.txt", "e");
    // Kept as a flag and not used to skip, because the first half of the test needs no links.
    bool links = link_folder("..\\elsewhere", "linked\\zlink");
    std::string destination = away.string();
    EXPECT_EQ(ops("mv", {text("file.txt"), text("tree"), text(destination)}), nullptr);
    EXPECT_FALSE(exists("file.txt"));
    EXPECT_FALSE(exists("tree"));
    EXPECT_EQ(own_status(away / "tree" / "sub" / "x.txt").kind, EntryKind::file);
    EXPECT_EQ(own_status(away / "file.txt").size, 1u);
    if (links) {
        // The link is found before the copy begins: the source stays whole and no part of "linked"
        // reaches the other volume.
        EXPECT_EQ(ops("mv", {text("linked"), text(destination)}),
                  "!mv: linked: holds a link, and links are not copied: zlink");
        EXPECT_EQ(contents("linked\\a.txt"), "a");
        EXPECT_EQ(own_status(away / "linked").kind, EntryKind::missing);
    }
}

TEST_F(FilesCapabilityTest, MvOfALinkNeverMovesWhatItLeadsTo) {
    file("target\\t.txt", "t");
    if (!link_folder("target", "link")) GTEST_SKIP() << "no links";
    json answer = ops("mv", {text("link"), text("moved")});
    // Either the link itself moves or the move is refused; in both cases the target's file stays
    // where it was.
    if (answer.is_null()) {
        EXPECT_TRUE(exists("moved"));
    } else {
        EXPECT_EQ(answer, "!mv: link: is a link to a folder that cannot be moved as a link here");
        EXPECT_TRUE(exists("link"));
    }
    EXPECT_EQ(contents("target\\t.txt"), "t");
}

TEST_F(FilesCapabilityTest, LinksToFilesThatWineHidesAreNeverActedThrough) {
    file("outside\\precious.txt", "p");
    file("tree\\a.txt", "a");
    // One link lies inside a tree and one at the root, to cover both the refusal of a named link
    // and that of a link found while walking a folder.
    if (!link_file("..\\outside\\precious.txt", "tree\\flink") || !link_file("outside\\precious.txt", "flink"))
        GTEST_SKIP() << "no hidden links here";
    struct Case {
        const char* operation;
        std::vector<json> arguments;
        const char* failure;
    };
    const Case cases[] = {
        {"rm", {text("flink")}, "!rm: flink: is a link to a file that cannot be removed as a link here"},
        {"rm", {r, text("tree")}, "!rm: tree: holds a link to a file that cannot be removed as a link here: flink"},
        {"mv", {text("flink"), text("moved")}, "!mv: flink: is a link to a file that cannot be moved as a link here"},
        {"cp", {text("flink"), text("copy")}, "!cp: flink: is a link, and links are not copied"},
        {"cp", {r, text("tree"), text("copy")}, "!cp: tree: holds a link, and links are not copied: flink"},
    };
    // Each row is a refusal that changes nothing, so the same checks hold after each one and the
    // rows do not depend on their order.
    for (const Case& c : cases) {
        EXPECT_EQ(ops(c.operation, c.arguments), c.failure);
        EXPECT_EQ(contents("outside\\precious.txt"), "p");
        EXPECT_EQ(contents("tree\\a.txt"), "a");
        EXPECT_TRUE(exists("flink"));
        EXPECT_FALSE(exists("copy"));
        EXPECT_FALSE(exists("moved"));
    }
}

TEST_F(FilesCapabilityTest, FilesIsReachedThroughProvide) {
    RecordingHost host;
    kelm::Runtime runtime;
    ProcessHost processes{runtime, host};
    // Values is given the runtime, the process host and the host, so it is declared after them and
    // destroyed before them.
    Values values{runtime, processes, host};
    install_files(values);
    file("k\\one.txt", "1");
    // The fields come out sorted by name: kind, mode, name, size.
    EXPECT_EQ(values.format_value(runtime.reduce(runtime.parse("provide --files \"list\" \"k\""))),
              "[(data record --kind \"file\" --mode \"0777\" --name \"one.txt\" --size 1)]");
    runtime.reduce(runtime.parse("provide --files \"rm\" --r \"k\""));
    EXPECT_FALSE(exists("k"));
    // Fixes the length of the help text, so a change to the description needs this number changed
    // as well.
    EXPECT_EQ(values.capability_description("files").size(), 537u);
}

} // namespace
} // namespace ostrel::testing
