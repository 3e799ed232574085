// The calling thread's stack limits as Windows reports them.
#include "kelm/stack_limits.h"

#include <windows.h>

namespace kelm {

namespace {

// The lowest address of the stack's reservation, where the 64-bit thread block (gs) keeps it on Windows and
// Wine: what GetCurrentThreadStackLimits answers, in one load. The runtime's emulated thread-locals take a
// lock on every access, and the reducer asks at every reduce.
std::uintptr_t deallocation_stack() {
    std::uintptr_t low = 0;
#if defined(__x86_64__)
    __asm__ volatile("movq %%gs:0x1478, %0" : "=r"(low));
#endif
    return low;
}

} // namespace

std::uintptr_t thread_stack_low_limit() {
    if (std::uintptr_t low = deallocation_stack()) return low;
    ULONG_PTR low_limit = 0;
    ULONG_PTR high_limit = 0;
    GetCurrentThreadStackLimits(&low_limit, &high_limit);
    return static_cast<std::uintptr_t>(low_limit);
}

} // namespace kelm
