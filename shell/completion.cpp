// Tab completion: the quote scan, the word before the cursor, and candidates from names, files and PATH.
#include "shell/completion.h"
#include "shell/shell.h"

#include "platform/path.h"
#include "platform/text.h"
#include "shell/help_table.h"
#include "shell/command_resolution.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// The six ASCII blanks are spelled out, so a byte of a UTF-8 sequence, which may be a negative
// char, is simply no blank; std::isspace has no defined result for such a value.
bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Bytes outside A to Z pass unchanged, which leaves multi-byte UTF-8 characters whole.
char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Calls visit with every entry of a folder; one that cannot be opened gives nothing, an error ends the walk.
template <typename Visit>
void list_folder(const fs::path& folder, Visit visit) {
    std::error_code error;
    fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error))
        visit(*entries);
}

} // namespace

// The input must be in ascending byte order: a later spelling overwrites an earlier one, so "Git"
// followed by "git" leaves "git" under the key "git".
std::vector<std::pair<std::string, std::string>> fold_names(const std::vector<std::string>& sorted_names) {
    std::map<std::string, std::string> folded;
    for (const std::string& name : sorted_names)
        folded[ascii_lower(name)] = name;
    return {folded.begin(), folded.end()};
}

bool starts_with_letter(std::string_view text) {
    if (text.empty()) return false;
    const char c = fold(text.front());
    return c >= 'a' && c <= 'z';
}

// The length check guards the indexing below; an empty prefix matches every text.
bool starts_with_folded(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (fold(text[i]) != fold(prefix[i])) return false;
    return true;
}

Completion make_completion(std::size_t offset, const CandidateMap& candidates) {
    Completion completion;
    completion.replace_from = offset;
    for (const auto& [replacement, label] : candidates) {
        completion.replacements.push_back(replacement);
        completion.labels.push_back(label);
    }
    // Several candidates stay unclosed, since the user still has to choose. A lone "src/main.c
    // gains a quote and a blank, while a lone "src/lib/ stays as it is.
    if (completion.replacements.size() == 1) {
        std::string& only = completion.replacements.front();
        if (only.front() != '"')
            only += ' ';
        else if (only.back() != '/')
            only += "\" ";
    }
    return completion;
}

void collect_path_candidates(std::string_view typed, CandidateMap& candidates) {
    std::string text(typed);
    for (char& c : text)
        if (c == '\\') c = '/';
    // The slash stays with the folder part: src\ma splits into src/ and ma, and C:/x looks in the
    // root of the drive rather than in the drive's current folder.
    const std::size_t slash = text.rfind('/');
    const std::string folder_part = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
    const std::string prefix = slash == std::string::npos ? text : text.substr(slash + 1);
    fs::path folder;
    try {
        folder = folder_part.empty() ? fs::current_path() : path_from_utf8(folder_part);
    } catch (const std::exception&) {
        return; // NUL, or text that is not UTF-8: nothing on disk can match it
    }
    list_folder(folder, [&](const fs::directory_entry& entry) {
        std::string name;
        try {
            name = path_to_utf8(entry.path().filename());
        } catch (const std::exception&) {
            return;
        }
        if (!starts_with_folded(name, prefix)) return;
        std::error_code error;
        // An entry whose type cannot be read gets no slash and is offered as a file.
        if (entry.is_directory(error)) name += '/';
        // The opening quote is what tells make_completion a file from a name; the label leaves out
        // both the quote and the folder.
        candidates.emplace("\"" + folder_part + name, name);
    });
}

// Merges names from the help texts, the bound head symbols, the Kelm programs in the folders
// searched without PATH and, on request, the PATH commands. The result follows the order of the
// lower-case forms, with one spelling for each.
std::vector<std::string> Shell::known_identities(bool include_path_commands) {
    std::set<std::string> names;
    for (const auto& [name, text] : builtin_help())
        if (starts_with_letter(name)) names.insert(name);
    for (const auto& [symbol, text] : runtime.help_texts())
        if (starts_with_letter(symbol->text)) names.insert(symbol->text);
    for (const kelm::Cell& cell : runtime.snapshot_bindings().cells)
        if (cell.head && cell.symbol) names.insert(cell.symbol->text);
    for (const fs::path& folder : search_directories(false))
        add_kelm_program_stems(folder, names);

    // The spelling last in byte order wins among names equal but for case.
    std::map<std::string, std::string> folded;
    for (const std::string& name : names)
        folded[ascii_lower(name)] = name;
    std::vector<std::string> known;
    if (!include_path_commands) {
        known.reserve(folded.size());
        for (auto& [lower, name] : folded)
            known.push_back(std::move(name));
        return known;
    }

    const std::string path = environment_text("PATH");
    // The folders are listed again when the PATH text differs or the cache is not ready, so a
    // program added to a folder of an unchanged PATH does not by itself cause a new listing. The
    // flag matters for an empty PATH, whose text alone could not tell a filled cache from an
    // unfilled one.
    if (!path_cache_ready || path != path_cache_text) {
        path_cache_text = path;
        path_cache_commands = path_lister.list(path);
        path_cache_folded = fold_names(path_cache_commands);
        path_cache_ready = true;
    }
    // Both sides are folded already: a merge keeps every Tab linear in the PATH's size.
    const std::vector<std::pair<std::string, std::string>>& commands = path_cache_folded;
    known.reserve(folded.size() + commands.size());
    auto own = folded.begin();
    std::size_t next = 0;
    while (own != folded.end() || next < commands.size()) {
        if (next == commands.size() || (own != folded.end() && own->first < commands[next].first)) {
            known.push_back(std::move(own->second));
            ++own;
        } else if (own == folded.end() || commands[next].first < own->first) {
            known.push_back(commands[next].second);
            ++next;
        } else {
            // Equal keys give one name, by the same rule as fold_names: Git from the shell and git
            // from PATH leave git. Both sides must advance, or the name would appear twice.
            known.push_back(std::max(own->second, commands[next].second));
            ++own;
            ++next;
        }
    }
    return known;
}

Completion Shell::complete(std::string_view text) noexcept {
    try {
        // The scan starts at the beginning of the text, because whether the cursor stands inside a
        // string depends on the quotes before it.
        bool in_string = false;
        std::size_t opened_at = 0;
        std::string content;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (!in_string) {
                if (c == '"') {
                    in_string = true;
                    opened_at = i;
                    content.clear();
                }
                continue;
            }
            // A backslash escapes only a backslash or a quote, so an escaped quote does not close
            // the string. Before another character, or at the end of the text, the backslash is
            // kept as typed.
            if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
                content += text[++i];
            } else if (c == '"') {
                in_string = false;
            } else {
                content += c;
            }
        }
        CandidateMap candidates;
        // A string still open at the cursor is completed as a path. The replacement brings its own
        // opening quote, so it starts at the typed one and not after it.
        if (in_string) {
            collect_path_candidates(content, candidates);
            return make_completion(opened_at, candidates);
        }

        std::size_t word_start = text.size();
        while (word_start > 0) {
            const char c = text[word_start - 1];
            // A word after [ is cut here too, but [ is missing from the head test below, so that
            // word is completed as an argument.
            if (is_white(c) || c == '(' || c == '[' || c == '{' || c == '|') break;
            --word_start;
        }
        const std::string_view word = text.substr(word_start);
        // The marks --, @ and * are set aside for matching and put back on each name: @gi is
        // matched as gi and can offer @git.
        std::size_t prefix_length = 0;
        if (word.substr(0, 2) == "--")
            prefix_length = 2;
        else if (!word.empty() && (word.front() == '@' || word.front() == '*'))
            prefix_length = 1;
        const std::string_view prefix = word.substr(0, prefix_length);
        const std::string_view name_part = word.substr(prefix_length);

        std::size_t before = word_start;
        while (before > 0 && is_white(text[before - 1]))
            --before;
        // Nothing but blanks before the word counts as the start of the statement.
        const bool head =
            before == 0 || text[before - 1] == '(' || text[before - 1] == '{' || text[before - 1] == '|';

        // The offset skips the mark, so the mark stays in front of the quote: @src/ma can become
        // @"src/main.c".
        if (name_part.find_first_of("/\\") != std::string_view::npos) {
            collect_path_candidates(name_part, candidates);
            return make_completion(word_start + prefix_length, candidates);
        }
        bool include_path_commands = true;
        if (head) {
            // An empty name part would match every known name, so an empty statement offers
            // nothing.
            if (word.empty()) return Completion{};
        } else {
            if (prefix.empty()) collect_path_candidates(word, candidates);
            // An empty argument offers the entries of the current folder and stops before the
            // names, all of which would match.
            if (word.empty()) return make_completion(word_start, candidates);
            // PATH commands are offered for the first word of a statement or after a mark; a plain
            // argument gets files and the other names.
            include_path_commands = !prefix.empty();
        }
        for (const std::string& name : known_identities(include_path_commands))
            if (starts_with_folded(name, name_part)) candidates.emplace(std::string(prefix) + name, name);
        return make_completion(word_start, candidates);
    } catch (...) {
        // A Tab press never ends the session: whatever went wrong, there is simply nothing to offer.
        return Completion{};
    }
}

} // namespace ostrel
