// What counts as more key input queued behind a key: only further key presses that type a character.
#include "platform/key_input.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A character of 0 stands for a key that types nothing, such as an arrow or Shift. The virtual key
// may be left at 0, as in the pasted letter below.
INPUT_RECORD key_record(bool down, wchar_t character, WORD virtual_key = 0) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down;
    r.Event.KeyEvent.uChar.UnicodeChar = character;
    r.Event.KeyEvent.wVirtualKeyCode = virtual_key;
    r.Event.KeyEvent.wRepeatCount = 1;
    return r;
}

// A record that is not a key event at all; the check must look at the event type before reading
// the key fields.
INPUT_RECORD size_record() {
    INPUT_RECORD r{};
    r.EventType = WINDOW_BUFFER_SIZE_EVENT;
    return r;
}

// Key-ups are skipped and do not end the scan: with the key-up of Tab followed by a pressed a, the
// answer is true. The empty row passes a count of 0.
TEST(LineKeyQueue, OnlyKeyPressesWithACharacterCount) {
    struct Case {
        const char* name;
        std::vector<INPUT_RECORD> queued;
        bool more;
    } cases[] = {
        {"nothing queued", {}, false},
        {"the key's own key-up", {key_record(false, L'\t', VK_TAB)}, false},
        {"a size event", {size_record()}, false},
        {"a key without a character", {key_record(true, 0, VK_LEFT)}, false},
        {"a lone Shift press", {key_record(true, 0, VK_SHIFT)}, false},
        {"a pasted character after key-ups",
         {key_record(false, L'\t', VK_TAB), key_record(true, L'a')},
         true},
        {"a pasted tab", {key_record(true, L'\t', VK_TAB)}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ostrel::queued_key_with_character(c.queued.data(), static_cast<DWORD>(c.queued.size())),
                  c.more)
            << c.name;
}

} // namespace
