// Text as the line editor measures and shows it: UTF-8 and code points, display widths, screen positions and
// the visible forms of control characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

// Lenient in both directions: whatever bytes a history entry holds decode to something, and whatever code
// points the buffer holds encode.
std::u32string utf8_to_utf32(std::string_view bytes);
std::string utf32_to_utf8(std::u32string_view code_points);

// 0, 1 or 2 columns.
int display_width(char32_t code_point);

// Counted from the first row and column of the drawn prompt.
struct ScreenPosition {
    std::int32_t row = 0;
    std::int32_t column = 0;
    bool operator==(const ScreenPosition&) const = default;
};

// Moves over the text as a terminal with automatic wrap at width columns would.
void advance_position(ScreenPosition& position, std::u32string_view text, int width);

// The visible characters of a prompt: control sequences such as \x1b[31m contribute nothing.
std::u32string strip_escape_sequences(std::string_view text);

// C0 controls and DEL, and the C1 controls 128 to 159.
bool is_control_character(char32_t code_point);
// What the terminal is given for text from outside: a C0 control or DEL as ^ and a letter (two columns), a C1
// control as U+FFFD, so nothing in a line can move the cursor or start an escape sequence.
std::u32string visible_text(std::u32string_view text);
std::string visible_text(std::string_view utf8);

} // namespace ostrel
