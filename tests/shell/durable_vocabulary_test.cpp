// The vocabulary folder on disk: commits under the lock, other processes holding it or committing at the same
// time, a process killed at each commit step, loading, and the operations of the vocab built-in.
#include "shell/durable_vocabulary.h"

#include "platform/file_handle.h"
#include "platform/path.h"
#include "platform/unique_handle.h"
#include "shell/shell.h"
#include "tests/helpers/recording_host.h"
#include "tests/helpers/failure_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ostrel::CommitStep;
using ostrel::DurableVocabulary;
using ostrel::VocabularyRevision;

namespace {

// The message of what fn throws, or "no error".
std::string failure_of(const std::function<void()>& fn) {
    return ostrel_test::failure_text(fn, "no error");
}

// Binary mode keeps line ends as they are on disk, which the byte comparisons need. A file that
// cannot be opened reads as an empty string.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Eight bytes, lowest first, the form in which the vocabulary file stores its numbers and lengths.
std::string u64(std::uint64_t value) {
    std::string out;
    ostrel::append_u64_le(out, value);
    return out;
}

// The revision is left alone because the commit assigns it. An empty payload records a removal;
// the default one gives the name a value that load can bind.
VocabularyRevision record(const std::string& name, const std::string& payload = "U") {
    VocabularyRevision r;
    r.name = name;
    r.payload = payload;
    return r;
}

// A fresh folder per test, removed afterwards.
class VocabularyFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep runs at the same time apart. The folder is cleared but
        // not created, because one test checks that the first commit creates it.
        folder = fs::temp_directory_path() /
                 (std::string("ostrel-vocab-") + info->name() + "-" + std::to_string(GetCurrentProcessId()));
        fs::remove_all(folder);
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw, so a file still held open cannot turn
        // the cleanup into a failure of its own.
        fs::remove_all(folder, ignored);
    }
    fs::path bin() const { return folder / "vocabulary.bin"; }

    fs::path folder;
};

// ---- Child processes: this test program started again with its task in OSTREL_VOCAB_CHILD ("hold FOLDER",
// "commit FOLDER PREFIX COUNT", "die FOLDER STEP"), which it runs and exits before any test.

struct Child {
    ostrel::UniqueHandle process;
    ostrel::UniqueHandle stdout_read;
    ostrel::UniqueHandle stdin_write;
};

Child start_child(const std::string& task, bool piped) {
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(exe) + L"\"";
    // The child inherits the parent's environment, so the task is set here and removed right after
    // the start, before a failure can throw. The characters are widened one by one, so the task
    // has to be ASCII, and a blank in the folder would split it in run_child_task.
    SetEnvironmentVariableW(L"OSTREL_VOCAB_CHILD", std::wstring(task.begin(), task.end()).c_str());
    Child child;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The child's ends of the pipes close when this function returns. If the parent kept the
    // writing end, its reads would not end when the child exits.
    ostrel::UniqueHandle out_write, in_read;
    if (piped) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE r, w;
        CreatePipe(&r, &w, &inherit, 0);
        child.stdout_read.reset(r);
        out_write.reset(w);
        // The pipe is created with both ends inheritable, so the parent's end is taken out again.
        // This matters most for standard input below: a child holding the writing end of its own
        // input would not see it close and would wait forever.
        SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
        CreatePipe(&r, &w, &inherit, 0);
        in_read.reset(r);
        child.stdin_write.reset(w);
        SetHandleInformation(w, HANDLE_FLAG_INHERIT, 0);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in_read.get();
        startup.hStdOutput = out_write.get();
        startup.hStdError = out_write.get();
    }
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant. Handles are inherited just when there are pipes to pass on.
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, piped, 0, nullptr, nullptr,
                                        &startup, &info);
    SetEnvironmentVariableW(L"OSTREL_VOCAB_CHILD", nullptr);
    if (!started) throw std::runtime_error("cannot start the child");
    CloseHandle(info.hThread);
    child.process.reset(info.hProcess);
    return child;
}

DWORD finish_child(Child& child) {
    // Input is closed before the wait, since a "hold" child runs until it sees the end of its
    // input; waiting first would use up the whole minute. A child that is still running then is
    // killed with status 99, which no task returns.
    child.stdin_write.reset();
    if (WaitForSingleObject(child.process.get(), 60000) != WAIT_OBJECT_0) TerminateProcess(child.process.get(), 99);
    DWORD status = 99;
    GetExitCodeProcess(child.process.get(), &status);
    return status;
}

// Reads the child's output until the line appears; false at its end.
bool wait_for_line(Child& child, const std::string& line) {
    std::string seen;
    char buffer[256];
    DWORD got = 0;
    // A read may return part of a line or several at once, so the text is gathered and searched as
    // a whole.
    while (seen.find(line + "\n") == std::string::npos) {
        if (!ReadFile(child.stdout_read.get(), buffer, sizeof buffer, &got, nullptr) || got == 0) return false;
        seen.append(buffer, got);
    }
    return true;
}

// The child's task, run before any test when OSTREL_VOCAB_CHILD is set; its status is the process's.
int run_child_task(const std::string& text) {
    std::istringstream task(text);
    std::string kind, folder;
    task >> kind >> folder;
    if (kind == "hold") {
        std::uint32_t error = 0;
        // Takes the same lock file that a commit needs. It is released when this function returns
        // and the handle is destroyed.
        ostrel::FileHandle lock = ostrel::open_exclusive(fs::path(folder) / "write.lock", error);
        if (!lock.valid()) return 2;
        const char line[] = "locked\n";
        DWORD wrote = 0;
        // Written straight to the handle, so no stream buffer can delay the line the parent waits
        // for. The length leaves out the closing NUL.
        WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, sizeof line - 1, &wrote, nullptr);
        // Held until the parent closes our standard input.
        char byte;
        DWORD got = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got > 0) {
        }
        return 0;
    }
    if (kind == "commit") {
        std::string prefix;
        int count = 0;
        task >> prefix >> count;
        DurableVocabulary vocabulary{fs::path(folder)};
        // Each append is a commit of its own that takes the lock again, so two such children
        // interleave instead of one finishing first by holding it throughout.
        for (int i = 0; i < count; ++i)
            vocabulary.append_revision(record(prefix + std::to_string(i)));
        return 0;
    }
    if (kind == "die") {
        int step = 0;
        task >> step;
        DurableVocabulary vocabulary{fs::path(folder)};
        // Ends the process from inside the commit without unwinding or destructors, as a crash
        // would, so the files stay as they were at that step. The return below is reached just
        // when the step did not occur, and the parent then sees 0 instead of 7.
        vocabulary.on_commit_step = [step](CommitStep reached) {
            if (static_cast<int>(reached) == step) TerminateProcess(GetCurrentProcess(), 7);
        };
        vocabulary.append_revision(record("new", "P" + u64(2) + "UU"));
        return 0;
    }
    return 3;
}

// Initialised before main, so a child does its task and exits before the test framework starts.
// Without the variable the lambda returns at once and the tests run as usual.
[[maybe_unused]] const bool child_task_ran = [] {
    if (const char* task = std::getenv("OSTREL_VOCAB_CHILD")) {
        // Stays 4 when the task throws, for instance because a commit failed.
        int status = 4;
        try {
            status = run_child_task(task);
        } catch (...) {
        }
        std::fflush(nullptr);
        ExitProcess(static_cast<UINT>(status));
    }
    return false;
}();

} // namespace

TEST_F(VocabularyFolder, CommitsNumberRecordsAndLeaveOnlyTheFileAndTheLock) {
    DurableVocabulary vocabulary(folder);
    EXPECT_TRUE(vocabulary.read_history().empty());
    EXPECT_FALSE(fs::exists(folder)) << "nothing is created before the first commit";
    VocabularyRevision first = record("x");
    first.revision = 77; // set by the commit
    vocabulary.append_revision(first);
    vocabulary.append_revision(record("y", ""));
    const auto history = vocabulary.read_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].revision, 1u);
    EXPECT_EQ(history[1].revision, 2u);
    EXPECT_EQ(history[1].name, "y");
    // Also shows that the pending file of a commit is gone once it has succeeded.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"vocabulary.bin", "write.lock"}));
}

TEST_F(VocabularyFolder, OneDefinitionAtThePromptIsThe49ByteFile) {
    // Set before the shell is built, so that the shell finds this folder as its state folder.
    _wputenv_s(L"OSTREL_STATE", folder.c_str());
    ostrel_test::RecordingHost host;
    {
        ostrel::Shell shell(host);
        // The definition is typed as at the prompt, and it must reach the file without a separate
        // save.
        shell.interactive = true;
        shell.evaluate_line("x := 1");
    }
    _wputenv_s(L"OSTREL_STATE", L"-");
    EXPECT_EQ(host.error, "");
    // The sizes are 6 for the heading, 8 and 8, 1 for the name, 8, 8 for the payload length, and
    // 10 for the payload, 49 in all. The payload is the tag D, an 8-byte length and the digit,
    // which is where u64(10) comes from.
    const std::string expected = std::string("QVOC1\n") + u64(1) + u64(1) + "x" + u64(0) + u64(10) + "D" + u64(1) + "1";
    ASSERT_EQ(expected.size(), 49u);
    EXPECT_EQ(file_bytes(bin()), expected);
}

TEST_F(VocabularyFolder, ReaderRefusesAnOversizedFileBeforeReadingAndNeverRewritesADamagedOne) {
    fs::create_directories(folder);
    DurableVocabulary vocabulary(folder);
    const std::string head = "QVOC1\n" + u64(1) + u64(1) + "x" + u64(0);
    // The heading part is 31 bytes and the length itself takes 8, so the payload length is
    // 16777216 - 31 - 8 = 16777177 and the file fills 16 MiB exactly. That size is still read; the
    // one byte added below is refused.
    std::string file = head + u64((1u << 24) - head.size() - 8);
    file.resize(1u << 24, 'U');
    write_bytes(bin(), file);
    EXPECT_EQ(vocabulary.read_history().size(), 1u);
    file.push_back('U');
    write_bytes(bin(), file);
    EXPECT_EQ(failure_of([&] { vocabulary.read_history(); }), "vocabulary exceeds 16 MiB budget");

    // An empty file, another heading and a heading cut short. An existing empty file counts as
    // damaged and not as a new vocabulary, so it is kept as well.
    for (const std::string& damaged : {std::string(), std::string("QVOC2\nrest"), std::string("QVOC")}) {
        write_bytes(bin(), damaged);
        EXPECT_EQ(failure_of([&] { vocabulary.append_revision(record("x")); }),
                  "unsupported or damaged vocabulary; existing file preserved");
        EXPECT_EQ(file_bytes(bin()), damaged);
    }
}

TEST_F(VocabularyFolder, AFullHistoryRefusesTheNextCommit) {
    fs::create_directories(folder);
    std::vector<VocabularyRevision> history;
    // Short records with empty payloads reach the limit on the number of records while the file
    // stays far below the limit on its size.
    for (std::uint64_t i = 1; i <= 10000; ++i)
        history.push_back({i, "n", "", ""});
    write_bytes(bin(), ostrel::encode_history(history));
    const std::string before = file_bytes(bin());
    DurableVocabulary vocabulary(folder);
    // The limit itself is allowed: 10000 records still load as history, and it is the 10001st that
    // is refused.
    EXPECT_EQ(vocabulary.read_history().size(), 10000u);
    EXPECT_EQ(failure_of([&] { vocabulary.append_revision(record("x")); }),
              "vocabulary history is full; export it before resetting");
    EXPECT_EQ(file_bytes(bin()), before);
}

TEST_F(VocabularyFolder, ALockHeldByAnotherProcessMakesTheCommitFailAndChangesNothing) {
    DurableVocabulary vocabulary(folder);
    vocabulary.append_revision(record("old"));
    const std::string before = file_bytes(bin());
    Child holder = start_child("hold " + folder.string(), true);
    // Without this wait the commit below could run before the child has taken the lock, and it
    // would succeed.
    ASSERT_TRUE(wait_for_line(holder, "locked"));
    EXPECT_EQ(failure_of([&] { vocabulary.append_revision(record("x")); }), "vocabulary is busy or not writable");
    EXPECT_EQ(file_bytes(bin()), before);
    // Closes the child's input and waits for its exit, so the lock is free before the next commit
    // is tried.
    EXPECT_EQ(finish_child(holder), 0u);
    vocabulary.append_revision(record("x"));
    EXPECT_EQ(vocabulary.read_history().size(), 2u);
}

TEST_F(VocabularyFolder, AFailingReplaceKeepsTheOldFileAndLeavesThePendingOne) {
    DurableVocabulary vocabulary(folder);
    vocabulary.append_revision(record("old"));
    const std::string before = file_bytes(bin());
    {
        // A reader that does not share deletion keeps the file from being replaced.
        ostrel::UniqueHandle reader(CreateFileW(bin().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(reader.valid());
        EXPECT_EQ(failure_of([&] { vocabulary.append_revision(record("x")); }),
                  "cannot commit vocabulary; previous snapshot preserved");
    }
    EXPECT_EQ(file_bytes(bin()), before);
    // The new content was already written when the replacement failed; it remains beside the
    // untouched vocabulary and is not taken for it.
    EXPECT_TRUE(fs::exists(folder / "vocabulary.pending"));
    // The next commit overwrites what was left behind.
    vocabulary.append_revision(record("y"));
    EXPECT_EQ(vocabulary.read_history().size(), 2u);
    EXPECT_FALSE(fs::exists(folder / "vocabulary.pending"));
}

TEST_F(VocabularyFolder, TwoProcessesCommittingAtOnceLoseNoRecord) {
    constexpr int per_child = 40;
    // The prefixes make the names a0 to a39 and b0 to b39, so no two records share a name. A
    // commit that gave up because the other child held the lock would end its process with status
    // 4.
    Child a = start_child("commit " + folder.string() + " a " + std::to_string(per_child), false);
    Child b = start_child("commit " + folder.string() + " b " + std::to_string(per_child), false);
    EXPECT_EQ(finish_child(a), 0u);
    EXPECT_EQ(finish_child(b), 0u);
    const auto history = DurableVocabulary(folder).read_history();
    std::set<std::string> names;
    for (const auto& r : history)
        names.insert(r.name);
    // 80 records and 80 different names: a commit based on an outdated history would overwrite the
    // other child's record and leave fewer.
    EXPECT_EQ(history.size(), 2u * per_child);
    EXPECT_EQ(names.size(), 2u * per_child);
}

TEST_F(VocabularyFolder, AProcessKilledAtEachCommitStepLeavesTheOldOrTheNewVocabularyComplete) {
    // Up to the flush of the pending file a restart finds the old record alone; once the file is
    // replaced it finds both. No step leaves a state in between.
    const struct {
        CommitStep step;
        std::size_t records; // what the next start finds
    } rows[] = {
        {CommitStep::locked, 1},          {CommitStep::history_read, 1}, {CommitStep::pending_written, 1},
        {CommitStep::pending_flushed, 1}, {CommitStep::replaced, 2},
    };
    for (const auto& row : rows) {
        fs::remove_all(folder);
        DurableVocabulary vocabulary(folder);
        vocabulary.append_revision(record("old"));
        Child child = start_child("die " + folder.string() + " " + std::to_string(static_cast<int>(row.step)), false);
        // Status 7 proves that the child reached the step and died there, so the checks below do
        // not pass just because the commit ran to its end or failed early.
        EXPECT_EQ(finish_child(child), 7u);
        kelm::Runtime runtime;
        EXPECT_TRUE(vocabulary.load(runtime).empty());
        EXPECT_TRUE(runtime.binding_of(runtime.intern("old")));
        // The new name is bound exactly when its record is in the file, so what load binds and
        // what the history holds agree.
        EXPECT_EQ(runtime.binding_of(runtime.intern("new")) != nullptr, row.records == 2);
        EXPECT_EQ(vocabulary.read_history().size(), row.records);
        // The lock died with the process: the next commit goes through.
        vocabulary.append_revision(record("after"));
        EXPECT_EQ(vocabulary.read_history().size(), row.records + 1);
    }
}

TEST_F(VocabularyFolder, LoadBindsWithTheVocabularyOriginAndSkipsNamesThatBecameBuiltIns) {
    DurableVocabulary vocabulary(folder);
    // The payload is the tag D, the length 1 and the digit 2, which load turns into the number 2
    // checked below.
    vocabulary.append_revision(record("b", "D" + u64(1) + "2"));
    vocabulary.append_revision(record("truth"));
    vocabulary.append_revision(record("a"));
    // A value and then a removal of the same name: the later record wins, so loading leaves the
    // name unbound.
    vocabulary.append_revision(record("gone"));
    vocabulary.append_revision(record("gone", ""));
    kelm::Runtime runtime;
    // The built-in is defined before loading, so the record of the same name meets it, is skipped
    // and is reported by a message instead of stopping the load.
    runtime.define("truth", [](kelm::Runtime&, kelm::Node* r, void*) { return r; });
    // Loading puts its own origin on the bindings it makes and must then give back the caller's,
    // or later definitions would be marked as coming from the vocabulary.
    runtime.binding_origin = "before";
    EXPECT_EQ(vocabulary.load(runtime), std::vector<std::string>{"vocabulary cannot replace built-in: truth"});
    EXPECT_EQ(runtime.binding_origin, "before");
    EXPECT_EQ(runtime.to_text(runtime.binding_of(runtime.intern("b"))), "2");
    EXPECT_FALSE(runtime.binding_of(runtime.intern("gone")));
    const kelm::Cell* cell = runtime.find_cell(runtime.intern("a"));
    ASSERT_TRUE(cell && cell->metadata);
    EXPECT_EQ(cell->metadata->origin, "durable vocabulary");
    EXPECT_EQ(cell->metadata->origin_location, ostrel::path_to_utf8(fs::absolute(bin())));
    EXPECT_EQ(vocabulary.read_history().size(), 5u) << "the skipped record stays in the file";
}

TEST_F(VocabularyFolder, ALoadThatFailsNamesTheRecordAndBindsNothing) {
    DurableVocabulary vocabulary(folder);
    vocabulary.append_revision(record("a"));
    // The append accepts this payload although its tag is unknown; the fault shows when the record
    // is decoded, here by load.
    vocabulary.append_revision(record("b", "X"));
    kelm::Runtime runtime;
    EXPECT_EQ(failure_of([&] { vocabulary.load(runtime); }), "unknown persistent structure tag at record 2");
    // The first record is good but is not bound either: all records are decoded before the first
    // binding is made, so a failed load leaves the runtime as it was.
    EXPECT_FALSE(runtime.binding_of(runtime.intern("a")));
}

TEST_F(VocabularyFolder, ACommitRefusesAHistoryThatWouldNotLoadUnlessItReplacesTheBrokenName) {
    DurableVocabulary vocabulary(folder);
    vocabulary.append_revision(record("a"));
    vocabulary.append_revision(record("b", "X"));
    const std::string before = file_bytes(bin());
    EXPECT_EQ(failure_of([&] { vocabulary.append_revision(record("c")); }),
              "unknown persistent structure tag at record 2");
    EXPECT_EQ(file_bytes(bin()), before);
    // The history keeps the broken record as number 2, yet the load succeeds, because the later
    // revision of b takes its place. The same rule lets this commit through where the one for c
    // was refused.
    vocabulary.append_revision(record("b"));
    kelm::Runtime runtime;
    EXPECT_TRUE(vocabulary.load(runtime).empty());
    EXPECT_TRUE(runtime.binding_of(runtime.intern("a")));
}

TEST_F(VocabularyFolder, SaveForgetRestoreAndTheirListings) {
    DurableVocabulary vocabulary(folder);
    kelm::Runtime runtime;
    kelm::Symbol* x = runtime.intern("x");
    runtime.bind(x, runtime.make_number("1"));
    // The records made from here on are numbered 1 for this save, 2 for the next, 3 for forgetting
    // "never", 4 for forgetting x and 5 for the restore.
    vocabulary.save(runtime, "x", "one", {});
    runtime.bind(x, runtime.make_relation({runtime.intern("make")}));
    vocabulary.save(runtime, "x", "", {});
    // Forgetting a name that was not bound is no error and still writes a removal, so the records
    // of x skip number 3.
    vocabulary.forget(runtime, "never");
    vocabulary.forget(runtime, "x");
    EXPECT_FALSE(runtime.binding_of(x));
    EXPECT_EQ(vocabulary.listing("", false), "");
    // A restore adds a new record with the old value and description and does not cut the history
    // back, so revisions 2 and 4 stay available.
    vocabulary.restore(runtime, "x", 1);
    EXPECT_EQ(runtime.to_text(runtime.binding_of(x)), "1");
    EXPECT_EQ(vocabulary.description("x"), "one");
    EXPECT_EQ(vocabulary.listing("x", true),
              "1 x := 1 # one\n2 x := make\n4 x := <removed>\n5 x := 1 # one\n");
    // With an empty name the full listing covers the removed names too, while the short form below
    // shows just the names that still have a value.
    EXPECT_EQ(vocabulary.listing("", true).find("3 never := <removed>\n") != std::string::npos, true);
    EXPECT_EQ(vocabulary.listing("", false), "5 x := 1 # one\n");
    vocabulary.restore(runtime, "x", 4);
    EXPECT_FALSE(runtime.binding_of(x)) << "restoring a removal unbinds";

    const std::size_t forms = runtime.registered_forms();
    for (int i = 0; i < 5; ++i)
        vocabulary.listing("", true);
    EXPECT_EQ(runtime.registered_forms(), forms) << "listings decode outside the session's Runtime";

    // "never" has a record, but it is number 3, so a revision has to belong to the name asked for.
    // Zero is not found because numbering starts at 1. The operations on (;) are refused because
    // it is built in, and _ because it has no cell to unbind.
    const struct {
        std::function<void()> action;
        const char* expected;
    } errors[] = {
        {[&] { vocabulary.restore(runtime, "never", 1); }, "vocabulary revision not found"},
        {[&] { vocabulary.restore(runtime, "x", 0); }, "vocabulary revision not found"},
        {[&] { vocabulary.save(runtime, "unbound", "", {}); }, "binding not found: unbound"},
        {[&] { vocabulary.save(runtime, "(;)", "", {}); }, "cannot persist a built-in override"},
        {[&] { vocabulary.forget(runtime, "(;)"); }, "cannot forget a built-in"},
        {[&] { vocabulary.restore(runtime, "(;)", 1); }, "cannot restore a built-in override"},
        {[&] { vocabulary.forget(runtime, "_"); }, "anonymous _ has no binding cell"},
    };
    const std::size_t records = vocabulary.read_history().size();
    for (const auto& row : errors)
        EXPECT_EQ(failure_of(row.action), row.expected);
    EXPECT_EQ(vocabulary.read_history().size(), records) << "a refused operation commits nothing";
}
