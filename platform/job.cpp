// A kill-on-close job object.
#include "platform/job.h"

#include "platform/windows_error.h"

#include <stdexcept>

namespace ostrel {

KillOnCloseJob::KillOnCloseJob(std::uint32_t extra_limits) : handle_(CreateJobObjectW(nullptr, nullptr)) {
    if (!handle_) throw std::runtime_error(last_error_text());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | extra_limits;
    if (!SetInformationJobObject(handle_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        throw std::runtime_error(last_error_text());
}

void KillOnCloseJob::assign(HANDLE process) const {
    if (!AssignProcessToJobObject(handle_.get(), process)) throw std::runtime_error(last_error_text());
}

bool KillOnCloseJob::terminate(std::uint32_t exit_code) const noexcept {
    return handle_.valid() && TerminateJobObject(handle_.get(), exit_code);
}

} // namespace ostrel
