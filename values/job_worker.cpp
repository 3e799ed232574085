// The worker thread of a background job: one captured run of its program, the ostrel.jobs/1 messages on its
// standard output, the final state, and the cache publication.
//
// Order on the worker thread: "running" (unless a cancel came first), the run, the final state and the cache
// file under the job's mutex, then the ProcessHost and the Runtime go, then "elapsed_ms", and the finished
// flag last, so that whoever sees it finished sees a complete record. The worker never releases the last
// reference to its job: the registry joins the thread before it lets a job go.
#include "values/job_worker.h"

#include "kelm/runtime.h"
#include "platform/path.h"
#include "process/process_host.h"
#include "values/job_cache.h"
#include "values/job_json.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace ostrel {

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

void set_final_failure(Jobs::Job& job, const std::string& message) {
    std::lock_guard<std::mutex> lock(job.mutex);
    if (job.superseded.load())
        job.state["state"] = "superseded";
    else if (job.cancel_requested.load())
        job.state["state"] = "cancelled";
    else
        job.state["state"] = "failed";
    job.state["error"] = message;
}

bool starts_an_object(std::string_view line) {
    std::size_t first = line.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && line[first] == '{';
}

// Acts on one complete line of standard output.
void handle_line(WorkerRun& run, std::string_view line) {
    if (line.size() > job_line_limit) throw std::runtime_error("job protocol line exceeds 1 MiB");
    std::optional<json> parsed;
    try {
        parsed = parse_job_line(line);
    } catch (const std::runtime_error&) {
        // Too deep to build: only an object can be a message, anything else is ordinary output.
        if (starts_an_object(line)) throw;
        return;
    }
    if (!parsed || !parsed->is_object()) return;
    const json& message = *parsed;
    if (message.value("protocol", std::string()) != job_protocol) return;
    if (message.at("request_id") != json(run.id))
        throw std::runtime_error("job completion request ID mismatch");
    const std::string kind = message.at("kind").get<std::string>();
    if (kind == "progress") {
        const json& value = message.at("value");
        std::lock_guard<std::mutex> lock(run.job.mutex);
        run.job.state["progress"] = value;
    } else if (kind == "result") {
        if (run.result_came) throw std::runtime_error("duplicate job result");
        run.result = message.at("value");
        run.result_came = true;
    } else if (kind == "error") {
        run.error_message = message.at("message").get<std::string>();
    } else {
        throw std::runtime_error("unknown job protocol message");
    }
}

// The final state from the answer and what the protocol delivered; the first rule that applies wins.
void decide(const WorkerTask& task, const WorkerRun& run, const WorkerHost& worker_host,
            const ProcessHost::Answer& answer) {
    Jobs::Job& job = *task.job;
    std::lock_guard<std::mutex> lock(job.mutex);
    json& state = job.state;
    state["stdout"] = answer.stdout_text;
    state["stderr"] = answer.stderr_text;
    state["exit_status"] = answer.status;
    if (job.superseded.load()) {
        state["state"] = "superseded";
    } else if (job.cancel_requested.load()) {
        state["state"] = "cancelled";
    } else if (worker_host.deadline_ended_run() && answer.status == 130) {
        state["state"] = "failed";
        state["error"] = "job timed out";
        state["timed_out"] = true;
    } else if (answer.status != 0 || run.error_message || (task.structured && !run.result_came)) {
        state["state"] = "failed";
        if (run.error_message)
            state["error"] = *run.error_message;
        else if (task.structured && !run.result_came)
            state["error"] = "worker produced no structured result";
        else
            state["error"] = "worker exited " + std::to_string(answer.status);
    } else {
        state["state"] = "succeeded";
        state["result"] = run.result_came ? run.result : json(answer.stdout_text);
        if (!task.cache_file.empty()) {
            bool published = publish_job_cache(task.cache_file, task.id, state["result"], [&job] {
                return job.superseded.load() || job.cancel_requested.load();
            });
            if (!published) state["cache_warning"] = "cache publication failed";
        }
    }
}

// Steps that may fail: the run in an evaluation context of the worker's own, then the decision. The
// ProcessHost and the Runtime are gone when this returns, however it returns.
void run_and_decide(const WorkerTask& task, WorkerHost& worker_host) {
    Jobs::Job& job = *task.job;
    WorkerRun run{job, task.id};
    kelm::Runtime runtime;
    ProcessHost processes(runtime, worker_host);
    processes.set_worker_io(
        path_to_utf8(task.directory),
        [&run](std::string_view chunk, bool is_stderr) { Jobs::handle_output(run, chunk, is_stderr); },
        [&job](std::uint32_t pid) { Jobs::record_pid(job, pid); });
    std::vector<kelm::Node*> literals;
    for (const std::string& argument : task.arguments)
        literals.push_back(runtime.make_literal(argument));
    ProcessHost::Answer input{task.request_line, {}, 0, {}};
    kelm::Node* result = processes.run_program(runtime, task.executable, literals, std::move(input),
                                               /*always_captured=*/true);
    ProcessHost::Answer answer;
    if (!ProcessHost::read_answer(runtime, result, answer))
        throw std::runtime_error("background process returned no result");
    decide(task, run, worker_host, answer);
}

} // namespace

WorkerHost::WorkerHost(std::shared_ptr<Jobs::Job> job, std::optional<Clock::time_point> deadline)
    : job_(std::move(job)), deadline_(deadline) {}

bool WorkerHost::take_interrupt() {
    if (job_->cancel_requested.load()) return true;
    if (deadline_ && Clock::now() >= *deadline_) {
        deadline_fired_ = true;
        return true;
    }
    return false;
}

void Jobs::record_pid(Job& job, std::uint32_t pid) {
    std::lock_guard<std::mutex> lock(job.mutex);
    job.state["pid"] = pid;
}

void Jobs::handle_output(WorkerRun& run, std::string_view chunk, bool is_stderr) {
    if (chunk.empty()) return;
    {
        std::lock_guard<std::mutex> lock(run.job.mutex);
        run.job.state[is_stderr ? "stderr" : "stdout"].get_ref<std::string&>().append(chunk);
    }
    if (is_stderr) return;
    std::string& buffer = run.job.line_buffer;
    // Complete lines never stay in the buffer, so a line feed can only be in the new part.
    std::size_t search_from = buffer.size();
    buffer.append(chunk);
    std::size_t begin = 0;
    while (true) {
        std::size_t end = buffer.find('\n', std::max(begin, search_from));
        if (end == std::string::npos) break;
        std::string_view line(buffer.data() + begin, end - begin);
        begin = end + 1;
        handle_line(run, line);
    }
    buffer.erase(0, begin);
    if (buffer.size() > job_line_limit) throw std::runtime_error("job protocol line exceeds 1 MiB");
}

void Jobs::run_worker(WorkerTask task) {
    Job& job = *task.job;
    std::optional<Clock::time_point> deadline;
    if (task.timeout_ms) deadline = job.start_time + std::chrono::milliseconds(*task.timeout_ms);
    WorkerHost worker_host(task.job, deadline);
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        // A cancel or supersession that came first is never overwritten, and the program never starts.
        if (job.superseded.load()) {
            job.state["state"] = "superseded";
        } else if (job.cancel_requested.load()) {
            job.state["state"] = "cancelled";
        } else {
            job.state["state"] = "running";
            started = true;
        }
    }
    if (started) {
        try {
            run_and_decide(task, worker_host);
        } catch (const std::exception& failure) {
            set_final_failure(job, failure.what());
        } catch (...) {
            set_final_failure(job, "background job failed");
        }
    }
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        job.state["elapsed_ms"] =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - job.start_time).count();
    }
    job.finished.store(true);
}

} // namespace ostrel
