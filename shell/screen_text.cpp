// UTF-8 and code points, display widths and the terminal's wrap rule for the line editor.
#include "shell/screen_text.h"

namespace ostrel {

// Decodes without rejecting anything: the lead byte alone sets the length, and the following bytes
// give their low six bits without a check that they are continuation bytes.
std::u32string utf8_to_utf32(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i++]);
        if (lead < 0x80) {
            out.push_back(lead);
            continue;
        }
        const int length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four. For C3 A9 that is 3, and the loop makes it (3 << 6) | 0x29 = 0xE9.
        char32_t code_point = (lead & (0xFF >> (length + 1)));
        // The bound on i lets a sequence cut off at the end of the text yield the bits read so
        // far.
        for (int k = 1; k < length && i < bytes.size(); ++k)
            code_point = (code_point << 6) | (static_cast<unsigned char>(bytes[i++]) & 0x3F);
        out.push_back(code_point);
    }
    return out;
}

// The reverse of the decoder, with the length chosen by value: 0xE9 becomes C3 A9. Surrogate
// values aren't singled out and take three bytes.
std::string utf32_to_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (const char32_t cp : code_points) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp <= 0xFFFF) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

namespace {

struct Range {
    char32_t first, last;
};

// Both ends of each range are inclusive, and no range overlaps another, within a table or across
// the two.
constexpr Range zero_width[] = {{0x0300, 0x036F}, {0x200B, 0x200F}, {0xFE00, 0xFE0F}};
constexpr Range double_width[] = {{0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x4DBF},  {0x4E00, 0xA4CF},
                                  {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},   {0xFE30, 0xFE6F},  {0xFF00, 0xFF60},
                                  {0xFFE0, 0xFFE6}, {0x1F300, 0x1FAFF}, {0x20000, 0x3FFFD}};

template <std::size_t N>
bool in(const Range (&ranges)[N], char32_t cp) {
    for (const Range& r : ranges)
        if (cp >= r.first && cp <= r.last) return true;
    return false;
}

} // namespace

int display_width(char32_t code_point) {
    // No table entry lies below 0x300, so common text skips both scans. Control characters count
    // as one column here.
    if (code_point < 0x300) return 1;
    if (in(zero_width, code_point)) return 0;
    if (in(double_width, code_point)) return 2;
    return 1;
}

void advance_position(ScreenPosition& position, std::u32string_view text, int width) {
    for (const char32_t cp : text) {
        const int w = display_width(cp);
        // A wide character is never split: at column 79 of 80 it moves to the next row and ends at
        // column 2.
        if (position.column + w > width) {
            ++position.row;
            position.column = 0;
        }
        position.column += w;
        // A filled row wraps at once, so a narrow character at column 79 of 80 leaves the position
        // at column 0 of the next row.
        if (position.column >= width) {
            ++position.row;
            position.column = 0;
        }
    }
}

std::u32string strip_escape_sequences(std::string_view text) {
    constexpr char32_t escape = 27;
    std::u32string out;
    for (const char32_t cp : utf8_to_utf32(text)) {
        if (cp == escape) {
            // The escape kept at the end of out marks an open sequence. In \x1b[31mA, the
            // characters [31 are skipped, m removes the marker and A is kept.
            out.push_back(escape);
        } else if (!out.empty() && out.back() == escape) {
            const bool inside = (cp >= '0' && cp <= '9') || cp == ';' || cp == '[';
            if (!inside) out.pop_back();
        } else {
            out.push_back(cp);
        }
    }
    return out;
}

bool is_control_character(char32_t code_point) {
    return code_point < 32 || (code_point >= 127 && code_point <= 159);
}

std::u32string visible_text(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (const char32_t cp : text) {
        if (cp < 32 || cp == 127) {
            out.push_back(U'^');
            // Flipping bit 0x40 gives the caret letter: 27 becomes [ and 127 becomes ?.
            out.push_back(cp ^ 0x40);
        } else if (cp >= 128 && cp <= 159) {
            out.push_back(U'\uFFFD');
        } else {
            out.push_back(cp);
        }
    }
    return out;
}

std::string visible_text(std::string_view utf8) {
    bool plain = true;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // 0xC2 leads every encoded C1 control.
        if (byte < 32 || byte == 127 || byte == 0xC2) {
            plain = false;
            break;
        }
    }
    if (plain) return std::string(utf8);
    return utf32_to_utf8(visible_text(utf8_to_utf32(utf8)));
}

} // namespace ostrel
