// How much native stack the calling thread has left, so deep recursion fails in order instead of crashing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelm {

// Every recursion of the runtime keeps at least this much stack in reserve.
inline constexpr std::size_t native_stack_reserve = 262144;

// The lowest usable address of the calling thread's stack (one file per platform); cheap enough to ask at every
// reduce.
std::uintptr_t thread_stack_low_limit();

// True when fewer than that many bytes of stack remain on the calling thread. Per thread: a job worker's
// Runtime is guarded against its own thread's stack. Inline, since the reducer asks at every reduce.
inline bool native_stack_low(std::size_t bytes) {
    const std::uintptr_t low_limit = thread_stack_low_limit();
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    return here < low_limit || here - low_limit < bytes;
}

// For recursions over source structure (substitution, printing): fails with "Kelm source nested too deeply
// for the native stack" when less than the reserve remains.
void check_source_nesting();

} // namespace kelm
