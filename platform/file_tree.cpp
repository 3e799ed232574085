// File-tree operations over Win32 attributes; the standard library's file system does not see links here.
#include "platform/file_tree.h"

#include "platform/text.h"
#include "platform/unique_handle.h"
#include "platform/windows_error.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// Classifies, lists, copies, moves and removes entries while keeping links apart from what they
// point to. own_status describes the entry itself, target_status what it leads to, and
// read_directory fills the same record from find data. walk_tree turns a folder into a flat list
// with each folder before its contents; copy_tree goes through it forwards and remove_tree
// backwards. Both look through the whole list for links they refuse before they change anything on
// disk. Under Wine some links look like plain files, and those are found by comparing final paths.
EntryStatus status_from(DWORD attributes, DWORD reparse_tag, std::uint64_t size) {
    EntryStatus status;
    status.attributes = attributes;
    // Only reparse points that stand for another entry are links; cloud placeholders, deduplicated and
    // compressed files are what they look like. A tag that could not be read counts as a link.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (reparse_tag == 0 || IsReparseTagNameSurrogate(reparse_tag))) {
        status.kind = EntryKind::link;
        status.reparse_tag = reparse_tag;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        status.kind = EntryKind::directory;
    } else {
        status.kind = EntryKind::file;
        status.size = size;
    }
    return status;
}

// dwReserved0 holds the reparse tag only when the reparse attribute is set, which status_from
// tests first. The size comes in two halves: high 1 and low 0 make 4 GiB.
EntryStatus status_from(const WIN32_FIND_DATAW& data) {
    return status_from(data.dwFileAttributes, data.dwReserved0,
                       (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

// Separates "nothing is there" from "cannot be looked at". Codes such as access denied stay out,
// so an entry that exists but is closed to us is not taken for missing.
bool is_absence(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
           code == ERROR_BAD_NETPATH || code == ERROR_INVALID_DRIVE;
}

// Search handles are closed with FindClose, not CloseHandle.
struct FindCloser {
    HANDLE handle;
    ~FindCloser() { FindClose(handle); }
};

// DeleteFileW and RemoveDirectoryW can refuse read-only entries, so the bit is cleared first and
// the other attributes are kept. It works from the status passed in and does not read the
// attributes again.
void make_writable(const fs::path& path, const EntryStatus& status) {
    if (!status.read_only()) return;
    if (!SetFileAttributesW(path.c_str(), status.attributes & ~FILE_ATTRIBUTE_READONLY))
        throw FileTreeError(GetLastError(), path);
}

// One entry whose contents, if any, are already gone.
void remove_entry(const fs::path& path, const EntryStatus& status) {
    make_writable(path, status);
    bool folder = status.attributes & FILE_ATTRIBUTE_DIRECTORY; // a link to a folder is removed as a folder
    if (!(folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())))
        throw FileTreeError(GetLastError(), path);
}

void copy_one_file(const fs::path& from, const fs::path& to) {
    // FALSE lets the copy overwrite an existing file.
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) throw FileTreeError(GetLastError(), from);
}

void make_directory(const fs::path& folder) {
    if (CreateDirectoryW(folder.c_str(), nullptr)) return;
    DWORD code = GetLastError();
    // A folder that already exists is success, also when it is reached through a link, since
    // target_status follows links. The code is saved beforehand because target_status makes calls
    // that change the last error.
    if (code == ERROR_ALREADY_EXISTS && target_status(folder).kind == EntryKind::directory) return;
    throw FileTreeError(code, folder);
}

// Appends each entry before going into it, so a tree with a\b and c gives a, a\b, c. Links are
// listed but not entered, which keeps the walk inside the root and free of cycles.
void walk_into(const fs::path& root, const fs::path& relative, std::vector<TreeEntry>& out) {
    for (DirectoryEntry& entry : read_directory(relative.empty() ? root : root / relative)) {
        fs::path inner = relative / entry.name;
        bool enter = entry.status.kind == EntryKind::directory;
        out.push_back({inner, entry.status});
        if (enter) walk_into(root, inner, out);
    }
}

bool on_wine() {
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// The user's lower case, as CharLowerBuffW gives it, but from kernel32: the one user32 call would make every
// start of the shell load user32, which under Wine costs more than the rest of the start-up.
std::wstring lowered(std::wstring text) {
    if (text.empty()) return text;
    std::wstring lower(text.size(), L'\0');
    const int size = static_cast<int>(text.size());
    int length = LCMapStringEx(LOCALE_NAME_USER_DEFAULT, LCMAP_LOWERCASE, text.data(), size, lower.data(), size,
                               nullptr, nullptr, 0);
    // If the mapping fails, the text is compared in its own case.
    if (length <= 0) return text;
    lower.resize(static_cast<std::size_t>(length));
    return lower;
}

// The lower-case final path of an entry, links followed; empty when it cannot be opened.
std::wstring final_path_text(const fs::path& path) {
    // FILE_FLAG_BACKUP_SEMANTICS is what allows a folder to be opened; without it only files would
    // get a final path.
    UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) return {};
    std::wstring text(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle.get(), text.data(), static_cast<DWORD>(text.size()), 0);
    // When the buffer is too small the call returns the size it needs, otherwise the length
    // without the terminating null. A result not below the buffer's size therefore means growing
    // and asking once more.
    if (length >= text.size()) {
        text.resize(length + 1);
        length = GetFinalPathNameByHandleW(handle.get(), text.data(), static_cast<DWORD>(text.size()), 0);
    }
    if (length == 0 || length >= text.size()) return {};
    text.resize(length);
    return lowered(std::move(text));
}

// An entry that cannot be opened has no final path and counts as not leading elsewhere.
bool leads_elsewhere(const fs::path& path, const std::wstring& expected) {
    std::wstring actual = final_path_text(path);
    return !actual.empty() && actual != expected;
}

// The first file beneath a walked root that is a hidden link, or null.
const TreeEntry* first_hidden_link(const fs::path& root, const std::vector<TreeEntry>& entries) {
    if (!on_wine()) return nullptr;
    std::wstring base = final_path_text(root);
    if (base.empty()) return nullptr;
    if (base.back() != L'\\') base += L'\\';
    for (const TreeEntry& entry : entries)
        if (entry.status.kind == EntryKind::file &&
            leads_elsewhere(root / entry.relative, base + lowered(entry.relative.native())))
            return &entry;
    return nullptr;
}

std::string relative_text(const fs::path& relative) {
    bool lossy;
    return name_to_utf8(relative.native(), lossy);
}

std::wstring folded(const fs::path& path) {
    std::wstring text = full_path(path).wstring();
    while (text.size() > 1 && (text.back() == L'\\' || text.back() == L'/') && text[text.size() - 2] != L':')
        text.pop_back();
    return lowered(std::move(text));
}

} // namespace

bool EntryStatus::read_only() const {
    return attributes & FILE_ATTRIBUTE_READONLY;
}

bool EntryStatus::unsafe_link() const {
    // Wine's Unix links carry no tag, and its removal and rename calls act on what they point to.
    return kind == EntryKind::link && reparse_tag == 0 && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

FileTreeError::FileTreeError(std::uint32_t code_, fs::path path_)
    : std::runtime_error(windows_error_text(code_)), code(code_), path(std::move(path_)) {}

FileTreeError::FileTreeError(const std::string& refusal, fs::path path_)
    : std::runtime_error(refusal), path(std::move(path_)) {}

// Only the last component is tested: the parent is resolved through its links and the name
// appended, so a link higher up in the path does not count. The full path comes first so that a
// bare name also has a parent.
bool is_hidden_link(const fs::path& path) {
    if (!on_wine()) return false;
    fs::path full = full_path(path);
    std::wstring parent = final_path_text(full.parent_path());
    if (parent.empty()) return false;
    if (parent.back() != L'\\') parent += L'\\';
    return leads_elsewhere(full, parent + lowered(full.filename().native()));
}

EntryStatus own_status(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        EntryStatus status;
        status.kind = is_absence(GetLastError()) ? EntryKind::missing : EntryKind::unreadable;
        return status;
    }
    DWORD tag = 0;
    // The attribute call says that there is a reparse point but not of which kind; the find data
    // has the tag. If the search fails, tag stays 0 and the entry counts as a link.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        WIN32_FIND_DATAW found;
        HANDLE handle = FindFirstFileW(path.c_str(), &found);
        if (handle != INVALID_HANDLE_VALUE) {
            tag = found.dwReserved0;
            FindClose(handle);
        }
    }
    return status_from(data.dwFileAttributes, tag,
                       (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

EntryStatus target_status(const fs::path& path) {
    UniqueHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
        DWORD code = GetLastError();
        if (is_absence(code)) return {};
        // The target exists but could not be opened. For anything but a link the entry's own
        // attributes are just as good; for a link they would describe the link and not its target,
        // so the answer is unreadable.
        EntryStatus own = own_status(path);
        if (own.kind != EntryKind::link) return own;
        own.kind = EntryKind::unreadable;
        return own;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle.get(), &info)) {
        EntryStatus status;
        status.kind = EntryKind::unreadable;
        return status;
    }
    // The handle has already followed the links. If the reparse bit were left in, status_from
    // would see it with tag 0 and call the target a link.
    return status_from(info.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT, 0,
                       (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
}

std::vector<DirectoryEntry> read_directory(const fs::path& folder) {
    std::vector<DirectoryEntry> entries;
    WIN32_FIND_DATAW data;
    fs::path pattern = folder / L"*";
    HANDLE handle = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // An empty drive root has not even . and ..; every other failure, a denied folder too, is an error.
        if (code == ERROR_FILE_NOT_FOUND && target_status(folder).kind == EntryKind::directory) return entries;
        throw FileTreeError(code, folder);
    }
    FindCloser closer{handle};
    do {
        std::wstring_view name = data.cFileName;
        // In a do-while loop, continue goes to the condition, so the next entry is still fetched.
        if (name == L"." || name == L"..") continue;
        entries.push_back({std::wstring(name), status_from(data)});
    } while (FindNextFileW(handle, &data));
    // FindNextFileW returns false both at the end and on failure. Only the end is accepted, so a
    // partial listing is never returned as a whole one.
    if (DWORD code = GetLastError(); code != ERROR_NO_MORE_FILES) throw FileTreeError(code, folder);
    return entries;
}

std::vector<TreeEntry> walk_tree(const fs::path& root) {
    std::vector<TreeEntry> entries;
    walk_into(root, fs::path(), entries);
    return entries;
}

// Climbs to the nearest parent that exists, then creates downwards on the way back. For C:\a\b
// with neither folder present it stops at C:\, whose relative path is empty, and makes a and then
// b. A file in the way is left to make_directory, which throws.
void make_directories(const fs::path& folder) {
    EntryStatus status = target_status(folder);
    if (status.kind == EntryKind::directory) return;
    fs::path parent = folder.parent_path();
    if (status.kind == EntryKind::missing && !parent.empty() && parent != folder &&
        parent.relative_path() != fs::path())
        make_directories(parent);
    make_directory(folder);
}

void move_path(const fs::path& from, const fs::path& to) {
    // An existing file at the destination is replaced, but an existing folder is not, and without
    // MOVEFILE_COPY_ALLOWED a folder cannot move to another volume.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) throw FileTreeError(GetLastError(), from);
}

void remove_tree(const fs::path& path) {
    EntryStatus status = own_status(path);
    if (status.kind == EntryKind::missing) throw FileTreeError(ERROR_FILE_NOT_FOUND, path);
    if (status.unsafe_link()) throw FileTreeError("is a link to a folder that cannot be removed as a link here", path);
    if (status.kind == EntryKind::file && is_hidden_link(path))
        throw FileTreeError("is a link to a file that cannot be removed as a link here", path);
    // A link that got this far is removed as an entry by itself; what it points to is not touched.
    if (status.kind != EntryKind::directory) {
        remove_entry(path, status);
        return;
    }
    std::vector<TreeEntry> entries = walk_tree(path);
    for (const TreeEntry& entry : entries)
        if (entry.status.unsafe_link())
            throw FileTreeError("holds a link to a folder that cannot be removed as a link here: " +
                                    relative_text(entry.relative),
                                path / entry.relative);
    if (const TreeEntry* link = first_hidden_link(path, entries))
        throw FileTreeError("holds a link to a file that cannot be removed as a link here: " +
                                relative_text(link->relative),
                            path / link->relative);
    // Where a read-only folder keeps its entries (Unix permissions under Wine), it is opened up first.
    make_writable(path, status);
    // Done for all folders before the first deletion, because each must be writable when its
    // contents go.
    for (const TreeEntry& entry : entries)
        if (entry.status.kind == EntryKind::directory) make_writable(path / entry.relative, entry.status);
    // Contents before their folders.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        remove_entry(path / entry->relative, entry->status);
    remove_entry(path, status);
}

// All refusals come before make_directories, so a tree that holds a link leaves nothing at the
// destination. The list is also complete before the destination is created, so a copy into a
// folder beneath the source does not go on to copy itself.
void copy_tree(const fs::path& from, const fs::path& to) {
    EntryStatus status = own_status(from);
    if (status.kind == EntryKind::missing) throw FileTreeError(ERROR_FILE_NOT_FOUND, from);
    if (status.kind == EntryKind::link || (status.kind == EntryKind::file && is_hidden_link(from)))
        throw FileTreeError("is a link, and links are not copied", from);
    if (status.kind != EntryKind::directory) {
        copy_one_file(from, to);
        return;
    }
    std::vector<TreeEntry> entries = walk_tree(from);
    for (const TreeEntry& entry : entries)
        if (entry.status.kind == EntryKind::link)
            throw FileTreeError("holds a link, and links are not copied: " + relative_text(entry.relative),
                                from / entry.relative);
    if (const TreeEntry* link = first_hidden_link(from, entries))
        throw FileTreeError("holds a link, and links are not copied: " + relative_text(link->relative),
                            from / link->relative);
    make_directories(to);
    // The walk's order puts each folder before its contents, so the parent of every copied file
    // exists by then.
    for (const TreeEntry& entry : entries) {
        if (entry.status.kind == EntryKind::directory)
            make_directory(to / entry.relative);
        else
            copy_one_file(from / entry.relative, to / entry.relative);
    }
}

// Windows names may hold surrogates without a partner, which UTF-8 cannot express. A proper pair
// such as D83D DE00 is kept; D83D followed by a letter becomes U+FFFD and the letter, and lossy is
// set. Different names can then give the same text, so a lossy result must not be used to find the
// file again.
std::string name_to_utf8(std::wstring_view name, bool& lossy) {
    std::wstring repaired;
    repaired.reserve(name.size());
    lossy = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        wchar_t c = name[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
            repaired += c;
            repaired += name[++i];
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            repaired += static_cast<wchar_t>(0xFFFD);
            lossy = true;
        } else {
            repaired += c;
        }
    }
    return to_utf8(repaired);
}

fs::path full_path(const fs::path& path) {
    // The first call counts the terminating null and the second does not: C:\a gives 5, then 4. A
    // second result that is not smaller means the path outgrew the buffer between the calls.
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) throw FileTreeError(GetLastError(), path);
    std::wstring text(size, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), size, text.data(), nullptr);
    if (length == 0 || length >= size) throw FileTreeError(GetLastError(), path);
    text.resize(length);
    return fs::path(text);
}

bool is_filesystem_root(const fs::path& full) {
    auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    std::wstring text = full.native();
    bool prefixed = text.rfind(L"\\\\?\\", 0) == 0 || text.rfind(L"\\\\.\\", 0) == 0;
    if (prefixed) {
        text.erase(0, 4);
        // Brings the long form of a share to the usual one: \\?\UNC\server\share becomes
        // \\server\share, so one rule below serves both.
        if (text.size() >= 4 && _wcsnicmp(text.c_str(), L"UNC\\", 4) == 0) text.replace(0, 4, L"\\\\");
    }
    while (!text.empty() && separator(text.back()))
        text.pop_back();
    if (text.empty()) return true;
    if (text.size() == 2 && text[1] == L':') return true;
    // After the two leading separators a share root has at most one more: \\server\share has one
    // and is a root, \\server\share\x has two and is not.
    if (text.size() > 2 && separator(text[0]) && separator(text[1]))
        return std::count_if(text.begin() + 2, text.end(), separator) <= 1;
    // \\?\Volume{...} and the like: a device with nothing after it.
    return prefixed && std::none_of(text.begin(), text.end(), separator);
}

bool is_within(const fs::path& inner, const fs::path& outer) {
    std::wstring in = folded(inner), out = folded(outer);
    if (in == out) return true;
    // The separator makes the match end at a component: c:\work2 begins with c:\work but not with
    // c:\work\. A drive root already ends in one. Equal paths were accepted above.
    if (!out.empty() && out.back() != L'\\') out += L'\\';
    return in.size() > out.size() && in.compare(0, out.size(), out) == 0;
}

} // namespace ostrel
