// Pipeline figures: captured runs of a trivial program and 100 MiB through a pipe, against cmd.exe and a
// plain in-process pipe copy measured side by side.
#include "bench/bench.h"
#include "bench/support.h"

#include "kelm/runtime.h"
#include "platform/host.h"
#include "process/process_host.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Puts the helpers folder on PATH, then times three workloads: 200 captured starts of a trivial
// program, 100 MiB piped from one program to another, and the first of those programs run alone.
// cmd.exe is the reference for the first two, and a thread-to-thread pipe copy for both 100 MiB
// figures. PATH has to be set before the measurements, because the helpers are mostly called by
// bare name.
class QuietHost : public ostrel::Host {
public:
    void write_output(std::string_view text) override { written += text.size(); }
    void write_error(std::string_view text) override { written += text.size(); }
    bool take_interrupt() override { return false; }
    bool is_terminal() override { return false; }
    void foreground_changed(bool, int) override {}
    std::size_t written = 0;
};

constexpr int runs = 200;
constexpr int mib = 100;
const char* flood = "flood";
const char* count = "count";


using bench::run_cmd;

// The limit: one thread writes 100 MiB into an anonymous pipe, this one reads it.
void copy_through_pipe() {
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    CreatePipe(&read_end, &write_end, nullptr, 0);
    std::thread writer([write_end] {
        std::vector<char> block(65536, 'x');
        // Sixteen blocks of 65,536 bytes make 1 MiB, so 100 MiB takes 1,600 writes.
        for (int i = 0; i < mib * 16; ++i) {
            DWORD written = 0;
            WriteFile(write_end, block.data(), 65536, &written, nullptr);
        }
        // Closing the write end is what ends the reader's loop: ReadFile fails once the pipe is
        // empty and has no writer. Left open, it would wait forever.
        CloseHandle(write_end);
    });
    std::vector<char> buffer(65536);
    DWORD got = 0;
    std::size_t total = 0;
    while (ReadFile(read_end, buffer.data(), 65536, &got, nullptr) && got)
        total += got;
    // Joined only after the pipe is drained; joining first would deadlock, with the writer stuck
    // on a full pipe and nobody reading.
    writer.join();
    CloseHandle(read_end);
    if (total != std::size_t(mib) * 1024 * 1024) throw std::runtime_error("pipe copy lost bytes");
}

} // namespace

int main() {
    std::string helpers = bench::helpers_folder();
    for (char& c : helpers)
        if (c == '/') c = '\\';
    // A path starting at the root comes from Wine's Unix side, which Wine maps to drive Z: by
    // default: /home/b becomes \home\b and then Z:\home\b.
    if (!helpers.empty() && helpers.front() == '\\') helpers = "Z:" + helpers;
    std::string path = helpers;
    // The helpers go in front of the old PATH, so they win over programs of the same name
    // elsewhere.
    if (const char* old = std::getenv("PATH")) path += ";" + std::string(old);
    SetEnvironmentVariableA("PATH", path.c_str());

    kelm::Runtime runtime;
    QuietHost host;
    ostrel::ProcessHost processes(runtime, host);
    auto evaluate = [&](const std::string& source) {
        kelm::Node* form = runtime.parse(source);
        // The form is a context just while it is being reduced; the matching pop keeps contexts
        // from piling up over the repetitions.
        processes.push_context(form);
        kelm::Node* result = runtime.reduce(form);
        processes.pop_context();
        return result;
    };

    double ours = bench::best_seconds(3, [&] {
        for (int i = 0; i < runs; ++i)
            processes.run_program(runtime, "trivial", {});
    });
    double cmd = bench::best_seconds(3, [&] {
        // A single % is right here because the loop is passed on the command line; a batch file
        // would need %%i.
        run_cmd("for /l %i in (1,1," + std::to_string(runs) + ") do @\"" + helpers + "\\trivial.exe\"");
    });
    bench::report("200 captured runs of a trivial program", ours, "cmd.exe loop", cmd, runs, "runs");

    std::string pipeline = std::string(flood) + " " + std::to_string(mib) + " | " + count;
    double piped = bench::best_seconds(3, [&] {
        ostrel::ProcessHost::Answer answer;
        // An unreadable answer or a nonzero status stops the benchmark, so a pipeline that broke
        // off early can't pass for a fast one.
        if (!ostrel::ProcessHost::read_answer(runtime, evaluate("demand { " + pipeline + " }"), answer) ||
            answer.status != 0)
            throw std::runtime_error("pipeline failed");
    });
    double cmd_piped = bench::best_seconds(3, [&] { run_cmd(pipeline); });
    double limit = bench::best_seconds(3, copy_through_pipe);
    double bytes = double(mib) * 1024 * 1024;
    bench::report("100 MiB through flood | count", piped, "cmd.exe", cmd_piped, bytes / 1048576.0, "MiB");
    bench::report("100 MiB through flood | count", piped, "pipe copy in one process", limit,
                  bytes / 1048576.0, "MiB");
    double live = bench::best_seconds(
        3, [&] { evaluate("{ " + std::string(flood) + " " + std::to_string(mib) + " }"); });
    bench::report("100 MiB live through the runner", live, "pipe copy in one process", limit,
                  bytes / 1048576.0, "MiB");
    return 0;
}
