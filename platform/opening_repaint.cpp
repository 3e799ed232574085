// Drops the clear-screen and cursor-home with which a pseudo console opens its output.
#include "platform/opening_repaint.h"

#include <utility>

namespace ostrel {
namespace {

constexpr char escape = '\x1b';
// Longer than any opening sequence: such a run is no repaint, and holding it back longer would delay output.
constexpr std::size_t longest_sequence = 32;

// The length of the control sequence (ESC [ parameters final) at the start of text; 0 when text does not
// start with one, npos when it is cut short.
std::size_t sequence_length(std::string_view text) {
    if (text.empty() || text[0] != escape) return 0;
    if (text.size() == 1) return std::string_view::npos;
    if (text[1] != '[') return 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x40 && c <= 0x7E) return i + 1;
        if (c < 0x20 || c > 0x3F) return 0;
    }
    return std::string_view::npos;
}

} // namespace

std::string OpeningRepaintFilter::filter(std::string_view chunk) {
    if (!opening_) return std::string(chunk);
    std::string text = std::move(held_);
    held_.clear();
    text.append(chunk);
    std::string out;
    std::size_t i = 0;
    while (i < text.size() && opening_) {
        std::string_view rest(text.data() + i, text.size() - i);
        std::size_t length = sequence_length(rest);
        if (length == std::string_view::npos) {
            if (rest.size() < longest_sequence) {
                held_ = std::string(rest);
                return out;
            }
            length = 0;
        }
        if (length == 0) {
            opening_ = false;
            break;
        }
        std::string_view sequence = rest.substr(0, length);
        if (!cleared_ && sequence == "\x1b[2J") {
            cleared_ = true;
        } else if (!homed_ && (sequence == "\x1b[H" || sequence == "\x1b[1;1H")) {
            homed_ = true;
        } else {
            out.append(sequence);
        }
        i += length;
        if (cleared_ && homed_) opening_ = false;
    }
    out.append(text, i, std::string::npos);
    return out;
}

std::string OpeningRepaintFilter::finish() {
    opening_ = false;
    return std::exchange(held_, std::string());
}

} // namespace ostrel
