// A test capability library with all three exports; see values_capability.h for its answers.
#include "values_capability.h"

// Exports the entry points of a test capability. Both invoke functions pass their request to
// guarded_invoke; this one gives no callback, which is how an "entry" request comes to answer
// "plain". Answers share one buffer that the next answer overwrites, and shutdown only appends to
// the log.
VALUES_CAPABILITY_EXPORT const char* capability_invoke_v1(const char* request, std::size_t length,
                                                          std::size_t* response_length) {
    return values_capability::guarded_invoke(request, length, response_length, nullptr, nullptr);
}

VALUES_CAPABILITY_EXPORT const char* capability_invoke_cancellable_v1(const char* request, std::size_t length,
                                                                      std::size_t* response_length,
                                                                      int (*should_cancel)(void*),
                                                                      void* context) {
    return values_capability::guarded_invoke(request, length, response_length, should_cancel, context);
}

VALUES_CAPABILITY_EXPORT void capability_shutdown_v1() {
    values_capability::log_shutdown("values_capability");
}
