// The built-in help table, gathered from the families' tables of built-ins, and the overview's summaries.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace ostrel {

using HelpTable = std::map<std::string, std::string, std::less<>>;

// Built once, on first use, and only read afterwards; keys in byte order.
const HelpTable& builtin_help();

// The first line of a help text that is not its synopsis, cut after its first sentence and to 70 bytes.
std::string help_summary(std::string_view name, std::string_view text);

// Files one entry for the overview: names starting with a letter are built-ins (the first summary kept),
// every other name an operator.
void classify_help_entry(std::string_view name, std::string_view text,
                         std::map<std::string, std::string>& builtins, std::set<std::string>& operators);

// The stems of the ".kelm" files (exact case) of a folder; one that cannot be listed adds nothing, and an
// error while listing ends it.
void add_kelm_program_stems(const std::filesystem::path& folder, std::set<std::string>& stems);

// The leading comment lines of a program text, at most 40 lines looked at; help passes "#!" lines over,
// inspect keeps them.
std::string leading_comment_lines(std::string_view text, bool keep_shebang);

} // namespace ostrel
