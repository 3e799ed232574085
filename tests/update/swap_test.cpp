// The file swap inside a whole update: each rename failing in turn rolls back, a failed rollback keeps the
// old files and names their folder, and the unpacked tree refuses links.
#include "update/swap.h"

#include "tests/platform/file_tree_fixture.h"
#include "tests/update/release_fixture.h"
#include "update/release_files.h"
#include "update/update.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using namespace ostrel_test;
using ostrel::sha256_hex;

// Counts the swap's renames and fails the chosen ones.
struct RenameFaults {
    // Counts attempts, failed ones included, and goes on counting through the rollback, so one
    // numbering covers the swap and its undoing.
    int calls = 0;
    int fail_on = 0;      // 0: none
    int fail_from_on = 0; // every call from this one on (0: none)
    // Holds the renames that succeeded, in order; a failed one is in calls but not here.
    std::vector<std::pair<fs::path, fs::path>> done;

    // The hook keeps a pointer to this object, which must therefore outlive the update that uses
    // it.
    ostrel::SwapHooks hooks() {
        ostrel::SwapHooks out;
        out.rename = [this](const fs::path& from, const fs::path& to) {
            ++calls;
            // The count is raised first, so numbers start at 1. The throw comes before the real
            // rename, so a failed step leaves both paths as they were.
            if (calls == fail_on || (fail_from_on > 0 && calls >= fail_from_on))
                throw fs::filesystem_error("rename", from, to,
                                           std::make_error_code(std::errc::permission_denied));
            ostrel::rename_file(from, to);
            done.emplace_back(from, to);
        };
        return out;
    }
};

TEST_F(UpdateFixture, EachRenameFailingInTurnRollsBack) {
    publish(next_release());
    const auto before = tree_digests(install_);
    RenameFaults counting;
    {
        // A dry run in a copy tells how many renames a whole swap makes.
        ostrel::UpdateSystem with = system();
        with.swap = counting.hooks();
        // The dry run updates this copy, so install_ is still the old release when the failing
        // runs begin.
        fs::path copy = root_ / "copy";
        fs::copy(install_, copy, fs::copy_options::recursive);
        with.executable = copy / "ostrel.exe";
        ASSERT_EQ(update({}, with), 0);
    }
    const int renames = counting.calls;
    // receipt out, 4 files out, 4 files in, receipt in
    EXPECT_EQ(renames, 10);
    // The running executable leaves last and arrives first.
    EXPECT_EQ(counting.done[4].first.filename(), "ostrel.exe");
    // Counting from 0, entry 0 is the old receipt going out, 1 to 4 the old files, 5 to 8 the new
    // files and 9 the new receipt. Entries 4 and 5 are thus the last departure and the first
    // arrival.
    EXPECT_EQ(counting.done[5].second.filename(), "ostrel.exe");
    // Just one call fails in each run, so the renames that undo it, which get higher numbers,
    // succeed. With failing = 1 nothing has moved yet; with failing = 10 just the new receipt is
    // still to come.
    for (int failing = 1; failing <= renames; ++failing) {
        SCOPED_TRACE(failing);
        RenameFaults faults;
        faults.fail_on = failing;
        ostrel::UpdateSystem with = system();
        with.swap = faults.hooks();
        std::string message = failure(with);
        // After a complete rollback the original error comes through as it was, without the "could
        // not be undone" text of the next test.
        EXPECT_TRUE(message.starts_with("filesystem error: rename")) << message;
        EXPECT_EQ(tree_digests(install_), before);
        EXPECT_TRUE(update_leftovers().empty());
        EXPECT_TRUE(temp_is_empty());
    }
    host_.output.clear();
    // Ten failed attempts in the same folder must not stop a later update from working.
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(host_.output, "UPDATED 0.7.0 0.8.0\n");
}

TEST_F(UpdateFixture, AFailedRollbackKeepsTheOldFilesAndNamesTheirFolder) {
    publish(next_release());
    const auto before = tree_digests(install_);
    // Call 7 fails when the old files are already out and the first new one is in. Call 8 undoes
    // one step, then everything from call 9 on fails, so the rollback cannot finish.
    RenameFaults faults;
    faults.fail_on = 7;      // the third new file
    faults.fail_from_on = 9; // the second rename back, and every one after it
    ostrel::UpdateSystem with = system();
    with.swap = faults.hooks();
    std::string message = failure(with);
    ASSERT_TRUE(message.starts_with("update: the update failed (filesystem error: rename")) << message;
    const std::string marker = "; the replaced files are kept in ";
    auto at = message.find(marker);
    ASSERT_NE(at, std::string::npos) << message;
    const fs::path kept = message.substr(at + marker.size());
    // Both errors are reported: the one that stopped the swap and the one that stopped the
    // rollback.
    EXPECT_NE(message.find(") and could not be undone (filesystem error: rename"), std::string::npos)
        << message;
    // Every old file is either back in place or in the named folder, unchanged.
    ASSERT_TRUE(fs::is_directory(kept)) << kept;
    for (const auto& [path, digest] : before) {
        SCOPED_TRACE(path);
        // Being present is not enough, since a new file may stand at the same path; the digest
        // tells "ls new" from "ls old".
        bool in_place = fs::exists(install_ / path) && sha256_hex(read_bytes(install_ / path)) == digest;
        bool kept_there = fs::exists(kept / path) && sha256_hex(read_bytes(kept / path)) == digest;
        EXPECT_TRUE(in_place || kept_there);
    }
    // The old receipt is the first thing moved out, and here it is still out. Its presence in the
    // folder marks the contents as a replaced installation.
    EXPECT_TRUE(fs::exists(kept / "release.receipt.json"));
    // The next update points at the kept files instead of sweeping them away.
    std::string next = failure();
    // This run has no injected faults, so the refusal comes from what is on disk.
    EXPECT_NE(next.find("an earlier update was interrupted; the replaced files are kept in "),
              std::string::npos)
        << next;
    EXPECT_TRUE(fs::is_directory(kept));
}

TEST_F(UpdateFixture, AFileTheReleaseListsButTheInstallationLacksIsSkipped) {
    fs::remove(install_ / "Commands/ls.kelm");
    publish(next_release());
    RenameFaults faults;
    faults.fail_on = 9; // the last new file: everything moved so far goes back
    ostrel::UpdateSystem with = system();
    with.swap = faults.hooks();
    // Taken after the removal, so the rollback has to restore a folder without ls.kelm.
    const auto before = tree_digests(install_);
    EXPECT_TRUE(failure(with).starts_with("filesystem error: rename"));
    EXPECT_EQ(tree_digests(install_), before);
    EXPECT_FALSE(fs::exists(install_ / "Commands/ls.kelm"));
    host_.output.clear();
    // Nothing had to be moved away for ls.kelm, yet the new one is still put in.
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(read_bytes(install_ / "Commands/ls.kelm"), "ls new");
}

class UnpackedTreeTest : public FileTreeFixture {};

TEST_F(UnpackedTreeTest, RefusesLinksAndUnlistedFiles) {
    // The receipt names two files. The receipt file is on disk too but not in this list, and it
    // must be let through without being named.
    ostrel::Receipt receipt{"0.8.0", {"ostrel.exe", "sub/a.txt"}};
    file("ostrel.exe", "x");
    file("sub/a.txt", "a");
    file("release.receipt.json", "{}");
    EXPECT_NO_THROW(ostrel::verify_unpacked_tree(root(), receipt));
    // Folders with no files in them are no reason to refuse a tree.
    folder("empty/inner");
    EXPECT_NO_THROW(ostrel::verify_unpacked_tree(root(), receipt));

    file("sub/b.txt", "b");
    try {
        ostrel::verify_unpacked_tree(root(), receipt);
        ADD_FAILURE() << "accepted an unlisted file";
    } catch (const std::runtime_error& failure) {
        EXPECT_STREQ(failure.what(), "update: the archive holds a file its receipt does not name: sub/b.txt");
    }
    // Removed so that the link made next is the sole reason left to refuse.
    std::filesystem::remove(at("sub/b.txt"));

    folder("elsewhere");
    // Making links on Windows can need a privilege or a setting, so without it the rest of the
    // test is skipped. The target is relative to the link's own folder.
    if (!link_folder("../elsewhere", "sub/link")) GTEST_SKIP() << "links cannot be made here";
    try {
        ostrel::verify_unpacked_tree(root(), receipt);
        ADD_FAILURE() << "accepted a link";
    } catch (const std::runtime_error& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "update: the archive holds a link: " + ostrel::path_to_text(at("sub/link")));
    }
}

// The link stands at a path the receipt names and leads to a regular file, so neither the name nor
// a check that follows links would catch it. The target lies outside the tree being verified.
TEST_F(UnpackedTreeTest, RefusesALinkThatLooksLikeAFile) {
    ostrel::Receipt receipt{"0.8.0", {"ostrel.exe", "sub/a.txt"}};
    file("new/ostrel.exe", "x");
    file("outside/secret.txt", "a");
    folder("new/sub");
    if (!link_file("../../outside/secret.txt", "new/sub/a.txt")) GTEST_SKIP() << "no such links here";
    try {
        ostrel::verify_unpacked_tree(at("new"), receipt);
        ADD_FAILURE() << "accepted a link";
    } catch (const std::runtime_error& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "update: the archive holds a link: " + ostrel::path_to_text(at("new") / "sub/a.txt"));
    }
}

TEST_F(UnpackedTreeTest, StaleStagingIsSweptUnlessItHoldsTheOnlyOldFiles) {
    file(".ostrel-update-1-a/new/x.txt", "x");
    // Windows refuses to delete a read-only file, so the sweep has to cope with that attribute.
    read_only(".ostrel-update-1-a/new/x.txt");
    file(".ostrel-update-2-b/old/release.receipt.json", "{}");
    file(".ostrel-update-2-b/old/ostrel.exe", "the only copy");
    file(".ostrel-update-lock", "");
    file("keep.txt", "");
    // The first folder holds just new files and can go. The second has a receipt under old, so it
    // may be the last copy of an installation and stays. The lock and keep.txt are not staging
    // folders.
    ostrel::remove_stale_staging(root());
    EXPECT_FALSE(std::filesystem::exists(at(".ostrel-update-1-a")));
    EXPECT_EQ(contents(".ostrel-update-2-b/old/ostrel.exe"), "the only copy");
    EXPECT_TRUE(std::filesystem::exists(at(".ostrel-update-lock")));
    EXPECT_TRUE(std::filesystem::exists(at("keep.txt")));
}

} // namespace
