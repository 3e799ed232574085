// Runs a list of stages as one pipeline of native processes under a kill-on-close job object.
//
// The calling thread does everything but feeding a producer's text to the first stage. A run goes through its
// phases in order: every command line is built (and refused) before anything is touched; then the endpoints
// (job, pipes, input and output files); the stages start suspended inside the job, each inheriting exactly
// its three standard handles; the feeder starts; the poll drains both capture pipes, hands new output to the
// observer and (live) to the Host, enforces the capture limit, ends earlier stages that outlive the last one,
// ends the run when its own output has gone, and turns an interrupt into the termination of the whole job;
// the final drain takes what is left; the status rule decides the answer.
//
// On every way out the feeder is stopped first (terminate the job, cancel its blocked write, join it), then
// the handles close, and last the job, whose closing ends every process still in it.
#include "process/pipeline_runner.h"

#include "platform/attribute_list.h"
#include "platform/command_line.h"
#include "platform/io_thread.h"
#include "platform/job.h"
#include "platform/pipe.h"
#include "platform/process_creation.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "platform/windows_error.h"
#include "process/interruption.h"
#include "process/pipeline_status.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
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
constexpr ULONGLONG final_drain_ms = 500;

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

// What the feeder thread owns: the write end closes when it is done, so the stage sees the end of its input.
struct StdinFeeder {
    UniqueHandle write_end;
    std::string text;
};

void feed_stdin(StdinFeeder& feeder, std::atomic<DWORD>& error) {
    std::size_t position = 0;
    while (position < feeder.text.size()) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(feed_chunk, feeder.text.size() - position));
        DWORD written = 0;
        if (!WriteFile(feeder.write_end.get(), feeder.text.data() + position, chunk, &written, nullptr)) {
            DWORD code = GetLastError();
            if (code != ERROR_BROKEN_PIPE && code != ERROR_NO_DATA && code != ERROR_OPERATION_ABORTED)
                error.store(code);
            break;
        }
        if (written == 0) break;
        position += written;
    }
    feeder.write_end.reset();
    feeder.text.clear();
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
            throw_windows_error(code);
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
            throw_windows_error(code);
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

// One stage's program and command line, ready to start.
struct PreparedStage {
    std::wstring path;
    std::vector<wchar_t> command_line; // writable and NUL-terminated, as CreateProcessW wants it
};

class PipelineRun {
public:
    PipelineRun(ProcessHost& host, std::vector<ProcessHost::Stage>& stages, bool live,
                const std::string& output_file, bool append)
        : host_(host), stages_(stages), live_(live), output_file_(output_file), append_(append),
          job_(host.allow_breakaway ? JOB_OBJECT_LIMIT_BREAKAWAY_OK : 0) {}
    // The feeder goes first: the job ends so that its write cannot block again, then its write is cancelled.
    ~PipelineRun() {
        if (feeder_.joinable()) {
            job_.terminate(1);
            feeder_.join_cancelling();
        }
    }
    PipelineRun(const PipelineRun&) = delete;
    PipelineRun& operator=(const PipelineRun&) = delete;

    ProcessHost::Answer run(std::vector<PreparedStage> prepared) {
        prepared_ = std::move(prepared);
        open_endpoints();
        start_stages();
        start_feeder();
        close_parent_ends();
        poll();
        job_.terminate(0);
        stop_feeder();
        final_drain();
        // The console's handler may set the flag only after every stage has gone: it still counts for this
        // run.
        if (host_.host.take_interrupt()) interrupt_seen_ = true;
        return answer();
    }

private:
    void open_endpoints();
    void start_stages();
    StageProcess start_stage(std::size_t index, HANDLE input, HANDLE output, HANDLE error);
    void start_feeder();
    void close_parent_ends();
    bool drain_both();
    void poll();
    void apply_grace_rule();
    void take_interrupt();
    void end_for_lost_output();
    bool wait_for_exits();
    void pause_briefly() const;
    void stop_feeder();
    void final_drain();
    ProcessHost::Answer answer();

    ProcessHost& host_;
    std::vector<ProcessHost::Stage>& stages_;
    const bool live_;
    const std::string& output_file_;
    const bool append_;

    KillOnCloseJob job_;
    std::vector<PreparedStage> prepared_;
    std::vector<PipePair> links_;
    PipePair out_pipe_;
    PipePair err_pipe_;
    UniqueHandle nul_;
    UniqueHandle first_input_;
    UniqueHandle feeder_write_;
    UniqueHandle output_;
    std::wstring directory_;

    std::vector<StageProcess> processes_;
    std::vector<StageEnd> ends_;
    bool interrupt_seen_ = false;
    bool output_lost_ = false;
    bool last_seen_exited_ = false;
    ULONGLONG last_exit_tick_ = 0;

    std::string out_;
    std::string err_;
    bool out_closed_ = false;
    bool err_closed_ = false;

    std::atomic<DWORD> feeder_error_{0};
    IoThread feeder_; // declared last: the destructor stops it before any handle above closes
};

// The input is opened before the output is created or truncated, so a failed or self-referential
// redirection never destroys data.
void PipelineRun::open_endpoints() {
    for (std::size_t i = 1; i < stages_.size(); ++i)
        links_.push_back(make_pipe(PipeInheritance::both));
    out_pipe_ = make_pipe(PipeInheritance::write_end_only, capture_pipe_size);
    err_pipe_ = make_pipe(PipeInheritance::write_end_only, capture_pipe_size);

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    nul_.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!nul_) throw_last_error();

    const ProcessHost::Stage& first = stages_.front();
    if (!first.input_file.empty()) {
        first_input_ = open_for_reading(to_utf16(first.input_file));
        if (!first_input_)
            throw std::runtime_error("cannot read " + first.input_file + ": " +
                                     windows_error_text(GetLastError(), first.input_file));
    } else if (first.producer) {
        PipePair feed = make_pipe(PipeInheritance::both);
        first_input_ = std::move(feed.read);
        feeder_write_ = std::move(feed.write);
    } else if (live_ && host_.stream_mode && GetStdHandle(STD_INPUT_HANDLE) != nullptr &&
               GetStdHandle(STD_INPUT_HANDLE) != INVALID_HANDLE_VALUE) {
        HANDLE duplicate = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_INPUT_HANDLE), GetCurrentProcess(),
                             &duplicate, 0, TRUE, DUPLICATE_SAME_ACCESS))
            throw_last_error();
        first_input_.reset(duplicate);
    }

    if (!output_file_.empty()) {
        std::wstring path = to_utf16(output_file_);
        if (first_input_ && !first.input_file.empty() && same_file(first_input_.get(), path))
            throw std::runtime_error("{} < and > name the same file: " + output_file_);
        output_.reset(CreateFileW(path.c_str(), append_ ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ,
                                  &inheritable, append_ ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr));
        if (!output_) throw std::runtime_error(windows_error_text(GetLastError(), output_file_));
    }
    directory_ = to_utf16(host_.working_directory);
}

void PipelineRun::start_stages() {
    const std::size_t count = stages_.size();
    processes_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        HANDLE in = i == 0 ? (first_input_ ? first_input_.get() : nul_.get()) : links_[i - 1].read.get();
        HANDLE out =
            i + 1 < count ? links_[i].write.get() : (output_ ? output_.get() : out_pipe_.write.get());
        processes_.push_back(start_stage(i, in, out, err_pipe_.write.get()));
    }
    ends_.resize(count);
    first_input_.reset();
}

StageProcess PipelineRun::start_stage(std::size_t index, HANDLE input, HANDLE output, HANDLE error) {
    PreparedStage& stage = prepared_[index];
    const std::string& program = stages_[index].program->path;
    HandleListAttribute attribute({input, output, error});
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(STARTUPINFOEXW);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = error;
    startup.lpAttributeList = attribute.get();

    PROCESS_INFORMATION info{};
    const DWORD flags =
        EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | (host_.own_console ? CREATE_NO_WINDOW : 0);
    if (!create_process(stage.path.c_str(), stage.command_line.data(), TRUE, flags,
                        directory_.empty() ? nullptr : directory_.c_str(), &startup.StartupInfo, &info))
        throw std::runtime_error("cannot start " + program + ": " +
                                 windows_error_text(GetLastError(), program));
    StageProcess started{UniqueHandle(info.hProcess)};
    UniqueHandle thread(info.hThread);
    try {
        job_.assign(info.hProcess);
        if (ResumeThread(info.hThread) == DWORD(-1)) throw_last_error();
    } catch (...) {
        TerminateProcess(info.hProcess, 1);
        throw;
    }
    if (host_.pid_observer) host_.pid_observer(info.dwProcessId);
    return started;
}

void PipelineRun::start_feeder() {
    ProcessHost::Stage& first = stages_.front();
    if (!first.producer) return;
    auto feeder = std::make_shared<StdinFeeder>();
    feeder->write_end = std::move(feeder_write_);
    feeder->text = std::move(first.producer->stdout_text);
    feeder_ = IoThread([feeder, error = &feeder_error_] { feed_stdin(*feeder, *error); });
}

// The capture pipes report the end of data only once no copy of a write end is left in the shell.
void PipelineRun::close_parent_ends() {
    links_.clear();
    output_.reset();
    out_pipe_.write.reset();
    err_pipe_.write.reset();
    if (stages_.front().producer) err_ = std::move(stages_.front().producer->stderr_text);
}

// One pass over both capture pipes: read what they hold, tell the observer, write it live, check the limit.
bool PipelineRun::drain_both() {
    std::size_t out_mark = out_.size();
    std::size_t err_mark = err_.size();
    bool read_any = !out_closed_ && drain_pipe(out_pipe_.read.get(), out_, out_closed_);
    if (!err_closed_ && drain_pipe(err_pipe_.read.get(), err_, err_closed_)) read_any = true;
    if (host_.output_observer) {
        host_.output_observer(std::string_view(out_).substr(out_mark), false);
        host_.output_observer(std::string_view(err_).substr(err_mark), true);
    }
    if (live_) {
        // Once the shell's own output has gone, what the stages still write has nowhere to go.
        if (!output_lost_) {
            if (!out_.empty()) host_.host.write_output(out_);
            if (!err_.empty()) host_.host.write_error(err_);
            if (host_.host.output_closed()) end_for_lost_output();
        }
        out_.clear();
        err_.clear();
    }
    if (out_.size() > capture_limit || err_.size() > capture_limit)
        throw std::runtime_error(capture_limit_message);
    return read_any;
}

void PipelineRun::end_for_lost_output() {
    output_lost_ = true;
    for (std::size_t i = 0; i < processes_.size(); ++i)
        if (!processes_[i].exited && !ends_[i].interrupted) ends_[i].output_lost = true;
    job_.terminate(closed_pipe_status);
}

void PipelineRun::apply_grace_rule() {
    if (processes_.size() < 2 || !processes_.back().exited) return;
    ULONGLONG now = GetTickCount64();
    if (!last_seen_exited_) {
        last_seen_exited_ = true;
        last_exit_tick_ = now;
        return;
    }
    if (now - last_exit_tick_ <= grace_ms) return;
    for (std::size_t i = 0; i + 1 < processes_.size(); ++i) {
        if (processes_[i].exited || ends_[i].grace_ended) continue;
        TerminateProcess(processes_[i].process.get(), closed_pipe_status);
        ends_[i].grace_ended = true;
    }
}

void PipelineRun::take_interrupt() {
    if (!host_.host.take_interrupt()) return;
    job_.terminate(interrupted_status);
    if (interrupt_seen_) return;
    interrupt_seen_ = true;
    for (std::size_t i = 0; i < processes_.size(); ++i)
        if (!processes_[i].exited) ends_[i].interrupted = true;
}

// True when every stage has exited.
bool PipelineRun::wait_for_exits() {
    bool all_exited = true;
    for (StageProcess& p : processes_) {
        if (p.exited) continue;
        DWORD wait = WaitForSingleObject(p.process.get(), 0);
        if (wait == WAIT_OBJECT_0) {
            if (!GetExitCodeProcess(p.process.get(), &p.exit_code)) throw_last_error();
            p.exited = true;
        } else if (wait == WAIT_FAILED) {
            throw_last_error();
        } else {
            all_exited = false;
        }
    }
    return all_exited;
}

// Waits at most 1 ms, returning early when a stage exits.
void PipelineRun::pause_briefly() const {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    DWORD count = 0;
    for (const StageProcess& p : processes_) {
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

void PipelineRun::poll() {
    while (true) {
        apply_grace_rule();
        take_interrupt();
        bool read_any = drain_both();
        if (wait_for_exits()) break;
        // A pass that read data goes straight on: sleeping then would cap the throughput.
        if (!read_any) pause_briefly();
    }
}

void PipelineRun::stop_feeder() {
    feeder_.join_cancelling();
    if (DWORD code = feeder_error_.load()) throw_windows_error(code);
}

// Whatever still holds a capture write end (a descendant that left the job) may keep it open forever: the
// last read takes what arrives within a bounded time and stops.
void PipelineRun::final_drain() {
    ULONGLONG deadline = GetTickCount64() + final_drain_ms;
    while (!(out_closed_ && err_closed_) && GetTickCount64() <= deadline)
        if (!drain_both()) Sleep(1);
}

ProcessHost::Answer PipelineRun::answer() {
    for (std::size_t i = 0; i < processes_.size(); ++i)
        ends_[i].exit_code = static_cast<std::int32_t>(processes_[i].exit_code);
    const ProcessHost::Stage& first = stages_.front();
    std::optional<std::int32_t> producer_status;
    if (first.producer) producer_status = first.producer->status;
    PipelineStatus status = pipeline_status(ends_, producer_status, interrupt_seen_);

    host_.last_status.store(status.status);
    if (status.interrupted) host_.mark_statement_interrupted();
    ProcessHost::Answer result;
    result.stdout_text = std::move(out_);
    result.stderr_text = std::move(err_);
    result.status = host_.last_status.load();
    result.stages = std::move(status.stages);
    return result;
}

// Every stage's command line, built before any file is opened or any stage starts, so that a refused one
// leaves nothing touched.
std::vector<PreparedStage> prepare_stages(const std::vector<ProcessHost::Stage>& stages) {
    std::vector<PreparedStage> prepared;
    prepared.reserve(stages.size());
    for (const ProcessHost::Stage& stage : stages) {
        if (!stage.program) throw std::runtime_error("pipeline stage has no program");
        PreparedStage ready;
        ready.path = to_utf16(stage.program->path);
        std::wstring command = build_command_line(ready.path, stage.arguments);
        ready.command_line.assign(command.begin(), command.end());
        ready.command_line.push_back(L'\0');
        prepared.push_back(std::move(ready));
    }
    return prepared;
}

} // namespace

kelm::Node* run_pipeline(ProcessHost& host, kelm::Runtime& runtime, std::vector<ProcessHost::Stage> stages,
                         bool live, const std::string& output_file, bool append) {
    if (stages.empty()) return runtime.unit();
    if (host.statement_interrupted()) throw Interruption("statement interrupted");
    std::vector<PreparedStage> prepared = prepare_stages(stages);
    PipelineRun run(host, stages, live, output_file, append);
    ProcessHost::Answer answer = run.run(std::move(prepared));
    return ProcessHost::make_answer(runtime, std::move(answer.stdout_text), std::move(answer.stderr_text),
                                    answer.status, answer.stages);
}

} // namespace ostrel
