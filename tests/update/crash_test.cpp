// An update killed at every point of its swap: the installation is then either a whole release, or lacks its
// receipt and the next update names the folder that holds every old file not in place.
#include "update/update.h"

#include "platform/environment.h"
#include "platform/system_paths.h"
#include "platform/timed_run.h"
#include "tests/update/release_fixture.h"
#include "update/release_files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

namespace {

using namespace ostrel_test;
using ostrel::sha256_hex;

constexpr const char* kill_variable = "OSTREL_TEST_UPDATE_KILL";
constexpr int killed_status = 99;

// In the child this test program starts, the update runs before any test and the process ends itself at the
// chosen rename, as a power cut or a kill would end it: no rollback, no cleanup.
const bool child_ran = [] {
    const char* order = std::getenv(kill_variable);
    if (!order) return false;
    const nlohmann::json plan = nlohmann::json::parse(order);
    const int kill_after = plan["kill_after"];    // 0: before the first rename
    const int fail_on = plan.value("fail_on", 0); // a rename that fails, to start a rollback
    ostrel::UpdateSystem system;
    system.executable = ostrel::text_to_path(plan["executable"].get<std::string>());
    system.system_folder = ostrel::text_to_path(plan["programs"].get<std::string>());
    system.temp_folder = ostrel::text_to_path(plan["temp"].get<std::string>());
    system.manifest_location = plan["manifest"].get<std::string>();
    int calls = 0;
    system.swap.rename = [&](const fs::path& from, const fs::path& to) {
        if (kill_after == 0) TerminateProcess(GetCurrentProcess(), killed_status);
        ++calls;
        if (calls == fail_on)
            throw fs::filesystem_error("rename", from, to, std::make_error_code(std::errc::io_error));
        ostrel::rename_file(from, to);
        if (calls == kill_after) TerminateProcess(GetCurrentProcess(), killed_status);
    };
    RecordingHost host;
    try {
        ostrel::run_update({}, "0.7.0", host, system);
    } catch (...) {
    }
    ExitProcess(0); // not killed: the chosen rename never came
}();

class UpdateKillTest : public UpdateFixture {
protected:
    int run_killed_child(int kill_after, int fail_on = 0) {
        nlohmann::json plan = {{"kill_after", kill_after},
                               {"fail_on", fail_on},
                               {"executable", ostrel::path_to_text(install_ / "ostrel.exe")},
                               {"programs", helpers_folder()},
                               {"temp", ostrel::path_to_text(root_ / "temp")},
                               {"manifest", *system().manifest_location}};
        ostrel::set_environment(kill_variable, plan.dump());
        ostrel::TimedRunResult result =
            ostrel::run_with_time_limit(ostrel::executable_path(), {}, root_ / "child.log", 60000);
        ostrel::set_environment(kill_variable, std::nullopt);
        return result.exit_code;
    }

    // Each old file is in place or in the holding folder, with its old bytes.
    void expect_old_files_kept(const std::map<std::string, std::string>& old, const fs::path& holding) {
        for (const auto& [path, digest] : old) {
            SCOPED_TRACE(path);
            bool here = fs::exists(install_ / path) && sha256_hex(read_bytes(install_ / path)) == digest;
            bool kept = fs::exists(holding / path) && sha256_hex(read_bytes(holding / path)) == digest;
            EXPECT_TRUE(here || kept);
        }
    }

    // After a kill: the next update either installs (nothing had moved), finds the new release whole, or
    // names the holding folder.
    void expect_consistent(const std::map<std::string, std::string>& old, bool receipt_expected_new) {
        if (receipt_expected_new) {
            EXPECT_EQ(ostrel::read_receipt(install_, true).version, "0.8.0");
            host_.output.clear();
            EXPECT_EQ(ostrel::run_update({}, "0.8.0", host_, system()), 0);
            EXPECT_EQ(host_.output, "UP-TO-DATE 0.8.0\n");
            return;
        }
        std::string next = failure(system());
        const std::string marker = "an earlier update was interrupted; the replaced files are kept in ";
        auto at = next.find(marker);
        ASSERT_NE(at, std::string::npos) << next;
        expect_old_files_kept(old, fs::path(next.substr(at + marker.size())));
    }
};

TEST_F(UpdateKillTest, AKillAtEveryRenameLeavesAWholeReleaseOrNamesTheOldFiles) {
    ASSERT_FALSE(child_ran);
    publish(next_release());
    const auto old = tree_digests(install_);
    for (int kill_after = 0; kill_after <= 10; ++kill_after) {
        SCOPED_TRACE(kill_after);
        ASSERT_EQ(run_killed_child(kill_after), killed_status);
        // The running executable is away for one step only: between leaving (5th) and arriving (6th).
        EXPECT_EQ(fs::exists(install_ / "ostrel.exe"), kill_after != 5);
        if (kill_after == 0) {
            auto release_files = tree_digests(install_);
            std::erase_if(release_files,
                          [](const auto& entry) { return entry.first.starts_with(".ostrel-update-"); });
            EXPECT_EQ(release_files, old);
            host_.output.clear();
            EXPECT_EQ(update(), 0);
            EXPECT_EQ(host_.output, "UPDATED 0.7.0 0.8.0\n");
            EXPECT_TRUE(update_leftovers().empty());
        } else if (kill_after == 5) {
            // No executable is there to run the next update; the old files are where it would point.
            ASSERT_EQ(update_leftovers().size(), 1u);
            expect_old_files_kept(old, install_ / update_leftovers()[0] / "old");
        } else {
            expect_consistent(old, kill_after == 10);
        }
        SetUp();
        publish(next_release());
    }
}

TEST_F(UpdateKillTest, AKillDuringTheRollbackStillNamesTheOldFiles) {
    publish(next_release());
    const auto old = tree_digests(install_);
    // The 7th rename fails; the rollback's renames are the 8th and later.
    for (int kill_after : {8, 9, 11}) {
        SCOPED_TRACE(kill_after);
        ASSERT_EQ(run_killed_child(kill_after, 7), killed_status);
        expect_consistent(old, false);
        SetUp();
        publish(next_release());
    }
}

} // namespace
