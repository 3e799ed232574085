// help and ?: the built-in help table, summaries, program descriptions, the binding walk and the overview.
#include "shell/help_table.h"
#include "shell/shell.h"

#include "tests/helpers/recording_host.h"
#include "tests/platform/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ostrel_test::RecordingHost;

// Reads in binary mode, so line ends reach the caller unchanged. A file that cannot be opened
// gives an empty string here, and the JSON parser then throws on it.
std::string test_data(const std::string& name) {
    std::string path = std::string(OSTREL_SHELL_TEST_DATA) + "/" + name;
    // A Windows program would look for a path with a leading slash on its current drive. Z: is the
    // drive under which Wine shows the Unix root by default.
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The output of one statement after the earlier ones ran.
std::string output_of(ostrel::Shell& shell, RecordingHost& host, const std::string& statement) {
    // Dropping what earlier statements wrote leaves only this statement's text. The result puts
    // all normal output before all error output, so a test cannot see how the two were
    // interleaved.
    host.output.clear();
    host.error.clear();
    shell.evaluate_line(statement);
    return host.output + host.error;
}

TEST(HelpTable, HoldsExactlyTheExpectedTexts) {
    // nlohmann::json iterates the members of an object sorted by name, so comparing the two name
    // lists below also requires the help table to iterate in that order.
    const nlohmann::json expected = nlohmann::json::parse(test_data("builtin_help.json"));
    ASSERT_EQ(expected.size(), 36u);
    const ostrel::HelpTable& table = ostrel::builtin_help();
    std::vector<std::string> names;
    for (const auto& [name, text] : table)
        names.push_back(name);
    std::vector<std::string> expected_names;
    for (const auto& [name, text] : expected.items())
        expected_names.push_back(name);
    EXPECT_EQ(names, expected_names);
    for (const auto& [name, text] : expected.items()) {
        auto found = table.find(name);
        // Fatal on purpose: the next line dereferences the iterator, which must not be the end.
        ASSERT_NE(found, table.end()) << name;
        EXPECT_EQ(found->second, text.get<std::string>()) << name;
    }
}

// A name may stand in several tables, as truth does in the language and ProcessHost tables and (;)
// in the language and Shell tables, but at most one of those rows may carry table help. Rows with
// empty help are not counted, so a failing count of 2 names a text that has two sources.
TEST(HelpTable, NoNameCarriesTableHelpInTwoFamilies) {
    std::map<std::string, int> rows;
    const std::span<const kelm::Builtin> families[] = {
        kelm::language_builtins(), ostrel::ProcessHost::builtin_table(), ostrel::Values::builtin_table(),
        ostrel::ControlBuiltins::builtin_table(), ostrel::Shell::builtin_table()};
    for (auto family : families)
        for (const kelm::Builtin& row : family)
            if (!row.table_help.empty()) ++rows[std::string(row.name)];
    for (const auto& [name, count] : rows)
        EXPECT_EQ(count, 1) << name;
}

// The operations are not listed here but taken from the error that a bare data statement reports,
// so a new operation in that synopsis without a help line fails the test.
TEST(HelpTable, EveryDataOperationOfTheSynopsisHasItsHelpLine) {
    RecordingHost host;
    ostrel::Shell shell(host);
    const std::string report = output_of(shell, host, "data");
    const std::string head = "error: data ";
    ASSERT_EQ(report.substr(0, head.size()), head);
    // Cuts out the part between the head and the next space. The head is 12 bytes long, so "error:
    // data a|b NAME" searches for a space from offset 12, finds it at 15 and yields "a|b".
    const std::string list = report.substr(head.size(), report.find(' ', head.size()) - head.size());
    const std::string& help = ostrel::builtin_help().at("data");
    std::stringstream names(list);
    int count = 0;
    // The newline in front ties the match to the start of a help line, and the space behind keeps
    // an operation from matching a longer one that merely begins with the same letters.
    for (std::string name; std::getline(names, name, '|'); ++count)
        EXPECT_NE(help.find("\ndata " + name + " "), std::string::npos) << name;
    // Guards the cutting above: if the synopsis were worded so that the list ended early, the loop
    // would still pass on the few names left.
    EXPECT_EQ(count, 17);
}

TEST(HelpSummary, TakesTheFirstSentenceOfTheFirstLineAfterTheSynopsis) {
    struct Case {
        std::string name, text, summary;
    };
    // Blank lines and synopsis lines are passed over first. A synopsis line begins with the whole
    // name, so "xy ARG" is not one for x and becomes the summary itself. A sentence ends at a dot
    // followed by a space, which is why "Ends.with.dots" stays whole. Up to 70 characters are
    // kept; 71 are cut to 67 plus three dots, which makes 70 again.
    const Case cases[] = {
        {"x", "x ARG\nFirst. Second.", "First."},
        {"x", "\nx\nx ARG | x\nOnly line", "Only line"},
        {"x", "xy ARG\nNot skipped", "xy ARG"},
        {"x", "x ARG", ""},
        {"x", "x\n" + std::string(70, 'a'), std::string(70, 'a')},
        {"x", "x\n" + std::string(71, 'a'), std::string(67, 'a') + "..."},
        {"x", "x\nEnds.with.dots", "Ends.with.dots"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ostrel::help_summary(c.name, c.text), c.summary) << c.text;
    const ostrel::HelpTable& table = ostrel::builtin_help();
    // The same rules on real table texts: the summary of sleep fills the limit of 70 exactly, that
    // of help is cut after 67 characters of its second line, and that of data ends at its first
    // sentence.
    EXPECT_EQ(ostrel::help_summary("sleep", table.at("sleep")).size(), 70u);
    EXPECT_EQ(ostrel::help_summary("help", table.at("help")),
              table.at("help").substr(table.at("help").find('\n') + 1, 67) + "...");
    EXPECT_EQ(ostrel::help_summary("data", table.at("data")), "Retain and inspect typed data.");
}

TEST(ProgramDescription, LeadingCommentLines) {
    struct Case {
        std::string text;
        bool keep_shebang;
        std::string block;
    };
    // One line more than the limit of 40. The expected block is everything before "# 41", so the
    // last line kept is "# 40".
    std::string forty_one;
    for (int i = 1; i <= 41; ++i)
        forty_one += "# " + std::to_string(i) + "\n";
    // Blank lines neither end the block nor appear in it, indentation is removed, and each line
    // keeps its own line end, so "  # two" with CR LF comes back as "# two" with CR LF. The first
    // line that is neither blank nor a comment ends the block; comments after it are ignored. The
    // flag decides only whether the #! line stays.
    const Case cases[] = {
        {"# one\n\n#!/bin/kelm\n  # two\r\nprint x\n# after", false, "# one\n# two\r\n"},
        {"# one\n\n#!/bin/kelm\n  # two\r\nprint x\n# after", true, "# one\n#!/bin/kelm\n# two\r\n"},
        {"print x\n# late", false, ""},
        {" \t\r\n# only", false, "# only\n"},
        {forty_one, false, forty_one.substr(0, forty_one.find("# 41"))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ostrel::leading_comment_lines(c.text, c.keep_shebang), c.block) << c.text;
}

TEST(Help, ReportsTheSameForEveryWayOfAsking) {
    RecordingHost host;
    ostrel::Shell shell(host);
    // The title line shows the bare name even when the question was written with dashes, so one
    // expected text fits all five forms.
    const std::string expected = "if\n" + ostrel::builtin_help().at("if") + "\n";
    for (const char* statement : {"help --if", "help if", "if help", "? --if", "--if ?"})
        EXPECT_EQ(output_of(shell, host, statement), expected) << statement;
}

TEST(Help, Subjects) {
    struct Case {
        std::vector<std::string> before;
        std::string statement;
        std::string report;
    };
    // The description of {} is taken from a runtime of its own, so this test checks that help
    // prints that description under the title, not how it is worded.
    const std::string context_text = "{}\n" + [] {
        RecordingHost host;
        ostrel::Shell shell(host);
        return shell.runtime.description(shell.runtime.intern("{}"));
    }() + "\n";
    // Two names are refused whether help stands first or last, and literals are refused as
    // expressions, while any {} form gets the text of {}. For a bound name the report gives the
    // kind of value, the revision and the origin. An alias is followed to its target, and f := g
    // with g := f ends at the cyclic line after both bindings were shown once. A suggestion
    // appears only for a near miss: inspekt gets one, zzqqxx none.
    const Case cases[] = {
        {{}, "help a b", "error: help expects one identity; use help --NAME or inspect --NAME\n"},
        {{}, "a b help", "error: help expects one identity; use help --NAME or inspect --NAME\n"},
        {{},
         "help \"text\"",
         "error: help expects an identity, not an expression; use inspect for structure\n"},
        {{}, "help 42", "error: help expects an identity, not an expression; use inspect for structure\n"},
        {{}, "help {}", context_text},
        {{}, "help { print x }", context_text},
        {{},
         "help +",
         "+\n" + std::string("A + B | + A B\nAdd two numbers, or join two strings. Integers stay "
                             "exact (overflow fails); any real operand gives a real. Write the "
                             "operator with spaces: (3 + 3).\n")},
        {{"n := 5"},
         "help --n",
         "n\nbinding revision 1: n := <value>\norigin: session\nUse inspect --n for executable structure.\n"},
        {{"f := x () \"Double it.\" x + x"},
         "help --f",
         "f\nDouble it.\narguments: x\nbinding revision 1: f := <abstraction>\norigin: session\n"
         "Use inspect --f for executable structure.\n"},
        {{"p := sort \"-r\""},
         "help --p",
         "p\nbinding revision 1: p := <program>\norigin: session\nconsumer identity: sort\n"
         "Use inspect --p for executable structure.\n"},
        {{"f := g", "g := f"},
         "help --f",
         "f\nbinding revision 1: f := <alias>\norigin: session\nalias of: g\n"
         "binding revision 1: g := <alias>\norigin: session\nalias of: f\ncyclic identity alias\n"},
        {{},
         "help --zzqqxx",
         "zzqqxx\nunresolved identity; define it or place a program on OSTREL_PATH/PATH.\n"},
        {{},
         "help --inspekt",
         "inspekt\nunresolved identity; define it or place a program on OSTREL_PATH/PATH. Did you mean: "
         "inspect?\n"},
    };
    for (const Case& c : cases) {
        // A fresh shell for each case keeps definitions apart. Otherwise f, which two cases
        // define, would no longer be at revision 1.
        RecordingHost host;
        ostrel::Shell shell(host);
        for (const std::string& statement : c.before)
            shell.evaluate_line(statement);
        EXPECT_EQ(output_of(shell, host, c.statement), c.report) << c.statement;
    }
}

// The chain runs from a0 to a70, longer than the walk. The first step prints "alias of: a1", so
// the 64th prints "alias of: a64", and the report stops there without a closing message or any
// word about the undefined a70.
TEST(Help, AnAliasChainStopsAfterSixtyFourSteps) {
    RecordingHost host;
    ostrel::Shell shell(host);
    for (int i = 0; i < 70; ++i)
        shell.evaluate_line("a" + std::to_string(i) + " := a" + std::to_string(i + 1));
    const std::string report = output_of(shell, host, "help --a0");
    std::size_t aliases = 0;
    for (std::size_t at = report.find("alias of: "); at != std::string::npos;
         at = report.find("alias of: ", at + 1))
        ++aliases;
    EXPECT_EQ(aliases, 64u);
    const std::string last = "alias of: a64\n";
    // Without this check a short report would make the unsigned subtraction below wrap, and substr
    // would throw.
    ASSERT_GE(report.size(), last.size());
    EXPECT_EQ(report.substr(report.size() - last.size()), last);
}

TEST(Help, KelmProgramsAreDescribedByTheirLeadingStringOrCommentBlock) {
    ostrel_test::TempFolder folder("help-programs");
    // The blank line and the #! line must vanish from the description without ending it, so both
    // comment lines come out next to each other. In the second file the leading string wins over
    // the comment above it.
    folder.write("commented.kelm", "# Sorts things.\n\n#!ostrel\n# Second line.\nprint x\n# not this\n");
    folder.write("stringed.kelm", "# a comment\n\"Lists things.\"\nprint x\n");
    RecordingHost host;
    ostrel::Shell shell(host);
    // The programs are found through the current directory. That is state of the whole process, so
    // it is put back before the checks, and Windows would not let the folder be deleted while it
    // is current.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    const std::string commented = output_of(shell, host, "help --commented.kelm");
    const std::string stringed = output_of(shell, host, "help --stringed.kelm");
    std::filesystem::current_path(previous);
    // Only the end of the path line is matched, because the folder part differs from run to run.
    EXPECT_NE(commented.find(".kelm\n# Sorts things.\n# Second line.\n"), std::string::npos) << commented;
    EXPECT_EQ(commented.find("#!"), std::string::npos) << commented;
    EXPECT_EQ(commented.find("not this"), std::string::npos) << commented;
    // rfind with position 0 can only match at the very start, so this is a test for the beginning
    // of the report.
    EXPECT_EQ(commented.rfind("commented.kelm\nKelm program: ", 0), 0u) << commented;
    EXPECT_NE(stringed.find("stringed.kelm\nLists things.\n"), std::string::npos) << stringed;
    EXPECT_EQ(stringed.find("a comment"), std::string::npos) << stringed;
}

TEST(HelpOverview, ListsBuiltinsOperatorsCommandsAndDefinitions) {
    ostrel_test::TempFolder folder("help-overview");
    // Written out of order, and with two files that must not be listed: the expected Commands line
    // holds just alpha and zeta, sorted and without their extension. Upper.KELM shows that the
    // extension is matched by case.
    folder.write("zeta.kelm", "1");
    folder.write("alpha.kelm", "1");
    folder.write("Upper.KELM", "1");
    folder.write("notes.txt", "1");
    RecordingHost host;
    ostrel::Shell shell(host);
    shell.evaluate_line("mine := 1");
    shell.evaluate_line("if := 2"); // shadows a built-in: not a definition of the page
    // The second folder does not exist and must simply add nothing to the page.
    const std::string page = shell.help_overview({folder.path(), folder.path() / "missing"});
    // The literal is 101 characters long, so both sides are cut to 100 and the last space of the
    // indent is not compared.
    EXPECT_EQ(page.substr(0, 100),
              std::string(
                  "ostrel: a shell, and Kelm, its language. help --kelm teaches the language on one page.\n\n"
                  "Built-ins:\n  ")
                  .substr(0, 100));
    // Names are padded to a common column: script-directory has 16 characters and is followed by
    // two spaces, and apply is filled up to the same width.
    EXPECT_NE(page.find("\n  apply             Invoke a reified program"), std::string::npos) << page;
    EXPECT_NE(page.find("\n  script-directory  Directory of the currently executing .kelm program.\n"),
              std::string::npos);
    EXPECT_NE(page.find("\nCommands:\n  alpha zeta\n"), std::string::npos) << page;
    EXPECT_NE(page.find("\nDefinitions:\n  mine\n"), std::string::npos) << page;
    // The operators come in ASCII order, which puts [] and _ before {} and the bars. The newlines
    // at both ends make the list exact: (;) is a registered name too, but must not appear here.
    EXPECT_NE(page.find("\nOperators:\n  != && * + - / : := < <= = == => > >= >> ? @ [] _ {} | ||\n"),
              std::string::npos)
        << page;
    const std::string closing = "\nUse help --NAME for one of these, or inspect --NAME for its structure.\n"
                                "Keys: Tab completes, Up/Down recalls history, Ctrl+R searches it.\n";
    EXPECT_EQ(page.substr(page.size() - closing.size()), closing);
    EXPECT_EQ(output_of(shell, host, "help"), output_of(shell, host, "?"));
    EXPECT_EQ(output_of(shell, host, "help"), output_of(shell, host, "inspect"));
}

} // namespace

namespace {

// A capability is described by its registered text, with all its lines. A saved description adds a
// line of its own to the reports of help and inspect.
TEST(Help, CapabilitiesAndSavedDescriptions) {
    RecordingHost host;
    ostrel::Shell shell(host);
    shell.values.register_capability("probe-cap", "Probe capability.\nAnswers nothing.",
                                     [](const std::vector<nlohmann::json>&) { return nlohmann::json(); });
    EXPECT_EQ(output_of(shell, host, "help --probe-cap"), "probe-cap\nProbe capability.\nAnswers nothing.\n");

    // Stands in for stored descriptions: only n has one. The empty answer for m must leave no
    // blank line in its report.
    shell.saved_description = [](const std::string& name) { return name == "n" ? "kept: a number" : ""; };
    shell.evaluate_line("n := 5");
    shell.evaluate_line("m := 6");
    EXPECT_EQ(output_of(shell, host, "help --n"),
              "n\nbinding revision 1: n := <value>\norigin: session\n"
              "kept: a number\nUse inspect --n for executable structure.\n");
    EXPECT_EQ(
        output_of(shell, host, "help --m"),
        "m\nbinding revision 1: m := <value>\norigin: session\nUse inspect --m for executable structure.\n");
    // The saved line comes after the origin and before the value. Unlike help, inspect repeats the
    // dashes in its title.
    EXPECT_EQ(output_of(shell, host, "inspect --n"),
              "--n\nbinding revision 1: n := 5\norigin: session\nkept: a number\nvalue: 5\n");
}

} // namespace

namespace {

std::vector<std::string> names_of(std::span<const kelm::Builtin> table) {
    std::vector<std::string> names;
    for (const kelm::Builtin& row : table)
        names.emplace_back(row.name);
    return names;
}

// names_of keeps the row order, so these comparisons fail on a moved row as well as on one added,
// renamed or removed. Whoever changes a table must change the matching list here.
TEST(BuiltinTables, RegisterInTheirFixedOrder) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(
        names_of(kelm::language_builtins()),
        (Names{"truth", "apply", "demand", "if",  "&&", "||",  "<",  "<=", ">", ">=", "==", "!=", "+", "-",
               "/",     ">>",    "=>",     "(;)", "[]", "for", ":=", "|",  "=", ":",  "@",  "*",  "_"}));
    EXPECT_EQ(names_of(ostrel::ProcessHost::builtin_table()),
              (Names{"truth", "cd", "pwd", "exit", "quit", "{}"}));
    EXPECT_EQ(names_of(ostrel::Values::builtin_table()), (Names{"provide", "data", "capability"}));
    EXPECT_EQ(names_of(ostrel::ControlBuiltins::builtin_table()),
              (Names{"while", "sleep", "fail", "attempt"}));
    EXPECT_EQ(names_of(ostrel::Shell::builtin_table()),
              (Names{"world", "source", "run", "arg", "args", "argc", "script-directory", "path", "exec",
                     "help", "?", "inspect", "vocab", "(;)"}));
}

// The cast holds only because define_all below is given the address of a std::string; a context of
// another type would be read wrongly without any compiler message.
kelm::Node* answer_context(kelm::Runtime& runtime, kelm::Node*, void* context) {
    return runtime.make_literal(*static_cast<std::string*>(context));
}

TEST(BuiltinTables, DefineAllRegistersCallbacksFlagsAndTexts) {
    // The third field is the help table's text and the fourth the runtime's description,
    // deliberately different so that a mix-up shows. The last flag is false where it is left out.
    // A null callback stands for syntax: the name gets a description but no primitive.
    constexpr kelm::Builtin table[] = {
        {"t-plain", answer_context, "table text", "runtime text"},
        {"t-positional", answer_context, "", "", true},
        {"t-syntax", nullptr, "only help", "only a description"},
    };
    kelm::Runtime runtime;
    std::string context = "the context";
    // One context serves the whole table. It is kept as a pointer, so the string must outlive each
    // use of the runtime that calls these callbacks.
    runtime.define_all(table, &context);
    const kelm::Primitive plain = runtime.primitive_of(runtime.intern("t-plain"));
    // Fatal, because the checks that follow read the fields of this primitive.
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain.positional_only);
    EXPECT_EQ(plain.context, &context);
    EXPECT_EQ(runtime.description(runtime.intern("t-plain")), "runtime text");
    EXPECT_TRUE(runtime.primitive_of(runtime.intern("t-positional")).positional_only);
    EXPECT_EQ(runtime.description(runtime.intern("t-positional")), "");
    EXPECT_FALSE(runtime.primitive_of(runtime.intern("t-syntax")));
    EXPECT_EQ(runtime.description(runtime.intern("t-syntax")), "only a description");
    // Every Runtime keeps the language's texts, and _ stays syntax.
    EXPECT_FALSE(runtime.primitive_of(runtime.intern("_")));
    EXPECT_NE(runtime.description(runtime.intern("*")), "");
}

} // namespace
