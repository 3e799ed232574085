// Drawing the line editor on a virtual-terminal console, and its Tab key.
#include "platform/host.h"
#include "shell/line_console.h"
#include "shell/line_editor.h"
#include "shell/screen_text.h"

#include <algorithm>
#include <string>

namespace ostrel {
namespace {

// Wine's console blanks the cells a relative move crosses and loses the sequence after it, while an absolute
// column means the same on every virtual terminal.
void move_to_column(std::string& out, std::int32_t column) {
    // Columns count from 0 here but from 1 in the escape sequence, so column 4 is sent as 5.
    if (column > 0)
        out += "\x1b[" + std::to_string(column + 1) + "G";
    else
        out += "\r";
}

// Finds the longest prefix shared by the replacements, ignoring ASCII case and keeping the letters
// of the first: "Read-file" and "reader" give "Read". The list must not be empty.
std::string common_text(const std::vector<std::string>& replacements) {
    if (replacements.size() == 1) return replacements.front();
    const std::string& first = replacements.front();
    std::size_t length = first.size();
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 1; i < replacements.size(); ++i) {
        const std::string& other = replacements[i];
        length = std::min(length, other.size());
        for (std::size_t k = 0; k < length; ++k) {
            if (lower(first[k]) != lower(other[k])) {
                length = k;
                break;
            }
        }
    }
    std::string common = first.substr(0, length);
    // A prefix may not end inside, or just after, a multi-byte character.
    while (!common.empty() && (static_cast<unsigned char>(common.back()) & 0xC0) == 0x80)
        common.pop_back();
    // The loop has removed the continuation bytes, so the lead byte goes too: "a" followed by C3
    // A9 is cut back to "a".
    if (!common.empty() && static_cast<unsigned char>(common.back()) >= 0xC0) common.pop_back();
    return common;
}

std::string listing(const std::vector<std::string>& labels, int width) {
    std::string out = "\r\n";
    if (labels.size() > 200) return out + std::to_string(labels.size()) + " matches; type more first.\r\n";
    std::vector<std::u32string> shown;
    std::size_t longest = 0;
    for (const std::string& label : labels) {
        shown.push_back(visible_text(utf8_to_utf32(label)));
        longest = std::max(longest, shown.back().size());
    }
    const std::size_t column_width = longest + 2;
    // With a longest label of 10 and a width of 80, each column takes 12 cells and 6 fit in a row.
    // The lower bound of 1 still gives a row to a label wider than the window.
    const std::size_t columns = std::max<std::size_t>(1, static_cast<std::size_t>(width) / column_width);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        out += utf32_to_utf8(shown[i]);
        if ((i + 1) % columns == 0)
            out += "\r\n";
        else
            out.append(column_width - shown[i].size(), ' ');
    }
    if (shown.size() % columns != 0) out += "\r\n";
    return out;
}

} // namespace

void LineEditor::render() {
    const int width = std::max(1, console.width());
    std::string head;
    if (searching) {
        head = search_failed ? "failed search '" : "search '";
        head += utf32_to_utf8(visible_text(search_query));
        head += "': ";
    } else {
        head = prompt;
    }
    ScreenPosition start;
    advance_position(start, strip_escape_sequences(head), width);
    const std::u32string shown = visible_text(buffer);
    // The cursor indexes buffer, not its visible form, so the text before it is converted
    // separately to be measured.
    const std::u32string shown_before = visible_text(std::u32string_view(buffer).substr(0, cursor));
    ScreenPosition at_cursor = start;
    advance_position(at_cursor, shown_before, width);
    ScreenPosition at_end = start;
    advance_position(at_end, shown, width);

    std::string out = "\r";
    // rendered_row is the cursor's row below the start of the prompt after the last drawing; going
    // up by it reaches the place from which everything is erased and redrawn.
    if (rendered_row > 0) out += "\x1b[" + std::to_string(rendered_row) + "A";
    out += "\x1b[J";
    out += head;
    out += utf32_to_utf8(shown);
    // Terminals commonly hold the cursor at the right edge after a full row. The line break really
    // moves it to the next row, which at_end already counts, so the upward move below starts from
    // the right place.
    if (at_end.column == 0 && at_end.row > 0) out += "\r\n";
    if (at_end.row > at_cursor.row) out += "\x1b[" + std::to_string(at_end.row - at_cursor.row) + "A";
    move_to_column(out, at_cursor.column);
    rendered_row = at_cursor.row;
    host.write_output(out);
}

void LineEditor::complete() {
    const std::u32string before = buffer.substr(0, std::min(cursor, buffer.size()));
    const std::string typed = utf32_to_utf8(before);
    const Completion completion = completer(typed);
    if (completion.replacements.empty()) return;
    const std::string common = common_text(completion.replacements);
    const std::size_t replace_from = std::min(completion.replace_from, typed.size());
    // The line changes only if the common text is longer than what it replaces: "re" grows to
    // "Read", while an equal length goes on to the listing.
    if (common.size() > typed.size() - replace_from) {
        // replace_from counts bytes but buffer holds code points. A two-byte letter and a space
        // before the word give offset 3 and start 2.
        const std::size_t start = utf8_to_utf32(std::string_view(typed).substr(0, replace_from)).size();
        const std::u32string decoded = utf8_to_utf32(common);
        buffer.replace(start, before.size() - start, decoded);
        cursor = start + decoded.size();
        return;
    }
    if (completion.replacements.size() < 2) return;
    const std::size_t saved = cursor;
    // Drawing with the cursor at the end puts the listing below the whole line, even when the
    // cursor stood in an upper row.
    cursor = buffer.size();
    render();
    cursor = saved;
    host.write_output(listing(completion.labels, std::max(1, console.width())));
    // The listing ends at the start of a fresh row, so the next render must begin there and not
    // move up.
    rendered_row = 0;
}

} // namespace ostrel
