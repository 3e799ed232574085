// Background jobs: every operation and its errors, runs and their final states, slots, limits and the cache.
#include "tests/platform/temp_folder.h"
#include "values/job_cache.h"
#include "values/job_json.h"
#include "values/job_worker.h"
#include "values/jobs.h"
#include "values/sha256.h"
#include "values_fixture.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace ostrel::testing {
namespace {

using nlohmann::json;
using ostrel_test::TempFolder;

// The helper takes its behaviour from its arguments, such as "exit=3", "result=1" or
// "wait-file=PATH", which the tests call actions.
std::string program() {
    return ostrel_test::helper_program("job_program");
}

// A process id names a process that has not ended within a few seconds.
bool process_outlives(std::uint32_t pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // An id that can no longer be opened counts as ended.
    if (!process) return false;
    // SYNCHRONIZE is the only right that the wait needs. WAIT_TIMEOUT means that the process was
    // still running after 5 seconds.
    bool alive = WaitForSingleObject(process, 5000) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

// Drives one Jobs registry through invoke, turning plain JSON into typed values and back so that
// the cases read as ordinary JSON. start, finish and run are built on call, and a refused
// operation leaves them as an exception. Where no operation shows what a test needs, the
// registry's jobs and slots are read directly.
class JobsTest : public ValuesTest {
protected:
    // The operation as a text, the rest as plain JSON; the answer as plain JSON.
    json call(const std::string& operation, const std::vector<json>& rest = {}) {
        std::vector<json> typed{to_typed_json(operation)};
        for (const json& argument : rest)
            typed.push_back(to_typed_json(argument));
        return from_typed_json(jobs->invoke(typed), 0);
    }
    // Returns a fixed text when nothing was thrown, so a comparison with an expected message fails
    // and shows it.
    std::string failure(const std::string& operation, const std::vector<json>& rest = {}) {
        try {
            call(operation, rest);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no failure";
    }
    json start(const std::vector<std::string>& actions, json options = json::object()) {
        return call("start", {program(), actions, options});
    }
    // Gives no timeout, so the job needs an end in sight: one that waits for a file must get that
    // file, or be cancelled or superseded, before this is called.
    json finish(const json& started) { return call("wait", {started.at("id")}); }
    json run(const std::vector<std::string>& actions, json options = json::object()) {
        return finish(start(actions, options));
    }
    // Polls status until the predicate holds (or about 20 s pass, and the caller's checks then fail).
    json status_when(const json& started, const std::function<bool(const json&)>& predicate) {
        json status;
        for (int i = 0; i < 2000; ++i) {
            // The status is asked for at least once, and the last one is returned even if the
            // predicate never held.
            status = call("status", {started.at("id")});
            if (predicate(status)) break;
            Sleep(10);
        }
        return status;
    }
    // Names a file in the test's own folder; programs wait for such files, so a test decides when
    // they go on.
    std::string file_path(const std::string& name) { return path_to_text(folder.path() / name); }
    static std::string path_to_text(const std::filesystem::path& path) { return path.string(); }

    // Declared before jobs and therefore destroyed after it: the registry ends its programs first,
    // and only then does the folder go in which they may still have files open.
    TempFolder folder{"jobs"};
    // Held by pointer so that a test can destroy the registry early with reset() and look at what
    // remains.
    std::unique_ptr<Jobs> jobs = std::make_unique<Jobs>(values, host);
};

TEST_F(JobsTest, RegistersTheCapabilityWithItsDescription) {
    // The length is fixed, so an edit of the description needs this number changed too.
    EXPECT_EQ(values.capability_description("jobs").size(), 617u);
    EXPECT_EQ(values.capability_description("jobs").substr(0, 24), "General background jobs:");
    jobs.reset();
    EXPECT_EQ(values.capability_description("jobs"), ""); // no handler points at a destroyed registry
}

TEST_F(JobsTest, OperationErrorsStartNothing) {
    // Made absolute, because the expected message repeats the directory in full.
    std::string missing = path_to_text(std::filesystem::absolute(folder.path() / "missing"));
    struct Case {
        std::string operation;
        std::vector<json> rest;
        std::string message;
    };
    // Options are examined in sorted key order, as nlohmann keeps an object's keys, so "bogus" is
    // reported although "zeta" is written first. The parameters row holds exactly 1048576 letters;
    // the two quotes of its JSON text take it past 1 MiB.
    const Case cases[] = {
        {"start", {}, "job start EXECUTABLE ARGUMENT_LIST [OPTIONS]"},
        {"start", {program()}, "job start EXECUTABLE ARGUMENT_LIST [OPTIONS]"},
        {"start",
         {program(), json::array(), json::object(), 1},
         "job start EXECUTABLE ARGUMENT_LIST [OPTIONS]"},
        // An unknown operation with start's arguments must not start a job.
        {"launch", {program(), json::array()}, "job start EXECUTABLE ARGUMENT_LIST [OPTIONS]"},
        {"list", {1}, "job start EXECUTABLE ARGUMENT_LIST [OPTIONS]"},
        {"start", {5, json::array()}, "[json.exception.type_error.302] type must be string, but is number"},
        {"start", {"no-such-program-anywhere", json::array()}, "job executable not found"},
        {"start", {program(), "a"}, "[json.exception.type_error.302] type must be array, but is string"},
        {"start",
         {program(), json::array({1})},
         "[json.exception.type_error.302] type must be string, but is number"},
        {"start", {program(), json::array(), "x"}, "job options must be a record"},
        {"start", {program(), json::array(), {{"zeta", 1}, {"bogus", 1}}}, "unknown job option: bogus"},
        {"start", {program(), json::array(), {{"timeout_ms", 0}}}, "job timeout must be 1..86400000 ms"},
        {"start",
         {program(), json::array(), {{"timeout_ms", 86400001}}},
         "job timeout must be 1..86400000 ms"},
        {"start", {program(), json::array(), {{"timeout_ms", 1.5}}}, "job timeout must be 1..86400000 ms"},
        {"start", {program(), json::array(), {{"timeout_ms", "5"}}}, "job timeout must be 1..86400000 ms"},
        {"start", {program(), json::array(), {{"slot", 1}}}, "[json.exception.type_error.302] ..."},
        {"start",
         {program(), json::array(), {{"parameters", std::string(1048576, 'p')}}},
         "job parameters exceed 1 MiB"},
        {"start", {program(), json::array(), {{"directory", 5}}}, "job directory must be text"},
        {"start",
         {program(), json::array(), {{"directory", missing}}},
         "job directory does not exist: " + missing},
        {"start", {program(), json::array(), {{"cache_key", "k"}}}, "cache_key requires cache_directory"},
        {"wait", {}, "job wait ID [TIMEOUT_MS]"},
        {"wait", {"a", 1, 2}, "job wait ID [TIMEOUT_MS]"},
        {"wait", {"job-0-0-0"}, "unknown job ID"},
        {"status", {}, "job status/cancel/forget requires an ID"},
        {"cancel", {"a", "b"}, "job status/cancel/forget requires an ID"},
        {"forget", {}, "job status/cancel/forget requires an ID"},
        {"status", {5}, "job ID must be text"},
        {"forget", {"job-0-0-0"}, "unknown job ID"},
    };
    // The label is cut to 80 characters, or the row with the huge parameters would flood the
    // output.
    for (const Case& c : cases)
        expect_text(failure(c.operation, c.rest), c.message,
                    c.operation + " " + json(c.rest).dump().substr(0, 80));
    // The slot and the job must be entered only after the checks have passed; otherwise a refused
    // start would leave an entry behind that no ID was ever returned for.
    EXPECT_TRUE(jobs->jobs.empty());
    EXPECT_TRUE(jobs->slots.empty());
    // More starts than the eight active places were refused above. Had each of them kept a place,
    // this valid one would be refused as well.
    EXPECT_EQ(failure("start", {program(), json::array()}), "no failure")
        << "the limit counted failed starts";
}

TEST_F(JobsTest, OperationNamesAreTextsSymbolsOrOptionNames) {
    // The three accepted spellings are a text, a bare symbol, and a name around a symbol, which is
    // what --list turns into.
    json symbol{{"kind", "symbol"}, {"value", "list"}};
    json name{{"kind", "name"}, {"value", symbol}};
    EXPECT_EQ(jobs->invoke({symbol}), to_typed_json(json::array()));
    EXPECT_EQ(jobs->invoke({name}), to_typed_json(json::array()));
    struct Case {
        std::vector<json> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{}, "job operation required"},
        {{to_typed_json(1)}, "job operation requires an identity"},
        {{json{{"kind", "name"}, {"value", to_typed_json(2)}}}, "job operation requires an identity"},
    };
    for (const Case& c : cases) {
        try {
            jobs->invoke(c.arguments);
            // Reached only when invoke returned, so a missing exception is reported and not passed
            // over.
            ADD_FAILURE() << "no failure for " << json(c.arguments).dump();
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // Through Kelm, as a user writes it.
    EXPECT_EQ(shown("provide --jobs --list"), "[]");
    EXPECT_EQ(shown("provide --jobs \"list\""), "[]");
}

TEST_F(JobsTest, IdsCarryTheProcessAndARisingSerialThatFailedStartsUseUp) {
    json first = start({});
    // This start fails because the directory does not exist, but it has already drawn a number by
    // then.
    EXPECT_NE(failure("start", {program(), json::array(), {{"directory", file_path("none")}}}), "no failure");
    json second = start({});
    // Takes the digits after the last hyphen: "job-1234-7" gives 7.
    auto serial = [](const json& job) {
        std::string id = job.at("id").get<std::string>();
        return std::stoll(id.substr(id.rfind('-') + 1));
    };
    std::string prefix = "job-" + std::to_string(GetCurrentProcessId()) + "-";
    EXPECT_EQ(first.at("id").get<std::string>().substr(0, prefix.size()), prefix);
    json third = start({});
    // If the first job has serial 4, the failed start used 5 and the second job gets 6, hence a
    // step of 2. The next start follows directly, hence a step of 1.
    EXPECT_EQ(serial(second), serial(first) + 2);
    EXPECT_EQ(serial(third), serial(second) + 1);
    for (const json& job : {first, second, third})
        finish(job);
}

TEST_F(JobsTest, StartAnswersTheFullRecord) {
    // The program waits for "go", so the record is taken from a job that cannot have finished yet.
    json started =
        start({"wait-file=" + file_path("go")}, {{"slot", "s"}, {"revision", "r"}, {"timeout_ms", 60000}});
    for (const char* key : {"id", "state", "pid", "executable", "arguments", "directory", "timeout_ms",
                            "timed_out", "slot", "revision", "progress", "result", "error", "stdout",
                            "stderr", "exit_status", "cache_hit", "elapsed_ms", "current"})
        EXPECT_TRUE(started.contains(key)) << key;
    // The loop finds missing keys and this count finds extra ones, so together they fix the exact
    // set. A new field in the record has to be added to both.
    EXPECT_EQ(started.size(), 19u);
    // The record holds the resolved path, absolute and normalized, and not the text that was
    // passed in.
    EXPECT_EQ(started.at("executable"), std::filesystem::absolute(program()).lexically_normal().string());
    EXPECT_EQ(started.at("arguments"), json::array({"wait-file=" + file_path("go")}));
    // No directory was given, so the job gets that of the calling process.
    EXPECT_EQ(started.at("directory"), std::filesystem::current_path().string());
    EXPECT_EQ(started.at("timeout_ms"), 60000);
    EXPECT_EQ(started.at("slot"), "s");
    EXPECT_EQ(started.at("revision"), "r");
    EXPECT_EQ(started.at("current"), true);
    folder.write("go", "");
    json done = finish(started);
    EXPECT_EQ(done.at("wait"), "completed");
    EXPECT_EQ(done.at("state"), "succeeded");
    EXPECT_TRUE(done.at("pid").is_number_unsigned());
    EXPECT_EQ(done.at("timed_out"), false);
}

TEST_F(JobsTest, RunsEndInTheirFinalStates) {
    struct Case {
        std::vector<std::string> actions;
        // When false, a program that sends no result message succeeds with its standard output as
        // the result. When true, such a run fails even if it exits with 0.
        bool structured;
        std::string state;
        json result; // null: not checked
        // Compared in each row, so null here asserts that there is no error.
        json error;
        // Null means not compared, which the rows use where a broken protocol message ends the
        // job.
        json exit_status;
    };
    // An error message wins over the exit status: "one", "two" and exit 4 report "two", the last
    // one sent. An error after a result still fails the job, and a second result is itself a
    // failure. The limits are tested on both sides: a line of 1048576 bytes passes and one of
    // 1048577 fails, with or without a line end; depth 63 passes and 64 fails.
    const Case cases[] = {
        {{"result={\"a\":[1,2]}"}, true, "succeeded", {{"a", {1, 2}}}, nullptr, 0},
        {{"raw=plain"}, false, "succeeded", "plain\n", nullptr, 0},
        {{"raw=plain"}, true, "failed", nullptr, "worker produced no structured result", 0},
        {{"exit=3"}, false, "failed", nullptr, "worker exited 3", 3},
        {{"error=boom"}, false, "failed", nullptr, "boom", 0},
        {{"error=one", "error=two", "exit=4"}, false, "failed", nullptr, "two", 4},
        {{"result=1", "result=2"}, false, "failed", nullptr, "duplicate job result", nullptr},
        {{"raw={\"kind\":\"result\",\"protocol\":\"ostrel.jobs/1\",\"request_id\":\"other\",\"value\":1}"},
         false,
         "failed",
         nullptr,
         "job completion request ID mismatch",
         nullptr},
        {{"raw={\"kind\":\"result\",\"protocol\":\"ostrel.jobs/1\",\"request_id\":5,\"value\":1}"},
         false,
         "failed",
         nullptr,
         "job completion request ID mismatch",
         nullptr},
        {{"raw={\"protocol\":\"ostrel.jobs/1\"}"},
         false,
         "failed",
         nullptr,
         "[json.exception.out_of_range.403] key 'request_id' not found",
         nullptr},
        {{"raw={\"protocol\":5}"},
         false,
         "failed",
         nullptr,
         "[json.exception.type_error.302] type must be string, but is number",
         nullptr},
        {{"kind=done"}, false, "failed", nullptr, "unknown job protocol message", nullptr},
        {{"kind=result"},
         false,
         "failed",
         nullptr,
         "[json.exception.out_of_range.403] key 'value' not found",
         nullptr},
        // Ordinary output is ignored: plain text, an array, an object without the protocol, another protocol.
        {{"raw=text", "raw=[1,2]", "raw={\"a\":1}", "raw={\"protocol\":\"other/1\",\"kind\":\"x\"}",
          "raw=[[[", "result=7"},
         true,
         "succeeded",
         7,
         nullptr,
         0},
        {{"raw={\"kind\":\"result\",\"protocol\":\"ostrel.jobs/1\",\"request_id\":\"x\"", "result=8"},
         true,
         "succeeded",
         8,
         nullptr,
         0},
        // Too deep to parse, but no object, so no message either.
        {{"raw=" + std::string(1000, '[') + std::string(1000, ']'), "result=9"},
         true,
         "succeeded",
         9,
         nullptr,
         0},
        {{"progress=1", "result=2", "error=late"}, false, "failed", nullptr, "late", 0},
        {{"bytes=1048576"}, false, "succeeded", std::string(1048576, 'x'), nullptr, 0},
        {{"bytes=1048577"}, false, "failed", nullptr, "job protocol line exceeds 1 MiB", nullptr},
        {{"bytes=1048577", "raw="}, false, "failed", nullptr, "job protocol line exceeds 1 MiB", nullptr},
        {{"bytes=1048576", "raw=", "result=5"}, true, "succeeded", 5, nullptr, 0},
        {{"deep=62"}, true, "succeeded", nullptr, nullptr, 0},
        {{"deep=63"}, true, "succeeded", nullptr, nullptr, 0},
        {{"deep=64"}, true, "failed", nullptr, "job protocol value nesting exceeds 64", nullptr},
        {{"deep=100000"}, true, "failed", nullptr, "job protocol value nesting exceeds 64", nullptr},
        {{"stderr={\"kind\":\"result\"}", "exit=0"}, false, "succeeded", "", nullptr, 0},
    };
    for (const Case& c : cases) {
        // Cut short because one row carries two thousand brackets.
        std::string context = json(c.actions).dump().substr(0, 100);
        json done = run(c.actions, {{"structured", c.structured}});
        EXPECT_EQ(done.at("state"), c.state) << context << " " << done.at("error");
        if (!c.result.is_null()) {
            EXPECT_EQ(done.at("result"), c.result) << context;
        }
        EXPECT_EQ(done.at("error"), c.error) << context;
        if (!c.exit_status.is_null()) {
            EXPECT_EQ(done.at("exit_status"), c.exit_status) << context;
        }
        // A result that arrived before the failure must not be shown, as with "result=1" followed
        // by a second result.
        if (c.state == "failed") {
            EXPECT_TRUE(done.at("result").is_null()) << context;
        }
        EXPECT_EQ(done.at("timed_out"), false) << context;
        // Forgets each job so that the rows do not add up in the registry, which retains a limited
        // number.
        call("forget", {done.at("id")});
    }
}

TEST_F(JobsTest, TheRequestLineCarriesParametersRevisionAndId) {
    json parameters{{"n", 1}, {"list", {"a", "b"}}};
    json done = run({"request"}, {{"parameters", parameters}, {"revision", "r7"}});
    std::string id = done.at("id").get<std::string>();
    // The program prints the request line it received. The keys are in sorted order with no
    // blanks, and one line feed ends the line, so the comparison covers the exact bytes.
    EXPECT_EQ(done.at("stdout"),
              R"({"parameters":{"list":["a","b"],"n":1},"protocol":"ostrel.jobs/1","request_id":")" + id +
                  R"(","revision":"r7"})" + "\n");
    // Without options the request still carries each field: an empty object for the parameters and
    // an empty text for the revision.
    done = run({"request"});
    EXPECT_EQ(done.at("stdout"), R"({"parameters":{},"protocol":"ostrel.jobs/1","request_id":")" +
                                     done.at("id").get<std::string>() + R"(","revision":""})" + "\n");
}

TEST_F(JobsTest, DeepResultsStillDecodeInStatusWaitAndList) {
    // Depth 63 is the deepest that the protocol accepts. The job record adds a level around the
    // result, and list puts the records into an array as well, so decoding the answers must allow
    // for more than the protocol limit.
    json done = run({"deep=63"}, {{"structured", true}});
    ASSERT_EQ(done.at("state"), "succeeded");
    std::string id = done.at("id").get<std::string>();
    // Through Values, as Kelm code sees them.
    for (std::string source :
         {"provide --jobs \"status\" " + kelm_text(id), "provide --jobs \"wait\" " + kelm_text(id),
          std::string("provide --jobs \"list\"")})
        EXPECT_EQ(failure_of(source), "no failure") << source;
}

TEST_F(JobsTest, ABatchProgramGetsTheCommandLineChecks) {
    // Prints its first argument. cmd.exe expands %PATH% even in a quoted argument, so such text
    // could not reach the batch file unchanged.
    std::filesystem::path batch = folder.write("show.bat", "@echo off\r\necho %1\r\n");
    // The start itself is accepted and the check fails later, while the job runs. The message
    // therefore appears in the finished record, and pid is null because no process was made.
    json done = finish(call("start", {batch.string(), json::array({"%PATH%"})}));
    EXPECT_EQ(done.at("state"), "failed");
    EXPECT_EQ(done.at("error"), "argument cannot be passed safely to cmd.exe: %PATH%");
    EXPECT_TRUE(done.at("pid").is_null());
    done = finish(call("start", {batch.string(), json::array({"plain"})}));
    EXPECT_EQ(done.at("state"), "succeeded");
    // The program sent no result message, so its output became the result, line end included.
    EXPECT_EQ(done.at("result"), "plain\r\n");
}

TEST_F(JobsTest, ATimeoutEndsTheProgram) {
    // The program would sleep far longer than its limit of 100 ms, so only the timeout can end the
    // job this early.
    json done = run({"sleep=30000"}, {{"timeout_ms", 100}});
    EXPECT_EQ(done.at("state"), "failed");
    EXPECT_EQ(done.at("error"), "job timed out");
    EXPECT_EQ(done.at("timed_out"), true);
    // The same exit status as for a cancelled job; timed_out and the error text are what tell the
    // two apart.
    EXPECT_EQ(done.at("exit_status"), 130);
    // A program that ends on its own within its time is no timeout.
    done = run({"result=1"}, {{"timeout_ms", 86400000}});
    EXPECT_EQ(done.at("state"), "succeeded");
    EXPECT_EQ(done.at("timed_out"), false);
}

TEST_F(JobsTest, ProgressAndOutputShowWhileTheProgramRuns) {
    // The program stops at the file after its first two actions, which leaves a state that can be
    // examined without a race.
    json started =
        start({"progress={\"step\":1}", "stderr=working", "wait-file=" + file_path("go"), "result=2"});
    // Both conditions are needed, since progress and stderr come over separate streams and either
    // may show up first.
    json status = status_when(
        started, [](const json& s) { return !s.at("progress").is_null() && s.at("stderr") != ""; });
    EXPECT_EQ(status.at("state"), "running");
    EXPECT_EQ(status.at("progress"), json({{"step", 1}}));
    EXPECT_EQ(status.at("stderr"), "working\n");
    // Protocol lines are kept in stdout as well as being interpreted.
    EXPECT_NE(status.at("stdout").get<std::string>().find("\"progress\""), std::string::npos);
    EXPECT_TRUE(status.at("pid").is_number_unsigned());
    EXPECT_TRUE(status.at("exit_status").is_null());
    // A timeout of 0 asks without blocking: it answers "timeout" for a running job and leaves it
    // alone. The same call on the finished job below answers "completed".
    EXPECT_EQ(call("wait", {started.at("id"), 0}).at("wait"), "timeout");
    folder.write("go", "");
    json done = finish(started);
    EXPECT_EQ(done.at("state"), "succeeded");
    EXPECT_EQ(done.at("result"), 2);
    EXPECT_EQ(call("wait", {started.at("id"), 0}).at("wait"), "completed");
}

TEST_F(JobsTest, WaitTimeoutsAreBounded) {
    json done = run({});
    // The first two values lie just outside the range; the others are a fraction and a text, which
    // are refused although their numbers would fit.
    for (json timeout : {json(-1), json(86400001), json(1.5), json("5")})
        EXPECT_EQ(failure("wait", {done.at("id"), timeout}), "job wait timeout must be 0..86400000 ms")
            << timeout;
    // The upper bound itself is allowed. The job is already finished, so the call returns at once.
    EXPECT_EQ(call("wait", {done.at("id"), 86400000}).at("wait"), "completed");
}

TEST_F(JobsTest, CancelWhileRunningStopsTheProgramAndCachesNothing) {
    std::filesystem::path cache = folder.path() / "cache";
    // The file is never written, so the job cannot reach its result by itself and only the cancel
    // can end it.
    json started = start({"progress=1", "wait-file=" + file_path("never"), "result=1"},
                         {{"cache_directory", cache.string()}, {"cache_key", "k"}});
    // Progress proves that the program is running; without this wait the cancel could arrive
    // before the launch, which is a different case, tested below.
    status_when(started, [](const json& s) { return !s.at("progress").is_null(); });
    json cancelled = call("cancel", {started.at("id")});
    // cancel only asks: its answer may come before the program has stopped. The final state has to
    // be read after a wait.
    EXPECT_EQ(cancelled.at("state"), "cancelling");
    json done = finish(started);
    EXPECT_EQ(done.at("state"), "cancelled");
    EXPECT_EQ(done.at("exit_status"), 130);
    EXPECT_TRUE(done.at("error").is_null());
    // is_empty throws for a path that does not exist, so this also shows that the cache folder was
    // made although nothing was stored.
    EXPECT_TRUE(std::filesystem::is_empty(cache));
    // Cancelling a finished job changes nothing visible.
    EXPECT_EQ(call("cancel", {started.at("id")}).at("state"), "cancelled");
    json succeeded = run({});
    EXPECT_EQ(call("cancel", {succeeded.at("id")}).at("state"), "succeeded");
}

TEST_F(JobsTest, AJobCancelledOrSupersededBeforeItsWorkerRunsNeverStartsItsProgram) {
    struct Case {
        bool superseded;
        std::string state;
    };
    for (const Case& c : {Case{false, "cancelled"}, Case{true, "superseded"}}) {
        // The job is built by hand and the worker is run on this thread, so the cancel is certain
        // to come before the launch. Going through start would leave that to the scheduler.
        auto job = std::make_shared<Jobs::Job>();
        job->state =
            json{{"state", "cancelling"}, {"pid", nullptr}, {"exit_status", nullptr}, {"error", nullptr},
                 {"stdout", ""},          {"stderr", ""},   {"elapsed_ms", 0}};
        // A superseded job also has its cancel flag set. The worker stops for the cancel, and this
        // second flag decides which of the two final states is recorded.
        job->superseded.store(c.superseded);
        job->cancel_requested.store(true);
        // If the program were launched it would create "ran", so the absence of that file proves
        // that it was not.
        WorkerTask task{job,    "job-x",      program(),     {"touch=" + file_path("ran")},
                        "{}\n", std::nullopt, folder.path(), {},
                        false};
        Jobs::run_worker(std::move(task));
        // finished must be set even when nothing was launched, because a wait on the job depends
        // on it.
        EXPECT_TRUE(job->finished.load());
        EXPECT_EQ(job->state.at("state"), c.state);
        EXPECT_TRUE(job->state.at("pid").is_null());
        EXPECT_TRUE(job->state.at("exit_status").is_null());
        EXPECT_TRUE(job->state.at("error").is_null());
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "ran"));
    }
}

TEST(JobJson, NestingIsBoundedWhileParsing) {
    // Opens the given number of arrays and closes them again: nested(3) is [[[]]].
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    struct Case {
        std::string text;
        std::string outcome; // "ok", "malformed" or the failure
    };
    // An object counts as a level like an array, so an object around 62 arrays has 63 levels and
    // passes, while one around 63 has 64 and fails. The row with 100000 levels needs the limit to
    // act during parsing, before the nesting can use up the stack.
    const Case cases[] = {
        {nested(63), "ok"},
        {"{\"a\":" + nested(62) + "}", "ok"},
        {nested(64), "job protocol value nesting exceeds 64"},
        {"{\"a\":" + nested(63) + "}", "job protocol value nesting exceeds 64"},
        {nested(100000), "job protocol value nesting exceeds 64"},
        {" {\"a\":1}\r", "ok"},
        {"{\"a\":1} x", "malformed"},
        {"{\"a\":1}{}", "malformed"},
        {"[1,", "malformed"},
        {"", "malformed"},
    };
    // Both entry points must agree on each text. They differ only in how they report malformed
    // input: parse_job_line returns an empty answer and parse_job_json throws a parse_error. Too
    // much nesting is an exception in both.
    for (const Case& c : cases) {
        std::string line_outcome;
        std::string whole_outcome;
        try {
            line_outcome = parse_job_line(c.text) ? "ok" : "malformed";
        } catch (const std::exception& error) {
            line_outcome = error.what();
        }
        try {
            parse_job_json(c.text);
            // The handler for parse_error has to stand before the one for std::exception, its base
            // class, which would otherwise take malformed input too.
            whole_outcome = "ok";
        } catch (const nlohmann::json::parse_error&) {
            whole_outcome = "malformed";
        } catch (const std::exception& error) {
            whole_outcome = error.what();
        }
        EXPECT_EQ(line_outcome, c.outcome) << c.text.substr(0, 40);
        EXPECT_EQ(whole_outcome, c.outcome) << c.text.substr(0, 40);
    }
}

TEST(WorkerHost, InterruptsForACancelOrAPassedDeadlineAndNeverClears) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        bool cancelled;
        // Relative to the moment of the check, so a row can describe a deadline that has already
        // passed by a negative duration.
        std::optional<Clock::duration> deadline_from_now;
        bool interrupted;
        bool ended_by_deadline; // only a deadline that answered counts as a timeout
    };
    // In the last row both reasons apply. The cancel is considered first, so the run is not
    // counted as timed out.
    const Case cases[] = {
        {false, std::nullopt, false, false},
        {true, std::nullopt, true, false},
        {false, std::chrono::hours(1), false, false},
        {false, -std::chrono::milliseconds(1), true, true},
        {true, -std::chrono::milliseconds(1), true, false},
    };
    for (const Case& c : cases) {
        auto job = std::make_shared<Jobs::Job>();
        job->cancel_requested.store(c.cancelled);
        std::optional<Clock::time_point> deadline;
        // Turned into a point in time here and not in the table, so time spent on earlier rows
        // does not shift it.
        if (c.deadline_from_now) deadline = Clock::now() + *c.deadline_from_now;
        WorkerHost worker_host(job, deadline);
        // Asked twice because the answer must last: an interrupt that cleared itself after the
        // first call could let the program run on.
        for (int call = 0; call < 2; ++call)
            EXPECT_EQ(worker_host.take_interrupt(), c.interrupted) << c.cancelled << " call " << call;
        EXPECT_EQ(worker_host.deadline_ended_run(), c.ended_by_deadline) << c.cancelled;
        EXPECT_FALSE(worker_host.is_terminal());
    }
}

TEST_F(JobsTest, AProgramGoneByTheTimeTheWorkerRunsFailsTheJob) {
    // start refuses a program that it cannot find, so the task is built by hand to stand for a
    // program that disappears between the start and the launch.
    std::string gone = path_to_text(folder.path() / "gone.exe");
    auto job = std::make_shared<Jobs::Job>();
    job->state = json{{"state", "starting"}, {"pid", nullptr}, {"exit_status", nullptr}, {"error", nullptr},
                      {"stdout", ""},        {"stderr", ""},   {"elapsed_ms", 0}};
    WorkerTask task{job, "job-x", gone, {}, "{}\n", std::nullopt, folder.path(), {}, false};
    Jobs::run_worker(std::move(task));
    // A launch that fails must still finish the job, or a wait for it would not end by itself.
    EXPECT_TRUE(job->finished.load());
    EXPECT_EQ(job->state.at("state"), "failed");
    // A different text from start's "job executable not found", which shows at which stage the
    // program was missed.
    EXPECT_EQ(job->state.at("error"), "program not found: " + gone);
    EXPECT_TRUE(job->state.at("exit_status").is_null());
}

TEST_F(JobsTest, ANewJobInASlotSupersedesTheOldOne) {
    json first = start({"progress=1", "wait-file=" + file_path("never"), "result=1"}, {{"slot", "A"}});
    // Makes sure that the first program is running, so that the second start really has something
    // to stop.
    status_when(first, [](const json& s) { return !s.at("progress").is_null(); });
    json second = start({"result=2"}, {{"slot", "A"}});
    // The first job reads as superseded as soon as the second has been started, even if its
    // program is still stopping. Its exit status is checked only after the wait.
    json shown_first = call("status", {first.at("id")});
    EXPECT_EQ(shown_first.at("current"), false);
    EXPECT_EQ(shown_first.at("state"), "superseded");
    EXPECT_TRUE(shown_first.at("result").is_null());
    json done_first = finish(first);
    EXPECT_EQ(done_first.at("state"), "superseded");
    EXPECT_EQ(done_first.at("exit_status"), 130);
    json done_second = finish(second);
    EXPECT_EQ(done_second.at("current"), true);
    EXPECT_EQ(done_second.at("result"), 2);
    // Other slots and slotless jobs stay current.
    json other = run({}, {{"slot", "B"}});
    EXPECT_EQ(other.at("current"), true);
    // Forgetting the slot's job frees the slot: a job that lost it stays superseded.
    call("forget", {second.at("id")});
    // The slot entry goes together with its job, and the first job does not move back into the
    // place it lost.
    EXPECT_EQ(jobs->slots.count("A"), 0u);
    EXPECT_EQ(call("status", {first.at("id")}).at("state"), "superseded");
}

TEST_F(JobsTest, ForgetRefusesARunningJob) {
    json started = start({"wait-file=" + file_path("never")});
    EXPECT_EQ(failure("forget", {started.at("id")}), "cancel and wait before forgetting a running job");
    // A cancelled job still counts as running until its worker is done, which is why the wait must
    // come between cancel and forget.
    call("cancel", {started.at("id")});
    finish(started);
    EXPECT_EQ(call("forget", {started.at("id")}), nullptr);
    EXPECT_EQ(failure("status", {started.at("id")}), "unknown job ID");
    // Forgetting removes the entry itself, so its place in the retained limit is free again.
    EXPECT_TRUE(jobs->jobs.empty());
}

TEST_F(JobsTest, AnInterruptedWaitLeavesTheJobRunning) {
    json started = start({"wait-file=" + file_path("go")});
    // Makes the host report an interrupt at its first check, which falls inside the wait below.
    host.interrupt_on_call = 1;
    try {
        call("wait", {started.at("id")});
        ADD_FAILURE() << "the wait was not interrupted";
    } catch (const Interruption& interruption) {
        EXPECT_EQ(std::string(interruption.what()), "job wait interrupted; the job is still running");
    }
    json status = call("status", {started.at("id")});
    // The interrupt ends only the waiting. The state is not compared with "running", since the
    // program may still be starting at this moment.
    EXPECT_NE(status.at("state"), "cancelled");
    EXPECT_EQ(status.value("wait", ""), "");
    // Read from the registry, because the worker sets this flag only when the job is over.
    EXPECT_FALSE(jobs->jobs.at(started.at("id").get<std::string>())->finished.load());
    folder.write("go", "");
    EXPECT_EQ(finish(started).at("state"), "succeeded");
}

TEST_F(JobsTest, TheActiveAndRetainedLimits) {
    std::vector<json> running;
    // All eight wait for the same file, so they are active at once, and a single write releases
    // them all.
    for (int i = 0; i < 8; ++i)
        running.push_back(start({"wait-file=" + file_path("go")}));
    EXPECT_EQ(failure("start", {program(), json::array()}),
              "job limit reached: 8 active / 256 retained; cancel or forget jobs");
    folder.write("go", "");
    for (const json& job : running)
        finish(job);
    // Cache hits fill the registry without running programs.
    json options{{"cache_directory", (folder.path() / "cache").string()}, {"cache_key", "k"}};
    // Runs once to fill the cache; this is the ninth job in the registry.
    ASSERT_EQ(run({"result=1"}, options).at("state"), "succeeded");
    // The nine jobs so far leave 247 places, each filled by a cache hit. The assertion inside the
    // loop stops the test if one of them should start a program.
    while (jobs->jobs.size() < 256)
        ASSERT_EQ(start({"result=1"}, options).at("cache_hit"), true);
    // No job is active now, so this refusal comes from the retained limit alone, although the
    // message is the same. It comes even though the start would have been a cache hit.
    EXPECT_EQ(failure("start", {program(), json::array({"result=1"}), options}),
              "job limit reached: 8 active / 256 retained; cancel or forget jobs");
    // Forgetting one finished job opens exactly the one place that the next start needs.
    call("forget", {running.front().at("id")});
    EXPECT_EQ(start({"result=1"}, options).at("cache_hit"), true);
}

// The cache file name as the key's compact JSON hashed, computed here independently.
std::filesystem::path expected_cache_file(const std::filesystem::path& cache, const json& started,
                                          const std::string& key, const json& parameters) {
    // Uses the executable and directory as the record shows them, already resolved. dump() writes
    // the keys sorted and without blanks, so the hash depends on the values and not on the order
    // in which they are listed here.
    json cache_key{{"arguments", started.at("arguments")},
                   {"cwd", started.at("directory")},
                   {"executable", started.at("executable")},
                   {"inputs", key},
                   {"parameters", parameters},
                   {"revision", started.at("revision")}};
    return cache / (sha256_hex(cache_key.dump()) + ".json");
}

TEST_F(JobsTest, ASucceededCachedJobAnswersTheNextStartWithTheSameKey) {
    // Neither "made" nor "cache" exists yet, so the start must create both levels.
    std::filesystem::path cache = folder.path() / "made" / "cache";
    json options{{"cache_directory", cache.string()},
                 {"cache_key", "inputs-1"},
                 {"parameters", {{"p", 1}}},
                 {"revision", "r"}};
    json first = run({"result={\"v\":1}"}, options);
    ASSERT_EQ(first.at("state"), "succeeded");
    std::filesystem::path file = expected_cache_file(cache, first, "inputs-1", {{"p", 1}});
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(cache))
        files.push_back(entry.path());
    // Exactly one file, so the temporary file used for writing must be gone once the job has
    // finished.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.front(), file);
    // Opened in binary mode, because text mode would translate line ends and the comparison is of
    // exact bytes.
    std::ifstream stream(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, R"({"protocol":"ostrel.job-cache/1","result":{"v":1}})");

    // Calls start and not run: a hit is already finished in the answer to start, with exit status
    // 0 but no pid, since no program ran.
    json hit = start({"result={\"v\":1}"}, options);
    EXPECT_EQ(hit.at("cache_hit"), true);
    EXPECT_EQ(hit.at("state"), "succeeded");
    EXPECT_EQ(hit.at("exit_status"), 0);
    EXPECT_EQ(hit.at("result"), json({{"v", 1}}));
    EXPECT_TRUE(hit.at("pid").is_null());
    EXPECT_TRUE(jobs->jobs.at(hit.at("id").get<std::string>())->finished.load());

    // Any part of the key changed is another file: the job runs.
    for (json changed :
         {json{{"cache_key", "inputs-2"}}, json{{"revision", "s"}}, json{{"parameters", {{"p", 2}}}}}) {
        // Each round begins with the original options and replaces a single entry, so a miss can
        // only come from that entry.
        json different = options;
        different.update(changed);
        EXPECT_EQ(run({"result=1"}, different).at("cache_hit"), false) << changed;
    }
}

TEST_F(JobsTest, ADamagedOrForeignCacheFileIsAMissAndIsReplaced) {
    std::filesystem::path cache = folder.path() / "cache";
    json options{{"cache_directory", cache.string()}, {"cache_key", "k"}};
    json first = run({"echo"}, options);
    std::filesystem::path file = expected_cache_file(cache, first, "k", json::object());
    ASSERT_TRUE(std::filesystem::exists(file));
    // 63 arrays inside the file's own object make 64 levels, one more than the parser accepts.
    std::string deep =
        R"({"protocol":"ostrel.job-cache/1","result":)" + std::string(63, '[') + std::string(63, ']') + "}";
    // The rows cover trailing text, a wrong or missing protocol, a missing result, a value that is
    // no object, cut-off and empty files, too much depth, and a file of more than 16 MiB that is
    // otherwise valid. None may fail the job; each is only a miss.
    const std::string damaged[] = {
        R"({"protocol":"ostrel.job-cache/1","result":1} trailing)",
        R"({"protocol":"ostrel.job-cache/1","result":1}{})",
        R"({"protocol":"other/1","result":1})",
        R"({"result":1})",
        R"({"protocol":"ostrel.job-cache/1"})",
        R"([1])",
        R"({"protocol":"ostrel.job-cache/1","result":)",
        "",
        deep,
        R"({"protocol":"ostrel.job-cache/1","result":")" + std::string(16u * 1024 * 1024, 'z') + "\"}",
    };
    for (const std::string& text : damaged) {
        // The stream is a temporary, closed at the end of this statement, so the whole text is on
        // disk before the next job looks for it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        // The echoed request carries the job's own ID, so each run's result is its own.
        json again = run({"echo"}, options);
        EXPECT_EQ(again.at("cache_hit"), false) << text.substr(0, 60);
        EXPECT_EQ(again.at("result").at("request_id"), again.at("id")) << text.substr(0, 60);
        EXPECT_FALSE(again.contains("cache_warning")) << text.substr(0, 60);
        // Reads the file back, so a miss also has to repair the cache and not just run the program
        // again.
        EXPECT_EQ(read_job_cache(file), again.at("result"))
            << "the run replaced the file: " << text.substr(0, 60);
    }
    // Blanks after the value are allowed.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << R"( {"protocol":"ostrel.job-cache/1","result":3} )"
        << "\r\n";
    // The program would echo the request, so a result of 3 can only have come from the file.
    EXPECT_EQ(start({"echo"}, options).at("result"), 3);
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(cache))
        ++files;
    EXPECT_EQ(files, 1) << "no temporary file is left";
}

TEST_F(JobsTest, AFailedPublicationIsAWarningOnly) {
    std::filesystem::path cache = folder.path() / "cache";
    json options{{"cache_directory", cache.string()}, {"cache_key", "k"}};
    json first = run({"result=1"}, options);
    std::filesystem::path file = expected_cache_file(cache, first, "k", json::object());
    // A folder where the file should be: the job still runs (a miss) and cannot move its result there.
    std::filesystem::remove(file);
    // The folder has the cache file's exact name and is not empty, so a file cannot be moved over
    // it.
    std::filesystem::create_directories(file / "inside");
    json again = run({"result=1"}, options);
    // The program's result is good even though it could not be stored, so the job succeeds and the
    // problem appears only as a warning in the record.
    EXPECT_EQ(again.at("state"), "succeeded");
    EXPECT_EQ(again.at("cache_warning"), "cache publication failed");
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(cache))
        ++files;
    // The folder itself is the one entry expected; a second one would be a temporary file left
    // behind by the failed move.
    EXPECT_EQ(files, 1) << "the temporary file is removed";
}

TEST_F(JobsTest, DestroyingTheJobsEndsEveryProgramAndWhatItStarted) {
    json started =
        call("start", {ostrel_test::helper_program("spawn_child"), json::array({"60000", "60000"})});
    // The helper prints the id of the process it started. Waiting for the line end makes sure that
    // the number has arrived in full and not just its first digits.
    json status = status_when(started, [](const json& s) {
        return !s.at("pid").is_null() && s.at("stdout").get<std::string>().find('\n') != std::string::npos;
    });
    ASSERT_TRUE(status.at("pid").is_number_unsigned());
    std::uint32_t pid = status.at("pid").get<std::uint32_t>();
    // stoul stops at the first character that is not a digit, so the line end needs no trimming.
    std::uint32_t child = static_cast<std::uint32_t>(std::stoul(status.at("stdout").get<std::string>()));
    // Destroys the registry while both processes are running. The child was not started by the
    // registry itself, so ending the direct program alone would not be enough.
    jobs.reset();
    EXPECT_FALSE(process_outlives(pid));
    EXPECT_FALSE(process_outlives(child));
}

} // namespace
} // namespace ostrel::testing
