// The release receipt reader, its path rules and the archive-name rules.
#include "update/receipt.h"

#include "values/sha256.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A fresh folder holding files and a receipt, removed at the end.
class ReleaseFolder {
public:
    // The object's address alone could repeat, since each pass of a loop may build its folder at
    // the same stack address, so a process-wide counter is added to the name.
    ReleaseFolder() {
        static std::atomic<int> counter{0};
        path_ = fs::temp_directory_path() /
                ("ostrel-receipt-test-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" +
                 std::to_string(counter++));
        // Clears whatever an earlier run left under the same name, so a test sees just the files
        // it writes.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    // The error_code form keeps a failed removal from throwing out of a destructor, which would
    // end the whole test program.
    ~ReleaseFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    // NAME may hold folders, as in Commands/ls.kelm; they are made first. Binary mode keeps line
    // ends as given, since a translated byte would change the size and digest that entry()
    // computes. The temporary stream closes at the end of the statement, so the bytes can be read
    // back at once.
    void write(const std::string& name, const std::string& bytes) const {
        fs::create_directories((path_ / name).parent_path());
        std::ofstream(path_ / name, std::ios::binary) << bytes;
    }
    // Describes BYTES without writing them, so a receipt can name a file that is absent or whose
    // content differs.
    static json entry(const std::string& path, const std::string& bytes) {
        return json{{"path", path}, {"size", bytes.size()}, {"sha256", ostrel::sha256_hex(bytes)}};
    }
    void write_receipt(const json& files, const std::string& version = "0.8.0") const {
        write("release.receipt.json",
              json{{"schemaVersion", 1}, {"name", "ostrel"}, {"version", version}, {"files", files}}.dump());
    }

private:
    fs::path path_;
};

// Turns the outcome into text: the message of a std::runtime_error, or "accepted" when nothing is
// thrown. Filesystem errors derive from runtime_error and are caught too. The JSON library's
// exceptions do not, so one that left the reader unwrapped would fail the test.
std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& failure) {
        return failure.what();
    }
    return "accepted";
}

TEST(ReceiptTest, ReadsAndVerifiesListedFiles) {
    ReleaseFolder folder;
    folder.write("ostrel.exe", "MZ binary\0bytes");
    folder.write("Commands/ls.kelm", "ls");
    folder.write_receipt(json::array({ReleaseFolder::entry("ostrel.exe", "MZ binary\0bytes"),
                                      ReleaseFolder::entry("Commands/ls.kelm", "ls")}));
    ostrel::Receipt receipt = ostrel::read_receipt(folder.path(), true);
    EXPECT_EQ(receipt.version, "0.8.0");
    EXPECT_EQ(receipt.files, (std::set<std::string>{"Commands/ls.kelm", "ostrel.exe"}));
    // The lookup ignores case but needs the whole name: OSTREL.EXE is found, the prefix ostrel.ex
    // is not.
    EXPECT_TRUE(ostrel::receipt_names(receipt, "OSTREL.EXE"));
    EXPECT_FALSE(ostrel::receipt_names(receipt, "ostrel.ex"));
}

TEST(ReceiptTest, RefusesDocumentsWithTheirMessages) {
    const std::string bytes = "abc";
    const json good = ReleaseFolder::entry("a.txt", bytes);
    struct Case {
        const char* name;
        json document;
        const char* expected; // a prefix of the message
    };
    // The schema is taken as JSON rather than as an int, so a case can pass a string or a number
    // too large for int.
    auto doc = [&](json schema, json files) {
        return json{{"schemaVersion", schema}, {"name", "ostrel"}, {"version", "0.8.0"}, {"files", files}};
    };
    // Two things differ here at once, and the expected message is not the one for malformed JSON:
    // the schema is judged before a missing name can matter.
    json no_name = doc(2, json::array());
    no_name.erase("name");
    json wrong_name = doc(1, json::array());
    wrong_name["name"] = "kelm";
    // The content abc has 3 bytes. The digest stays right, so the size comparison has to refuse
    // this entry.
    json bad_size = good;
    bad_size["size"] = 4;
    // Here the size stays 3, so the digest has to be compared as well.
    json bad_digest = good;
    bad_digest["sha256"] = std::string(64, '0');
    json negative = good;
    negative["size"] = -3;
    json missing = ReleaseFolder::entry("gone.txt", bytes);
    // 4294967297 is 2^32 + 1, which would turn into the accepted schema 1 if it were cut to 32
    // bits. In the first "twice" case the second entry also has a wrong digest, yet the duplicate
    // is what gets reported, so the name is compared before that entry's content. The ../a.txt
    // case fails on its path and not on reading, so the path rules come before the file is opened.
    const Case cases[] = {
        {"schema 2 without a name", no_name, "update: the receipt does not describe ostrel"},
        {"schema far outside int", doc(4294967297u, json::array()),
         "update: the receipt does not describe ostrel"},
        {"schema a string", doc("1", json::array()),
         "update: the receipt is malformed: [json.exception.type_error.302]"},
        {"another name", wrong_name, "update: the receipt does not describe ostrel"},
        {"files an object", doc(1, json{{"a", good}}),
         "update: the receipt is malformed: \"files\" is not an array"},
        {"size differs", doc(1, json::array({bad_size})),
         "update: the archive's a.txt does not match its receipt"},
        {"digest differs", doc(1, json::array({bad_digest})),
         "update: the archive's a.txt does not match its receipt"},
        {"negative size", doc(1, json::array({negative})),
         "update: the receipt is malformed: a file's size is not a whole number of bytes"},
        {"listed file missing", doc(1, json::array({missing})), "update: cannot read "},
        {"twice", doc(1, json::array({good, bad_digest})), "update: the receipt names a file twice: a.txt"},
        {"twice in other case", doc(1, json::array({good, ReleaseFolder::entry("A.TXT", bytes)})),
         "update: the receipt names a file twice: A.TXT"},
        {"unsafe before anything", doc(1, json::array({ReleaseFolder::entry("../a.txt", bytes)})),
         "update: the receipt names an unsafe path: ../a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseFolder folder;
        folder.write("a.txt", bytes);
        // Written directly, because write_receipt() would fix the schema and the name that several
        // cases change.
        folder.write("release.receipt.json", c.document.dump());
        std::string message = failure_of([&] { ostrel::read_receipt(folder.path(), true); });
        EXPECT_TRUE(message.starts_with(c.expected)) << message;
    }
}

TEST(ReceiptTest, WithoutVerifyNeitherSizeNorDigestIsRead) {
    ReleaseFolder folder;
    // The file does not exist, the size is a string and there is no sha256; with verify off the
    // path is enough.
    folder.write_receipt(json::array({json{{"path", "absent.txt"}, {"size", "not a number"}}}));
    EXPECT_EQ(ostrel::read_receipt(folder.path(), false).files, (std::set<std::string>{"absent.txt"}));
    // A boolean schema version counts as the number the library makes of it.
    folder.write(
        "release.receipt.json",
        json{{"schemaVersion", true}, {"name", "ostrel"}, {"version", "1.0.0"}, {"files", json::array()}}
            .dump());
    EXPECT_EQ(ostrel::read_receipt(folder.path(), false).version, "1.0.0");
}

TEST(ReceiptTest, MissingReceiptCannotBeRead) {
    ReleaseFolder folder;
    std::string message = failure_of([&] { ostrel::read_receipt(folder.path(), false); });
    EXPECT_TRUE(message.starts_with("update: cannot read ")) << message;
    EXPECT_TRUE(message.ends_with("/release.receipt.json")) << message;
}

// The refused paths fall into groups: empty, "." and ".." segments; absolute, drive and backslash
// forms; Windows device names in either case, with or without an extension; segments ending in a
// dot or a space; and names the updater keeps for itself, which are the receipt at the top and a
// first segment starting with .ostrel-update-.
TEST(ReceiptTest, PathRules) {
    const char* unsafe[] = {"",
                            "a/../b",
                            "./a",
                            "/a",
                            "a//b",
                            "a/",
                            "C:x",
                            "a\\b",
                            "release.receipt.json",
                            "Release.Receipt.JSON",
                            "..",
                            "a/.",
                            "CON",
                            "nul.txt",
                            "sub/COM1.log",
                            "lpt9",
                            "conout$",
                            "aux .txt",
                            "a.",
                            "a /b",
                            ".ostrel-update-1/x",
                            ".OSTREL-UPDATE-lock"};
    for (const char* path : unsafe) {
        SCOPED_TRACE(path);
        EXPECT_EQ(failure_of([&] { ostrel::check_receipt_path(path); }),
                  std::string("update: the receipt names an unsafe path: ") + path);
    }
    // The length is given because a plain literal would end at the NUL and pass as "a". The
    // message is not compared, since what() is read as a C string and would stop at the same NUL.
    EXPECT_NE(failure_of([] { ostrel::check_receipt_path(std::string("a\0b", 3)); }), "accepted");
    // Near misses that must stay usable. The receipt's name and the .ostrel-update- prefix are
    // reserved at the top level and not inside a folder, com10 and lpt0 are not device names, and
    // dots are refused as whole segments or at a segment's end, not inside "..a" or "a..b".
    const char* safe[] = {"a/release.receipt.json",
                          "ostrel.exe",
                          "Commands/ls.kelm",
                          "console.txt",
                          "com10",
                          "lpt0",
                          "a.b.c",
                          ".hidden",
                          "sub/.ostrel-update-x",
                          "con-tools/x",
                          "..a",
                          "a..b"};
    for (const char* path : safe) {
        SCOPED_TRACE(path);
        EXPECT_EQ(failure_of([&] { ostrel::check_receipt_path(path); }), "accepted");
    }
}

// Archive listings are looser than receipts: a leading "./", a bare "." and a folder's trailing
// slash are accepted, and so is the receipt itself, which travels in the archive. Dropping the
// "./" does not excuse the rest, so "./../x" is still refused.
TEST(ReceiptTest, ArchiveNameRules) {
    const char* safe[] = {
        "./", ".", "ostrel.exe", "./ostrel.exe", "Commands/", "./Commands/ls.kelm", "release.receipt.json"};
    for (const char* name : safe) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failure_of([&] { ostrel::check_archive_name(name); }), "accepted");
    }
    const char* unsafe[] = {"../x", "/etc/x", "C:/x", "a/../../x", "a\\..\\x", "CON", "./../x", "a//b"};
    for (const char* name : unsafe) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failure_of([&] { ostrel::check_archive_name(name); }),
                  std::string("update: the archive holds an unsafe path: ") + name);
    }
}

} // namespace
