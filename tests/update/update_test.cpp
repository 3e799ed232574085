// The whole update in process: usage, check, a full update, and every failure point leaving the installation
// as it was.
#include "update/update.h"

#include "platform/environment.h"
#include "platform/lock_file.h"
#include "tests/update/release_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

using namespace ostrel_test;
using ostrel::sha256_hex;

// Nothing has been published, so these must be refused before any download is tried. An empty
// argument still counts as an argument, and --check may be given once.
TEST_F(UpdateFixture, UsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"x"}, {"--check", "x"}, {"--check", "--check"}, {""}};
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments[0]);
        host_.error.clear();
        EXPECT_EQ(update(arguments), 2);
        EXPECT_EQ(host_.error, "usage: ostrel --update [--check]\n");
        EXPECT_EQ(host_.output, "");
    }
}

// Status 10 means a newer release is offered and 0 means there is nothing to do. Version parts
// compare as numbers, so 0.07.00 equals 0.7.0, and an older offer such as 0.6.9 is not installed.
// The message shows the running version, not the offered one.
TEST_F(UpdateFixture, CheckAndUpToDateNeverTouchTheInstallation) {
    struct Case {
        const char* offered;
        bool check;
        int status;
        const char* output;
    };
    const Case cases[] = {
        {"0.8.0", true, 10, "UPDATE-AVAILABLE 0.7.0 0.8.0\n"},
        {"0.7.0", true, 0, "UP-TO-DATE 0.7.0\n"},
        {"0.07.00", false, 0, "UP-TO-DATE 0.7.0\n"},
        {"0.6.9", false, 0, "UP-TO-DATE 0.7.0\n"},
    };
    const auto before = tree_digests(install_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered);
        // Publishing again overwrites the served manifest and archive, so each case sees its own
        // offer.
        publish(next_release(c.offered));
        host_.output.clear();
        EXPECT_EQ(update(c.check ? std::vector<std::string>{"--check"} : std::vector<std::string>{}),
                  c.status);
        EXPECT_EQ(host_.output, c.output);
        EXPECT_EQ(tree_digests(install_), before);
        EXPECT_TRUE(update_leftovers().empty());
        EXPECT_TRUE(temp_is_empty());
    }
}

// A check compares the running version with the manifest, so it works where a full update would
// refuse for want of a receipt.
TEST_F(UpdateFixture, CheckNeedsNoInstallation) {
    publish(next_release());
    fs::remove(install_ / "release.receipt.json");
    EXPECT_EQ(update({"--check"}), 10);
}

TEST_F(UpdateFixture, InstallsExactlyTheNewRelease) {
    write_bytes(install_ / "docs/old/mine.txt", "the user's own");
    // No receipt names this file, so the update must neither move nor remove it.
    write_bytes(install_ / "user.txt", "also the user's");
    fs::remove(install_ / "docs/old/mine.txt");
    Release release = next_release();
    publish(release);
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(host_.output, "UPDATED 0.7.0 0.8.0\n");

    // The expected tree is built from the new release plus the user's file. Comparing whole maps
    // also catches anything that should have gone, such as docs/old/notes.txt.
    std::map<std::string, std::string> expected;
    for (const auto& [path, bytes] : release.files)
        expected[path] = sha256_hex(bytes);
    // The receipt is installed as it came in the archive, so its digest can be worked out by
    // building the same document again.
    expected["release.receipt.json"] = sha256_hex(receipt_document("0.8.0", release.files).dump());
    expected["user.txt"] = sha256_hex(std::string("also the user's"));
    EXPECT_EQ(tree_digests(install_), expected);
    // The old release's own folder went with its last file.
    EXPECT_FALSE(fs::exists(install_ / "docs"));
    EXPECT_TRUE(update_leftovers().empty());
    EXPECT_TRUE(temp_is_empty());
    // The installed release is whole: its receipt verifies, and it is now up to date.
    EXPECT_EQ(ostrel::read_receipt(install_, true).version, "0.8.0");
    host_.output.clear();
    // Called directly because update() would claim to be 0.7.0 again. The manifest still offers
    // 0.8.0, which is now the running version.
    EXPECT_EQ(ostrel::run_update({}, "0.8.0", host_, system()), 0);
    EXPECT_EQ(host_.output, "UP-TO-DATE 0.8.0\n");
}

TEST_F(UpdateFixture, AFolderTheOldReleaseSharesWithTheUserStays) {
    // This file keeps docs/old from becoming empty, so the folder stays although the release's own
    // notes.txt leaves it.
    write_bytes(install_ / "docs/old/mine.txt", "the user's own");
    publish(next_release());
    ASSERT_EQ(update(), 0);
    EXPECT_FALSE(fs::exists(install_ / "docs/old/notes.txt"));
    EXPECT_EQ(read_bytes(install_ / "docs/old/mine.txt"), "the user's own");
}

TEST_F(UpdateFixture, SmokeTestsRunInTheNewFolderWithoutTheUsersState) {
    // The release's executable fails its evaluation unless OSTREL_STATE is "-" and it runs in its own folder.
    publish(next_release());
    // Puts a value in this process that the smoke test must not pass on. The checks after the
    // update show that the caller's variable and current folder are the same as before.
    ostrel::set_environment("OSTREL_STATE", std::string("Z:\\the-users-state"));
    const fs::path folder = fs::current_path();
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(ostrel::get_environment("OSTREL_STATE"), "Z:\\the-users-state");
    EXPECT_EQ(fs::current_path(), folder);
    ostrel::set_environment("OSTREL_STATE", std::nullopt);
}

// Each way the update can fail before the swap; the installation must stay exactly as it was.
TEST_F(UpdateFixture, EveryFailureLeavesTheInstallationUnchanged) {
    struct Case {
        const char* name;
        // Runs when the case's turn comes, on a freshly set up fixture. It publishes what the case
        // needs and may alter the system that the update will see.
        std::function<void(UpdateFixture&, ostrel::UpdateSystem&)> arrange;
        std::string expected; // a prefix of the message
    };
    // Makes an arrange step from two small changes: one to the release before it is packed, one to
    // the manifest after it is measured. Both are captured by value, because the step runs long
    // after this call has returned.
    auto with_release = [](std::function<void(Release&)> change,
                           nlohmann::json manifest = nlohmann::json::object()) {
        return [change, manifest](UpdateFixture& f, ostrel::UpdateSystem&) {
            Release release = f.next_release();
            change(release);
            f.publish(release, manifest);
        };
    };
    // For the cases in which just the manifest differs.
    auto plain = [](Release&) {};
    // Many cases follow the update's own course: fetching the manifest and archive, listing,
    // unpacking, comparing with the receipt, then running the new executable. The message tells
    // which step stopped it, so a case that fails too early is noticed even though the
    // installation is unchanged.
    const std::vector<Case> cases = {
        {"manifest missing",
         [](UpdateFixture&, ostrel::UpdateSystem& s) {
             s.manifest_location = file_url("Z:/no/such/manifest");
         },
         "update: cannot download file:///Z:/no/such/manifest: curl: (37) Couldn't open file "
         "Z:/no/such/manifest"},
        {"manifest location an option",
         [](UpdateFixture&, ostrel::UpdateSystem& s) { s.manifest_location = "-K"; },
         "update: cannot download -K: only https and file addresses are allowed"},
        {"manifest malformed",
         [](UpdateFixture& f, ostrel::UpdateSystem&) { write_bytes(f.root_ / "serve/manifest.json", "{"); },
         "update: the manifest is malformed: "},
        {"archive missing", with_release(plain, {{"artifact", {{"url", "file:///Z:/no/such/archive"}}}}),
         "update: cannot download file:///Z:/no/such/archive: curl: (37)"},
        {"archive address not https or file",
         with_release(plain, {{"artifact", {{"url", "http://x.test/a"}}}}),
         "update: cannot download http://x.test/a: only https and file addresses are allowed"},
        {"archive one byte longer",
         [](UpdateFixture& f, ostrel::UpdateSystem&) {
             std::string archive = f.publish(f.next_release());
             // The manifest was measured before this byte was added, so the served file is one
             // longer than it says and its digest differs.
             write_bytes(f.root_ / "serve/release.tar", archive + "x");
         },
         "update: the archive does not match the manifest's size and sha256"},
        {"digest differs", with_release(plain, {{"artifact", {{"sha256", std::string(64, '0')}}}}),
         "update: the archive does not match the manifest's size and sha256"},
        {"unsafe name in the listing", with_release([](Release& r) {
             // An extra entry reaches the archive as named. The message is the one for names, so
             // the listing is checked before anything is unpacked.
             r.extra_entries.push_back({"../escaped.txt", "x"});
         }),
         "update: the archive holds an unsafe path: ../escaped.txt"},
        {"drive name in the listing", with_release([](Release& r) {
             r.extra_entries.push_back({"C:/x.txt", "x"});
         }),
         "update: the archive holds an unsafe path: C:/x.txt"},
        {"not an archive",
         [](UpdateFixture& f, ostrel::UpdateSystem&) {
             f.publish(f.next_release());
             std::string junk(2048, 'j');
             write_bytes(f.root_ / "serve/release.tar", junk);
             f.publish(f.next_release(),
                       {{"artifact", {{"sha256", sha256_hex(junk)}, {"bytes", junk.size()}}}});
             // The publish() just above put a real archive back at this path, so the junk must be
             // written after it. The manifest already carries the junk's size and digest, so that
             // comparison passes and listing is what fails.
             write_bytes(f.root_ / "serve/release.tar", junk);
         },
         "update: cannot list the archive: tar: not a ustar archive"},
        {"unpacking fails", with_release([](Release& r) {
             r.extra_entries.push_back({"link", "", '2'});
         }),
         "update: cannot unpack the archive: tar: unsupported entry type for link"},
        {"receipt of another version", with_release([](Release& r) { r.receipt_version = "0.8.1"; }),
         "update: the archive's receipt names 0.8.1, not 0.8.0"},
        {"listed file missing", with_release([](Release& r) { r.not_packed = {"Commands/new.kelm"}; }),
         "update: cannot read "},
        {"file its receipt does not name", with_release([](Release& r) {
             r.unlisted = {{"extra.txt", "x"}};
         }),
         "update: the archive holds a file its receipt does not name: extra.txt"},
        {"no executable", with_release([](Release& r) { r.files.erase("ostrel.exe"); }),
         "update: the archive holds no ostrel.exe"},
        {"warning before the version", with_release([](Release& r) {
             // The right line is there, but the whole output has to be the version, so a line
             // before it is refused.
             r.files["fake_release.json"] = fake_release_json("warning: x\nostrel 0.8.0\n");
         }),
         "update: the new executable does not report 0.8.0: warning: x\nostrel 0.8.0"},
        {"version with more after it", with_release([](Release& r) {
             r.files["fake_release.json"] = fake_release_json("ostrel 0.8.0-beta\n");
         }),
         "update: the new executable does not report 0.8.0: ostrel 0.8.0-beta"},
        {"version exits 1", with_release([](Release& r) {
             // The text is right and the exit status is 1, so the status counts as well.
             r.files["fake_release.json"] = fake_release_json("ostrel 0.8.0\n", "3\n", 1);
         }),
         "update: the new executable does not report 0.8.0: ostrel 0.8.0"},
        {"wrong sum", with_release([](Release& r) {
             r.files["fake_release.json"] = fake_release_json("ostrel 0.8.0\n", "4\n");
         }),
         "update: the new executable does not evaluate Kelm: 4"},
        {"sum among other output", with_release([](Release& r) {
             // 13 contains the right answer 3, so a search within the output would wrongly pass.
             r.files["fake_release.json"] = fake_release_json("ostrel 0.8.0\n", "13\n");
         }),
         "update: the new executable does not evaluate Kelm: 13"},
        {"changed by its smoke test", with_release([](Release& r) {
             nlohmann::json behaviour = nlohmann::json::parse(fake_release_json("ostrel 0.8.0\n"));
             // The archive matches its receipt when unpacked; new.kelm changes while the new
             // executable runs. Catching it takes another comparison with the receipt after the
             // smoke tests.
             behaviour["tamper"] = "Commands/new.kelm";
             r.files["fake_release.json"] = behaviour.dump();
         }),
         "update: the archive's Commands/new.kelm does not match its receipt"},
        {"new file over one the installation does not own",
         [](UpdateFixture& f, ostrel::UpdateSystem&) {
             // The path is in the new release but not in the installed receipt, so the file counts
             // as the user's and must not be overwritten.
             write_bytes(f.install_ / "Commands/new.kelm", "the user's");
             f.publish(f.next_release());
         },
         "update: Commands/new.kelm is already here and is not part of this release; it is left as it is"},
        {"installed receipt without the executable",
         [](UpdateFixture& f, ostrel::UpdateSystem&) {
             // A valid receipt that does not cover the executable being run, so the folder cannot
             // be taken for its installation.
             write_bytes(f.install_ / "release.receipt.json",
                         receipt_document("0.7.0", {{"x.txt", ""}}).dump());
             f.publish(f.next_release());
         },
         "update: this installation's receipt does not name ostrel.exe"},
        {"no installed receipt",
         [](UpdateFixture& f, ostrel::UpdateSystem&) {
             fs::remove(f.install_ / "release.receipt.json");
             f.publish(f.next_release());
         },
         "holds no release.receipt.json: it is not a release installation, or an earlier update was "
         "interrupted "
         "(see any .ostrel-update-* folder there)"},
        {"no curl",
         [](UpdateFixture& f, ostrel::UpdateSystem& s) {
             f.publish(f.next_release());
             s.system_folder.clear();
         },
         "update: this system has no curl"},
        {"no executable path",
         [](UpdateFixture& f, ostrel::UpdateSystem& s) {
             f.publish(f.next_release());
             s.executable.clear();
         },
         "update: cannot locate this executable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ostrel::UpdateSystem with = system();
        c.arrange(*this, with);
        // Taken after arrange, because some cases change the installation themselves; what must
        // not change is the state the update found.
        const auto before = tree_digests(install_);
        std::string message = failure(with);
        if (message.find(c.expected) == std::string::npos) ADD_FAILURE() << message;
        // This one message has the installation's path between "update: " and "holds", so it is
        // looked for inside the text and just the start is compared.
        if (c.expected.starts_with("holds")) {
            EXPECT_TRUE(message.starts_with("update: ")) << message;
        } else {
            EXPECT_TRUE(message.starts_with(c.expected)) << message;
        }
        EXPECT_EQ(tree_digests(install_), before);
        EXPECT_TRUE(update_leftovers().empty());
        EXPECT_TRUE(temp_is_empty());
        EXPECT_EQ(host_.output, "");
        // Rebuilds the root, so that files planted or removed by one case do not reach the next.
        SetUp();
    }
}

TEST_F(UpdateFixture, PinnedFolderIsRefused) {
    // A folder named exactly like the running version marks the installation as pinned.
    fs::path pinned = root_ / "0.7.0";
    fs::rename(install_, pinned);
    // system() and the checks below read install_, so they follow the folder to its new name.
    install_ = pinned;
    publish(next_release());
    const auto before = tree_digests(install_);
    EXPECT_EQ(failure(), "update: " + pinned.generic_string() +
                             " is pinned to its version by its folder; whatever installed it updates it");
    EXPECT_EQ(tree_digests(install_), before);
    EXPECT_TRUE(update_leftovers().empty());
}

TEST_F(UpdateFixture, AHeldLockRefusesASecondUpdate) {
    publish(next_release());
    ostrel::UniqueHandle lock;
    std::string error;
    // The test holds the update's own lock file through this handle, as a second updater would.
    ASSERT_TRUE(ostrel::acquire_lock_file(lock, (install_ / ".ostrel-update-lock").wstring(), error));
    // Taken with the lock file already present, so it does not show up as a difference.
    const auto before = tree_digests(install_);
    EXPECT_EQ(failure(), "update: another update of this installation is running");
    EXPECT_EQ(tree_digests(install_), before);
    // Giving up the handle is enough for the same installation to be updated.
    lock.reset();
    EXPECT_EQ(update(), 0);
}

// Interrupts the first host call, then the second, and so on, until a run finishes before its
// number comes up. The passes share one installation without setting it up again, so each failed
// run must leave it fit for the next.
TEST_F(UpdateFixture, AnInterruptionAtAnyStepLeavesTheInstallationUnchanged) {
    publish(next_release());
    const auto before = tree_digests(install_);
    for (int call = 1;; ++call) {
        SCOPED_TRACE(call);
        // Stops the loop if no run ever finishes.
        ASSERT_LT(call, 64);
        // A new host starts its call count and its output from nothing, so the last check sees
        // just the final run.
        host_ = RecordingHost();
        host_.interrupt_on_call = call;
        std::string message = failure();
        // This run went through and changed the installation, so the checks for an unchanged one
        // no longer apply.
        if (message == "none") break;
        EXPECT_EQ(message, "update: interrupted");
        EXPECT_EQ(tree_digests(install_), before);
        EXPECT_TRUE(update_leftovers().empty());
        EXPECT_TRUE(temp_is_empty());
    }
    EXPECT_EQ(host_.output, "UPDATED 0.7.0 0.8.0\n");
}

TEST_F(UpdateFixture, StagingLeftByAnEarlierUpdateIsSwept) {
    // Holds new files and no old ones, so nothing is lost when the update removes it.
    write_bytes(install_ / ".ostrel-update-1-aaaa/new/x.txt", "left over");
    write_bytes(install_ / ".ostrel-update-note", "a file with the prefix stays");
    publish(next_release());
    ASSERT_EQ(update(), 0);
    EXPECT_FALSE(fs::exists(install_ / ".ostrel-update-1-aaaa"));
    EXPECT_TRUE(fs::exists(install_ / ".ostrel-update-note"));
}

} // namespace
