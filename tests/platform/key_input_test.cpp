// Console key records decoded for the line editor and translated into terminal bytes, from synthetic records.
#include "platform/key_input.h"

#include "platform/console.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel {
namespace {

// Feeds hand-made key records to the decoder, which makes key events of them, and to the
// translator, which makes the bytes a terminal would send, then checks the console functions where
// no console is attached. Both key tests are tables: a case gets a new decoder or translator and
// hands it its records in order. State such as a waiting high surrogate therefore carries from
// record to record within a case, but not into the next case. The console test works on the global
// interrupt flag, so it clears that flag before it starts.
KEY_EVENT_RECORD key(WORD virtual_key, wchar_t character, DWORD state = 0, bool down = true,
                     WORD repeat = 1) {
    KEY_EVENT_RECORD record{};
    record.bKeyDown = down;
    record.wRepeatCount = repeat;
    record.wVirtualKeyCode = virtual_key;
    record.uChar.UnicodeChar = character;
    record.dwControlKeyState = state;
    return record;
}

// Ctrl and alt here mean the left-hand keys. The decoder cases that name RIGHT_CTRL_PRESSED and
// RIGHT_ALT_PRESSED show that the right-hand keys set the same flags in the event.
constexpr DWORD shift = SHIFT_PRESSED, ctrl = LEFT_CTRL_PRESSED, alt = LEFT_ALT_PRESSED;

// Characters outside the basic plane arrive as two records, and the first alone yields no event.
// 0xD83D gives 0x3D << 10 = 0xF400, 0xDE00 gives 0x200, and with 0x10000 added the sum is 0x1F600.
// A modifier key between the halves discards the waiting one, so the low half then comes out as
// plain 0xDE00.
TEST(KeyDecoder, TurnsKeyDownRecordsIntoKeyEvents) {
    struct Case {
        const char* name;
        std::vector<KEY_EVENT_RECORD> records;
        bool decoded; // from the last record
        // Compared only when decoded is true; in the other cases the empty braces are filler.
        KeyEvent event;
    };
    const Case cases[] = {
        {"letter", {key('A', L'a')}, true, {'a', Key::None, false, false}},
        {"key up", {key('A', L'a', 0, false)}, false, {}},
        {"backspace", {key(VK_BACK, 8)}, true, {8, Key::Backspace, false, false}},
        {"tab", {key(VK_TAB, 9)}, true, {9, Key::Tab, false, false}},
        {"left", {key(VK_LEFT, 0)}, true, {0, Key::Left, false, false}},
        {"right ctrl", {key(VK_RIGHT, 0, RIGHT_CTRL_PRESSED)}, true, {0, Key::Right, true, false}},
        {"up", {key(VK_UP, 0)}, true, {0, Key::Up, false, false}},
        {"down", {key(VK_DOWN, 0)}, true, {0, Key::Down, false, false}},
        {"home", {key(VK_HOME, 0)}, true, {0, Key::Home, false, false}},
        {"end", {key(VK_END, 0)}, true, {0, Key::End, false, false}},
        {"delete", {key(VK_DELETE, 0)}, true, {0, Key::Delete, false, false}},
        {"alt x", {key('X', L'x', RIGHT_ALT_PRESSED)}, true, {'x', Key::None, false, true}},
        {"ctrl d", {key('D', 4, ctrl)}, true, {4, Key::None, true, false}},
        {"F1 has no Key", {key(VK_F1, 0)}, true, {0, Key::None, false, false}},
        {"shift alone", {key(VK_SHIFT, 0, shift)}, false, {}},
        {"ctrl alone", {key(VK_CONTROL, 0, ctrl)}, false, {}},
        {"alt alone", {key(VK_MENU, 0, alt)}, false, {}},
        {"caps lock", {key(VK_CAPITAL, 0)}, false, {}},
        {"windows key", {key(VK_LWIN, 0)}, false, {}},
        {"num lock", {key(VK_NUMLOCK, 0)}, false, {}},
        {"scroll lock", {key(VK_SCROLL, 0)}, false, {}},
        {"no virtual key", {key(0, 0)}, false, {}},
        {"high surrogate waits", {key(0, 0xD83D)}, false, {}},
        {"surrogate pair", {key(0, 0xD83D), key(0, 0xDE00)}, true, {0x1F600, Key::None, false, false}},
        {"pair broken by a modifier",
         {key(0, 0xD83D), key(VK_SHIFT, 0), key(0, 0xDE00)},
         true,
         {0xDE00, Key::None, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyDecoder decoder;
        KeyEvent event;
        bool decoded = false;
        // Each record overwrites the result, so what the earlier records of a case returned is not
        // checked.
        for (const KEY_EVENT_RECORD& record : c.records)
            decoded = decoder.decode(record, event);
        ASSERT_EQ(decoded, c.decoded);
        if (!decoded) continue;
        EXPECT_EQ(event.code_point, c.event.code_point);
        EXPECT_EQ(event.key, c.event.key);
        EXPECT_EQ(event.ctrl, c.event.ctrl);
        EXPECT_EQ(event.alt, c.event.alt);
        // None of the records asks for more to follow, so this flag has no column in the table.
        EXPECT_FALSE(event.more_pending);
    }
}

// With modifiers held, the sequence carries a number: 1, plus 1 for shift, 2 for alt and 4 for
// ctrl. Shift up sends 2, ctrl shift F1 sends 1 + 4 + 1 = 6 and all three send 8. F1 also changes
// its form, from \x1bOP to \x1b[1;6P. Alt alone puts an escape before a character, while ctrl and
// alt together send the bare character, as AltGr is reported that way.
TEST(KeyTranslator, SendsTheBytesATerminalSends) {
    struct Case {
        const char* name;
        std::vector<KEY_EVENT_RECORD> records;
        // The writes are joined before comparing, so how the bytes are divided among them does not
        // matter.
        std::string bytes; // all writes of all records
    };
    const Case cases[] = {
        {"letter", {key('A', L'a')}, "a"},
        {"non-ASCII", {key(0, 0xE4)}, "\xC3\xA4"},
        {"surrogate pair", {key(0, 0xD83D), key(0, 0xDE00)}, "\xF0\x9F\x98\x80"},
        {"lone high surrogate dropped", {key(0, 0xD83D), key('B', L'b')}, "b"},
        {"ctrl c", {key('C', 3, ctrl)}, "\x03"},
        {"alt x", {key('X', L'x', alt)}, "\x1bx"},
        {"ctrl alt x", {key('X', L'x', alt | ctrl)}, "x"},
        {"enter", {key(VK_RETURN, L'\r')}, "\r"},
        {"up", {key(VK_UP, 0)}, "\x1b[A"},
        {"down", {key(VK_DOWN, 0)}, "\x1b[B"},
        {"right", {key(VK_RIGHT, 0)}, "\x1b[C"},
        {"left", {key(VK_LEFT, 0)}, "\x1b[D"},
        {"home end", {key(VK_HOME, 0), key(VK_END, 0)}, "\x1b[H\x1b[F"},
        {"insert delete", {key(VK_INSERT, 0), key(VK_DELETE, 0)}, "\x1b[2~\x1b[3~"},
        {"page up down", {key(VK_PRIOR, 0), key(VK_NEXT, 0)}, "\x1b[5~\x1b[6~"},
        {"F1 to F4",
         {key(VK_F1, 0), key(VK_F2, 0), key(VK_F3, 0), key(VK_F4, 0)},
         "\x1bOP\x1bOQ\x1bOR\x1bOS"},
        {"F5 to F8",
         {key(VK_F5, 0), key(VK_F6, 0), key(VK_F7, 0), key(VK_F8, 0)},
         "\x1b[15~\x1b[17~\x1b[18~\x1b[19~"},
        {"F9 to F12",
         {key(VK_F9, 0), key(VK_F10, 0), key(VK_F11, 0), key(VK_F12, 0)},
         "\x1b[20~\x1b[21~\x1b[23~\x1b[24~"},
        {"shift up", {key(VK_UP, 0, shift)}, "\x1b[1;2A"},
        {"alt home", {key(VK_HOME, 0, alt)}, "\x1b[1;3H"},
        {"ctrl delete", {key(VK_DELETE, 0, ctrl)}, "\x1b[3;5~"},
        {"ctrl shift F1", {key(VK_F1, 0, ctrl | shift)}, "\x1b[1;6P"},
        {"ctrl alt shift F12", {key(VK_F12, 0, ctrl | alt | shift)}, "\x1b[24;8~"},
        {"repeat of three", {key('Z', L'z', 0, true, 3)}, "zzz"},
        {"repeat of none", {key('Z', L'z', 0, true, 0)}, ""},
        {"key up", {key('A', L'a', 0, false)}, ""},
        {"shift alone", {key(VK_SHIFT, 0, shift)}, ""},
        {"alt alone", {key(VK_MENU, 0, alt)}, ""},
        {"unlisted key", {key(VK_ESCAPE + 200, 0)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyTranslator translator;
        std::string written;
        int writes = 0;
        for (const KEY_EVENT_RECORD& record : c.records)
            translator.send(record, [&](std::string_view bytes) {
                written += bytes;
                ++writes;
            });
        EXPECT_EQ(written, c.bytes);
        // A writer called with empty bytes would leave the same text behind, so the count is what
        // proves that a key without output causes no write.
        if (c.bytes.empty()) {
            EXPECT_EQ(writes, 0);
        }
    }
}

// 4 and 26 are the control characters of Ctrl+D and Ctrl+Z. Ctrl+C, which is 3, and the plain
// letter d do not end the input.
TEST(KeyInput, EndOfInputKeys) {
    EXPECT_TRUE(is_end_of_input_key(4));
    EXPECT_TRUE(is_end_of_input_key(26));
    EXPECT_FALSE(is_end_of_input_key(3));
    EXPECT_FALSE(is_end_of_input_key('d'));
}

// The smallest Host that can be built: it discards output and reports neither an interrupt nor a
// terminal, so the relay test has an object to pass.
class QuietHost : public Host {
public:
    void write_output(std::string_view) override {}
    void write_error(std::string_view) override {}
    bool take_interrupt() override { return false; }
    bool is_terminal() override { return false; }
    void foreground_changed(bool, int) override {}
};

// Break and Ctrl+C are reported as handled and raise the flag. The close event returns false and
// leaves the flag down, so Windows goes on to the next handler. Each exchange reads the flag and
// lowers it at once, which keeps one check from passing on the result of the one before.
TEST(Console, InterruptFlagSizeAndRelayWithoutAConsole) {
    interrupt_requested = false;
    EXPECT_TRUE(console_control_handler(CTRL_BREAK_EVENT));
    EXPECT_TRUE(interrupt_requested.exchange(false));
    EXPECT_TRUE(console_control_handler(CTRL_C_EVENT));
    EXPECT_TRUE(interrupt_requested.exchange(false));
    EXPECT_FALSE(console_control_handler(CTRL_CLOSE_EVENT));
    EXPECT_FALSE(interrupt_requested.load());

    DWORD mode = 0;
    // GetConsoleMode fails on a handle that is no console, such as a pipe or file. Only then do
    // the fixed size and the non-interactive answer apply; with a real console the window decides,
    // so the block is skipped.
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) {
        // Rows are in the upper 16 bits and columns in the lower: 30 * 65536 + 120 = 1966200.
        EXPECT_EQ(console_size(), (30u << 16) | 120u);
        std::uint16_t columns = 0, rows = 0;
        report_console_size(
            {nullptr, nullptr, [&](std::uint16_t c, std::uint16_t r) { columns = c, rows = r; }, nullptr});
        EXPECT_EQ(columns, 120);
        EXPECT_EQ(rows, 30);
        EXPECT_FALSE(console_is_interactive());
    }
    // Input is tested apart from output because either one can be redirected without the other.
    if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
        QuietHost host;
        ForegroundIo io{[] { return true; }, [](std::string_view) {}, [](std::uint16_t, std::uint16_t) {},
                        [] {}};
        try {
            forward_console_input(host, io);
            // Reached only if the call returns normally; without it a silent return would pass as
            // success.
            ADD_FAILURE() << "relayed without a console";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "foreground terminal input is unavailable");
        }
    }
}

} // namespace
} // namespace ostrel
