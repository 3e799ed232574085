// Console key events: decoded into KeyEvents for the line editor, or into terminal bytes for a foreground
// program.
#pragma once

#include "platform/host.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel {

enum class Key { None = 0, Tab, Left, Right, Home, End, Up, Down, Delete, Backspace };

struct KeyEvent {
    std::uint32_t code_point = 0; // the character typed; 0 when the key has none
    Key key = Key::None;
    bool ctrl = false;
    bool alt = false;
    bool more_pending = false; // more key presses with a character were already queued, as in a paste
};

// Decodes key records one at a time, joining surrogate pairs that arrive as two records.
class KeyDecoder {
public:
    // True with the event filled (more_pending is the caller's) for a key the line editor sees; false for
    // key-up events, lone modifier and lock keys and the first half of a surrogate pair.
    bool decode(const KEY_EVENT_RECORD& record, KeyEvent& event);

private:
    wchar_t high_surrogate_ = 0;
};

// Reads console input until a key or an interrupt request; false when the console fails. An interrupt taken
// from the Host sets interrupted and answers true without a key. Size events call on_resize when given.
bool read_console_key(KeyEvent& event, bool& interrupted, Host& host, const std::function<void()>& on_resize);

// Whether queued records hold a further key press with a character, as a paste leaves them; a key's own
// key-up record and size events do not count, or a lone Tab would be taken for part of a paste.
bool queued_key_with_character(const INPUT_RECORD* records, DWORD count);

// Ctrl+D or Ctrl+Z.
bool is_end_of_input_key(std::uint32_t code_point);

// Turns key-down records into the bytes a terminal sends, joining surrogate pairs.
class KeyTranslator {
public:
    // The bytes of one press (the caller repeats them by the repeat count); empty for keys that send nothing.
    std::string translate(const KEY_EVENT_RECORD& record);
    // Writes the bytes of a key-down record once per repeat (not at all for a repeat count of 0).
    void send(const KEY_EVENT_RECORD& record, const std::function<void(std::string_view)>& write);

private:
    wchar_t high_surrogate_ = 0;
};

} // namespace ostrel
