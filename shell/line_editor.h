// The interactive line editor: Emacs-like keys, kill and yank, history with reverse search, and Tab through a
// completion callback. It knows nothing of the language.
#pragma once

#include "platform/key_input.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class Host;
class LineConsole;

class LineEditor {
public:
    enum class Outcome { accepted = 0, interrupted = 1, end_of_input = 2 };

    // What Tab may put in place of the text from replace_from (a byte offset into the text before the cursor)
    // up to the cursor; labels are what a listing shows, one for each replacement.
    struct Completion {
        std::size_t replace_from = 0;
        std::vector<std::string> replacements;
        std::vector<std::string> labels;
    };
    // Given the UTF-8 text before the cursor.
    using Completer = std::function<Completion(std::string_view)>;

    // An empty history path keeps the history in memory only. Loads the history file; never fails.
    LineEditor(Host& host, std::filesystem::path history_path, Completer completer, LineConsole& console);

    // One line; line is set only when it is accepted. The console is in raw key mode only during the call.
    Outcome read(std::string_view prompt_text, std::string& line);
    // Adds an accepted line to the history and its file.
    void remember(std::string_view line);

    const std::vector<std::string>& entries() const { return history; }

private:
    bool apply_search_key(const KeyEvent& event);
    // False when the key asks for no redraw.
    bool apply_editing_key(const KeyEvent& event, bool& done, Outcome& outcome);
    void recall(std::size_t index);
    void search_history(std::size_t from);
    void kill(std::size_t from, std::size_t to);
    void insert(std::u32string_view text);
    std::size_t previous_word_start() const;
    std::size_t next_word_end() const;
    void render();
    void complete();
    Outcome finish(Outcome outcome, std::string_view tail);

    Host& host;
    std::filesystem::path history_path;
    Completer completer;
    std::vector<std::string> history;
    std::size_t history_index = 0;
    std::u32string stashed_line;
    std::u32string buffer;
    std::u32string kill_buffer;
    std::u32string search_query;
    std::size_t cursor = 0;
    std::string prompt;
    std::int32_t rendered_row = 0;
    bool searching = false;
    bool search_failed = false;
    std::size_t search_index = 0;
    LineConsole& console;
};

// An ASCII letter or digit, _ or -, or any code point from 0x80.
bool is_word_char(char32_t code_point);

} // namespace ostrel
