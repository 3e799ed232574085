// Console set-up at start, the interrupt flag, the console's size and modes, and the foreground input relay.
#include "platform/console.h"

#include "platform/key_input.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace ostrel {

// Sets up the console once for the process and, while a foreground program runs, passes key
// presses on to it. init_console notes the code pages and output mode before it changes them and
// registers their return for exit. The control handler only raises the atomic flag here; the relay
// loop takes it through the Host on a later turn and calls io.interrupt. The input mode is handled
// separately: a scope object saves it and puts it back around each use of raw mode.
std::atomic<bool> interrupt_requested{false};

namespace {

// What init_console found, put back at exit so that the console the user returns to is as it was.
struct SavedConsole {
    UINT input_code_page = 0;
    UINT output_code_page = 0;
    HANDLE output = nullptr;
    DWORD output_mode = 0;
    bool output_mode_saved = false;
};
SavedConsole saved_console;

// A zero code page means none was read, and output_mode_saved stays false when output is no
// console, so only values really found are written back.
void restore_saved_console() {
    if (saved_console.input_code_page) SetConsoleCP(saved_console.input_code_page);
    if (saved_console.output_code_page) SetConsoleOutputCP(saved_console.output_code_page);
    if (saved_console.output_mode_saved) SetConsoleMode(saved_console.output, saved_console.output_mode);
}

} // namespace

void init_console() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleCtrlHandler(console_control_handler, TRUE);
    saved_console.input_code_page = GetConsoleCP();
    saved_console.output_code_page = GetConsoleOutputCP();
    SetConsoleCP(CP_UTF8);
    SetConsoleOutputCP(CP_UTF8);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // Fails when output goes to a file or pipe, and then nothing is saved or switched on.
    if (GetConsoleMode(output, &mode)) {
        saved_console.output = output;
        saved_console.output_mode = mode;
        saved_console.output_mode_saved = true;
        SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
    std::atexit(restore_saved_console);
}

BOOL WINAPI console_control_handler(DWORD control_type) {
    // FALSE hands close, logoff and shutdown events to the next handler; TRUE for the two key
    // events keeps the default handler from ending the process.
    if (control_type != CTRL_C_EVENT && control_type != CTRL_BREAK_EVENT) return FALSE;
    interrupt_requested.store(true);
    return TRUE;
}

bool console_is_interactive() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) &&
           GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

std::uint32_t console_size() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return (30u << 16) | 120u;
    const SMALL_RECT& w = info.srWindow;
    // The window's edges are inclusive: Left 0 and Right 119 give 120 columns. The visible window
    // is measured, not the scroll-back buffer.
    std::uint32_t columns = w.Left < w.Right ? static_cast<std::uint32_t>(w.Right - w.Left + 1) : 1;
    std::uint32_t rows = w.Top < w.Bottom ? static_cast<std::uint32_t>(w.Bottom - w.Top + 1) : 1;
    return (rows << 16) | (columns & 0xFFFF);
}

void restore_console_mode(HANDLE handle, DWORD mode) {
    SetConsoleMode(handle, mode);
}

ConsoleModeGuard::ConsoleModeGuard() : handle_(GetStdHandle(STD_INPUT_HANDLE)) {
    // Must come before raw mode is set, or mode_ would hold the raw mode itself.
    saved_ = GetConsoleMode(handle_, &mode_);
    SetConsoleMode(handle_, raw_input_mode);
}

ConsoleModeGuard::~ConsoleModeGuard() {
    if (saved_) restore_console_mode(handle_, mode_);
}

void report_console_size(const ForegroundIo& io) {
    std::uint32_t size = console_size();
    io.resize(static_cast<std::uint16_t>(size & 0xFFFF), static_cast<std::uint16_t>(size >> 16));
}

void forward_console_input(Host& host, const ForegroundIo& io) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) throw std::runtime_error("foreground terminal input is unavailable");
    SetConsoleMode(input, raw_input_mode);
    struct Restore {
        HANDLE handle;
        DWORD mode;
        ~Restore() { restore_console_mode(handle, mode); }
    } restore{input, mode};
    // A Ctrl+C meant for the program that has gone was delivered to it as 0x03 or came too late for it: left
    // pending, it would throw away what the user types next.
    struct DropPendingInterrupt {
        Host& host;
        ~DropPendingInterrupt() { host.take_interrupt(); }
    } drop{host};

    report_console_size(io);
    KeyTranslator translator;
    for (;;) {
        if (!io.running()) return;
        if (host.take_interrupt()) io.interrupt();
        // The time limit of 30 ms brings the loop back to the checks for the program's end and for
        // interrupts even when no key is pressed.
        DWORD waited = WaitForSingleObject(input, 30);
        if (waited == WAIT_TIMEOUT) continue;
        if (waited != WAIT_OBJECT_0) {
            io.interrupt();
            return;
        }
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputW(input, &record, 1, &got)) return;
        if (got == 0) continue;
        if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
            report_console_size(io);
        } else if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
            // Only key presses get here; releases, like other kinds of event, are read and
            // dropped.
            translator.send(record.Event.KeyEvent, io.write);
        }
    }
}

} // namespace ostrel
