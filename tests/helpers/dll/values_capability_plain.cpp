// A test capability library exporting only capability_invoke_v1; see values_capability.h for its answers.
#include "values_capability.h"

VALUES_CAPABILITY_EXPORT const char* capability_invoke_v1(const char* request, std::size_t length,
                                                          std::size_t* response_length) {
    return values_capability::guarded_invoke(request, length, response_length, nullptr, nullptr);
}
