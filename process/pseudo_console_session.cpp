// One foreground program in a pseudo console.
//
// Teardown order, whoever starts it: the exit watcher waits for the program, ends its job (and so whatever
// the program started), closes the pseudo console (only that ends the output pipe, and the close needs the
// reader still draining), stops the writer (cancelling a write blocked on a program that no longer reads),
// joins the reader so that every byte of output has reached the Host, and only then tells the Host and the
// owner. stop() ends the job first so that the watcher runs that order for it, then releases the handles.
#include "process/pseudo_console_session.h"

#include "platform/attribute_list.h"
#include "platform/command_line.h"
#include "platform/io_thread.h"
#include "platform/job.h"
#include "platform/opening_repaint.h"
#include "platform/pipe.h"
#include "platform/process_creation.h"
#include "platform/pseudo_console.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "platform/windows_error.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace ostrel {

struct PseudoConsoleSession::State {
    explicit State(Host& h) : host(h) {}

    Host& host;
    std::atomic<bool> running{false};
    UniqueHandle input_write;
    UniqueHandle output_read;
    UniqueHandle process;
    std::optional<KillOnCloseJob> job;
    PseudoConsole console; // guarded by console_lock
    std::mutex console_lock;
    std::mutex input_lock;
    std::condition_variable input_condition;
    std::string pending_input; // the next two under input_lock
    bool closing = false;
    std::thread reader, waiter;
    IoThread writer;
    ExitCallback exit_callback;

    void close_console();
    void stop_writer();
    void read_output();
    void write_input();
    void wait_exit();
};

namespace {

// A pipe or a file among the shell's own standard handles (console handles, and the NUL device, are
// character devices).
bool own_handles_redirected() {
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        DWORD type = GetFileType(GetStdHandle(which));
        if (type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK) return true;
    }
    return false;
}

} // namespace

void PseudoConsoleSession::State::close_console() {
    std::lock_guard lock(console_lock);
    console.close();
}

void PseudoConsoleSession::State::stop_writer() {
    {
        std::lock_guard lock(input_lock);
        closing = true;
        pending_input.clear();
    }
    input_condition.notify_all();
    // The writer may be blocked in WriteFile on a pipe that nobody reads any more.
    writer.join_cancelling();
    input_write.reset();
}

void PseudoConsoleSession::State::read_output() {
    char buffer[8192];
    DWORD got = 0;
    OpeningRepaintFilter repaint;
    while (ReadFile(output_read.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        std::string shown = repaint.filter(std::string_view(buffer, got));
        if (!shown.empty()) host.write_output(shown);
    }
    if (std::string rest = repaint.finish(); !rest.empty()) host.write_output(rest);
}

void PseudoConsoleSession::State::write_input() {
    for (;;) {
        std::string text;
        {
            std::unique_lock lock(input_lock);
            input_condition.wait(lock, [&] { return closing || !pending_input.empty(); });
            if (closing) return;
            text.swap(pending_input);
        }
        for (std::size_t done = 0; done < text.size();) {
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 4096));
            DWORD written = 0;
            if (!WriteFile(input_write.get(), text.data() + done, chunk, &written, nullptr) || written == 0)
                break;
            done += written;
        }
    }
}

void PseudoConsoleSession::State::wait_exit() {
    WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 1;
    if (!GetExitCodeProcess(process.get(), &code)) code = 1;
    if (job) job->terminate(code);
    close_console();
    stop_writer();
    if (reader.joinable()) reader.join();
    auto status = static_cast<std::int32_t>(code);
    host.foreground_changed(false, status);
    if (exit_callback) exit_callback(status);
    running.store(false);
}

PseudoConsoleSession::PseudoConsoleSession(Host& host) : state_(std::make_unique<State>(host)) {}

PseudoConsoleSession::~PseudoConsoleSession() {
    stop();
}

bool PseudoConsoleSession::running() const {
    return state_->running.load();
}

void PseudoConsoleSession::start(const std::string& program, const std::vector<std::string>& arguments,
                                 std::uint16_t columns, std::uint16_t rows, ExitCallback on_exit) {
    std::wstring path = to_utf16(program);
    // A refused command line leaves nothing to undo.
    std::wstring command_line = build_command_line(path, arguments);
    stop();
    State& s = *state_;
    try {
        s.closing = false;
        s.pending_input.clear();
        PipePair input = make_pipe(PipeInheritance::none);
        PipePair output = make_pipe(PipeInheritance::none);
        s.input_write = std::move(input.write);
        s.output_read = std::move(output.read);
        HPCON console = nullptr;
        {
            std::lock_guard lock(s.console_lock);
            s.console = PseudoConsole(columns, rows, input.read.get(), output.write.get());
            console = s.console.get();
        }
        // The pseudo console holds its own copies.
        input.read.reset();
        output.write.reset();

        AttributeList attributes(1);
        attributes.update(PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console, sizeof console);
        s.job.emplace();

        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = attributes.get();
        // With redirected standard handles of its own the shell would hand them down, so the program then
        // gets null ones and takes its handles from the pseudo console. Otherwise the system gives the
        // program the pseudo console's handles by itself, and Wine does so only then: it leaves null handles
        // null.
        if (own_handles_redirected()) startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        PROCESS_INFORMATION info{};
        if (!create_process(path.c_str(), command_line.data(), FALSE,
                            EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr, &startup.StartupInfo,
                            &info))
            throw std::runtime_error(windows_error_text(GetLastError(), program));
        s.process.reset(info.hProcess);
        UniqueHandle thread(info.hThread);
        try {
            s.job->assign(s.process.get());
        } catch (...) {
            TerminateProcess(s.process.get(), 1);
            throw;
        }

        s.exit_callback = std::move(on_exit);
        s.running.store(true);
        s.reader = std::thread([&s] { s.read_output(); });
        s.writer = IoThread([&s] { s.write_input(); });
        s.host.foreground_changed(true, 0);
        s.waiter = std::thread([&s] { s.wait_exit(); });
        if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) throw_last_error();
    } catch (...) {
        stop();
        throw;
    }
}

void PseudoConsoleSession::stop() {
    State& s = *state_;
    s.running.store(false);
    if (s.job) s.job->terminate(1);
    if (s.waiter.joinable()) s.waiter.join();
    // Without a reader nobody drains the output, and closing the pseudo console would wait for that.
    if (!s.reader.joinable()) s.output_read.reset();
    s.close_console();
    s.stop_writer();
    if (s.reader.joinable()) s.reader.join();
    s.output_read.reset();
    s.process.reset();
    s.job.reset();
}

void PseudoConsoleSession::write(std::string_view bytes) {
    State& s = *state_;
    if (!s.running.load() || bytes.empty()) return;
    {
        std::lock_guard lock(s.input_lock);
        if (!s.closing) s.pending_input.append(bytes);
    }
    s.input_condition.notify_one();
}

void PseudoConsoleSession::interrupt() {
    write(std::string_view("\x03", 1));
}

void PseudoConsoleSession::resize(std::uint16_t columns, std::uint16_t rows) {
    State& s = *state_;
    std::lock_guard lock(s.console_lock);
    s.console.resize(columns, rows);
}

} // namespace ostrel
