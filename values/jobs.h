// Background jobs: the linked "jobs" capability (start, status, wait, cancel, forget, list), the registry of
// jobs and slots, and the job record that Kelm code sees.
#pragma once

#include "process/interruption.h"
#include "values/values.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ostrel {

class Host;
struct WorkerTask;
struct WorkerRun;

inline constexpr std::size_t job_active_limit = 8;
inline constexpr std::size_t job_retained_limit = 256;

// One per Shell, built right after the Values; neither copied nor moved (the capability handler holds its
// address). Its operations and maps belong to the shell thread.
class Jobs {
public:
    // Shared by the registry and the job's worker thread.
    struct Job {
        ~Job(); // joins the worker when it is still joinable

        std::mutex mutex;   // guards state and nothing else
        std::thread worker; // empty for a job answered from the cache
        std::atomic<bool> cancel_requested{false};
        std::atomic<bool> superseded{false};
        std::atomic<bool> finished{false}; // set last, after the record is complete
        std::chrono::steady_clock::time_point start_time = std::chrono::steady_clock::now();
        nlohmann::json state;    // the job record
        std::string line_buffer; // standard output not yet split into lines; worker thread only
    };

    Jobs(Values& values, Host& host);
    // Cancels every job, then joins every worker: no job program outlives the Jobs.
    ~Jobs();
    Jobs(const Jobs&) = delete;
    Jobs& operator=(const Jobs&) = delete;

    // The capability handler: the operation, then its arguments, all typed values.
    nlohmann::json invoke(const std::vector<nlohmann::json>& arguments);
    std::shared_ptr<Job> find(const nlohmann::json& argument) const;
    nlohmann::json snapshot(Job& job) const;

    // ---- The worker (job_worker.cpp); public so that tests can run one on their own thread.

    static void run_worker(WorkerTask task);
    static void handle_output(WorkerRun& run, std::string_view chunk, bool is_stderr);
    static void record_pid(Job& job, std::uint32_t pid);

    // ---- State, in declaration order.

    Host& host;
    std::unordered_map<std::string, std::shared_ptr<Job>> jobs;
    std::unordered_map<std::string, std::string> slots; // slot name -> ID of its current job
    std::int64_t next_serial = 1;

private:
    nlohmann::json start(const std::vector<nlohmann::json>& arguments);
    nlohmann::json wait(const std::vector<nlohmann::json>& arguments);
    nlohmann::json cancel(Job& job);
    nlohmann::json forget(const std::shared_ptr<Job>& job);
    std::string make_id();

    Values& values_;
};

// The operation's text: a literal's or symbol's text, or that of the value a name wraps; "job operation
// requires an identity" otherwise.
std::string typed_identity_text(const nlohmann::json& typed);

} // namespace ostrel
