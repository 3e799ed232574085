// The calling thread's stack limits as Windows reports them.
#include "kelm/stack_limits.h"

#include <windows.h>

namespace kelm {

std::uintptr_t thread_stack_low_limit() {
    ULONG_PTR low = 0;
    ULONG_PTR high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    return static_cast<std::uintptr_t>(low);
}

} // namespace kelm
