// A kill-on-close job object.
#include "platform/job.h"

#include "platform/windows_error.h"

#include <stdexcept>

namespace ostrel {

// Creates the job and sets its limits before the constructor returns, so assign can only add a
// process to a job that already kills on close.
KillOnCloseJob::KillOnCloseJob(std::uint32_t extra_limits) : handle_(CreateJobObjectW(nullptr, nullptr)) {
    if (!handle_) throw_last_error();
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | extra_limits;
    if (!SetInformationJobObject(handle_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        throw_last_error();
}

void KillOnCloseJob::assign(HANDLE process) const {
    if (!AssignProcessToJobObject(handle_.get(), process)) throw_last_error();
}

bool KillOnCloseJob::terminate(std::uint32_t exit_code) const noexcept {
    // After close() the handle is empty, so the test answers false without calling the system.
    return handle_.valid() && TerminateJobObject(handle_.get(), exit_code);
}

} // namespace ostrel
