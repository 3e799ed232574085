// The line editor's history file: one entry a line in the vocabulary folder, read with bounds and trimmed.
//
// Design: entries are appended one line at a time (LF, no newline translation), so a crash loses at most the
// line being written and never earlier entries. Reading is bounded: only the last 16 MiB of the file are read
// (so the newest entries survive), lines longer than 64 KiB are skipped, CR before LF and empty lines are
// dropped. When more than 2000 entries were read, the last 1000 are written to "history.tmp" beside the file
// and moved over it (so is a file past the read bound); the live file is never truncated in place, so a
// failed trim leaves it whole. Every problem (missing folder, unreadable file, failed write or move) is
// silent: the editor then works from memory. There is no lock: two sessions append whole lines, and a trim
// that races an append may drop that one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

inline constexpr std::size_t history_line_limit = 64 * 1024;
inline constexpr std::uintmax_t history_read_limit = 16 * 1024 * 1024;
inline constexpr std::size_t history_trim_above = 2000;
inline constexpr std::size_t history_trim_to = 1000;

// The entries of the file, oldest first, trimmed as described above; empty when it cannot be read.
std::vector<std::string> load_history(const std::filesystem::path& path);

// Appends one entry and a line feed, creating the folder first; failures are ignored.
void append_history(const std::filesystem::path& path, std::string_view line);

} // namespace ostrel
