// File-tree operations over Win32 attributes that never enter, follow or copy through a link or junction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// A link is a reparse point that stands for another entry: a symbolic link, a junction, or the link Wine shows
// for a Unix one.
enum class EntryKind { missing, unreadable, file, directory, link };

struct EntryStatus {
    EntryKind kind = EntryKind::missing;
    std::uint32_t attributes = 0;
    std::uint32_t reparse_tag = 0; // 0 for an entry that is no link, and for Wine's Unix links
    std::uint64_t size = 0;        // files only
    bool read_only() const;
    // A link to a folder that Wine's removal and move calls would follow to its target.
    bool unsafe_link() const;
};

// A failed system call (the message is windows_error_text of its code) or a refusal (code 0, a fixed text);
// path is the entry it concerned.
class FileTreeError : public std::runtime_error {
public:
    FileTreeError(std::uint32_t code, std::filesystem::path path);
    FileTreeError(const std::string& refusal, std::filesystem::path path);
    std::uint32_t code = 0;
    std::filesystem::path path;
};

struct DirectoryEntry {
    std::wstring name; // as the system gives it, not necessarily well-formed UTF-16
    EntryStatus status; // the entry's own
};

// One entry beneath a walked root: its path relative to the root, and its own status.
struct TreeEntry {
    std::filesystem::path relative;
    EntryStatus status;
};

// Wine only: a Unix link to a file, which Wine shows as a plain file while its removal, rename and copy calls
// act on the file it points to. Such an entry is told by its final path, which is its target's.
bool is_hidden_link(const std::filesystem::path& path);

// The entry itself, links not followed; missing and unreadable are never errors here.
EntryStatus own_status(const std::filesystem::path& path);
// What the path leads to, links followed.
EntryStatus target_status(const std::filesystem::path& path);

// Every entry but . and ..; a folder that cannot be read fails, also for lack of permission.
std::vector<DirectoryEntry> read_directory(const std::filesystem::path& folder);
// Everything beneath a folder, parents before their contents; only real folders are entered.
std::vector<TreeEntry> walk_tree(const std::filesystem::path& root);

// The folder and every missing parent; an existing folder is no error.
void make_directories(const std::filesystem::path& folder);
// A plain rename that replaces an existing file; ERROR_NOT_SAME_DEVICE tells a move across volumes.
void move_path(const std::filesystem::path& from, const std::filesystem::path& to);
// A file or link as itself, or a folder with everything beneath it; read-only entries are made writable
// first. A link the system would follow (unsafe_link, is_hidden_link), at the top or anywhere beneath, is
// refused before anything is removed.
void remove_tree(const std::filesystem::path& path);
// A file, or a folder with everything beneath it, onto the target, overwriting files. A link (hidden ones
// included), as the source or anywhere beneath it, is refused before anything is copied.
void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to);

// The UTF-8 text of a name as the system gives it; an unpaired surrogate becomes U+FFFD and sets lossy.
std::string name_to_utf8(std::wstring_view name, bool& lossy);

// The full path name, through GetFullPathNameW (. and .. folded).
std::filesystem::path full_path(const std::filesystem::path& path);
// Whether a full path names a drive root (C:\), a share root (\\server\share) or a volume root, with or
// without a \\?\ prefix and trailing separators.
bool is_filesystem_root(const std::filesystem::path& full);
// Whether inner is outer or lies beneath it, compared case-insensitively on full path names.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

} // namespace ostrel
