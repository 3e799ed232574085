// The worker of one background job: its task, its Host, and the per-run state of the job protocol.
#pragma once

#include "platform/host.h"
#include "values/jobs.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

inline constexpr const char* job_protocol = "ostrel.jobs/1";
inline constexpr std::size_t job_line_limit = 1024 * 1024;

// What a worker thread receives; moved in when it starts, destroyed by it when it ends.
struct WorkerTask {
    std::shared_ptr<Jobs::Job> job;
    std::string id;
    std::string executable; // absolute, UTF-8
    std::vector<std::string> arguments;
    std::string request_line; // ends in a line feed
    std::optional<std::int64_t> timeout_ms;
    std::filesystem::path directory;
    std::filesystem::path cache_file; // empty: not cached
    bool structured = false;
};

// The Host of a worker's own ProcessHost: silent, never a terminal, interrupted for as long as the job is
// cancelled or past its deadline.
class WorkerHost : public Host {
public:
    WorkerHost(std::shared_ptr<Jobs::Job> job, std::optional<std::chrono::steady_clock::time_point> deadline);
    void write_output(std::string_view) override {}
    void write_error(std::string_view) override {}
    // Never clears: once true it stays true.
    bool take_interrupt() override;
    bool is_terminal() override { return false; }
    void foreground_changed(bool, int) override {}

    // True once take_interrupt answered because the deadline had passed, so the run was ended by it.
    bool deadline_ended_run() const { return deadline_fired_; }

private:
    std::shared_ptr<Jobs::Job> job_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool deadline_fired_ = false;
};

// What the output observer keeps while one program runs; worker thread only.
struct WorkerRun {
    Jobs::Job& job;
    std::string id;
    bool result_came = false;
    nlohmann::json result;
    std::optional<std::string> error_message;
};

} // namespace ostrel
