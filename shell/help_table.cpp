// The built-in help table and the one-line summaries of the overview page.
#include "shell/help_table.h"

#include "kelm/builtin.h"
#include "process/process_host.h"
#include "shell/control_builtins.h"
#include "shell/shell.h"
#include "values/values.h"

#include <span>

namespace ostrel {

namespace {

// Gathers the help texts of five families of built-ins into one map and prepares single entries
// for an overview. builtin_help hands out the map, help_summary reduces one text to a short line,
// and classify_help_entry uses that line when a name's first character makes it a built-in. The
// map is the only state kept between calls.
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

HelpTable gather_help() {
    HelpTable table;
    const std::span<const kelm::Builtin> families[] = {
        kelm::language_builtins(),        ProcessHost::builtin_table(), Values::builtin_table(),
        ControlBuiltins::builtin_table(), Shell::builtin_table(),
    };
    // emplace keeps a row already stored, so for a name in two families the earlier family in the
    // array wins.
    for (std::span<const kelm::Builtin> family : families)
        for (const kelm::Builtin& row : family)
            if (!row.table_help.empty()) table.emplace(std::string(row.name), std::string(row.table_help));
    return table;
}

} // namespace

const HelpTable& builtin_help() {
    static const HelpTable table = gather_help();
    return table;
}

std::string help_summary(std::string_view name, std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line == name) continue;
        // The space test keeps a longer word that merely begins with the name from passing as the
        // synopsis.
        if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ' ')
            continue;
        std::string summary(line);
        if (std::size_t stop = summary.find(". "); stop != std::string::npos) summary.resize(stop + 1);
        // A line of 71 bytes becomes 67 plus three dots, 70 in all; one of 70 stays whole.
        if (summary.size() >= 71) summary = summary.substr(0, 67) + "...";
        return summary;
    }
    return {};
}

void classify_help_entry(std::string_view name, std::string_view text,
                         std::map<std::string, std::string>& builtins, std::set<std::string>& operators) {
    if (!name.empty() && is_ascii_letter(name.front()))
        builtins.emplace(std::string(name), help_summary(name, text));
    else
        operators.emplace(name);
}

} // namespace ostrel
