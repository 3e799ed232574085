// The status rule of a pipeline run.
#include "process/pipeline_status.h"

namespace ostrel {

// Gives each stage one code, then picks the run's status from the codes. With codes 0, 3, 0 the
// last is 0, so the scan finds 3 and the run answers 3. If the middle stage was ended by the shell
// instead, its 141 is shown but skipped, and the run can still answer 0.
PipelineStatus pipeline_status(const std::vector<StageEnd>& stages,
                               std::optional<std::int32_t> producer_status, bool interrupt_seen) {
    PipelineStatus result;
    result.interrupted = interrupt_seen;
    std::vector<std::int32_t> codes;
    codes.reserve(stages.size());
    for (const StageEnd& stage : stages) {
        if (stage.interrupted) {
            codes.push_back(interrupted_status);
        } else if (stage.grace_ended || stage.output_lost) {
            codes.push_back(closed_pipe_status);
        } else if (stage.exit_code == control_c_exit_code) {
            codes.push_back(interrupted_status);
            // One such stage marks the whole run, even when a later stage ended with 0.
            result.interrupted = true;
        } else {
            codes.push_back(stage.exit_code);
        }
    }
    if (result.interrupted) {
        result.status = interrupted_status;
    } else if (!codes.empty()) {
        result.status = codes.back();
        // A stage the shell ended failed because of the run, not by itself.
        for (std::size_t i = 0; result.status == 0 && i < codes.size(); ++i)
            if (!stages[i].grace_ended && !stages[i].output_lost) result.status = codes[i];
        if (result.status == 0 && producer_status) result.status = *producer_status;
    }
    if (codes.size() >= 2) result.stages = std::move(codes);
    return result;
}

} // namespace ostrel
