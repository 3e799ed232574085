// Running a native call: in the foreground pseudo console, live, or captured; and the foreground program's
// controls.
#include "process/process_host.h"

#include "platform/console.h"
#include "platform/program_search.h"
#include "process/pipeline_runner.h"
#include "process/pseudo_console_session.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace ostrel {

// Decides how a native call gets its terminal and output. A lone top-level stage without a
// producer gets a pseudo console and returns while its program still runs; other calls go through
// run_pipeline, which blocks until the stages end. The foreground methods share foreground_, which
// stays set after the program exits until foreground_reap or the next start replaces it.
kelm::Node* ProcessHost::run(kelm::Runtime& rt, ForeignProgram&, kelm::Node* call) {
    // Resolved afresh: the head may now name a stream program, or nothing.
    std::vector<Stage> stages;
    if (!build_stage(rt, call, stages, false)) return call;
    bool top = at_top(rt);

    if (top && stages.size() == 1 && !stages.front().producer && host.is_terminal()) {
        // Must come before the assignment below, which would destroy the session of a program that
        // is still running.
        if (foreground_active()) throw std::runtime_error("foreground terminal is already occupied");
        foreground_ = std::make_unique<PseudoConsoleSession>(host);
        std::uint32_t size = console_size();
        const Stage& stage = stages.front();
        // The size packs two 16-bit halves, the low one passed first: 0x00190050 gives 80, then
        // 25.
        foreground_->start(stage.program->path, stage.arguments, static_cast<std::uint16_t>(size & 0xFFFF),
                           static_cast<std::uint16_t>(size >> 16),
                           [this](std::int32_t status) { record_foreground_status(status); });
        return nullptr; // the statement ends; the Shell waits for the program
    }
    bool live = top && (stream_mode || stages.size() > 1);
    return run_pipeline(*this, rt, std::move(stages), live, std::string(), false);
}

kelm::Node* ProcessHost::run_program(kelm::Runtime& rt, std::string_view name,
                                     const std::vector<kelm::Node*>& arguments, std::optional<Answer> input,
                                     bool always_captured) {
    std::string path = find_on_path_utf8(name);
    if (path.empty()) throw kelm::program_not_found(name);
    ForeignProgram program{this, rt.intern(name), std::move(path), {}, false};
    // The stage only points at the local program, which is sound because run_pipeline finishes
    // before this method returns.
    Stage stage{&program, {}, std::nullopt, std::string()};
    for (kelm::Node* argument : arguments)
        stage.arguments.push_back(native_argument(rt, argument));
    stage.producer = std::move(input);
    std::vector<Stage> stages;
    stages.push_back(std::move(stage));
    // Below top level the output is captured even in stream_mode, so the caller gets the text in
    // the answer.
    bool live = !always_captured && stream_mode && at_top(rt);
    return run_pipeline(*this, rt, std::move(stages), live, std::string(), false);
}

bool ProcessHost::foreground_active() const {
    return foreground_ && foreground_->running();
}

void ProcessHost::foreground_interrupt() {
    if (foreground_active()) foreground_->interrupt();
}

void ProcessHost::foreground_reap() {
    // A running session is left alone, so this can be called at any time.
    if (foreground_ && !foreground_->running()) foreground_.reset();
}

void ProcessHost::foreground_resize(std::uint16_t columns, std::uint16_t rows) {
    if (foreground_active()) foreground_->resize(columns, rows);
}

bool ProcessHost::foreground_input(std::string_view bytes) {
    // False tells the caller that the bytes were not consumed.
    if (!foreground_active()) return false;
    foreground_->write(bytes);
    return true;
}

} // namespace ostrel
