// Opening a world with rollback: an interruption or an exit request unwinds through it with everything put back.
#include "shell/world.h"

#include "platform/environment.h"
#include "process/exit_request.h"
#include "process/interruption.h"
#include "tests/platform/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs open_world against a small real world on disk and checks the three things it changes: the
// optional current world, the working directory and OSTREL_WORLD. The fixture sets a known
// directory and variable value first, so that both a rollback and a success can be told from the
// starting state. expect_rolled_back holds the checks shared by the tests whose entry runner
// throws. Directory and environment belong to the whole process, so the destructor has to reset
// them for later tests.
class WorldOpen : public ::testing::Test {
protected:
    WorldOpen() : folder_("world-open") {
        fs::create_directories(folder_.path() / "w");
        folder_.write("w/world.toml", "[world]\nname = \"demo\"\nversion = 1\n[entry]\nprogram = \"main.kelm\"\n");
        folder_.write("w/main.kelm", "1\n");
        saved_directory_ = fs::current_path();
        // The tests open the relative path "w", which resolves only from this folder. The old
        // directory must be read before this line.
        fs::current_path(folder_.path());
        ostrel::set_environment("OSTREL_WORLD", std::string("before"));
    }
    ~WorldOpen() override {
        // Runs before folder_ is destroyed, so the process has left the temporary folder by then;
        // Windows does not remove a directory that is some process's current one.
        fs::current_path(saved_directory_);
        ostrel::set_environment("OSTREL_WORLD", std::nullopt);
    }

    // Opens w with an entry runner that throws what it is given, and checks everything was put back.
    template <typename Thrown>
    void expect_rolled_back(const Thrown& thrown) {
        std::optional<ostrel::World> current;
        std::vector<std::string> reported;
        bool entered = false;
        EXPECT_THROW(ostrel::open_world(
                         current, "w",
                         [&](const fs::path& entry) {
                             // Proves that the exception came from the runner. Without the flag,
                             // the later checks would also hold if open_world had failed before
                             // changing anything.
                             entered = true;
                             EXPECT_EQ(entry.filename(), "main.kelm");
                             EXPECT_EQ(fs::current_path(), fs::canonical(folder_.path() / "w"));
                             throw thrown;
                         },
                         [&](const std::string& message) { reported.push_back(message); }),
                     Thrown);
        EXPECT_TRUE(entered);
        EXPECT_FALSE(current.has_value());
        // Both sides are compared in canonical form, since the temporary path may be spelled
        // differently from the one the system reports.
        EXPECT_EQ(fs::current_path(), fs::canonical(folder_.path()));
        EXPECT_EQ(ostrel::get_environment("OSTREL_WORLD"), std::optional<std::string>("before"));
        EXPECT_TRUE(reported.empty());
    }

    ostrel_test::TempFolder folder_;
    fs::path saved_directory_;
};

TEST_F(WorldOpen, InterruptedEntryRollsBackAndStaysAnInterruption) {
    expect_rolled_back(ostrel::Interruption("Kelm program interrupted"));
}

TEST_F(WorldOpen, ExitInsideTheEntryRollsBackAndGoesOn) {
    expect_rolled_back(ostrel::ExitRequest{4});
}

TEST_F(WorldOpen, SuccessKeepsTheWorldOpen) {
    std::optional<ostrel::World> current;
    ostrel::open_world(current, "w", [](const fs::path&) {}, [](const std::string&) {});
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->name, "demo");
    EXPECT_EQ(ostrel::world_status_text(current), "open demo " + fs::canonical(folder_.path() / "w").string());
    EXPECT_EQ(ostrel::get_environment("OSTREL_WORLD"), fs::canonical(folder_.path() / "w").string());
}

TEST_F(WorldOpen, AFailingDescriptorChangesNothing) {
    std::optional<ostrel::World> current;
    // The table is valid but has no keys, so opening fails on the descriptor and the directory and
    // variable must still hold the fixture's values.
    folder_.write("w/world.toml", "[world]\n");
    EXPECT_THROW(ostrel::open_world(current, "w", [](const fs::path&) {}, [](const std::string&) {}),
                 std::runtime_error);
    EXPECT_EQ(fs::current_path(), fs::canonical(folder_.path()));
    EXPECT_EQ(ostrel::get_environment("OSTREL_WORLD"), std::optional<std::string>("before"));
}

} // namespace
