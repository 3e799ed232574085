// Scripted keys, a recording Host and a small VT screen model for driving the line editor in tests.
#pragma once

#include "platform/host.h"
#include "platform/key_input.h"
#include "shell/line_console.h"
#include "shell/line_editor.h"
#include "shell/screen_text.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace line_test {

using ostrel::Key;
using ostrel::KeyEvent;

// Sets only the code point; the named key and the modifiers keep their defaults.
inline KeyEvent ch(char32_t c) {
    KeyEvent e;
    e.code_point = c;
    return e;
}
// Ctrl+letter arrives as its control code.
inline KeyEvent ctrl(char letter) {
    KeyEvent e;
    // Expects a lowercase letter: a gives 1, c gives 3 and z gives 26.
    e.code_point = static_cast<char32_t>(letter - 'a' + 1);
    e.ctrl = true;
    return e;
}
inline KeyEvent alt(char letter) {
    KeyEvent e;
    // The letter keeps its case, so tests can send both alt('b') and alt('B').
    e.code_point = static_cast<char32_t>(letter);
    e.alt = true;
    return e;
}
inline KeyEvent key(Key k, bool with_ctrl = false) {
    KeyEvent e;
    e.key = k;
    e.ctrl = with_ctrl;
    // Backspace carries code 8, or 127 with Ctrl. ctrl('h') also has code 8 but no named key, so
    // the two remain different events.
    if (k == Key::Backspace) e.code_point = with_ctrl ? 127 : 8;
    if (k == Key::Tab) e.code_point = 9;
    return e;
}
inline KeyEvent enter() {
    return ch(13);
}
inline KeyEvent escape() {
    return ch(27);
}
// One event per code point. A tab in the text becomes plain code 9 without Key::Tab.
inline std::vector<KeyEvent> text(std::u32string_view s) {
    std::vector<KeyEvent> out;
    for (char32_t c : s)
        out.push_back(ch(c));
    return out;
}

class RecordingHost : public ostrel::Host {
public:
    // Each call becomes one element, which lets tests count draws and pick out a single one.
    void write_output(std::string_view text) override { writes.emplace_back(text); }
    void write_error(std::string_view) override {}
    // Interrupts come from the console script instead.
    bool take_interrupt() override { return false; }
    bool is_terminal() override { return true; }
    void foreground_changed(bool, int) override {}
    std::string all() const {
        std::string out;
        for (const std::string& w : writes)
            out += w;
        return out;
    }
    std::vector<std::string> writes;
};

// A script of keys; an interrupt may stand in for a key. Past the end the console fails.
class ScriptedConsole : public ostrel::LineConsole {
public:
    struct Step {
        // For a resize step, the code point holds the new width in columns rather than a
        // character.
        KeyEvent event;
        bool interrupt = false;
        bool resize = false;
    };
    void add(const KeyEvent& e) { steps.push_back({e}); }
    void add(const std::vector<KeyEvent>& es) {
        for (const KeyEvent& e : es)
            add(e);
    }
    void add_interrupt() { steps.push_back({KeyEvent{}, true}); }
    void add_resize(int new_width) {
        Step s;
        s.resize = true;
        s.event.code_point = static_cast<char32_t>(new_width);
        steps.push_back(s);
    }
    // Leading resize steps are used up first because they are not keys, and then one key or
    // interrupt is delivered. An interrupt returns true with the flag set and leaves event
    // unchanged; this method never clears the flag.
    bool read_key(KeyEvent& event, bool& interrupted, const std::function<void()>& on_resize) override {
        while (!steps.empty() && steps.front().resize) {
            // Set before the callback runs, so a redraw that asks for width() gets the new value.
            columns = static_cast<int>(steps.front().event.code_point);
            steps.pop_front();
            if (on_resize) on_resize();
        }
        if (steps.empty()) return false;
        Step s = steps.front();
        steps.pop_front();
        if (s.interrupt) {
            interrupted = true;
            return true;
        }
        event = s.event;
        return true;
    }
    int width() override { return columns; }
    void enter_raw_mode() override {
        // This total only grows, while raw_depth goes back to 0 when each enter is matched by a
        // leave.
        ++raw_entered;
        ++raw_depth;
    }
    void leave_raw_mode() override { --raw_depth; }

    std::deque<Step> steps;
    int columns = 80;
    int raw_entered = 0;
    int raw_depth = 0;
};

// Enough of a VT terminal to check the editor's drawing: deferred wrap at the last column, wide and
// zero-width characters, \r, \n (with a carriage return, as the console does), ESC[nA, ESC[nC, ESC[nG, ESC[J,
// ESC[2J, ESC[3J and ESC[H; SGR is ignored.
class VtScreen {
public:
    explicit VtScreen(int width_) : width(width_) {}

    // Cursor and cells carry over between calls, but an escape sequence must arrive whole within
    // one call.
    void feed(std::string_view bytes) {
        const std::u32string cps = ostrel::utf8_to_utf32(bytes);
        for (std::size_t i = 0; i < cps.size(); ++i) {
            const char32_t c = cps[i];
            if (c == 27 && i + 1 < cps.size() && cps[i + 1] == '[') {
                std::size_t j = i + 2;
                std::string params;
                while (j < cps.size() && ((cps[j] >= '0' && cps[j] <= '9') || cps[j] == ';'))
                    params += static_cast<char>(cps[j++]);
                if (j < cps.size()) control(params, static_cast<char>(cps[j]));
                // Stops on the final byte of the sequence; the loop increment then steps past it.
                i = j;
            } else if (c == 27) {
                raw_escapes++;
            } else if (c == '\r') {
                column = 0;
                pending_wrap = false;
            } else if (c == '\n') {
                // The Windows console returns the carriage on a line feed unless told not to.
                ++row;
                column = 0;
                pending_wrap = false;
            } else if (c < 32) {
                raw_controls++;
            } else {
                put(c);
            }
        }
    }

    std::u32string line(int r) const {
        // A row that was never written reads as empty text.
        if (r < 0 || r >= static_cast<int>(cells.size())) return {};
        std::u32string out;
        // The second cell of a wide character is skipped, so the character appears once.
        for (char32_t c : cells[static_cast<std::size_t>(r)])
            if (c != wide_tail) out.push_back(c);
        while (!out.empty() && out.back() == U' ')
            out.pop_back();
        return out;
    }
    int rows_used() const { return static_cast<int>(cells.size()); }

    int width;
    int row = 0;
    int column = 0;
    // Set when a character fills the last column. The cursor stays there, and the next printable
    // character moves to a new row first.
    bool pending_wrap = false;
    int raw_escapes = 0;
    int raw_controls = 0;

private:
    // Lies above U+10FFFF, the highest Unicode code point, so it cannot be mistaken for a real
    // character.
    static constexpr char32_t wide_tail = 0xFFFFFFFF;

    // Adds blank rows up to r. The reference is good only until the rows change again.
    std::vector<char32_t>& row_cells(int r) {
        while (static_cast<int>(cells.size()) <= r)
            cells.emplace_back(static_cast<std::size_t>(width), U' ');
        return cells[static_cast<std::size_t>(r)];
    }

    void put(char32_t c) {
        const int w = ostrel::display_width(c);
        if (w == 0) return;
        // At width 6, "> abcd" leaves the cursor on column 5 with a wrap pending, so e lands on
        // row 1, column 0. A wide character that would start in the last column wraps early and
        // leaves that cell blank.
        if (pending_wrap || column + w > width) {
            ++row;
            column = 0;
            pending_wrap = false;
        }
        auto& cells_of_row = row_cells(row);
        cells_of_row[static_cast<std::size_t>(column)] = c;
        if (w == 2) cells_of_row[static_cast<std::size_t>(column + 1)] = wide_tail;
        column += w;
        if (column >= width) {
            column = width - 1;
            pending_wrap = true;
        }
    }

    void control(const std::string& params, char final) {
        // A missing parameter counts as 1. std::stoi stops at the first semicolon, so "1;31" gives
        // 1.
        const int n = params.empty() ? 1 : std::stoi(params);
        pending_wrap = false;
        switch (final) {
        case 'A':
            row = std::max(0, row - n);
            break;
        case 'C':
            column = std::min(width - 1, column + n);
            break;
        case 'G':
            // Columns in the sequence start at 1, so a parameter of 1 means column 0.
            column = std::min(width - 1, n - 1);
            break;
        case 'H':
            row = 0;
            column = 0;
            break;
        case 'J':
            if (params == "2" || params == "3") {
                // The rows are dropped but the cursor stays where it is; "3" changes nothing in
                // this model.
                if (params == "2") cells.clear();
            } else {
                // Blanks the row from the cursor to its end, then drops the rows below.
                auto& r = row_cells(row);
                for (int c = column; c < width; ++c)
                    r[static_cast<std::size_t>(c)] = U' ';
                cells.resize(static_cast<std::size_t>(row + 1));
            }
            break;
        default: // SGR and anything else leave the screen alone
            break;
        }
    }

    std::vector<std::vector<char32_t>> cells;
};

} // namespace line_test

namespace line_test {

// The left side is taken by value, so a chain of + builds a new script and leaves the operands
// unchanged.
inline std::vector<KeyEvent> operator+(std::vector<KeyEvent> a, const std::vector<KeyEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline std::vector<KeyEvent> operator+(std::vector<KeyEvent> a, const KeyEvent& b) {
    a.push_back(b);
    return a;
}
inline std::vector<KeyEvent> operator+(const KeyEvent& a, const std::vector<KeyEvent>& b) {
    return std::vector<KeyEvent>{a} + b;
}
inline std::vector<KeyEvent> operator+(const KeyEvent& a, const KeyEvent& b) {
    return std::vector<KeyEvent>{a, b};
}
// The count must not be negative, since it is converted to an unsigned size.
inline std::vector<KeyEvent> repeat(const KeyEvent& e, int times) {
    return std::vector<KeyEvent>(static_cast<std::size_t>(times), e);
}

// One editor over a scripted console, without a history file unless given one.
struct Rig {
    explicit Rig(std::filesystem::path history = {}, ostrel::LineEditor::Completer completer = {})
        : editor(host, std::move(history), std::move(completer), console) {}

    // Reads one line with the given keys queued; the line is "(untouched)" unless accepted.
    ostrel::LineEditor::Outcome read(const std::vector<KeyEvent>& keys, std::string_view prompt = "> ") {
        // Keys are appended, so any that an earlier read left over come first.
        console.add(keys);
        line = "(untouched)";
        return editor.read(prompt, line);
    }
    // Accepts each line in turn and remembers it, as the session does.
    void remember_all(const std::vector<std::string>& lines) {
        for (const std::string& l : lines)
            editor.remember(l);
    }

    // The host and console are declared before the editor that is built on them, so they exist
    // first and are destroyed last.
    RecordingHost host;
    ScriptedConsole console;
    ostrel::LineEditor editor;
    std::string line;
};

} // namespace line_test
