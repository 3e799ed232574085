// The request that exit and quit throw to end the session.
#pragma once

#include <cstdint>

namespace ostrel {

// Deliberately derives from nothing: handlers of ordinary failures never catch it, so it unwinds loops,
// programs and worlds up to the statement being evaluated. The ProcessHost has already recorded the request
// when it flies.
struct ExitRequest {
    std::int32_t status = 0; // 0..2147483647
};

} // namespace ostrel
