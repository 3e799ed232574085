// The line editor's keys, editing, history browsing and reverse search.
#include "shell/line_editor.h"

#include "platform/host.h"
#include "shell/history_file.h"
#include "shell/line_console.h"
#include "shell/screen_text.h"

#include <algorithm>
#include <utility>

namespace ostrel {

// Edits one line at a time from console keys. During a search, read offers each key to
// apply_search_key first; a key refused there, or typed outside a search, goes to
// apply_editing_key, and render then redraws. The text is held as code points with cursor as an
// index into it, while history entries are UTF-8 and are converted when recalled or searched. A
// history_index equal to history.size() means the line being typed, which stashed_line keeps while
// entries are browsed.
bool is_word_char(char32_t cp) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '_' ||
           cp == '-' || cp >= 0x80;
}

LineEditor::LineEditor(Host& host_, std::filesystem::path history_path_, Completer completer_,
                       LineConsole& console_)
    : host(host_), history_path(std::move(history_path_)), completer(std::move(completer_)),
      console(console_) {
    history = load_history(history_path);
}

// Blank lines and a repeat of the newest entry are dropped. read does not call this, so an
// accepted line enters the history only when the caller passes it on.
void LineEditor::remember(std::string_view line) {
    if (line.find_first_not_of(" \t") == std::string_view::npos) return;
    if (!history.empty() && history.back() == line) return;
    history.emplace_back(line);
    append_history(history_path, line);
}

LineEditor::Outcome LineEditor::finish(Outcome outcome, std::string_view tail) {
    searching = false;
    // With the cursor at the end, the tail is written after the whole text and not into the middle
    // of a wrapped line.
    cursor = buffer.size();
    render();
    host.write_output(tail);
    return outcome;
}

LineEditor::Outcome LineEditor::read(std::string_view prompt_text, std::string& line) {
    console.enter_raw_mode();
    // The destructor leaves raw mode on each way out of read, exceptions included.
    struct Restore {
        LineConsole& console;
        ~Restore() { console.leave_raw_mode(); }
    } restore{console};

    prompt = prompt_text;
    // kill_buffer is not cleared, so text killed in one line can be yanked into the next.
    buffer.clear();
    stashed_line.clear();
    cursor = 0;
    rendered_row = 0;
    searching = false;
    history_index = history.size();
    render();

    const std::function<void()> on_resize = [this] { render(); };
    // While a paste is still queued, redraws wait until the queue drains.
    bool redraw_due = false;
    for (;;) {
        KeyEvent event;
        bool interrupted = false;
        if (!console.read_key(event, interrupted, on_resize)) return finish(Outcome::end_of_input, "\n");
        if (interrupted || event.code_point == 3) return finish(Outcome::interrupted, "^C\n");
        bool redraw = true;
        bool handled = false;
        if (searching) handled = apply_search_key(event);
        if (!handled) {
            bool done = false;
            Outcome outcome = Outcome::accepted;
            redraw = apply_editing_key(event, done, outcome);
            if (done) {
                if (outcome == Outcome::accepted) {
                    finish(outcome, "\n");
                    line = utf32_to_utf8(buffer);
                    return outcome;
                }
                return finish(outcome, "\n");
            }
        }
        // A due redraw is remembered across keys: if the last key of a paste asks for none, the
        // characters before it are still drawn.
        redraw_due = redraw_due || redraw;
        if (redraw_due && !event.more_pending) {
            render();
            redraw_due = false;
        }
    }
}

// True when the key was a search key; false when it left the search and belongs to the editing table.
bool LineEditor::apply_search_key(const KeyEvent& event) {
    const char32_t code = event.code_point;
    if (code == 18) {
        // The search looks strictly below the index it is given, so passing the current match at 5
        // goes on with entry 4.
        if (!search_query.empty()) search_history(search_index);
        return true;
    }
    if (code == 8) {
        if (!search_query.empty()) search_query.pop_back();
        // A shorter query may match newer entries than the current one, so the search starts again
        // from the newest.
        if (!search_query.empty()) search_history(history.size());
        return true;
    }
    if (code == 27 || code == 7) {
        searching = false;
        buffer = stashed_line;
        cursor = buffer.size();
        return true;
    }
    // Ctrl with Alt and a character is AltGr typing @, \, { and the like: part of the query.
    const bool alt_gr_character = event.ctrl && event.alt && code >= 32;
    if (code < 32 || code == 127 || ((event.ctrl || event.alt) && !alt_gr_character)) {
        searching = false;
        // The entry found stays in buffer as the line being typed, so a following Up stashes it
        // and begins at the newest entry.
        history_index = history.size();
        return false;
    }
    search_query.push_back(code);
    const bool from_newest = search_failed || search_query.size() == 1;
    // Adding 1 lets the current match be tested again: from a match at 5 the search begins at 5
    // and stays there if the longer query still fits.
    search_history(from_newest ? history.size() : search_index + 1);
    return true;
}

bool LineEditor::apply_editing_key(const KeyEvent& event, bool& done, Outcome& outcome) {
    const char32_t code = event.code_point;
    const Key key = event.key;
    if (code == 13 || code == 10) {
        done = true;
        outcome = Outcome::accepted;
        return true;
    }
    // Only an empty line ends the input. With text present, code 4 reaches the delete branch
    // below, and code 26 changes nothing.
    if ((code == 4 || code == 26) && buffer.empty()) {
        done = true;
        outcome = Outcome::end_of_input;
        return true;
    }
    if (key == Key::Tab || code == 9) {
        // A tab with more keys queued is treated as pasted text and becomes a space, so completion
        // does not run in the middle of a paste.
        if (event.more_pending)
            insert(U" ");
        else
            complete();
    } else if (key == Key::Left) {
        if (event.ctrl)
            cursor = previous_word_start();
        else if (cursor > 0)
            --cursor;
    } else if (key == Key::Right) {
        if (event.ctrl)
            cursor = next_word_end();
        else if (cursor < buffer.size())
            ++cursor;
    } else if (key == Key::Home || code == 1) {
        cursor = 0;
    } else if (key == Key::End || code == 5) {
        cursor = buffer.size();
    } else if (key == Key::Up || code == 16) {
        if (history_index > 0) recall(history_index - 1);
    } else if (key == Key::Down || code == 14) {
        if (history_index < history.size()) recall(history_index + 1);
    } else if (key == Key::Delete || code == 4) {
        if (cursor < buffer.size()) buffer.erase(cursor, 1);
    } else if (code == 2) {
        if (cursor > 0) --cursor;
    } else if (code == 6) {
        if (cursor < buffer.size()) ++cursor;
    } else if (code == 11) {
        kill(cursor, buffer.size());
    } else if (code == 21) {
        kill(0, cursor);
    } else if (code == 23 || code == 127 || (key == Key::Backspace && (event.ctrl || event.alt))) {
        // This case must stand before plain Backspace, which would otherwise take the key and
        // remove a single character.
        kill(previous_word_start(), cursor);
    } else if (key == Key::Backspace || code == 8) {
        if (cursor > 0) buffer.erase(--cursor, 1);
    } else if (code == 25) {
        insert(kill_buffer);
    } else if (code == 12) {
        host.write_output("\x1b[2J\x1b[3J\x1b[H");
        // The screen is cleared and the cursor is at the top left, so the next render has no rows
        // to go up.
        rendered_row = 0;
    } else if (code == 27) {
        buffer.clear();
        cursor = 0;
        history_index = history.size();
    } else if (code == 18) {
        searching = true;
        search_failed = false;
        search_query.clear();
        // One past the newest entry, so the first search covers the whole history.
        search_index = history.size();
        stashed_line = buffer;
    } else if (event.alt && !event.ctrl && (code == 'B' || code == 'b')) {
        // The Alt commands require that Ctrl is up; AltGr characters, which arrive with both, fall
        // through to insertion.
        cursor = previous_word_start();
    } else if (event.alt && !event.ctrl && (code == 'F' || code == 'f')) {
        cursor = next_word_end();
    } else if (event.alt && !event.ctrl && (code == 'D' || code == 'd')) {
        kill(cursor, next_word_end());
    } else if (code < 32) {
        return false;
    } else {
        insert(std::u32string_view(&code, 1));
    }
    return true;
}

void LineEditor::insert(std::u32string_view text) {
    cursor = std::min(cursor, buffer.size());
    buffer.insert(cursor, text);
    cursor += text.size();
}

// With 3 entries, Up from index 3 stashes the typed line and shows entry 2; Down to index 3 brings
// the line back. Changes made to a recalled entry are not stored and are lost on the next move.
void LineEditor::recall(std::size_t index) {
    if (history_index == history.size()) stashed_line = buffer;
    history_index = index;
    buffer = index == history.size() ? stashed_line : utf8_to_utf32(history[index]);
    cursor = buffer.size();
}

void LineEditor::search_history(std::size_t from) {
    // Counting down without ever going below zero: from may be 0 (an empty history).
    for (std::size_t i = std::min(from, history.size()); i-- > 0;) {
        const std::u32string entry = utf8_to_utf32(history[i]);
        if (entry.size() < search_query.size()) continue;
        const std::size_t at = entry.find(search_query);
        if (at == std::u32string::npos) continue;
        search_failed = false;
        search_index = i;
        buffer = entry;
        // The cursor goes to the first occurrence of the query within the entry.
        cursor = at;
        return;
    }
    // Buffer and search_index keep the last match, so a failed search leaves the line on screen as
    // it was.
    search_failed = true;
}

void LineEditor::kill(std::size_t from, std::size_t to) {
    to = std::min(to, buffer.size());
    // An empty range returns before kill_buffer is touched, so a kill at the end of the line does
    // not lose the text killed earlier.
    if (from >= to) return;
    kill_buffer = buffer.substr(from, to - from);
    buffer.erase(from, to - from);
    cursor = from;
}

// Skips separators first and then the word: in "cd my-dir" followed by two spaces, the cursor goes
// from 11 back over the spaces to 9 and on to 3, since the hyphen belongs to the word.
std::size_t LineEditor::previous_word_start() const {
    std::size_t i = std::min(cursor, buffer.size());
    while (i > 0 && !is_word_char(buffer[i - 1]))
        --i;
    while (i > 0 && is_word_char(buffer[i - 1]))
        --i;
    return i;
}

// The mirror image going right: in "cd my-dir" a cursor at 2 passes the space and stops at 9, just
// after the word.
std::size_t LineEditor::next_word_end() const {
    std::size_t i = std::min(cursor, buffer.size());
    while (i < buffer.size() && !is_word_char(buffer[i]))
        ++i;
    while (i < buffer.size() && is_word_char(buffer[i]))
        ++i;
    return i;
}

} // namespace ostrel
