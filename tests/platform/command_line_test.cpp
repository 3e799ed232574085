// Quoting argument lists into command lines, checked against the child's own two splits, and the cmd.exe
// rule.
#include "platform/command_line.h"

#include "platform/path.h"
#include "platform/system_paths.h"
#include "platform/text.h"
#include "platform/timed_run.h"
#include "tests/helpers/helper_path.h"
#include "tests/platform/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <stdexcept>

namespace ostrel {
namespace {

// Checks how an argument list becomes one Windows command line, in two ways: by comparing the
// built text with exact expected strings, and by starting real child processes and reading back
// what they received. Ordinary programs get the backslash and quote escaping that their own
// argument splitting undoes. Batch files and cmd.exe are parsed by different rules, so
// is_cmd_program decides which programs count as such, and for them some arguments are refused
// with an exception while others get extra quotes. A command after a switch such as /c has its own
// form again, with one outer pair of quotes around the whole command.
TEST(CommandLine, QuotesOnlyWhatNeedsQuoting) {
    struct Case {
        std::vector<std::string> arguments;
        std::wstring line; // after the quoted program
    };
    const Case cases[] = {
        {{"abc"}, L"abc"},
        {{"a b"}, L"\"a b\""},
        {{""}, L"\"\""},
        {{"C:\\dir\\"}, L"C:\\dir\\"},
        {{"_-./:=+,@%\\09azAZ"}, L"_-./:=+,@%\\09azAZ"},
        {{"a\"b"}, L"\"a\\\"b\""},
        {{"a b\\"}, L"\"a b\\\\\""},
        {{"a\\\\\"b c"}, L"\"a\\\\\\\\\\\"b c\""},
        {{"a\\b c"}, L"\"a\\b c\""},
        {{"\xC3\xA4"}, L"\"\u00e4\""},
        {{"x", "", "y"}, L"x \"\" y"},
        {{"tab\there"}, L"\"tab\there\""},
        {{"&|<>^"}, L"\"&|<>^\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.empty() ? "" : c.arguments[0]);
        EXPECT_EQ(build_command_line(L"C:\\p.exe", c.arguments), L"\"C:\\p.exe\" " + c.line);
    }
    // With no arguments the line ends at the program's closing quote, without a trailing space.
    EXPECT_EQ(build_command_line(L"C:\\Program Files\\p.exe", {}), L"\"C:\\Program Files\\p.exe\"");
    EXPECT_EQ(quote_argument(L""), L"\"\"");
    for (const char* bad : {"a\0b", "\xFF"}) {
        // The length is given explicitly because a string built from the pointer alone would stop
        // at the NUL and lose the very byte under test.
        std::string argument(bad, bad[0] == 'a' ? 3 : 1);
        try {
            build_command_line(L"p.exe", {argument});
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         bad[0] == 'a' ? "NUL is not valid in a Windows argument" : "invalid UTF-8");
        }
    }
}

// Random argument lists built from the fragments that trip quoting up survive both of the child's splits.
TEST(CommandLine, GeneratedArgumentListsRoundTripThroughTheChild) {
    // Runs of one, two and three backslashes are included because joining them at random puts odd
    // and even runs in front of quotes and at the end of an argument, where the escaping differs.
    const std::vector<std::string> fragments = {
        "",     " ",     "a",  "b c", "\\",        "\\\\",   "\\\\\\",   "\"",
        "\\\"", "\"\"",  "\t", "x\\", "C:\\dir\\", "%PATH%", "\xC3\xA4", "\xF0\x9F\x98\x80",
        "=",    "&|<>^", "'",  "*?",  "--opt=1"};
    // A fixed seed yields the same lists on every run, so a failing round can be repeated.
    std::mt19937 random(20251219);
    std::string program = ostrel_test::helper_program("show_args");
    ostrel_test::TempFolder folder("quoting");
    for (int round = 0; round < 200; ++round) {
        // Zero to four arguments of zero to three fragments each, so empty lists and empty
        // arguments turn up as well.
        std::vector<std::string> arguments(random() % 5);
        for (std::string& argument : arguments)
            for (unsigned n = random() % 4; n > 0; --n)
                argument += fragments[random() % fragments.size()];
        TimedRunResult result =
            run_with_time_limit(path_from_utf8(program), arguments, folder.path() / "out.txt", 20000);
        ASSERT_EQ(result.exit_code, 0);
        nlohmann::json split = nlohmann::json::parse(result.output);
        // The child reports a narrow and a wide split of the same command line, and both must give
        // back the original list.
        for (const char* key : {"argv", "wargv"}) {
            std::vector<std::string> got = split.at(key);
            ASSERT_FALSE(got.empty());
            // The first entry is the program name, which is not part of the arguments. The check
            // above keeps erase from being called on an empty vector.
            got.erase(got.begin());
            ASSERT_EQ(got, arguments) << key << ": " << split.at("command_line").get<std::string>();
        }
    }
}

TEST(CommandLine, ProgramsRunThroughCmdAreRecognised) {
    struct Case {
        std::wstring program;
        bool through_cmd;
    };
    // Only the last path component counts, without regard to case and after either kind of slash.
    // Windows drops trailing dots and spaces from file names, so run.bat. still opens the batch
    // file and has to be recognised. batch.exe and notcmd.exe merely contain the telling letters,
    // and cmd.exe as a folder name means nothing.
    const Case cases[] = {
        {L"C:\\x\\run.bat", true},
        {L"C:\\x\\RUN.CMD", true},
        {L"C:\\x\\run.bat.", true},
        {L"C:\\x\\run.cmd  ", true},
        {L"C:\\Windows\\System32\\CMD.EXE", true},
        {L"cmd", true},
        {L"C:/x/cmd.exe", true},
        {L"C:\\x\\run.exe", false},
        {L"C:\\x\\batch.exe", false},
        {L"C:\\x\\notcmd.exe", false},
        {L"C:\\cmd.exe\\run.exe", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_cmd_program(c.program), c.through_cmd) << to_utf8(c.program);
}

TEST(CommandLine, ArgumentsThatCmdWouldInterpretAreRefused) {
    // Quotes cannot protect these from cmd: % is expanded inside quotes, and so is ! when delayed
    // expansion is on, a quote ends the quoted stretch, and a line break ends the command.
    const std::string refused[] = {"a\"&calc&\"", "%PATH%", "100%", "!x!", "a\nb", "a\rb", "\""};
    for (const std::string& argument : refused) {
        for (const wchar_t* program : {L"C:\\x\\run.bat", L"C:\\Windows\\system32\\cmd.exe"}) {
            try {
                // The harmless first argument shows that the message names the argument at fault
                // and not simply the first one.
                build_command_line(program, {"ok", argument});
                ADD_FAILURE() << argument;
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "argument cannot be passed safely to cmd.exe: " + argument);
            }
        }
        // Any other program gets them as they are.
        EXPECT_NO_THROW(build_command_line(L"C:\\x\\run.exe", {argument}));
    }
    // & and | lose their meaning inside quotes, so these arguments are quoted and not refused.
    EXPECT_EQ(build_command_line(L"C:\\x\\run.bat", {"a&b", "c|d", "plain"}),
              L"\"C:\\x\\run.bat\" \"a&b\" \"c|d\" plain");
    // The program path stands on the same line that cmd parses, so a % in it is refused even
    // without arguments.
    EXPECT_THROW(build_command_line(L"C:\\100%\\run.bat", {}), std::runtime_error);
}

TEST(CommandLine, ABatchProgramGetsSpecialCharactersLiterally) {
    ostrel_test::TempFolder folder("batch");
    // %1 and %2 keep the quotes they were passed with, which is why the expected output contains
    // them.
    std::filesystem::path batch = folder.write("show.bat", "@echo off\r\necho %1 %2\r\n");
    TimedRunResult result =
        run_with_time_limit(batch, {"a&echo injected", "x|y"}, folder.path() / "out.txt", 20000);
    EXPECT_EQ(result.exit_code, 0);
    // A separately executed echo would end its line right after the word. In the literal output a
    // quote follows it, so this search tells the two apart.
    EXPECT_EQ(result.output.find("injected\r\n"), std::string::npos) << result.output;
    EXPECT_EQ(result.output, "\"a&echo injected\" \"x|y\"\r\n");
}

TEST(CommandLine, CmdSwitchWordsGoInsideThePairCmdStrips) {
    const std::wstring cmd = L"C:\\windows\\system32\\cmd.exe";
    const std::wstring head = L"\"" + cmd + L"\" ";
    struct Case {
        std::vector<std::string> arguments;
        std::wstring line; // after the quoted program
    };
    // cmd strips the first and last quote of what follows /c, so the command gets an outer pair to
    // lose and the inner quotes survive. A single word after the switch is taken as a complete
    // command and placed in the pair unchanged, as with echo a b; several words are quoted one by
    // one first, so echo and a&b become "echo "a&b"". Switches before it, such as /d, stay
    // outside. % is accepted here because a command may expand variables.
    const Case cases[] = {
        {{"/c", "C:\\my dir\\print.exe", "safe & print INJECTED"},
         L"/c \"\"C:\\my dir\\print.exe\" \"safe & print INJECTED\"\""},
        {{"/c", "echo %PATH%"}, L"/c \"echo %PATH%\""},
        {{"/C", "echo", "!x!", "100%"}, L"/C \"echo \"!x!\" 100%\""},
        {{"/k", "echo a b"}, L"/k \"echo a b\""},
        {{"/d", "/r", "sort"}, L"/d /r \"sort\""},
        {{"/c", "echo", "a&b"}, L"/c \"echo \"a&b\"\""},
        {{"/c", ""}, L"/c \"\""},
        {{"/c"}, L"/c"},
        // Without a switch cmd gets no command, and the batch rules hold.
        {{"/q", "a=b"}, L"/q \"a=b\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_utf8(c.line));
        EXPECT_EQ(build_command_line(cmd, c.arguments), head + c.line);
    }
    // The offending argument is last in each list, since the expected message is built from
    // back(). Quotes and line breaks are refused even after /c or /k, while /x introduces no
    // command, so its % falls under the batch rules.
    const std::vector<std::string> refused[] = {{"/c", "echo \"x\""},
                                                {"/c", "echo", "a\"b"},
                                                {"/c", "a\nb"},
                                                {"/k", "echo", "a\rb"},
                                                {"/x", "%PATH%"}};
    for (const auto& arguments : refused) {
        SCOPED_TRACE(arguments.back());
        try {
            build_command_line(cmd, arguments);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "argument cannot be passed safely to cmd.exe: " + arguments.back());
        }
    }
    // A batch file has no such switch: % is still refused after /c.
    EXPECT_THROW(build_command_line(L"C:\\x\\run.bat", {"/c", "echo %PATH%"}), std::runtime_error);
}

TEST(CommandLine, BatchArgumentsThatCmdWouldSplitAreQuoted) {
    // cmd also separates batch arguments at =, comma and semicolon. Unquoted, key=value would
    // arrive as key in %1 and value in %2.
    EXPECT_EQ(build_command_line(L"C:\\x\\run.bat", {"key=value", "a,b", "a;b", "plain", "-x"}),
              L"\"C:\\x\\run.bat\" \"key=value\" \"a,b\" \"a;b\" plain -x");
    // Other programs split their own command line: there = and , are harmless.
    EXPECT_EQ(build_command_line(L"C:\\x\\run.exe", {"key=value", "a,b"}),
              L"\"C:\\x\\run.exe\" key=value a,b");
}

// Real cmd.exe: a quoted program after /c cannot be broken out of, %VAR% expands, and a batch file gets
// key=value as one argument.
TEST(CommandLine, CmdRunsTheCommandItWasGiven) {
    ostrel_test::TempFolder folder("cmd-quoting");
    // The space in the folder name forces quotes around the program, so the command holds two
    // quoted words and depends on the outer pair.
    std::filesystem::create_directory(folder.path() / "my dir");
    std::filesystem::path print = folder.path() / "my dir" / "print.exe";
    std::filesystem::copy_file(ostrel_test::helper_program("print"), print);
    std::filesystem::path cmd = std::filesystem::path(system_directory()) / "cmd.exe";
    // Set in this process before cmd starts, because the child takes its variables from the
    // environment it inherits.
    SetEnvironmentVariableW(L"OSTREL_CMD_TEST", L"expanded");

    TimedRunResult injected = run_with_time_limit(
        cmd, {"/c", to_utf8(print.wstring()), "safe & print INJECTED"}, folder.path() / "out1.txt", 20000);
    // The exact match proves that the helper got the text as one argument and that nothing ran
    // after the &.
    EXPECT_EQ(injected.output, "safe & print INJECTED\n");

    TimedRunResult variable =
        run_with_time_limit(cmd, {"/c", "echo %OSTREL_CMD_TEST%"}, folder.path() / "out2.txt", 20000);
    // Compares just the eight letters of the value, leaving the line ending out of it.
    EXPECT_EQ(variable.output.substr(0, 8), "expanded") << variable.output;

    // %~1 removes the surrounding quotes added for cmd, so the brackets show the bare value and
    // where each argument ends.
    std::filesystem::path batch = folder.write("args.bat", "@echo off\r\necho [%~1] [%~2]\r\n");
    TimedRunResult split =
        run_with_time_limit(batch, {"key=value", "a,b"}, folder.path() / "out3.txt", 20000);
    EXPECT_EQ(split.output, "[key=value] [a,b]\r\n");
}

} // namespace
} // namespace ostrel
