// The console as the line editor needs it: keys, the width and the raw input mode. Tests script it.
#pragma once

#include "platform/console.h"
#include "platform/key_input.h"

#include <functional>
#include <optional>

namespace ostrel {

class Host;

class LineConsole {
public:
    virtual ~LineConsole() = default;
    // One key, or an interrupt (interrupted set); false when the console fails.
    virtual bool read_key(KeyEvent& event, bool& interrupted, const std::function<void()>& on_resize) = 0;
    // Columns of the window.
    virtual int width() = 0;
    // Raw key mode from enter until leave, which puts back the mode that enter found.
    virtual void enter_raw_mode() = 0;
    virtual void leave_raw_mode() = 0;
};

// The process's own console, through the Host for interrupts.
class SystemLineConsole : public LineConsole {
public:
    explicit SystemLineConsole(Host& host) : host_(host) {}
    bool read_key(KeyEvent& event, bool& interrupted, const std::function<void()>& on_resize) override;
    int width() override;
    void enter_raw_mode() override { raw_.emplace(); }
    void leave_raw_mode() override { raw_.reset(); }

private:
    Host& host_;
    std::optional<ConsoleModeGuard> raw_;
};

} // namespace ostrel
