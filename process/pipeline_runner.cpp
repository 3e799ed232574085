// Runs a list of stages as one pipeline of native processes under a kill-on-close job object.
//
// The calling thread does everything but feeding a producer's text to the first stage: it starts the stages
// suspended inside the job, each inheriting exactly its three standard handles, then polls: drains both
// capture pipes, hands new output to the observer and (live) to the Host, enforces the capture limit, ends
// earlier stages that outlive the last one, and turns an interrupt into the termination of the whole job.
//
// Teardown on every way out, in this order: the feeder guard (terminate the job, cancel the feeder's blocked
// write, join it), then the handles, and last the job, whose closing ends every process still in it.
#include "process/pipeline_runner.h"

#include "platform/attribute_list.h"
#include "platform/command_line.h"
#include "platform/job.h"
#include "platform/process_creation.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "platform/windows_error.h"
#include "process/interruption.h"

#include <windows.h>

#include <process.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace ostrel {
namespace {

constexpr std::size_t capture_limit = 16u * 1024 * 1024;
constexpr const char* capture_limit_message =
    "captured output exceeds 16 MiB; use live streams or an artifact file";
// Large capture buffers let a fast writer run ahead of the polling loop instead of stalling on a full pipe,
// and large reads keep the loop's system calls few: with 4 KiB reads a pass cannot keep up with one busy
// writer.
constexpr DWORD capture_pipe_size = 1024 * 1024;
constexpr DWORD read_chunk = 256 * 1024;
constexpr int reads_per_pass = 16;
constexpr DWORD feed_chunk = 65536;
constexpr ULONGLONG grace_ms = 2000;
constexpr UINT grace_exit_code = 141;
constexpr UINT interrupt_exit_code = 130;
constexpr ULONGLONG final_drain_ms = 500;

[[noreturn]] void fail_windows(DWORD code) {
    throw std::runtime_error(windows_error_text(code));
}
[[noreturn]] void fail_last_error() {
    fail_windows(GetLastError());
}

struct PipePair {
    UniqueHandle read;
    UniqueHandle write;
};

// Both ends inheritable (they are handed out through handle lists only); a private read end stays with the
// shell.
PipePair create_pipe(bool private_read_end, DWORD size = 0) {
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &security, size)) fail_last_error();
    PipePair pair{UniqueHandle(read), UniqueHandle(write)};
    if (private_read_end && !SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0)) fail_last_error();
    return pair;
}

// Exactly the handles a stage inherits, in one PROC_THREAD_ATTRIBUTE_HANDLE_LIST.
class HandleListAttribute {
public:
    explicit HandleListAttribute(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        list_.update(PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(), handles_.size() * sizeof(HANDLE));
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_.get(); }

private:
    std::vector<HANDLE> handles_;
    AttributeList list_{1}; // declared last: deleted while the handles it names still exist
};

struct StageProcess {
    UniqueHandle process;
    bool exited = false;
    DWORD exit_code = 0;
};

// Handed to the feeder thread, which owns and frees it.
struct StdinFeeder {
    UniqueHandle write_end;
    std::string text;
    std::atomic<DWORD>* error = nullptr;
};

unsigned __stdcall feed_stdin(void* record) {
    std::unique_ptr<StdinFeeder> feeder(static_cast<StdinFeeder*>(record));
    std::size_t position = 0;
    while (position < feeder->text.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(feed_chunk, feeder->text.size() - position));
        DWORD written = 0;
        if (!WriteFile(feeder->write_end.get(), feeder->text.data() + position, chunk, &written, nullptr)) {
            DWORD code = GetLastError();
            if (code != ERROR_BROKEN_PIPE && code != ERROR_NO_DATA && code != ERROR_OPERATION_ABORTED)
                feeder->error->store(code);
            break;
        }
        if (written == 0) break;
        position += written;
    }
    return 0; // the write end closes with the record: the stage sees the end of its input
}

// Joins the feeder thread, cancelling a write that a reader outside the job would otherwise keep blocked.
void join_feeder(UniqueHandle& thread) {
    if (!thread) return;
    while (WaitForSingleObject(thread.get(), 10) == WAIT_TIMEOUT)
        CancelSynchronousIo(thread.get());
    thread.reset();
}

// Guards the run: on failure, ends the job before the feeder is joined, so that its write cannot block.
class FeederGuard {
public:
    FeederGuard(const KillOnCloseJob& job, UniqueHandle& thread) : job_(job), thread_(thread) {}
    FeederGuard(const FeederGuard&) = delete;
    FeederGuard& operator=(const FeederGuard&) = delete;
    ~FeederGuard() {
        if (!thread_) return;
        job_.terminate(1);
        join_feeder(thread_);
    }

private:
    const KillOnCloseJob& job_;
    UniqueHandle& thread_;
};

struct RunContext {
    const KillOnCloseJob& job;
    const wchar_t* directory; // null: the shell's current directory
    ProcessHost& host;
};

StageProcess start_stage(const RunContext& context, const ProcessHost::Stage& stage, HANDLE input,
                         HANDLE output, HANDLE error) {
    if (!stage.program) throw std::runtime_error("pipeline stage has no program");
    std::wstring path = to_utf16(stage.program->path);
    std::wstring command = build_command_line(path, stage.arguments);
    std::vector<wchar_t> command_buffer(command.begin(), command.end());
    command_buffer.push_back(L'\0');

    HandleListAttribute attribute({input, output, error});
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error;
    startup.lpAttributeList = attribute.get();

    PROCESS_INFORMATION info{};
    DWORD flags =
        EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | (context.host.own_console ? CREATE_NO_WINDOW : 0);
    if (!create_process(path.c_str(), command_buffer.data(), TRUE, flags, context.directory,
                        &startup.StartupInfo, &info))
        throw std::runtime_error("cannot start " + stage.program->path + ": " +
                                 windows_error_text(GetLastError()));
    StageProcess started{UniqueHandle(info.hProcess)};
    UniqueHandle thread(info.hThread);
    try {
        context.job.assign(info.hProcess);
        if (ResumeThread(info.hThread) == DWORD(-1)) fail_last_error();
    } catch (...) {
        TerminateProcess(info.hProcess, 1);
        throw;
    }
    if (context.host.pid_observer) context.host.pid_observer(info.dwProcessId);
    return started;
}

// Reads what the pipe holds without blocking (at most reads_per_pass reads); true when it read anything.
// closed is set when the pipe has no writer left.
bool drain_pipe(HANDLE pipe, std::string& text, bool& closed) {
    bool read_any = false;
    for (int i = 0; i < reads_per_pass; ++i) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            DWORD code = GetLastError();
            if (code == ERROR_BROKEN_PIPE) {
                closed = true;
                break;
            }
            fail_windows(code);
        }
        if (available == 0) break;
        std::size_t old_size = text.size();
        DWORD wanted = std::min(available, read_chunk);
        text.resize(old_size + wanted);
        DWORD got = 0;
        if (!ReadFile(pipe, text.data() + old_size, wanted, &got, nullptr)) {
            DWORD code = GetLastError();
            text.resize(old_size);
            if (code == ERROR_BROKEN_PIPE) {
                closed = true;
                break;
            }
            fail_windows(code);
        }
        text.resize(old_size + got);
        if (got == 0) break;
        read_any = true;
    }
    return read_any;
}

UniqueHandle open_for_reading(const std::wstring& path) {
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Whether an existing file at path is the file behind handle (same volume and file index).
bool same_file(HANDLE handle, const std::wstring& path) {
    UniqueHandle other(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!other) return false;
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    if (!GetFileInformationByHandle(handle, &a) || !GetFileInformationByHandle(other.get(), &b)) return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Hands the bytes added since the marks to the observer, standard output first.
void observe(ProcessHost& host, const std::string& out, std::size_t out_mark, const std::string& err,
             std::size_t err_mark) {
    if (!host.output_observer) return;
    host.output_observer(std::string_view(out).substr(out_mark), false);
    host.output_observer(std::string_view(err).substr(err_mark), true);
}

// Waits at most 1 ms, returning early when a stage exits.
void pause_briefly(const std::vector<StageProcess>& processes) {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    DWORD count = 0;
    for (const StageProcess& p : processes) {
        if (p.exited) continue;
        if (count == MAXIMUM_WAIT_OBJECTS) {
            Sleep(1);
            return;
        }
        handles[count++] = p.process.get();
    }
    if (count == 0) return;
    WaitForMultipleObjects(count, handles, FALSE, 1);
}

ProcessHost::Answer run_stages(ProcessHost& host, std::vector<ProcessHost::Stage>& stages, bool live,
                               const std::string& output_file, bool append) {
    const std::size_t count = stages.size();

    KillOnCloseJob job(host.allow_breakaway ? JOB_OBJECT_LIMIT_BREAKAWAY_OK : 0);

    std::vector<PipePair> links;
    for (std::size_t i = 1; i < count; ++i)
        links.push_back(create_pipe(false));
    PipePair out_pipe = create_pipe(true, capture_pipe_size);
    PipePair err_pipe = create_pipe(true, capture_pipe_size);

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nul) fail_last_error();

    // The input is opened before the output is created or truncated, so a failed or self-referential
    // redirection never destroys data.
    ProcessHost::Stage& first = stages.front();
    UniqueHandle first_input;
    UniqueHandle feeder_write;
    if (!first.input_file.empty()) {
        first_input = open_for_reading(to_utf16(first.input_file));
        if (!first_input)
            throw std::runtime_error("cannot read " + first.input_file + ": " +
                                     windows_error_text(GetLastError()));
    } else if (first.producer) {
        PipePair feed = create_pipe(false);
        first_input = std::move(feed.read);
        feeder_write = std::move(feed.write);
    } else if (live && host.stream_mode && GetStdHandle(STD_INPUT_HANDLE) != nullptr &&
               GetStdHandle(STD_INPUT_HANDLE) != INVALID_HANDLE_VALUE) {
        HANDLE duplicate = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_INPUT_HANDLE), GetCurrentProcess(),
                             &duplicate, 0, TRUE, DUPLICATE_SAME_ACCESS))
            fail_last_error();
        first_input.reset(duplicate);
    }

    UniqueHandle output;
    if (!output_file.empty()) {
        std::wstring path = to_utf16(output_file);
        if (first_input && !first.input_file.empty() && same_file(first_input.get(), path))
            throw std::runtime_error("{} < and > name the same file: " + output_file);
        output.reset(CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ,
                                 &inheritable, append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
        if (!output) fail_last_error();
    }

    std::wstring directory = to_utf16(host.working_directory);
    RunContext context{job, directory.empty() ? nullptr : directory.c_str(), host};

    std::vector<StageProcess> processes;
    processes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        HANDLE in = i == 0 ? (first_input ? first_input.get() : nul.get()) : links[i - 1].read.get();
        HANDLE out = i + 1 < count ? links[i].write.get() : (output ? output.get() : out_pipe.write.get());
        processes.push_back(start_stage(context, stages[i], in, out, err_pipe.write.get()));
    }
    first_input.reset();

    std::atomic<DWORD> feeder_error{0};
    UniqueHandle feeder_thread;
    FeederGuard feeder_guard(job, feeder_thread);
    if (first.producer) {
        auto record = std::make_unique<StdinFeeder>();
        record->write_end = std::move(feeder_write);
        record->text = std::move(first.producer->stdout_text);
        record->error = &feeder_error;
        uintptr_t thread = _beginthreadex(nullptr, 0, feed_stdin, record.get(), 0, nullptr);
        if (thread == 0)
            throw std::system_error(errno, std::generic_category(), "cannot start the input thread");
        record.release();
        feeder_thread.reset(reinterpret_cast<HANDLE>(thread));
    }

    links.clear();
    output.reset();
    out_pipe.write.reset();
    err_pipe.write.reset();

    std::string out;
    std::string err;
    if (first.producer) err = std::move(first.producer->stderr_text);

    // One pass over both capture pipes: read what they hold, tell the observer, write it live, check the
    // limit.
    bool out_closed = false;
    bool err_closed = false;
    auto drain_both = [&]() {
        std::size_t out_mark = out.size();
        std::size_t err_mark = err.size();
        bool read_any = !out_closed && drain_pipe(out_pipe.read.get(), out, out_closed);
        if (!err_closed && drain_pipe(err_pipe.read.get(), err, err_closed)) read_any = true;
        observe(host, out, out_mark, err, err_mark);
        if (live) {
            if (!out.empty()) host.host.write_output(out);
            if (!err.empty()) host.host.write_error(err);
            out.clear();
            err.clear();
        }
        if (out.size() > capture_limit || err.size() > capture_limit)
            throw std::runtime_error(capture_limit_message);
        return read_any;
    };

    std::vector<bool> grace_ended(count, false);
    std::vector<bool> interrupted(count, false);
    bool was_interrupted = false;
    bool last_seen_exited = false;
    ULONGLONG last_exit_tick = 0;
    while (true) {
        if (count >= 2 && processes.back().exited) {
            ULONGLONG now = GetTickCount64();
            if (!last_seen_exited) {
                last_seen_exited = true;
                last_exit_tick = now;
            } else if (now - last_exit_tick > grace_ms) {
                for (std::size_t i = 0; i + 1 < count; ++i) {
                    if (processes[i].exited || grace_ended[i]) continue;
                    TerminateProcess(processes[i].process.get(), grace_exit_code);
                    grace_ended[i] = true;
                }
            }
        }
        if (host.host.take_interrupt()) {
            job.terminate(interrupt_exit_code);
            if (!was_interrupted) {
                for (std::size_t i = 0; i < count; ++i)
                    interrupted[i] = !processes[i].exited;
                was_interrupted = true;
            }
        }

        bool read_any = drain_both();

        bool all_exited = true;
        for (StageProcess& p : processes) {
            if (p.exited) continue;
            DWORD wait = WaitForSingleObject(p.process.get(), 0);
            if (wait == WAIT_OBJECT_0) {
                if (!GetExitCodeProcess(p.process.get(), &p.exit_code)) fail_last_error();
                p.exited = true;
            } else if (wait == WAIT_FAILED) {
                fail_last_error();
            } else {
                all_exited = false;
            }
        }
        if (all_exited) break;
        // A pass that read data goes straight on: sleeping then would cap the throughput.
        if (!read_any) pause_briefly(processes);
    }

    job.terminate(0);
    join_feeder(feeder_thread);
    if (DWORD code = feeder_error.load()) fail_windows(code);

    // Whatever still holds a capture write end (a descendant that left the job) may keep it open forever: the
    // last read takes what arrives within a bounded time and stops.
    ULONGLONG deadline = GetTickCount64() + final_drain_ms;
    while (!(out_closed && err_closed) && GetTickCount64() <= deadline)
        if (!drain_both()) Sleep(1);

    // Ctrl+C reaches console programs as well: whatever code a stage then chose, the interrupt decides.
    std::vector<std::int32_t> codes(count);
    for (std::size_t i = 0; i < count; ++i)
        codes[i] = interrupted[i] ? std::int32_t(interrupt_exit_code)
                                  : static_cast<std::int32_t>(processes[i].exit_code);

    std::int32_t status = codes.back();
    if (was_interrupted) {
        status = interrupt_exit_code;
    } else {
        for (std::size_t i = 0; status == 0 && i < count; ++i)
            if (codes[i] != 0 && !grace_ended[i]) status = codes[i];
        if (status == 0 && first.producer) status = first.producer->status;
    }
    host.last_status.store(status);
    if (was_interrupted) host.mark_statement_interrupted();

    ProcessHost::Answer answer;
    answer.stdout_text = std::move(out);
    answer.stderr_text = std::move(err);
    answer.status = host.last_status.load();
    if (count >= 2) answer.stages = std::move(codes);
    return answer;
}

} // namespace

kelm::Node* run_pipeline(ProcessHost& host, kelm::Runtime& runtime, std::vector<ProcessHost::Stage> stages,
                         bool live, const std::string& output_file, bool append) {
    if (stages.empty()) return runtime.unit();
    if (host.statement_interrupted()) throw Interruption("statement interrupted");
    ProcessHost::Answer answer = run_stages(host, stages, live, output_file, append);
    return ProcessHost::make_answer(runtime, std::move(answer.stdout_text), std::move(answer.stderr_text),
                                    answer.status, answer.stages);
}

} // namespace ostrel
