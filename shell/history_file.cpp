// Reading, trimming and appending the line editor's history file.
#include "shell/history_file.h"

#include <fstream>
#include <system_error>

namespace ostrel {
namespace {

// Splits what was read into entries; a partial first line (the read started inside the file) is dropped.
void split_entries(std::ifstream& file, bool skip_first, std::vector<std::string>& entries) {
    std::string line;
    bool too_long = skip_first;
    char chunk[8192];
    auto finish = [&] {
        if (!too_long) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) entries.push_back(std::move(line));
        }
        line.clear();
        too_long = false;
    };
    while (file) {
        file.read(chunk, sizeof chunk);
        const std::streamsize got = file.gcount();
        if (got <= 0) break;
        std::string_view rest(chunk, static_cast<std::size_t>(got));
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view part = rest.substr(0, end);
            if (!too_long) {
                if (line.size() + part.size() > history_line_limit) {
                    too_long = true;
                    line.clear();
                } else {
                    line.append(part);
                }
            }
            if (end == std::string_view::npos) break;
            finish();
            rest.remove_prefix(end + 1);
        }
    }
    // The last line may lack its line feed.
    finish();
}

void rewrite(const std::filesystem::path& path, const std::vector<std::string>& entries) {
    std::filesystem::path temporary = path;
    temporary.replace_filename(L"history.tmp");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return;
        for (const std::string& entry : entries) {
            out.write(entry.data(), static_cast<std::streamsize>(entry.size()));
            out.put('\n');
        }
        out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return;
        }
    }
    std::error_code failed;
    std::filesystem::rename(temporary, path, failed);
    if (failed) std::filesystem::remove(temporary, failed);
}

} // namespace

std::vector<std::string> load_history(const std::filesystem::path& path) {
    std::vector<std::string> entries;
    if (path.empty()) return entries;
    std::ifstream file(path, std::ios::binary);
    if (!file) return entries;
    bool skip_first = false;
    std::error_code unknown;
    const std::uintmax_t size = std::filesystem::file_size(path, unknown);
    if (!unknown && size > history_read_limit) {
        file.seekg(static_cast<std::streamoff>(size - history_read_limit));
        // Unless the byte before the start is a line feed, the first line read is only part of one.
        file.seekg(-1, std::ios::cur);
        skip_first = file.get() != '\n';
        if (!file) return entries;
    }
    split_entries(file, skip_first, entries);
    file.close();
    // A file past the read bound is rewritten too, so that it stops costing a 16 MiB read at every start.
    if (entries.size() > history_trim_above || skip_first || (!unknown && size > history_read_limit)) {
        if (entries.size() > history_trim_to)
            entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(history_trim_to));
        rewrite(path, entries);
    }
    return entries;
}

void append_history(const std::filesystem::path& path, std::string_view line) {
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) return;
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.put('\n');
}

} // namespace ostrel
