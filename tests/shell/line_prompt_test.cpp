// The prompt the line editor is given: a folder name with control characters reaches the terminal visibly.
#include "shell/shell.h"
#include "tests/helpers/recording_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(LinePrompt, ControlCharactersInTheFolderNameAreShownVisibly) {
    // U+009B is a one-character control sequence introducer on many terminals, and a valid file name
    // character.
    const fs::path folder = fs::temp_directory_path() / fs::path(L"ostrel-prompt-a\u009bb");
    fs::create_directories(folder);
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    ostrel_test::RecordingHost host;
    std::string prompt;
    {
        ostrel::Shell shell(host);
        prompt = shell.prompt();
    }
    fs::current_path(before);
    fs::remove_all(folder);
    EXPECT_EQ(prompt.find("\xc2\x9b"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("ostrel-prompt-a\xef\xbf\xbd"
                          "b\x1b[0m > "),
              std::string::npos)
        << prompt;
}

} // namespace
