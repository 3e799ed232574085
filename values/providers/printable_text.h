// Outside text (file names, engine messages) made safe to show in an error message.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// C0 controls, DEL and the C1 controls (U+0080 to U+009F in UTF-8) each become "?", so that no name or message
// can send escape sequences to the console.
inline std::string printable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += '?';
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += '?';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace ostrel
