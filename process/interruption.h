// The failure raised when an operation is interrupted by Ctrl+C or a cancelled job.
#pragma once

#include <stdexcept>
#include <string>

namespace ostrel {

// A runtime error, but handlers that turn failures into values (attempt, the { } stage wrapper) must let it
// pass.
class Interruption : public std::runtime_error {
public:
    explicit Interruption(const std::string& message) : std::runtime_error(message) {}
};

} // namespace ostrel
