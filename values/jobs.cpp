// The jobs capability: its operations, the registry, slots, the cache lookup at start, and destruction.
//
// Teardown: every cancel flag is set before any worker is joined, so all programs stop at once (each worker
// ends its program through its job object); then the joins, then the capability entry whose handler points
// here, then the maps. A job is released only on the shell thread, after its worker has been joined.
#include "values/jobs.h"

#include "platform/host.h"
#include "platform/path.h"
#include "platform/program_search.h"
#include "platform/system_paths.h"
#include "values/job_cache.h"
#include "values/job_worker.h"
#include "values/typed_value.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace ostrel {

using nlohmann::json;

namespace {

constexpr const char* description =
    "General background jobs: start EXECUTABLE ARGUMENT_LIST [OPTIONS], status ID, wait ID [TIMEOUT_MS], "
    "cancel ID, forget ID, list. Options: parameters, timeout_ms, directory, slot, revision, "
    "cache_directory, cache_key, structured. A job runs until it exits or is cancelled; only an explicit "
    "timeout_ms terminates it. wait returns the job state with wait=\"completed\" or wait=\"timeout\" and "
    "never stops the job. State carries pid, live stdout/stderr, exit_status and elapsed_ms. Workers receive "
    "ostrel.jobs/1 JSON on stdin; matching progress/result/error records on stdout are observed. Shell-owned "
    "jobs stop on shell exit.";

// Also the answer to an unknown operation and to start or list with the wrong number of arguments,
// since invoke throws it at its very end.
constexpr const char* start_synopsis = "job start EXECUTABLE ARGUMENT_LIST [OPTIONS]";
constexpr const char* id_synopsis = "job status/cancel/forget requires an ID";
// 24 hours in milliseconds (24 * 3600 * 1000). It bounds both the timeout_ms option and the
// timeout of wait, and both error messages spell the number out, so they change with it.
constexpr std::int64_t max_timeout_ms = 86400000;
// start refuses any key that is not listed here, so a new option has to be added to this table as
// well as read there.
constexpr const char* option_names[] = {"cache_directory", "cache_key", "directory",  "parameters",
                                        "revision",        "slot",      "structured", "timeout_ms"};

std::int64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// An integer within bounds; a real number or anything else is refused with the message.
std::int64_t bounded_integer(const json& value, std::int64_t low, std::int64_t high, const char* message) {
    // The library counts unsigned numbers as integers too, hence the second test. Unsigned values
    // are compared as unsigned below: read as int64_t, 18446744073709551615 would turn into -1.
    // The casts there need low to be at least 0, and the callers pass 0 or 1.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        std::int64_t n = value.get<std::int64_t>();
        if (n >= low && n <= high) return n;
    } else if (value.is_number_unsigned()) {
        std::uint64_t n = value.get<std::uint64_t>();
        if (n >= static_cast<std::uint64_t>(low) && n <= static_cast<std::uint64_t>(high))
            return static_cast<std::int64_t>(n);
    }
    throw std::runtime_error(message);
}

// Relative text is resolved against the process's current directory. The normalisation is purely
// textual: "/a/x/../b" becomes "/a/b" without looking at the disk, so symbolic links stay
// unresolved.
std::filesystem::path absolute_path(const std::string& text) {
    return std::filesystem::absolute(path_from_utf8(text)).lexically_normal();
}

} // namespace

std::string typed_identity_text(const json& typed) {
    // A name is unwrapped by recursion: {"kind":"name","value":{"kind":"symbol","value":"wait"}}
    // gives "wait". A value of another kind, or one without a text inside, falls through to the
    // throw.
    if (typed.is_object()) {
        auto kind = typed.find("kind");
        auto value = typed.find("value");
        if (kind != typed.end() && value != typed.end() && kind->is_string()) {
            if ((*kind == "symbol" || *kind == "literal") && value->is_string())
                return value->get<std::string>();
            if (*kind == "name") return typed_identity_text(*value);
        }
    }
    throw std::runtime_error("job operation requires an identity");
}

// Destroying a std::thread that is still joinable terminates the process, so the join has to come
// before the members go. It must not run on the worker itself, which cannot join its own thread.
Jobs::Job::~Job() {
    if (worker.joinable()) worker.join();
}

Jobs::Jobs(Values& values, Host& host_) : host(host_), values_(values) {
    values_.register_capability("jobs", description,
                                [this](const std::vector<json>& arguments) { return invoke(arguments); });
}

Jobs::~Jobs() {
    for (auto& [id, job] : jobs)
        job->cancel_requested.store(true);
    for (auto& [id, job] : jobs)
        if (job->worker.joinable()) job->worker.join();
    values_.capabilities.erase("jobs"); // its handler points here
}

// Splits off the operation name and hands the remaining typed values to the matching method. Those
// methods answer plain JSON, which is turned into a typed value here.
json Jobs::invoke(const std::vector<json>& arguments) {
    if (arguments.empty()) throw std::runtime_error("job operation required");
    std::string operation = typed_identity_text(arguments.front());
    std::vector<json> rest(arguments.begin() + 1, arguments.end());
    const std::size_t n = rest.size();
    if (operation == "start" && (n == 2 || n == 3)) return to_typed_json(start(rest));
    if (operation == "wait") {
        if (n != 1 && n != 2) throw std::runtime_error("job wait ID [TIMEOUT_MS]");
        return to_typed_json(wait(rest));
    }
    if (operation == "status" || operation == "cancel" || operation == "forget") {
        if (n != 1) throw std::runtime_error(id_synopsis);
        // This reference keeps the job alive while forget erases the registry's own one, so the
        // record is still valid until the branch returns.
        std::shared_ptr<Job> job = find(rest[0]);
        // forget answers the typed unit value itself, so its result does not pass through
        // to_typed_json.
        if (operation == "forget") return forget(job);
        return to_typed_json(operation == "status" ? snapshot(*job) : cancel(*job));
    }
    if (operation == "list" && n == 0) {
        // The registry is an unordered map, so the jobs come in no particular order.
        json listing = json::array();
        for (auto& [id, job] : jobs)
            listing.push_back(snapshot(*job));
        return to_typed_json(listing);
    }
    // Any other operation, or a known one with the wrong arguments, is refused before anything starts.
    throw std::runtime_error(start_synopsis);
}

std::shared_ptr<Jobs::Job> Jobs::find(const json& argument) const {
    json id = from_typed_json(argument, 0);
    if (!id.is_string()) throw std::runtime_error("job ID must be text");
    auto found = jobs.find(id.get<std::string>());
    if (found == jobs.end()) throw std::runtime_error("unknown job ID");
    return found->second;
}

// Copies the record under the job's mutex and then corrects the copy: live elapsed time while the
// job runs, and the slot's verdict. The stored record is left as it is.
json Jobs::snapshot(Job& job) const {
    json copy;
    bool finished = false;
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        // Read first: a job seen finished has its final record, "elapsed_ms" included.
        finished = job.finished.load();
        copy = job.state;
    }
    // The stored value stays 0 until the worker writes the final one, so a running job's time is
    // computed at each call.
    if (!finished) copy["elapsed_ms"] = elapsed_ms_since(job.start_time);
    const std::string& slot = copy.at("slot").get_ref<const std::string&>();
    bool current = true;
    // A job without a slot cannot be displaced and is always current. One with a slot is current
    // only while the slot names its ID; a slot that has been forgotten since counts as lost too.
    if (!slot.empty()) {
        auto found = slots.find(slot);
        current = found != slots.end() && found->second == copy.at("id").get_ref<const std::string&>();
    }
    copy["current"] = current;
    // Even a job that succeeded loses its result in the answer once its slot has moved on. If A
    // finished in slot "build" and B then starts there, A reads as "superseded" with a null
    // result.
    if (!current) {
        copy["state"] = "superseded";
        copy["result"] = nullptr;
    }
    return copy;
}

// Process ID, clock reading and serial joined by dashes, for instance "job-41-1000-1". The serial
// keeps two IDs apart when the clock gives the same reading twice. The worker compares this text
// with the request_id of each protocol message.
std::string Jobs::make_id() {
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    return "job-" + std::to_string(current_process_id()) + "-" + std::to_string(nanoseconds) + "-" +
           std::to_string(next_serial++);
}

// Everything that can be refused is checked before the job is entered in the maps, so a bad
// argument leaves jobs and slots unchanged. After that come the slot takeover, the cache lookup
// and, without a cached result, the worker thread.
json Jobs::start(const std::vector<json>& arguments) {
    // A cancelled job counts as active until its worker has set the finished flag. The count also
    // precedes the slot takeover, so with 8 active jobs a start is refused even if it would
    // supersede one of them.
    std::size_t active = 0;
    for (const auto& [id, job] : jobs)
        if (!job->finished.load()) ++active;
    if (active >= job_active_limit || jobs.size() >= job_retained_limit)
        throw std::runtime_error("job limit reached: 8 active / 256 retained; cancel or forget jobs");

    std::string name = from_typed_json(arguments[0], 0).get<std::string>();
    std::string found = find_executable(name);
    if (found.empty()) throw std::runtime_error("job executable not found");
    // The program gets a working directory of its own, where a relative path could name another
    // file. The absolute form also goes into the cache key.
    std::string executable = path_to_utf8(absolute_path(found));

    json argument_list = from_typed_json(arguments[1], 0);
    // The conversion throws unless the value is an array that holds only strings.
    std::vector<std::string> argument_texts = argument_list.get<std::vector<std::string>>();

    json options = arguments.size() == 3 ? from_typed_json(arguments[2], 0) : json::object();
    if (!options.is_object()) throw std::runtime_error("job options must be a record");
    // A misspelt option is an error: "timeout" instead of "timeout_ms" would otherwise start a job
    // without any limit.
    for (const auto& [key, value] : options.items()) {
        bool known = false;
        for (const char* option : option_names)
            known = known || key == option;
        if (!known) throw std::runtime_error("unknown job option: " + key);
    }

    std::optional<std::int64_t> timeout_ms;
    if (options.contains("timeout_ms"))
        timeout_ms = bounded_integer(options.at("timeout_ms"), 1, max_timeout_ms,
                                     "job timeout must be 1..86400000 ms");
    // A missing slot becomes the empty string, which means "no slot" in the rest of the code. A
    // value that is not text makes the library throw.
    std::string slot = options.value("slot", std::string());
    std::string revision = options.value("revision", std::string());

    std::string id = make_id();

    json parameters = options.contains("parameters") ? options.at("parameters") : json::object();
    // dump() without indentation escapes line feeds inside strings, so the request is exactly one
    // line and the appended line feed is its only one.
    std::string request_line = json{{"parameters", parameters},
                                    {"protocol", job_protocol},
                                    {"request_id", id},
                                    {"revision", revision}}
                                   .dump() +
                               "\n";
    // The size includes the closing line feed, which leaves 1048575 bytes for the JSON itself.
    if (request_line.size() > job_line_limit) throw std::runtime_error("job parameters exceed 1 MiB");

    std::filesystem::path directory;
    if (options.contains("directory")) {
        const json& given = options.at("directory");
        if (!given.is_string()) throw std::runtime_error("job directory must be text");
        directory = absolute_path(given.get<std::string>());
        // With an error code, a path that cannot be examined answers false instead of throwing,
        // and gets the same message as a missing one.
        std::error_code error;
        if (!std::filesystem::is_directory(directory, error))
            throw std::runtime_error("job directory does not exist: " + path_to_utf8(directory));
    } else {
        // Taken now, so a later change of the shell's directory does not affect the job or its
        // cache key.
        directory = std::filesystem::current_path();
    }
    std::string directory_text = path_to_utf8(directory);

    std::string cache_key = options.value("cache_key", std::string());
    std::filesystem::path cache_file;
    // Caching depends on cache_key alone: when it is absent or empty, cache_file stays empty and
    // the job neither reads nor publishes a result.
    if (!cache_key.empty()) {
        if (!options.contains("cache_directory"))
            throw std::runtime_error("cache_key requires cache_directory");
        std::filesystem::path cache_directory =
            absolute_path(options.at("cache_directory").get<std::string>());
        std::filesystem::create_directories(cache_directory);
        // Identifies a run by what it was asked to do, the caller's cache_key standing under
        // "inputs". The same command with revision "2" instead of "1" therefore has a different
        // key.
        json key{{"arguments", argument_texts}, {"cwd", directory_text},    {"executable", executable},
                 {"inputs", cache_key},         {"parameters", parameters}, {"revision", revision}};
        cache_file = job_cache_file(cache_directory, key);
    }
    bool structured = options.contains("structured") && options.at("structured").get<bool>();

    // Constructing the job sets its start_time, from which the worker's deadline and elapsed_ms
    // are counted.
    auto job = std::make_shared<Job>();
    // Some types here matter: "stdout" and "stderr" must begin as strings because the worker
    // appends to them in place, and snapshot reads "id" and "slot" as strings by reference.
    job->state = json{{"id", id},
                      {"state", "starting"},
                      {"pid", nullptr},
                      {"executable", executable},
                      {"arguments", argument_texts},
                      {"directory", directory_text},
                      {"timeout_ms", timeout_ms ? json(*timeout_ms) : json(nullptr)},
                      {"timed_out", false},
                      {"slot", slot},
                      {"revision", revision},
                      {"progress", nullptr},
                      {"result", nullptr},
                      {"error", nullptr},
                      {"stdout", ""},
                      {"stderr", ""},
                      {"exit_status", nullptr},
                      {"cache_hit", false},
                      {"elapsed_ms", 0}};

    // Remembered so that the slot can be given back if the thread fails to start.
    std::optional<std::string> previous_slot_job;
    if (!slot.empty()) {
        auto named = slots.find(slot);
        if (named != slots.end()) {
            previous_slot_job = named->second;
            auto previous = jobs.find(named->second);
            if (previous != jobs.end()) {
                // The old run reacts to cancel_requested, so superseded is set before it. A run
                // ended by the cancel then already finds the flag that makes its final state
                // "superseded".
                previous->second->superseded.store(true);
                previous->second->cancel_requested.store(true);
            }
        }
        slots[slot] = id;
    }
    jobs.emplace(id, job);

    if (!cache_file.empty()) {
        // A hit answers without a thread or a pid, and elapsed_ms stays 0. The finished flag set
        // here is also what skips the worker below.
        if (std::optional<json> cached = read_job_cache(cache_file)) {
            std::lock_guard<std::mutex> lock(job->mutex);
            job->state["result"] = std::move(*cached);
            job->state["state"] = "succeeded";
            job->state["exit_status"] = 0;
            job->state["cache_hit"] = true;
            job->finished.store(true);
        }
    }
    if (!job->finished.load()) {
        // The initialisers follow the field order of WorkerTask. Only the request line is moved;
        // id and slot are still needed if the thread cannot start.
        WorkerTask task{job,        id,        executable, argument_texts, std::move(request_line),
                        timeout_ms, directory, cache_file, structured};
        try {
            job->worker = std::thread(&Jobs::run_worker, std::move(task));
        } catch (...) {
            // Takes the new ID out of both maps again, so that neither names a job whose worker
            // never began.
            jobs.erase(id);
            if (!slot.empty()) {
                if (previous_slot_job)
                    slots[slot] = *previous_slot_job;
                else
                    slots.erase(slot);
            }
            throw;
        }
    }
    return snapshot(*job);
}

// Polls the finished flag every 10 ms on the calling thread, which keeps the wait open to
// interrupts. Without TIMEOUT_MS it lasts until the job ends.
json Jobs::wait(const std::vector<json>& arguments) {
    std::shared_ptr<Job> job = find(arguments[0]);
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (arguments.size() == 2) {
        std::int64_t ms = bounded_integer(from_typed_json(arguments[1], 0), 0, max_timeout_ms,
                                          "job wait timeout must be 0..86400000 ms");
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    }
    while (!job->finished.load()) {
        if (host.take_interrupt()) throw Interruption("job wait interrupted; the job is still running");
        // With a timeout of 0 this breaks on the first pass, so wait then merely asks whether the
        // job is done.
        if (deadline && std::chrono::steady_clock::now() >= *deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Read again after the loop, so a job that ends right at the deadline counts as completed. It
    // is read before the snapshot because the flag never goes back: "completed" always comes with
    // a final record.
    bool completed = job->finished.load();
    json answer = snapshot(*job);
    answer["wait"] = completed ? "completed" : "timeout";
    return answer;
}

json Jobs::cancel(Job& job) {
    // Set before the mutex is taken. The worker tests the flag under that mutex before it writes
    // "running", so either it sees the cancel and starts nothing, or "running" is already there to
    // become "cancelling". This call does not wait for the program to stop.
    job.cancel_requested.store(true);
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        if (!job.finished.load()) {
            // Only the forward states give way: a job already final keeps its state.
            const std::string& state = job.state.at("state").get_ref<const std::string&>();
            if (state == "starting" || state == "running") job.state["state"] = "cancelling";
        }
    }
    return snapshot(job);
}

json Jobs::forget(const std::shared_ptr<Job>& job) {
    // Without this test the join below could block the shell for as long as the program runs.
    if (!job->finished.load()) throw std::runtime_error("cancel and wait before forgetting a running job");
    // The flag is the worker's last step, so the join is short. After it no other thread touches
    // the record, which is why it is read without the mutex.
    if (job->worker.joinable()) job->worker.join();
    std::string id = job->state.at("id").get<std::string>();
    std::string slot = job->state.at("slot").get<std::string>();
    auto named = slots.find(slot);
    // A superseded job must not take the slot away from its successor, so the entry goes only if
    // it still names this ID.
    if (!slot.empty() && named != slots.end() && named->second == id) slots.erase(named);
    jobs.erase(id);
    return json{{"kind", "unit"}};
}

} // namespace ostrel
