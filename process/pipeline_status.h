// The status rule of a pipeline run: from how each stage ended to the run's status and stage statuses.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel {

inline constexpr std::int32_t interrupted_status = 130;
// What a stage that the shell ended because its output had no reader (or its consumer had ended) shows.
inline constexpr std::int32_t closed_pipe_status = 141;
// STATUS_CONTROL_C_EXIT: how Windows ends a console program on Ctrl+C.
inline constexpr std::int32_t control_c_exit_code = static_cast<std::int32_t>(0xC000013Au);

// How one stage ended, in pipeline order.
struct StageEnd {
    std::int32_t exit_code = 0;
    bool grace_ended = false; // it outlived the last stage and was ended
    bool output_lost = false; // it still ran when the run's own output had gone, and was ended
    bool interrupted = false; // it still ran when Ctrl+C was taken
};

struct PipelineStatus {
    std::int32_t status = 0;
    std::vector<std::int32_t> stages; // one per stage with two or more stages, else empty
    bool interrupted = false;         // the statement was interrupted
};

// A stage still running at Ctrl+C shows 130, one ended by the shell 141, STATUS_CONTROL_C_EXIT 130. A run
// that saw Ctrl+C (interrupt_seen) or a stage ending with STATUS_CONTROL_C_EXIT is interrupted and answers
// 130. Otherwise: the last stage's status; when 0, that of the first stage that failed by itself; when still
// 0, the producer's.
PipelineStatus pipeline_status(const std::vector<StageEnd>& stages,
                               std::optional<std::int32_t> producer_status, bool interrupt_seen);

} // namespace ostrel
