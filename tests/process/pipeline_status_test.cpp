// The status rule of a pipeline run, without processes.
#include "process/pipeline_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ostrel {
namespace {

// Checks how one pipeline run is summed up from hand-made stage endings: the status of the run,
// the code shown for each stage, and whether it counts as interrupted. The makers at the top each
// build a StageEnd with at most one flag set, so a table row reads as the way its stages ended.
// One loop then passes every row to pipeline_status and compares all three results.
StageEnd exited(std::int32_t code) {
    return StageEnd{code, false, false, false};
}
// Sets the first flag. In the table such a stage shows 141 in place of its code 0, and the status
// comes from the other stage.
StageEnd grace(std::int32_t code) {
    return StageEnd{code, true, false, false};
}
StageEnd lost(std::int32_t code) {
    return StageEnd{code, false, true, false};
}
// Sets the third flag, for a stage still running at the interrupt: cut(0) shows 130, while
// exited(3) beside it keeps 3.
StageEnd cut(std::int32_t code) {
    return StageEnd{code, false, false, true};
}

TEST(PipelineStatus, Rule) {
    struct Case {
        const char* name;
        std::vector<StageEnd> stages;
        std::optional<std::int32_t> producer;
        bool interrupt_seen;
        std::int32_t status;
        std::vector<std::int32_t> codes;
        bool interrupted;
    };
    // A run of one stage expects an empty code list, unless more stages exist to tell apart. For
    // codes 0, 2, 5, 0 the last stage succeeded, so the first nonzero code, 2, becomes the status
    // rather than 5.
    const Case cases[] = {
        {"one stage", {exited(3)}, std::nullopt, false, 3, {}, false},
        {"last stage decides", {exited(2), exited(1)}, std::nullopt, false, 1, {2, 1}, false},
        {"first failure when the last succeeds",
         {exited(0), exited(2), exited(5), exited(0)},
         std::nullopt,
         false,
         2,
         {0, 2, 5, 0},
         false},
        {"grace-ended stages show 141 and do not count",
         {grace(0), exited(0)},
         std::nullopt,
         false,
         0,
         {141, 0},
         false},
        {"producer when every stage succeeds", {exited(0)}, 5, false, 5, {}, false},
        {"producer after the stages", {exited(0), exited(4)}, 5, false, 4, {0, 4}, false},
        {"negative codes stay signed",
         {exited(static_cast<std::int32_t>(0xC0000005u))},
         std::nullopt,
         false,
         static_cast<std::int32_t>(0xC0000005u),
         {},
         false},
        {"interrupt: running stages 130, ended ones keep theirs",
         {exited(3), cut(0)},
         std::nullopt,
         true,
         130,
         {3, 130},
         true},
        {"interrupt seen after every stage ended",
         {exited(0), exited(0)},
         std::nullopt,
         true,
         130,
         {0, 0},
         true},
        {"interrupt wins over the producer", {exited(0)}, 7, true, 130, {}, true},
        {"STATUS_CONTROL_C_EXIT is an interrupt",
         {exited(0), exited(control_c_exit_code)},
         std::nullopt,
         false,
         130,
         {0, 130},
         true},
        {"lost output: ended stages 141", {lost(1), lost(0)}, std::nullopt, false, 141, {141, 141}, false},
        {"lost output of an earlier stage only",
         {lost(0), exited(0)},
         std::nullopt,
         false,
         0,
         {141, 0},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineStatus result = pipeline_status(c.stages, c.producer, c.interrupt_seen);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.stages, c.codes);
        EXPECT_EQ(result.interrupted, c.interrupted);
    }
}

} // namespace
} // namespace ostrel
