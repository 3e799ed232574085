// Prints its console modes and size, then echoes console input as lines until "q" or a time limit:
// "char XXXX" per typed UTF-16 unit, "ctrl-c" per Ctrl+C signal, "size COLSxROWS" when the size changes.
// Usage: console_probe [MILLISECONDS] [--raw]   (default 20000; prints "ready" once it reads input; --raw
// turns processed input off first, so that Ctrl+C arrives as the character 0003)
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

static std::atomic<int> interrupts{0};

static BOOL WINAPI on_control(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    ++interrupts;
    return TRUE;
}

static void say(const std::string& line) {
    std::string text = line + "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
              nullptr);
}

static std::string size_text() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return "size unknown";
    return "size " + std::to_string(info.srWindow.Right - info.srWindow.Left + 1) + "x" +
           std::to_string(info.srWindow.Bottom - info.srWindow.Top + 1);
}

int main(int argc, char** argv) {
    DWORD limit = argc > 1 ? static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)) : 20000;
    SetConsoleCtrlHandler(on_control, TRUE);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD in_mode = 0, out_mode = 0;
    if (argc > 2 && std::string(argv[2]) == "--raw" && GetConsoleMode(in, &in_mode))
        SetConsoleMode(in, in_mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT));
    bool in_console = GetConsoleMode(in, &in_mode);
    bool out_console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &out_mode);
    char modes[96];
    std::snprintf(modes, sizeof modes, "in-mode %s0x%lx out-mode %s0x%lx", in_console ? "" : "none ", in_mode,
                  out_console ? "" : "none ", out_mode);
    say(modes);
    std::string size = size_text();
    say(size);
    say("ready");
    DWORD start = GetTickCount();
    int seen = 0;
    while (GetTickCount() - start < limit) {
        for (; seen < interrupts.load(); ++seen)
            say("ctrl-c");
        std::string now = size_text();
        if (now != size) say(size = now);
        if (WaitForSingleObject(in, 20) != WAIT_OBJECT_0) continue;
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputW(in, &record, 1, &got) || got == 0) {
            // Not a console: echo bytes instead.
            char byte;
            if (!ReadFile(in, &byte, 1, &got, nullptr) || got == 0) break;
            char line[32];
            std::snprintf(line, sizeof line, "char %04x", static_cast<unsigned char>(byte));
            say(line);
            if (byte == 'q') break;
            continue;
        }
        if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
            std::string now_size = size_text();
            if (now_size != size) say(size = now_size);
        } else if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
            wchar_t c = record.Event.KeyEvent.uChar.UnicodeChar;
            if (c == 0) continue;
            char line[32];
            std::snprintf(line, sizeof line, "char %04x", static_cast<unsigned>(c));
            say(line);
            if (c == L'q') break;
        }
    }
    for (; seen < interrupts.load(); ++seen)
        say("ctrl-c");
    say("bye");
    return 0;
}
