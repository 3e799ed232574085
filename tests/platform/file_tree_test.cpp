// File-tree walks, removal, copies and moves over fixture trees with real links, made at run time.
#include "platform/file_tree.h"

#include "platform/unique_handle.h"
#include "tests/platform/file_tree_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using ostrel_test::FileTreeFixture;

// Builds small real trees under the fixture's fresh root and checks each operation by its return
// value, by the FileTreeError it throws and by what is left on disk. Paths in the tests are
// relative and go through at(), so the work stays below that root, apart from the move to a second
// volume. Links cannot be made everywhere: tests either drop the link cases or skip when the
// fixture reports false. The FileTreePaths tests at the end need no fixture, since they check how
// paths and names are interpreted.
class FileTreeTest : public FileTreeFixture {};

// own_status describes the entry itself and target_status what it leads to; the two differ only in
// the row for the link, which is a link of size 0 by itself and a directory by its target.
TEST_F(FileTreeTest, StatusesTellFilesFoldersLinksAndAbsence) {
    file("f", "12345");
    file("ro", "x");
    read_only("ro");
    folder("d");
    bool links = link_folder("d", "dl");
    struct Case {
        const char* name;
        EntryKind own;
        EntryKind target;
        std::uint64_t size;
        bool read_only;
        bool needs_link;
    };
    // A missing parent, as in "nope\\deeper", makes Windows report a different error from a
    // missing last name, yet both must come out as missing and not as a failure.
    const Case cases[] = {
        {"f", EntryKind::file, EntryKind::file, 5, false, false},
        {"ro", EntryKind::file, EntryKind::file, 1, true, false},
        {"d", EntryKind::directory, EntryKind::directory, 0, false, false},
        {"nope", EntryKind::missing, EntryKind::missing, 0, false, false},
        {"nope\\deeper", EntryKind::missing, EntryKind::missing, 0, false, false},
        {"dl", EntryKind::link, EntryKind::directory, 0, false, true},
    };
    for (const Case& c : cases) {
        if (c.needs_link && !links) continue;
        EntryStatus own = own_status(at(c.name));
        EXPECT_EQ(own.kind, c.own) << c.name;
        EXPECT_EQ(own.size, c.size) << c.name;
        EXPECT_EQ(own.read_only(), c.read_only) << c.name;
        EXPECT_EQ(target_status(at(c.name)).kind, c.target) << c.name;
    }
}

TEST_F(FileTreeTest, ReadDirectoryListsOwnStatusesAndFailsOnWhatIsNoFolder) {
    file("a.txt", "abc");
    folder("sub");
    bool links = link_folder("sub", "link");
    std::vector<DirectoryEntry> entries = read_directory(root());
    // The order of a listing depends on the file system, so it is sorted before names are compared
    // and entries are picked by position.
    std::sort(entries.begin(), entries.end(), [](auto& l, auto& r) { return l.name < r.name; });
    std::vector<std::wstring> names;
    for (auto& e : entries)
        names.push_back(e.name);
    std::vector<std::wstring> expected = {L"a.txt", L"sub"};
    if (links) expected = {L"a.txt", L"link", L"sub"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(entries.front().status.size, 3u);
    if (links) {
        EXPECT_EQ(entries[1].status.kind, EntryKind::link);
    }
    // An empty folder gives an empty list, so the "." and ".." entries that Windows reports are
    // left out.
    EXPECT_TRUE(read_directory(at("sub")).empty());

    // A plain file and an absent name must both throw, or a caller could take them for an empty
    // folder.
    for (const char* bad : {"a.txt", "missing"}) {
        try {
            read_directory(at(bad));
            ADD_FAILURE() << bad << " listed";
        } catch (const FileTreeError& error) {
            EXPECT_NE(error.code, 0u) << bad;
            EXPECT_EQ(error.path, at(bad));
        }
    }
}

TEST_F(FileTreeTest, AFolderThatCannotBeReadIsAnError) {
    folder("closed");
    file("closed\\inside", "x");
    // The fixture denies access only under Wine, and then checks that listing really fails; in
    // other cases there is nothing to test.
    if (!deny_reading("closed")) GTEST_SKIP() << "this account reads every folder";
    EXPECT_THROW(read_directory(at("closed")), FileTreeError);
    // The walk starts at the readable root and must still throw on meeting the closed folder,
    // since leaving it out would make the result look complete.
    EXPECT_THROW(walk_tree(root()), FileTreeError);
}

TEST_F(FileTreeTest, AFolderHeldOpenWithoutSharingIsAnErrorNotAnEmptyListing) {
    file("held\\inside", "x");
    // Share mode 0 makes other opens of the folder fail while this handle lives, which is until
    // the test ends. CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
    UniqueHandle holder(CreateFileW(at("held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(holder);
    try {
        read_directory(at("held"));
        ADD_FAILURE() << "listed";
    } catch (const FileTreeError& error) {
        EXPECT_EQ(error.code, static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION));
        EXPECT_EQ(error.path, at("held"));
    }
    EXPECT_THROW(walk_tree(root()), FileTreeError);
}

TEST_F(FileTreeTest, WalkVisitsParentsFirstAndNeverEntersALink) {
    file("tree\\a\\b\\deep.txt", "d");
    file("tree\\top.txt", "t");
    file("outside\\secret.txt", "s");
    // The target is relative to the link's own folder, so "..\\outside" seen from tree is the
    // outside folder next to it.
    bool links = link_folder("..\\outside", "tree\\away");
    std::vector<TreeEntry> entries = walk_tree(at("tree"));
    std::vector<std::string> seen;
    for (const TreeEntry& e : entries)
        seen.push_back(e.relative.string());
    // Gives seen.size() for a name that is not there. Below, an index less than the size therefore
    // means visited, and one equal to it means never visited.
    auto index = [&](const std::string& name) {
        return std::find(seen.begin(), seen.end(), name) - seen.begin();
    };
    // Without the link the entries are a, a\b, a\b\deep.txt and top.txt, which makes 4; the link
    // away adds a fifth. The starting folder itself is not among them.
    ASSERT_EQ(seen.size(), links ? 5u : 4u);
    EXPECT_LT(index("a"), index("a\\b"));
    EXPECT_LT(index("a\\b"), index("a\\b\\deep.txt"));
    EXPECT_LT(index("top.txt"), static_cast<long long>(seen.size()));
    if (links) {
        EXPECT_LT(index("away"), static_cast<long long>(seen.size()));
        EXPECT_EQ(index("away\\secret.txt"), static_cast<long long>(seen.size()));
    }
}

TEST_F(FileTreeTest, MakeDirectoriesCreatesParentsAndAcceptsAnExistingFolder) {
    make_directories(at("x\\y\\z"));
    EXPECT_EQ(own_status(at("x\\y\\z")).kind, EntryKind::directory);
    // Repeating the call on an existing folder is no error, and neither is a trailing separator,
    // which leaves an empty last component.
    make_directories(at("x\\y\\z"));
    make_directories(at("x\\y\\z\\"));
    file("plain", "p");
    EXPECT_THROW(make_directories(at("plain")), FileTreeError);
    // A file in the place of a parent folder fails as well and is not replaced.
    EXPECT_THROW(make_directories(at("plain\\below")), FileTreeError);
}

TEST_F(FileTreeTest, RemoveTreeTakesReadOnlyEntriesAndLeavesWhatLinksPointTo) {
    file("gone\\a\\ro.txt", "r");
    read_only("gone\\a\\ro.txt");
    // Windows refuses to delete a read-only file or folder, so removal has to clear the attribute
    // on both levels. The folder is marked last, after its contents are in place.
    read_only("gone\\a");
    file("gone\\b.txt", "b");
    remove_tree(at("gone"));
    EXPECT_EQ(own_status(at("gone")).kind, EntryKind::missing);

    file("single", "s");
    read_only("single");
    remove_tree(at("single"));
    EXPECT_EQ(own_status(at("single")).kind, EntryKind::missing);

    try {
        // Removing what is already gone is reported, not passed over, so callers that accept
        // absence have to handle this code.
        remove_tree(at("single"));
        ADD_FAILURE() << "a missing path was removed";
    } catch (const FileTreeError& error) {
        EXPECT_EQ(error.code, static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    }
}

TEST_F(FileTreeTest, RemoveTreeNeverRemovesThroughALink) {
    file("kept\\precious.txt", "p");
    file("tree\\a.txt", "a");
    // Two positions are covered: inner lies inside the tree being removed, while outer is itself
    // the path given to remove_tree.
    if (!link_folder("..\\kept", "tree\\inner") || !link_folder("kept", "outer")) GTEST_SKIP() << "no links here";
    for (const char* name : {"tree", "outer"}) {
        try {
            remove_tree(at(name));
            // Where the system removes a link as itself, only the link went.
            EXPECT_EQ(own_status(at(name)).kind, EntryKind::missing) << name;
        } catch (const FileTreeError& error) {
            // Where it would follow the link, nothing at all was removed.
            EXPECT_EQ(error.code, 0u) << name;
            // Code 0 marks a refusal by the function itself and not a failed system call, so the
            // message has to say that a link was the cause.
            EXPECT_NE(std::string(error.what()).find("link"), std::string::npos) << error.what();
            EXPECT_NE(own_status(at(name)).kind, EntryKind::missing) << name;
        }
        EXPECT_EQ(contents("kept\\precious.txt"), "p") << name;
    }
    // If the tree is still there the removal was refused, and a.txt must have survived: the search
    // for links has to finish before the first deletion.
    if (own_status(at("tree")).kind != EntryKind::missing) {
        EXPECT_EQ(contents("tree\\a.txt"), "a");
    }
}

// Wine shows a Unix link to a file as a plain file, so attributes alone do not reveal it and
// is_hidden_link has to tell the two apart.
TEST_F(FileTreeTest, LinksToFilesThatWineHidesAreToldAndNeverActedThrough) {
    file("outside\\precious.txt", "p");
    file("tree\\a.txt", "a");
    file("plain.txt", "x");
    if (!link_file("..\\outside\\precious.txt", "tree\\zlink") || !link_file("outside\\precious.txt", "top"))
        GTEST_SKIP() << "no hidden links here";
    EXPECT_TRUE(is_hidden_link(at("top")));
    EXPECT_TRUE(is_hidden_link(at("tree\\zlink")));
    EXPECT_FALSE(is_hidden_link(at("plain.txt")));
    EXPECT_FALSE(is_hidden_link(at("outside\\precious.txt")));
    EXPECT_FALSE(is_hidden_link(at("missing")));

    struct Case {
        // A plain function pointer, so copy_tree fits as it is, while remove_tree, which takes one
        // path, is wrapped in lambdas that capture nothing and ignore the second.
        void (*operation)(const fs::path&, const fs::path&);
        const char* from;
        const char* message;
    };
    const Case cases[] = {
        {[](const fs::path& from, const fs::path&) { remove_tree(from); }, "top",
         "is a link to a file that cannot be removed as a link here"},
        {[](const fs::path& from, const fs::path&) { remove_tree(from); }, "tree",
         "holds a link to a file that cannot be removed as a link here: zlink"},
        {copy_tree, "top", "is a link, and links are not copied"},
        {copy_tree, "tree", "holds a link, and links are not copied: zlink"},
    };
    for (const Case& c : cases) {
        try {
            c.operation(at(c.from), at("out"));
            ADD_FAILURE() << c.from << " went through";
        } catch (const FileTreeError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // Checked after every case: the link's target and the tree's ordinary file are intact, and
        // no partial copy was begun.
        EXPECT_EQ(contents("outside\\precious.txt"), "p") << c.from;
        EXPECT_EQ(contents("tree\\a.txt"), "a") << c.from;
        EXPECT_EQ(own_status(at("out")).kind, EntryKind::missing) << c.from;
    }
}

TEST_F(FileTreeTest, CopyTreeCopiesContentsAndOverwritesFiles) {
    file("src\\a\\b.txt", "new b");
    file("src\\top.txt", "top");
    folder("src\\empty");
    file("dst\\a\\b.txt", "old b");
    file("dst\\other.txt", "stays");
    // The copy merges into an existing dst: b.txt is overwritten, other.txt stays though src has
    // no such file, and the empty folder is created too.
    copy_tree(at("src"), at("dst"));
    EXPECT_EQ(contents("dst\\a\\b.txt"), "new b");
    EXPECT_EQ(contents("dst\\top.txt"), "top");
    EXPECT_EQ(contents("dst\\other.txt"), "stays");
    EXPECT_EQ(own_status(at("dst\\empty")).kind, EntryKind::directory);

    // The source may also be a single file, and then the destination names the new file itself and
    // not a folder to put it in.
    copy_tree(at("src\\top.txt"), at("copy.txt"));
    EXPECT_EQ(contents("copy.txt"), "top");
    EXPECT_THROW(copy_tree(at("nothing"), at("copy2")), FileTreeError);
}

TEST_F(FileTreeTest, CopyTreeRefusesALinkBeforeCopyingAnything) {
    file("src\\a.txt", "a");
    file("elsewhere\\e.txt", "e");
    if (!link_folder("..\\elsewhere", "src\\zz") || !link_folder("elsewhere", "lnk")) GTEST_SKIP() << "no links";
    struct Case {
        const char* from;
        const char* message;
    };
    const Case cases[] = {
        {"src", "holds a link, and links are not copied: zz"},
        {"lnk", "is a link, and links are not copied"},
    };
    for (const Case& c : cases) {
        try {
            copy_tree(at(c.from), at("out"));
            ADD_FAILURE() << c.from << " copied";
        } catch (const FileTreeError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // Even the out folder must not exist, so the whole source is searched for links before
        // anything is created. With "src", the ordinary a.txt must not have been copied either.
        EXPECT_EQ(own_status(at("out")).kind, EntryKind::missing) << c.from;
    }
}

TEST_F(FileTreeTest, MovePathRenamesReplacesAndTellsAMoveAcrossVolumes) {
    file("one", "1");
    file("two", "2");
    // The target already exists and is replaced without a question, so callers must check first if
    // they want to keep it.
    move_path(at("one"), at("two"));
    EXPECT_EQ(contents("two"), "1");
    EXPECT_EQ(own_status(at("one")).kind, EntryKind::missing);
    file("dir\\inner", "i");
    move_path(at("dir"), at("moved"));
    EXPECT_EQ(contents("moved\\inner"), "i");

    fs::path other = other_volume();
    if (other.empty()) GTEST_SKIP() << "no second volume";
    file("far", "f");
    try {
        // If this move succeeds, both folders are on one device and the error cannot be provoked;
        // the moved file is removed and the test skipped.
        move_path(at("far"), other / "far");
        remove_tree(other / "far");
        GTEST_SKIP() << "the second volume is not another device";
    } catch (const FileTreeError& error) {
        // A move between volumes is reported and not turned into a copy and delete, so the source
        // is untouched and the caller decides what to do.
        EXPECT_EQ(error.code, static_cast<std::uint32_t>(ERROR_NOT_SAME_DEVICE));
        EXPECT_EQ(contents("far"), "f");
    }
}

TEST(FileTreePaths, WithinComparesFullPathsWithoutCase) {
    struct Case {
        const char* inner;
        const char* outer;
        bool within;
    };
    // Whole components count, not leading text: "C:\\ab" starts with "C:\\a" but is not within it.
    // A path is within itself, dots are resolved first, and an outer path may end in a separator,
    // as "C:\\" does.
    const Case cases[] = {
        {"C:\\a\\b", "C:\\a", true},
        {"C:\\A\\B\\c", "c:\\a\\b\\", true},
        {"C:\\a", "C:\\a", true},
        {"C:\\a\\..\\a\\x", "C:\\a", true},
        {"C:\\ab", "C:\\a", false},
        {"C:\\", "C:\\a", false},
        {"C:\\a", "C:\\", true},
        {"D:\\a", "C:\\a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_within(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
    EXPECT_EQ(full_path("C:\\x\\..\\y").wstring(), L"C:\\y");
}

TEST(FileTreePaths, RootsOfDrivesSharesAndVolumesAreTold) {
    struct Case {
        const wchar_t* path;
        bool root;
    };
    const Case cases[] = {
        {L"C:\\", true},
        {L"c:/", true},
        {L"C:", true},
        {L"C:\\\\", true},
        {L"C:\\Windows", false},
        {L"C:\\a\\", false},
        {L"\\\\server\\share", true},
        {L"\\\\server\\share\\", true},
        {L"\\\\server\\share\\dir", false},
        {L"\\\\?\\C:\\", true},
        {L"\\\\?\\C:\\x", false},
        {L"\\\\?\\UNC\\server\\share\\", true},
        {L"\\\\?\\unc\\server\\share\\d", false},
        {L"\\\\?\\Volume{0b8f2a31-0000-0000-0000-100000000000}\\", true},
        {L"\\\\?\\Volume{0b8f2a31-0000-0000-0000-100000000000}\\d", false},
        {L"\\\\.\\D:\\", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_filesystem_root(c.path), c.root) << fs::path(c.path).string();
}

TEST(FileTreePaths, NamesBecomeUtf8WithReplacementsMarked) {
    struct Case {
        std::wstring name;
        std::string utf8;
        bool lossy;
    };
    // The pair D83D DE00 joins to U+1F600, four bytes in UTF-8. A surrogate without its partner
    // becomes U+FFFD, the bytes EF BF BD, and sets the lossy flag, while the characters around it
    // are kept.
    const Case cases[] = {
        {L"plain.txt", "plain.txt", false},
        {L"gr\u00fc\u00df", "gr\xc3\xbc\xc3\x9f", false},
        {std::wstring{L'a', static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)}, "a\xf0\x9f\x98\x80", false},
        {std::wstring{L'a', static_cast<wchar_t>(0xD83D), L'b'}, "a\xef\xbf\xbd" "b", true},
        {std::wstring{static_cast<wchar_t>(0xDE00)}, "\xef\xbf\xbd", true},
        {std::wstring{L'x', static_cast<wchar_t>(0xD800)}, "x\xef\xbf\xbd", true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so the check fails if name_to_utf8 leaves
        // the flag untouched, also where false is expected.
        bool lossy = !c.lossy;
        EXPECT_EQ(name_to_utf8(c.name, lossy), c.utf8);
        EXPECT_EQ(lossy, c.lossy) << c.utf8;
    }
}

} // namespace
} // namespace ostrel
