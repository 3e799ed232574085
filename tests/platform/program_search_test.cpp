// Finding programs on PATH, and the executable names of a folder.
#include "platform/program_search.h"

#include "platform/environment.h"
#include "platform/system_paths.h"
#include "platform/text.h"
#include "tests/platform/temp_folder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace ostrel {
namespace {

// Puts PATH and the working directory back whatever the test does.
class SearchTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed. The working directory has to leave the temporary
    // folder first, because Windows does not remove a folder that is a process's current one.
    void TearDown() override {
        set_environment("PATH", saved_path_);
        std::filesystem::current_path(saved_directory_);
    }
    // Being optional, it can bring back a PATH that was not set at all as unset rather than empty.
    std::optional<std::string> saved_path_ = get_environment("PATH");
    std::filesystem::path saved_directory_ = std::filesystem::current_path();
    ostrel_test::TempFolder folder_{"search"};
    // Stays empty. Named first or alone on PATH, it shows that a folder without a match yields
    // nothing and does not end the search.
    ostrel_test::TempFolder other_{"search-other"};
};

TEST_F(SearchTest, SearchesOnlyTheNameAndTheNameWithExe) {
    const auto& dir = folder_.path();
    folder_.write("tool", "");
    folder_.write("tool.exe", "");
    folder_.write("only.cmd", "");
    folder_.write("app.exe", "");
    folder_.write("tool-1.2.exe", "");
    folder_.write("python3.12.exe", "");
    // Folders bearing both names that would be tried; the search has to pass over them, so
    // "dirprog" is not found.
    std::filesystem::create_directory(dir / "dirprog");
    std::filesystem::create_directory(dir / "dirprog.exe");
    set_environment("PATH", to_utf8(other_.path().wstring()) + ";" + to_utf8(dir.wstring()));
    struct Case {
        std::string name;
        std::filesystem::path found; // empty for not found
    };
    const Case cases[] = {
        {"tool", dir / "tool"},
        {"tool.exe", dir / "tool.exe"},
        {"app", dir / "app.exe"},
        // A dot in the name is no extension of its own.
        {"tool-1.2", dir / "tool-1.2.exe"},
        {"python3.12", dir / "python3.12.exe"},
        {"only", {}},
        {"only.cmd", dir / "only.cmd"},
        {"dirprog", {}},
        {"missing", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring found = find_on_path(c.name);
        if (c.found.empty()) {
            EXPECT_EQ(found, L"");
        } else {
            // Compares the files themselves, not the spelling of their paths, so a difference in
            // letter case or short names does not fail the test.
            EXPECT_TRUE(std::filesystem::equivalent(found, c.found)) << to_utf8(found);
            EXPECT_EQ(find_executable(c.name), to_utf8(found));
        }
    }
    // The explicit length keeps the NUL and what follows it; built from the literal alone, the
    // name would be just "to".
    EXPECT_THROW(find_on_path(std::string("to\0ol", 5)), std::runtime_error);
}

TEST_F(SearchTest, TheCurrentFolderIsSearchedOnlyWhenPathNamesIt) {
    folder_.write("here.exe", "");
    // From here on here.exe lies in the current folder, so every empty result below shows that
    // this folder was not searched.
    std::filesystem::current_path(folder_.path());
    set_environment("PATH", to_utf8(other_.path().wstring()));
    EXPECT_EQ(find_on_path("here"), L"");
    // PATH empty or unset: the system folders, never the current one.
    for (std::optional<std::string> path : {std::optional<std::string>(), std::optional<std::string>("")}) {
        set_environment("PATH", path);
        if (path) {
            // The runtime library removes a variable set to the empty text; only the system call keeps it.
            ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", L""));
        }
        EXPECT_EQ(find_on_path("here"), L"");
        // Finding cmd proves that the system folders were really searched, not that the search
        // simply gave up.
        std::wstring cmd = find_on_path("cmd");
        ASSERT_FALSE(cmd.empty());
        EXPECT_TRUE(std::filesystem::equivalent(cmd, system_program_path("cmd")));
    }
    // The current folder is still the same; only its being named on PATH makes the difference.
    set_environment("PATH", to_utf8(folder_.path().wstring()));
    EXPECT_FALSE(find_on_path("here").empty());
}

// The endings exe, cmd, bat and com count in any letter case and are cut off. Only the last ending
// matters, so g.exe.txt gives an empty stem, as do e.txt and f.
TEST_F(SearchTest, ExecutableStemsOfAFolder) {
    for (const char* name : {"a.EXE", "b.Cmd", "c.bat", "d.com", "e.txt", "f", "g.exe.txt"})
        folder_.write(name, "");
    std::vector<std::string> stems;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
        std::string stem = executable_stem(entry);
        if (!stem.empty()) stems.push_back(stem);
    }
    // A directory iterator promises no order.
    std::sort(stems.begin(), stems.end());
    EXPECT_EQ(stems, (std::vector<std::string>{"a", "b", "c", "d"}));
}

} // namespace
} // namespace ostrel
