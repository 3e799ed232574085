// What Tab may put in place of the text before the cursor, and the file-system candidates it offers.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

struct Completion {
    std::size_t replace_from = 0;          // byte offset in the text before the cursor
    std::vector<std::string> replacements; // ascending byte order
    std::vector<std::string> labels;       // the name shown for each replacement
};

// Replacement text to label; the first insertion of a replacement wins.
using CandidateMap = std::map<std::string, std::string>;

// A single candidate is closed: a blank after a name, a quote and a blank after a quoted file, nothing after
// a quoted folder so that completion can go on into it.
Completion make_completion(std::size_t offset, const CandidateMap& candidates);

// Quoted file and folder names for a typed path; a folder that cannot be listed, or a typed text no path can
// be made of, adds nothing.
void collect_path_candidates(std::string_view typed, CandidateMap& candidates);

bool starts_with_letter(std::string_view text);

// Each lower-case form with the spelling of it that is last in byte order, in the order of the lower-case
// forms.
std::vector<std::pair<std::string, std::string>> fold_names(const std::vector<std::string>& sorted_names);

// ASCII case folding only: the classic locale's view of names.
bool starts_with_folded(std::string_view text, std::string_view prefix);

} // namespace ostrel
