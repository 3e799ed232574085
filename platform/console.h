// The Windows console as the shell uses it: set-up, the interrupt flag, size, modes and the foreground relay.
#pragma once

#include "platform/host.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

namespace ostrel {

// Set by Ctrl+C and Ctrl+Break; read and cleared by the console Host's take_interrupt.
extern std::atomic<bool> interrupt_requested;

// Binary standard streams, the control handler, UTF-8 code pages and virtual-terminal output. The code pages
// and output mode it changes are put back when the process exits. Failures are ignored.
void init_console();
// Runs on a thread of the system's: it only stores into the flag.
BOOL WINAPI console_control_handler(DWORD control_type);

// GetConsoleMode succeeds on both standard input and standard output.
bool console_is_interactive();
// Rows in the high 16 bits, columns in the low 16 bits; 30 rows and 120 columns without a screen buffer.
std::uint32_t console_size();

// The console input mode of the line editor's reads and of the foreground relay: window input only.
inline constexpr DWORD raw_input_mode = ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;

void restore_console_mode(HANDLE handle, DWORD mode);

// Saves the input mode of standard input and switches to raw mode; restores it when it could be read.
class ConsoleModeGuard {
public:
    ConsoleModeGuard();
    ~ConsoleModeGuard();
    ConsoleModeGuard(const ConsoleModeGuard&) = delete;
    ConsoleModeGuard& operator=(const ConsoleModeGuard&) = delete;

private:
    HANDLE handle_;
    DWORD mode_ = 0;
    bool saved_ = false;
};

// The Shell's side of a foreground program while the relay runs.
struct ForegroundIo {
    std::function<bool()> running;
    std::function<void(std::string_view bytes)> write;
    std::function<void(std::uint16_t columns, std::uint16_t rows)> resize;
    std::function<void()> interrupt;
};

void report_console_size(const ForegroundIo& io);

// Relays console input to the foreground program as terminal bytes until it ends, in raw input mode, and
// turns interrupt requests into its interrupt. Fails with "foreground terminal input is unavailable" when
// standard input is no console.
void forward_console_input(Host& host, const ForegroundIo& io);

} // namespace ostrel
