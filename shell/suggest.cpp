// The " Did you mean: " hint: known names within a small edit distance of a name that was not found.
#include "shell/suggest.h"
#include "shell/shell.h"

#include "platform/text.h"

#include <algorithm>
#include <utility>

namespace ostrel {

std::size_t edit_distance(std::string_view a, std::string_view b) {
    const std::size_t columns = b.size() + 1;
    // Three rows are all the recurrence looks at: two back for a transposition, one back, and this one.
    std::vector<std::size_t> before(columns), previous(columns), current(columns);
    for (std::size_t j = 0; j < columns; ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j < columns; ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            std::size_t best = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                best = std::min(best, before[j - 2] + 1);
            current[j] = best;
        }
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[b.size()];
}

std::string Shell::suggest(std::string_view name) noexcept {
    try {
        const std::size_t limit = name.size() >= 3 ? 2 : 1;
        const std::string lower = ascii_lower(std::string(name));
        std::vector<std::pair<std::size_t, std::string>> kept;
        for (std::string& candidate : known_identities(true)) {
            // The distance is at least the difference in length.
            const std::size_t gap = candidate.size() > lower.size() ? candidate.size() - lower.size()
                                                                    : lower.size() - candidate.size();
            if (gap > limit) continue;
            const std::size_t distance = edit_distance(lower, ascii_lower(candidate));
            if (distance >= 1 && distance <= limit) kept.emplace_back(distance, std::move(candidate));
        }
        if (kept.empty()) return {};
        std::stable_sort(kept.begin(), kept.end(),
                         [](const auto& left, const auto& right) { return left.first < right.first; });
        std::string hint = " Did you mean: ";
        for (std::size_t i = 0; i < kept.size() && i < 3 && kept[i].first == kept.front().first; ++i) {
            if (i > 0) hint += ", ";
            hint += kept[i].second;
        }
        return hint + "?";
    } catch (...) {
        // The report goes out without a hint rather than not at all.
        return {};
    }
}

} // namespace ostrel
