// The message of a failing action, for tests that compare failures as text.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel_test {

// What the action's exception says, or `none` when it succeeds.
inline std::string failure_text(const std::function<void()>& action, std::string_view none = "no failure") {
    try {
        action();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return std::string(none);
}

} // namespace ostrel_test
