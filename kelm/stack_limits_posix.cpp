// The calling thread's stack limits as the POSIX threads library reports them.
#include "kelm/stack_limits.h"

#include <pthread.h>

namespace kelm {

namespace {

std::uintptr_t ask_stack_low_limit() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* low = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    return reinterpret_cast<std::uintptr_t>(low);
}

} // namespace

std::uintptr_t thread_stack_low_limit() {
    // Asking walks the process's memory map, so each thread asks once.
    thread_local std::uintptr_t low_limit = ask_stack_low_limit();
    return low_limit;
}

} // namespace kelm
