// Background jobs: 100 short jobs kept 8 at a time against the same programs run one after another in the
// foreground of the thread, and a cache hit against the run it replaces.
#include "bench/bench.h"
#include "bench/support.h"

#include "kelm/runtime.h"
#include "process/process_host.h"
#include "values/jobs.h"
#include "values/typed_value.h"
#include "values/values.h"

#include <nlohmann/json.hpp>

#include <windows.h>

#include <deque>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

constexpr int job_count = 100;
constexpr int cache_runs = 20;

std::string helper(const char* name) {
    std::string folder = bench::helpers_folder();
    for (char& c : folder)
        if (c == '/') c = '\\';
    return folder + "\\" + name;
}

json call(ostrel::Jobs& jobs, const std::string& operation, const std::vector<json>& rest) {
    std::vector<json> typed{ostrel::to_typed_json(operation)};
    for (const json& argument : rest)
        typed.push_back(ostrel::to_typed_json(argument));
    return ostrel::from_typed_json(jobs.invoke(typed), 0);
}

void expect_state(const json& job, const char* state) {
    if (job.at("state") != state) throw std::runtime_error("unexpected job: " + job.dump());
}

} // namespace

int main() {
    bench::QuietHost host;
    kelm::Runtime runtime;
    ostrel::ProcessHost processes(runtime, host);
    ostrel::Values values(runtime, processes, host);
    ostrel::Jobs jobs(values, host);
    std::string program = helper("job_program.exe");
    json actions = json::array({"result=1"});

    // 1. 100 jobs, never more than 8 unfinished (the active limit), each forgotten when it ends.
    double background = bench::best_seconds(3, [&] {
        std::deque<json> running;
        int started = 0;
        while (started < job_count || !running.empty()) {
            while (started < job_count && running.size() < ostrel::job_active_limit) {
                running.push_back(call(jobs, "start", {program, actions}));
                ++started;
            }
            json done = call(jobs, "wait", {running.front().at("id")});
            expect_state(done, "succeeded");
            call(jobs, "forget", {done.at("id")});
            running.pop_front();
        }
    });
    kelm::Node* literal = runtime.make_literal("result=1");
    double foreground = bench::best_seconds(3, [&] {
        for (int i = 0; i < job_count; ++i)
            processes.run_program(runtime, program, {literal}, ostrel::ProcessHost::Answer{"{}\n", {}, 0, {}},
                                  true);
    });
    bench::report("100 short jobs, 8 at a time", background, "the same 100 run one by one", foreground,
                  job_count, "jobs");

    // 2. A cache hit against the run that fills the cache (a fresh key each time).
    std::filesystem::path cache = std::filesystem::temp_directory_path() / "ostrel-bench-job-cache";
    std::filesystem::remove_all(cache);
    int key = 0;
    double miss = bench::best_seconds(cache_runs, [&] {
        json options{{"cache_directory", cache.string()}, {"cache_key", "key-" + std::to_string(++key)}};
        json done = call(jobs, "wait", {call(jobs, "start", {program, actions, options}).at("id")});
        expect_state(done, "succeeded");
        call(jobs, "forget", {done.at("id")});
    });
    json options{{"cache_directory", cache.string()}, {"cache_key", "key-1"}};
    double hit = bench::best_seconds(cache_runs, [&] {
        json answer = call(jobs, "start", {program, actions, options});
        if (answer.at("cache_hit") != true) throw std::runtime_error("no cache hit");
        call(jobs, "forget", {answer.at("id")});
    });
    std::filesystem::remove_all(cache);
    // The other way round, so that the ratio stays readable: how many cache hits one run costs.
    bench::report("a job run that a cache hit replaces", miss, "the cache hit", hit);
    return 0;
}
