// One foreground program in a Windows pseudo console of the console's size, with its output relayed to the
// Host.
#pragma once

#include "platform/host.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Three threads serve one program: the output reader, the input writer and the exit watcher. A session runs
// one program; the owner makes a new one for each start.
class PseudoConsoleSession {
public:
    using ExitCallback = std::function<void(std::int32_t status)>;

    explicit PseudoConsoleSession(Host& host);
    // Stops the program and joins every thread.
    ~PseudoConsoleSession();
    PseudoConsoleSession(const PseudoConsoleSession&) = delete;
    PseudoConsoleSession& operator=(const PseudoConsoleSession&) = delete;

    // Starts the program inside a kill-on-close job. The Host hears foreground_changed(true, 0) before the
    // program runs and foreground_changed(false, status) after the last of its output, then on_exit(status).
    // A failure stops whatever was set up and raises the Windows error text.
    void start(const std::string& program, const std::vector<std::string>& arguments, std::uint16_t columns,
               std::uint16_t rows, ExitCallback on_exit);
    // Ends the program (status 1 when it still ran) and every thread; idempotent.
    void stop();
    bool running() const;
    // Queues input bytes; dropped when no program runs or input is closing.
    void write(std::string_view bytes);
    // Queues the byte 0x03, which the pseudo console turns into Ctrl+C.
    void interrupt();
    void resize(std::uint16_t columns, std::uint16_t rows);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace ostrel
