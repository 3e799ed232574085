// A Host for unit tests that records what reaches the console.
#pragma once

#include "platform/host.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel_test {

// Records what reaches the console; take_interrupt answers true on its n-th call (0: never).
class RecordingHost : public ostrel::Host {
public:
    void write_output(std::string_view text) override { output += text; }
    void write_error(std::string_view text) override { error += text; }
    bool take_interrupt() override { return interrupt_on_call > 0 && ++interrupt_calls == interrupt_on_call; }
    bool is_terminal() override { return terminal; }
    void foreground_changed(bool started, int status) override {
        foreground_events.emplace_back(started, status);
    }

    std::string output;
    std::string error;
    int interrupt_on_call = 0;
    int interrupt_calls = 0;
    bool terminal = false;
    std::vector<std::pair<bool, int>> foreground_events;
};

} // namespace ostrel_test
