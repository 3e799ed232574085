// A kill-on-close job object: closing it ends every process in it and whatever they started.
#pragma once

#include "platform/unique_handle.h"

#include <cstdint>

namespace ostrel {

class KillOnCloseJob {
public:
    // An unnamed job whose only limit is kill-on-close, plus extra limit flags (such as breakaway allowed).
    // Fails with the Windows error text.
    explicit KillOnCloseJob(std::uint32_t extra_limits = 0);

    HANDLE get() const { return handle_.get(); }
    bool valid() const { return handle_.valid(); }
    // Fails with the Windows error text.
    void assign(HANDLE process) const;
    // Ends every process in the job with the exit code; false when the call failed or the job is closed.
    bool terminate(std::uint32_t exit_code) const noexcept;
    // Closes the job, ending what is still in it.
    void close() noexcept { handle_.reset(); }

private:
    UniqueHandle handle_;
};

} // namespace ostrel
