// The data built-in: each sub-command with its errors, value files written and read back, the product hook.
#include "values_fixture.h"

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace ostrel::testing {
namespace {

// Gives each test an empty place for its files. The folder is made before the test and removed
// after it, so files do not carry over from one test to the next.
class DataTest : public ValuesTest {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's folder.
        folder =
            std::filesystem::temp_directory_path() / ("ostrel_data_" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(folder);
    }
    // Windows can refuse to delete a file that is still open, so streams on files in the folder
    // must be closed by now; read and write close theirs on return.
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string file(const std::string& name) { return (folder / name).string(); }
    // Binary mode keeps \r\n and a byte order mark as stored. A file that cannot be opened reads
    // as an empty string, not as an error.
    std::string read(const std::string& name) {
        std::ifstream in(folder / name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Replaces the file's contents. The stream closes on return, so the bytes are written out
    // before a built-in reads them.
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream out(folder / name, std::ios::binary);
        out << bytes;
    }
    std::filesystem::path folder;
};

// The outcome is what the source is shown as, or the text of its failure; the print test compares
// it with the host's output instead.
struct Case {
    std::string source;
    std::string outcome;
};

// Rows run in order and share one runtime, which the env and bind rows rely on. OSTREL_DATA_TEST
// is set to 12, read back as the text "12" and unset again, so the process environment ends
// without it. w is still 7 when data list w is reduced, so the new w is [7].
TEST_F(DataTest, SubCommandsAnswerOrFailAsDocumented) {
    const std::string usage =
        "data bind|get|at|size|kind|form|list|record|read|file|env|integer|real|text|json|parse-json|print "
        "...; "
        "see help --data";
    // Backslashes are doubled because Kelm reads the escapes itself. An index must be an integer:
    // 1.0 is refused although it is whole. Numeric decoding drops surrounding white space, and
    // takes a program's stdout when its status is 0 but not when it is 1. 2.50 comes back as 2.5
    // because the JSON number is kept by value, not by spelling. The rows with 100000 brackets
    // must end at the depth limit, not exhaust the stack.
    const Case cases[] = {
        {"data", usage},
        {"data x", "data: unknown operation 'x'; see help --data"},
        {"data \"list\"", "expected an identity"},
        {"data --list 1 2", "[1 2]"},
        {"data record \"a\" 1 --b 2 c 3", "a  1\nb  2\nc  3"},
        {"data record \"a\" 1 \"a\" 2", "data record keys must be unique and nonempty: a"},
        {"data record \"\" 1", "data record keys must be unique and nonempty: "},
        {"data record 5 1", "expected an identity"},
        {"data record \"a\"", "data record KEY VALUE [KEY VALUE ...]"},
        {"data size", "data operation requires a value"},
        {"data get (data record \"a\" 1)", "invalid data operation or argument count"},
        {"data get (data record \"a\" 1) \"a\"", "1"},
        {"data get (data record \"a\" 1) \"b\"", "record field not found: b"},
        {"data get (data list 1) \"a\"", "data get requires a record"},
        {"data get (--stdout \"out\" --stderr \"err\" --status \"3\") \"status\"", "3"},
        {"data get (--stdout \"out\" --stderr \"err\" --status \"3\") \"stderr\"", "\"err\""},
        {"data get (--stdout \"out\" --stderr \"err\" --status \"3\") \"code\"",
         "program answers have status, stdout and stderr fields"},
        {"data at (data list 10 20) 0", "10"},
        {"data at (data list 10 20) 1", "20"},
        {"data at (data list 10 20) 2", "data index out of range"},
        {"data at (data list 10 20) -1", "data at index must be non-negative"},
        {"data at (data list 10 20) 1.0", "data at index must be non-negative"},
        {"data at (data list 10 20) \"1\"", "data at index must be non-negative"},
        {"data at (data record \"a\" 1) 0", "data at requires a list"},
        {"data at (data parse-json \"18446744073709551615\") 0", "data at requires a list"},
        {"data at 5 0", "data at requires a list"},
        {"data at --(7 8) 1", "8"},
        {"data size (data list 1 2 3)", "3"},
        {"data size (data record)", "0"},
        {"data size \"abc\"", "data size requires a list or record"},
        {"data kind 5", "--integer"},
        {"data kind 2.5", "--float"},
        {"data kind \"t\"", "--literal"},
        {"data kind (data list)", "--list"},
        {"data kind (data record)", "--record"},
        {"data kind --true", "--boolean"},
        {"data kind ()", "--unit"},
        {"data kind --x", "--name"},
        {"data integer \" 42\\n\"", "42"},
        {"data integer \"4.2\"", "integer decoding does not truncate real values"},
        {"data integer \" \\t\"", "empty numeric answer"},
        {"data integer (--stdout \"7\\n\" --stderr \"\" --status \"0\")", "7"},
        {"data integer (--stdout \"7\" --stderr \"\" --status \"1\")",
         "cannot decode a failed process answer as a number"},
        {"data integer --x", "numeric decoding requires text, a number, or a process answer"},
        {"data real \"4\"", "4.0"},
        {"data real 2", "2.0"},
        {"data text \"t\"", "\"t\""},
        {"data text 5", "\"5\""},
        {"data text (data parse-json \"2.50\")", "\"2.5\""},
        {"data text --x", "\"--x\""},
        {"data json (data record \"a\" (data list 1 \"x\" () --true 2.5))",
         "\"{\\\"a\\\":[1,\\\"x\\\",null,true,2.5]}\""},
        {"data json --x", "this provider does not accept Kelm name as data; pass "
                          "a literal or typed value"},
        {"data parse-json \"\xEF\xBB\xBF{\\\"a\\\": [1, null]}\"", "a  [1 ()]"},
        {"data parse-json \"{\\\"a\\\": 1\"", "invalid JSON text"},
        {"data parse-json \"1 2\"", "invalid JSON text"},
        {"data parse-json 5", "data parse-json requires JSON text or a program answer"},
        {"data parse-json (--stdout \"[]\" --stderr \"\" --status \"2\")",
         "cannot parse the output of a failed program (status 2)"},
        {"data parse-json \"" + std::string(100000, '[') + std::string(100000, ']') + "\"",
         "provider value nesting exceeds 64"},
        // Refused before parsing, so a deep text that is not JSON at all meets the same bound.
        {"data parse-json \"" + std::string(100000, '[') + "\"", "provider value nesting exceeds 64"},
        {"data form 5", "kind  \"kelm.form\"\nterm  (data record --kind "
                        "\"integer\" --value \"5\")"},
        {"data env \"\"", "invalid environment variable name"},
        {"data env \"A=B\"", "invalid environment variable name"},
        {"data env \"OSTREL_DATA_TEST_UNSET\"", "()"},
        {"data env \"OSTREL_DATA_TEST\" \"\"", "use () to unset an environment variable"},
        {"data env \"OSTREL_DATA_TEST\" --x", "data env NAME VALUE requires text, a number, or () to unset"},
        {"data env \"OSTREL_DATA_TEST\" 12", "()"},
        {"data env \"OSTREL_DATA_TEST\"", "\"12\""},
        {"data env \"OSTREL_DATA_TEST\" ()", "()"},
        {"data env \"OSTREL_DATA_TEST\"", "()"},
        {"data bind --v (data list 1)", "[1]"},
        {"data size v", "1"},
        {"data bind \"v\" 1", "expected an identity"},
        // A bare Symbol and a Name of one bind the same name; a Name of anything else is no identity, and the
        // value is not reduced before that is known.
        {"data bind w 7", "7"},
        {"data size (data list w w)", "2"},
        {"data bind --w (data list w)", "[7]"},
        {"data bind --(1) (fail \"reduced\")", "expected an identity"},
        {"data file \"/no/such/file\"", "cannot read file: /no/such/file"},
        {"data read \"/no/such/file\"", "cannot read structured value file"},
    };
    // The label is cut because one source holds 200000 brackets.
    for (const Case& c : cases)
        EXPECT_EQ(outcome(c.source), c.outcome) << c.source.substr(0, 100);
    // An index too large for 64 bits (only an interned Symbol prints as such
    // digits) is out of range too.
    runtime.bind(runtime.intern("big"), runtime.intern("99999999999999999999999"));
    EXPECT_EQ(outcome("data at (data list 10 20) big"), "data index out of range");
}

// Text is printed without quotes. One line break ends the output unless the last value brings its
// own, so "b\n" gives a single break and the empty text still gives one.
TEST_F(DataTest, PrintWritesValuesSeparatedByBlanks) {
    const Case cases[] = {
        {"data print \"a\" \"b\\n\"", "a b\n"},
        {"data print \"a\" 1 (data list 2)", "a 1 [2]\n"},
        {"data print (data record \"k\" 1)", "k  1\n"},
        {"data print \"\"", "\n"},
    };
    for (const Case& c : cases) {
        // Emptied first so that the comparison sees the output of a single print.
        host.output.clear();
        EXPECT_EQ(shown(c.source), "()");
        EXPECT_EQ(host.output, c.outcome) << c.source;
    }
}

// write_value_file chooses the format by the value: text goes out raw, a program answer as its
// stdout, and the other values here as a JSON envelope with a protocol name. The last argument
// selects appending.
TEST_F(DataTest, ValueFilesAreWrittenAndReadBack) {
    const Case cases[] = {
        {"data list 1 \"x\" (data record \"k\" --true)", "[1 \"x\" (data record --k --true)]"},
        {"5", "5"},
        {"data parse-json \"18446744073709551615\"", "18446744073709551615"},
    };
    for (const Case& c : cases) {
        std::string path = file("value.json");
        // The same path serves the three cases. Without appending, the old contents are replaced;
        // a leftover envelope would make data read refuse the file.
        write_value_file(values, runtime, eval(c.source), path, false);
        EXPECT_EQ(shown("data read " + kelm_text(path)), c.outcome) << c.source;
    }
    write_value_file(values, runtime, eval("5"), file("five"), false);
    EXPECT_EQ(read("five"), "{\"protocol\":\"ostrel.values/"
                            "1\",\"value\":{\"kind\":\"integer\",\"value\":\"5\"}}\n");
    // No quotes, envelope or final line break are added.
    write_value_file(values, runtime, eval("\"raw\\ntext\""), file("text"), false);
    EXPECT_EQ(read("text"), "raw\ntext");
    // stderr and status are left out, and a status of 1 does not stop the write.
    write_value_file(values, runtime, eval("--stdout \"out\\n\" --stderr \"err\" --status \"1\""),
                     file("answer"), false);
    EXPECT_EQ(read("answer"), "out\n");

    write_value_file(values, runtime, eval("1"), file("stream"),
                     true); // >> creates a missing file
    EXPECT_EQ(shown("data read " + kelm_text(file("stream"))), "1");
    // A second envelope now follows the first, while data read takes one value per file.
    write_value_file(values, runtime, eval("2"), file("stream"), true);
    EXPECT_EQ(failure_of("data read " + kelm_text(file("stream"))),
              "data read expects one value; appended files are streams of envelopes");

    write("truncated", "{\"protocol\":\"ostrel.values/1\",\"value\":{\"kind\":");
    // The first 33 characters cover the exception's name and id; the rest is the library's
    // wording.
    EXPECT_EQ(failure_of("data read " + kelm_text(file("truncated"))).substr(0, 33),
              "[json.exception.parse_error.101] ");
    write("other", "{\"protocol\":\"ostrel.values/2\",\"value\":{\"kind\":\"unit\"}}");
    EXPECT_EQ(failure_of("data read " + kelm_text(file("other"))), "value file protocol mismatch");
    // White space around the envelope and the order of its members do not matter.
    write("spaced", " \r\n{\"value\":{\"kind\":\"unit\"},\"protocol\":\"ostrel."
                    "values/1\"}\r\n\t ");
    EXPECT_EQ(shown("data read " + kelm_text(file("spaced"))), "()");

    // The depth limit applies to files as well. deep closes its brackets and deep-open does not,
    // yet both report the depth, so the limit is met before the missing ends are noticed.
    write("deep", "{\"protocol\":\"ostrel.values/1\",\"value\":" + std::string(100000, '[') +
                      std::string(100000, ']') + "}");
    EXPECT_EQ(failure_of("data read " + kelm_text(file("deep"))), "provider value nesting exceeds 64");
    write("deep-open", "{\"protocol\":\"ostrel.values/1\",\"value\":" + std::string(100000, '['));
    EXPECT_EQ(failure_of("data read " + kelm_text(file("deep-open"))), "provider value nesting exceeds 64");

    // A value that cannot travel leaves the file as it was.
    write("kept", "old");
    EXPECT_THROW(write_value_file(values, runtime, runtime.make_anonymous(), file("kept"), false),
                 std::runtime_error);
    // Opening the file for replacement would have emptied it, so the value has to be encoded
    // first.
    EXPECT_EQ(read("kept"), "old");
    try {
        // Missing parent folders are not created. The exception is caught by hand because its
        // message, which names the whole path, is checked too.
        write_value_file(values, runtime, eval("1"), file("no/such/folder/x"), false);
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const std::runtime_error& failure) {
        EXPECT_EQ(std::string(failure.what()),
                  "cannot write output destination: " + file("no/such/folder/x"));
    }
}

TEST_F(DataTest, FileReadsAtMostSixtyFourMebibytesAsTheyAre) {
    write("bom", "\xEF\xBB\xBFx\r\n");
    // The byte order mark and \r\n stay in the text, unlike in data parse-json, which accepts a
    // leading mark and drops it.
    EXPECT_EQ(runtime.as_literal(eval("data file " + kelm_text(file("bom")))), "\xEF\xBB\xBFx\r\n");
    std::filesystem::path big = folder / "big";
    { std::ofstream(big, std::ios::binary).flush(); }
    // resize_file needs an existing file, hence the empty one made first. Growing it gives
    // 67108864 bytes, exactly the limit, without the test writing them.
    std::filesystem::resize_file(big, 64u * 1024 * 1024);
    EXPECT_EQ(runtime.as_literal(eval("data file " + kelm_text(big.string()))).size(), 64u * 1024 * 1024);
    // One byte over the limit is refused outright, not cut to 64 MiB.
    std::filesystem::resize_file(big, 64u * 1024 * 1024 + 1);
    EXPECT_EQ(failure_of("data file " + kelm_text(big.string())),
              "data file reads at most 64 MiB: " + big.string());
}

TEST_F(DataTest, ForIteratesStructuredListsOnly) {
    // A structured list goes in and a plain list comes out: --(2 3 4), not [2 3 4]. x takes the
    // elements in turn.
    EXPECT_EQ(shown("for --x (data list 1 2 3) (x + 1)"), "--(2 3 4)");
    EXPECT_EQ(failure_of("for --x (data record \"a\" 1) x"),
              "iteration requires a list, not a structured record or scalar");
}

} // namespace
} // namespace ostrel::testing
