// Console key events decoded for the line editor and translated into terminal bytes for a foreground program.
#include "platform/key_input.h"

namespace ostrel {
namespace {

// Turns console key records into either KeyEvents or terminal bytes. read_console_key takes
// records from the input queue one by one and passes them through a KeyDecoder, while
// KeyTranslator::send works on a record its caller already has. Both classes remember a high
// surrogate between calls, so the records of one input must go through the same object in their
// original order.
bool is_high_surrogate(wchar_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(wchar_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Each half carries ten bits above the 0x10000 base: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
// 0x1F600.
std::uint32_t combine(wchar_t high, wchar_t low) {
    return 0x10000 + ((static_cast<std::uint32_t>(high) - 0xD800) << 10) +
           (static_cast<std::uint32_t>(low) - 0xDC00);
}

// The leading byte tells the length and each later byte carries six bits, so 0xE9 becomes C3 A9.
// translate passes no lone surrogate here, since it drops them first.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

Key key_of(WORD virtual_key) {
    switch (virtual_key) {
    case VK_BACK:
        return Key::Backspace;
    case VK_TAB:
        return Key::Tab;
    case VK_END:
        return Key::End;
    case VK_HOME:
        return Key::Home;
    case VK_LEFT:
        return Key::Left;
    case VK_UP:
        return Key::Up;
    case VK_RIGHT:
        return Key::Right;
    case VK_DOWN:
        return Key::Down;
    case VK_DELETE:
        return Key::Delete;
    // None does not discard the key: decode still reports it, and Enter is told by its code point
    // 13.
    default:
        return Key::None;
    }
}

bool is_modifier_or_lock(WORD virtual_key) {
    switch (virtual_key) {
    case 0:
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_LWIN:
    case VK_RWIN:
    case VK_NUMLOCK:
    case VK_SCROLL:
        return true;
    default:
        return false;
    }
}

// The unmodified terminal sequence of a key without a character, after the ESC byte; empty for none.
const char* sequence_of(WORD virtual_key) {
    switch (virtual_key) {
    case VK_UP:
        return "[A";
    case VK_DOWN:
        return "[B";
    case VK_RIGHT:
        return "[C";
    case VK_LEFT:
        return "[D";
    case VK_HOME:
        return "[H";
    case VK_END:
        return "[F";
    case VK_INSERT:
        return "[2~";
    case VK_DELETE:
        return "[3~";
    case VK_PRIOR:
        return "[5~";
    case VK_NEXT:
        return "[6~";
    case VK_F1:
        return "OP";
    case VK_F2:
        return "OQ";
    case VK_F3:
        return "OR";
    case VK_F4:
        return "OS";
    case VK_F5:
        return "[15~";
    case VK_F6:
        return "[17~";
    case VK_F7:
        return "[18~";
    case VK_F8:
        return "[19~";
    case VK_F9:
        return "[20~";
    case VK_F10:
        return "[21~";
    case VK_F11:
        return "[23~";
    case VK_F12:
        return "[24~";
    default:
        return "";
    }
}

bool ctrl_down(DWORD state) {
    return state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED);
}
bool alt_down(DWORD state) {
    return state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED);
}

// Peeking leaves the records queued for later reads. Only the first 64 are looked at, and a failed
// peek counts as nothing pending.
bool character_queued(HANDLE input) {
    INPUT_RECORD records[64];
    DWORD got = 0;
    return PeekConsoleInputW(input, records, 64, &got) && queued_key_with_character(records, got);
}

} // namespace

bool KeyDecoder::decode(const KEY_EVENT_RECORD& record, KeyEvent& event) {
    if (!record.bKeyDown) return false;
    wchar_t c = record.uChar.UnicodeChar;
    std::uint32_t code_point;
    if (is_high_surrogate(c)) {
        high_surrogate_ = c;
        return false;
    }
    // A low half without a remembered high half falls to the other branch and is reported as its
    // bare value.
    if (is_low_surrogate(c) && high_surrogate_) {
        code_point = combine(high_surrogate_, c);
    } else {
        code_point = c;
    }
    // Any key-down that is not itself a high half clears the remembered one, so a stale half never
    // joins a later character. Key-up records returned earlier and leave it alone.
    high_surrogate_ = 0;
    if (code_point == 0 && is_modifier_or_lock(record.wVirtualKeyCode)) return false;
    event = KeyEvent{};
    event.code_point = code_point;
    event.key = key_of(record.wVirtualKeyCode);
    event.ctrl = ctrl_down(record.dwControlKeyState);
    event.alt = alt_down(record.dwControlKeyState);
    return true;
}

bool read_console_key(KeyEvent& event, bool& interrupted, Host& host,
                      const std::function<void()>& on_resize) {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // A decoder per call is enough for split pairs, because the first half makes decode return
    // false and the loop goes on to read the second.
    KeyDecoder decoder;
    for (;;) {
        // Keys already queued were typed before a Ctrl+C that Wine reports out of band, so they are read
        // first and the interrupt waits until the queue is empty.
        DWORD waited = WaitForSingleObject(input, 0);
        if (waited == WAIT_TIMEOUT) {
            if (host.take_interrupt()) {
                interrupted = true;
                return true;
            }
            // The short wait bounds how long an interrupt request goes unnoticed while no input
            // arrives: after 30 ms the loop asks the host again.
            waited = WaitForSingleObject(input, 30);
            if (waited == WAIT_TIMEOUT) continue;
        }
        if (waited != WAIT_OBJECT_0) return false;
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputW(input, &record, 1, &got)) return false;
        if (got == 0) continue;
        if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
            if (on_resize) on_resize();
            continue;
        }
        if (record.EventType != KEY_EVENT || !decoder.decode(record.Event.KeyEvent, event)) continue;
        // Ctrl+C read as a key is the interrupt itself; a report of the same press must not cancel the next line.
        if (event.code_point == 3) host.take_interrupt();
        // The record just read has left the queue, so this sees only what follows it.
        event.more_pending = character_queued(input);
        return true;
    }
}

bool queued_key_with_character(const INPUT_RECORD* records, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        const INPUT_RECORD& r = records[i];
        if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown && r.Event.KeyEvent.uChar.UnicodeChar != 0)
            return true;
    }
    return false;
}

bool is_end_of_input_key(std::uint32_t code_point) {
    return code_point == 4 || code_point == 26;
}

std::string KeyTranslator::translate(const KEY_EVENT_RECORD& record) {
    if (!record.bKeyDown) return {};
    DWORD state = record.dwControlKeyState;
    bool ctrl = ctrl_down(state), alt = alt_down(state);
    std::string bytes;
    if (wchar_t c = record.uChar.UnicodeChar) {
        std::uint32_t code_point;
        if (is_high_surrogate(c)) {
            high_surrogate_ = c;
            return {};
        }
        if (is_low_surrogate(c)) {
            // A low half with no high half before it has no valid UTF-8 form, so it sends nothing.
            if (!high_surrogate_) return {};
            code_point = combine(high_surrogate_, c);
        } else {
            code_point = c;
        }
        high_surrogate_ = 0;
        // Alt without Ctrl is the terminal's meta prefix; Ctrl with Alt is AltGr, which types plain
        // characters.
        if (alt && !ctrl) bytes += '\x1b';
        append_utf8(bytes, code_point);
        return bytes;
    }
    std::string sequence = sequence_of(record.wVirtualKeyCode);
    if (sequence.empty()) return {};
    // The terminal's modifier number is one plus Shift 1, Alt 2 and Ctrl 4, so Ctrl+Shift gives 6.
    // With no modifier the sequence goes out unchanged.
    int modifiers = ((state & SHIFT_PRESSED) ? 1 : 0) + (alt ? 2 : 0) + (ctrl ? 4 : 0);
    if (modifiers != 0) {
        std::string number = std::to_string(modifiers + 1);
        // Sequences ending in a tilde keep their own number and gain a second one: Shift+Delete
        // turns [3~ into [3;2~. The others are rebuilt around their final letter, so Ctrl+Up
        // becomes [1;5A and Ctrl+F1 turns OP into [1;5P.
        if (sequence.back() == '~') {
            sequence.insert(sequence.size() - 1, ";" + number);
        } else {
            sequence = "[1;" + number + sequence.back();
        }
    }
    return "\x1b" + sequence;
}

void KeyTranslator::send(const KEY_EVENT_RECORD& record, const std::function<void(std::string_view)>& write) {
    // Translated once and then repeated, because translate uses up the remembered high surrogate:
    // a second call on the same low half would return nothing.
    std::string bytes = translate(record);
    if (bytes.empty()) return;
    for (WORD i = 0; i < record.wRepeatCount; ++i)
        write(bytes);
}

} // namespace ostrel
