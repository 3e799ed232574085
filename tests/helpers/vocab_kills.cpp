// Kills piped ostrel.exe sessions at random moments while they commit definitions, and checks after every kill
// that the next session loads a whole vocabulary holding a prefix of them, never losing a confirmed one.
// Usage: vocab_kills OSTREL_EXE FOLDER KILLS SEED
#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs one round per kill: start a session over the folder, check what it loaded, let a thread
// terminate it after 0 to 40 ms, and meanwhile feed it numbered definitions until a pipe breaks.
// Two counters, sent and confirmed, bracket how many records the file may hold afterwards. The
// count found there starts the next round, so the numbering d0, d1, ... runs on through all
// rounds. A last session is ended by closing its input and must exit 0 with nothing on standard
// error.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE value) : h(value) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset(HANDLE value = nullptr) {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
        h = value;
    }
};

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// WriteFile, not stdio: msvcrt's text mode would turn each line feed into a carriage return and a line feed.
void say(const std::string& text) {
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

std::string narrow(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Reads vocabulary.bin and answers how many records it holds; anything but d0 := 0, d1 := 1, ... in order fails.
uint64_t checked_records(const std::wstring& folder) {
    std::ifstream in(std::filesystem::path(folder + L"\\vocabulary.bin"), std::ios::binary);
    // A file that cannot be opened counts as no records, so a run can begin in an empty folder.
    if (!in) return 0;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.compare(0, 6, std::string("QVOC1\n")) != 0) fail("vocabulary.bin lost its magic");
    size_t at = 6;
    // Reads eight bytes, lowest first: 01 02 followed by six zeros gives 513. It moves the shared
    // position on, so the order of calls is the order of the fields.
    auto u64 = [&](uint64_t record) {
        if (bytes.size() - at < 8) fail("record " + std::to_string(record) + " is cut short");
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
        at += 8;
        return value;
    };
    auto text = [&](uint64_t record) {
        uint64_t n = u64(record);
        // Compares with what is left rather than adding n to the position, which a huge length
        // could wrap around.
        if (n > bytes.size() - at) fail("record " + std::to_string(record) + " has a length past the end");
        std::string t = bytes.substr(at, static_cast<size_t>(n));
        at += static_cast<size_t>(n);
        return t;
    };
    uint64_t count = 0;
    while (at < bytes.size()) {
        std::string number = std::to_string(count);
        // Revisions count from 1, so record 0 carries revision 1.
        if (u64(count) != count + 1) fail("record " + number + " has the wrong revision");
        std::string name = text(count), description = text(count), payload = text(count);
        // The payload is "D", the digit count as eight bytes with the lowest first, then the
        // digits. Record 12 expects "D", a byte 2, seven zero bytes and "12". Setting the lowest
        // byte is enough, since a 64-bit number has at most 20 digits.
        std::string expected_payload = "D" + std::string(8, '\0') + number;
        expected_payload[1] = static_cast<char>(number.size());
        if (name != "d" + number || !description.empty() || payload != expected_payload)
            fail("record " + number + " is not d" + number + " := " + number);
        ++count;
    }
    return count;
}

// One child process with this side's ends of its three pipes. A thread drains standard error all
// the while, so the child cannot stall on a full pipe while the main thread waits for an answer.
// err_text belongs to that thread until it is joined.
struct Session {
    Handle process, in, out, err;
    std::string err_text;
    std::thread err_reader;

    Session(const std::wstring& exe) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
        if (!CreatePipe(&in_read, &in_write, &inherit, 0) || !CreatePipe(&out_read, &out_write, &inherit, 0) ||
            !CreatePipe(&err_read, &err_write, &inherit, 0))
            fail("cannot make pipes");
        // These close the child's ends here when the constructor returns. If this process kept a
        // write end, reads of standard output and standard error would never come to an end.
        Handle child_in(in_read), child_out(out_write), child_err(err_write);
        in.reset(in_write);
        out.reset(out_read);
        err.reset(err_read);
        // The pipes were made inheritable for the child's sake; this side's ends must not be. A
        // child holding the write end of its own input would never see that input end.
        SetHandleInformation(in.h, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(out.h, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err.h, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = child_in.h;
        startup.hStdOutput = child_out.h;
        startup.hStdError = child_err.h;
        // CreateProcessW may write into the command line, so it needs a buffer of its own.
        std::wstring line = L"\"" + exe + L"\"";
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
            fail("cannot start " + narrow(exe));
        CloseHandle(info.hThread);
        process.reset(info.hProcess);
        // Started last, so that a failure earlier in the constructor leaves no thread running.
        err_reader = std::thread([this] {
            char buffer[4096];
            DWORD n = 0;
            while (ReadFile(err.h, buffer, sizeof buffer, &n, nullptr) && n > 0) err_text.append(buffer, n);
        });
    }
    ~Session() {
        // The process has to die before the join: its death closes the write end of standard
        // error, which ends the reader's loop.
        TerminateProcess(process.h, 1);
        WaitForSingleObject(process.h, INFINITE);
        in.reset();
        if (err_reader.joinable()) err_reader.join();
    }

    // True means only that the pipe took the bytes, not that the session read them. It turns false
    // once the reading end is gone.
    bool send(const std::string& text) {
        DWORD n = 0;
        return WriteFile(in.h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size();
    }
    // The next whole line of standard output, without its line feed; false at the end of the output.
    bool line(std::string& text) {
        text.clear();
        char c;
        DWORD n = 0;
        // Reads byte by byte, so nothing after the line feed is taken from the next answer. A line
        // broken off by the kill returns false.
        while (ReadFile(out.h, &c, 1, &n, nullptr) && n == 1) {
            if (c == '\n') {
                if (!text.empty() && text.back() == '\r') text.pop_back();
                return true;
            }
            text += c;
        }
        return false;
    }
    // Waits without a limit, so the session must already be killed or have had its input closed.
    // The reader is joined before err_text is read. Call it once; the destructor then skips the
    // join.
    std::string finish() {
        WaitForSingleObject(process.h, INFINITE);
        in.reset();
        err_reader.join();
        return err_text;
    }
};

// Starts a session over the folder and checks that it loaded the last of `records` definitions without a word.
void expect_loaded(Session& session, uint64_t records) {
    // With 5 records it asks for d4 and wants 4. With none there is no name to ask for, so the
    // literal 42 shows that the session answers.
    std::string probe = records ? "d" + std::to_string(records - 1) : "42";
    std::string want = records ? std::to_string(records - 1) : "42";
    std::string got;
    if (!session.send(probe + "\n") || !session.line(got)) fail("the session ended before it answered " + probe);
    if (got != want) fail("after loading " + std::to_string(records) + " records " + probe + " answered " + got);
}

}  // namespace

int main() {
    try {
        int argc = 0;
        wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
        if (argc != 5) fail("usage: vocab_kills OSTREL_EXE FOLDER KILLS SEED");
        std::wstring exe = argv[1], folder = argv[2];
        int kills = std::stoi(argv[3]);
        // The same seed repeats the delays, though not the exact point a session has reached when
        // it is killed.
        std::mt19937 random(static_cast<unsigned>(std::stoul(argv[4])));
        // Sessions inherit this environment, so these settings must come before the first start.
        SetEnvironmentVariableW(L"OSTREL_STATE", folder.c_str());
        for (const wchar_t* name : {L"OSTREL_BANNER", L"OSTREL_STARTUP", L"OSTREL_STARTUP_STATUS"})
            SetEnvironmentVariableW(name, nullptr);

        uint64_t records = checked_records(folder);
        int unconfirmed_kills = 0, pending_left = 0, exact = 0, one_more = 0;
        for (int kill = 0; kill < kills; ++kill) {
            std::atomic<uint64_t> sent{records}, confirmed{records};
            std::string loaded_err;
            {
                Session session(exe);
                expect_loaded(session, records);
                DWORD delay = std::uniform_int_distribution<DWORD>(0, 40)(random);
                std::thread killer([&] {
                    Sleep(delay);
                    TerminateProcess(session.process.h, 1);
                });
                // One definition at a time: its answer comes only after the autosave of the line before returned.
                for (uint64_t n = records;; ++n) {
                    std::string number = std::to_string(n);
                    // Raised before the write, and put back if the write fails. Starting from 3
                    // records, an answered d3 makes both counters 4; a kill after d4 is sent but
                    // before its answer leaves sent 5 and confirmed 4, so the file may hold 4 or
                    // 5.
                    sent = n + 1;
                    if (!session.send("d" + number + " := " + number + "\nd" + number + "\n")) {
                        sent = n;
                        break;
                    }
                    std::string got;
                    if (!session.line(got)) break;
                    if (got != number) fail("d" + number + " answered " + got);
                    confirmed = n + 1;
                }
                // The thread uses the session by reference, so it must end before the session goes
                // out of scope.
                killer.join();
                loaded_err = session.finish();
            }
            if (!loaded_err.empty()) fail("a killed session wrote to standard error: " + loaded_err);
            uint64_t now = checked_records(folder);
            if (now < confirmed) fail("kill " + std::to_string(kill) + " lost a confirmed definition");
            if (now > sent) fail("kill " + std::to_string(kill) + " holds a definition never sent");
            if (sent > confirmed) ++unconfirmed_kills;
            // The checks above leave confirmed to sent, which differ by at most one, so any other
            // count is exactly one more.
            if (now == confirmed) ++exact;
            else ++one_more;
            // A leftover snapshot shows the kill fell between writing it and moving it into place.
            if (DeleteFileW((folder + L"\\vocabulary.pending").c_str())) ++pending_left;
            records = now;
        }
        Session last(exe);
        expect_loaded(last, records);
        // Closing the input lets the session end by itself; finish() would otherwise wait for it
        // forever.
        last.in.reset();
        std::string err = last.finish();
        DWORD status = 1;
        GetExitCodeProcess(last.process.h, &status);
        if (!err.empty() || status != 0) fail("the last session ended with status " + std::to_string(status) + ": " + err);
        // "fewer" is a constant 0 because a lost definition has already failed the run.
        say("kills " + std::to_string(kills) + " unconfirmed " + std::to_string(unconfirmed_kills) + " pending " +
            std::to_string(pending_left) + " exact " + std::to_string(exact) + " one-more " +
            std::to_string(one_more) + " fewer 0 definitions " + std::to_string(records) + "\n");
        return 0;
    } catch (const std::exception& e) {
        say(std::string("vocab_kills: ") + e.what() + "\n");
        return 1;
    }
}
