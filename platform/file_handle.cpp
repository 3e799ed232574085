// File calls for stores that must never be seen half written.
#include "platform/file_handle.h"

#include "platform/windows_error.h"

#include <algorithm>
#include <stdexcept>

namespace ostrel {

// Holds the Win32 steps for keeping a stored file whole: lock, read, write, flush and replace. The
// lock of open_exclusive lasts as long as the returned handle is open. write_flushed empties its
// path at once, so new contents belong in a side file, which replace_file moves over the good one
// only after a result of written. The error codes given back by the open and the replace are what
// the two predicates sort.
FileHandle open_exclusive(const std::filesystem::path& path, std::uint32_t& error) {
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    error = file.valid() ? 0 : GetLastError();
    return file;
}

bool is_sharing_violation(std::uint32_t error) {
    return error == ERROR_SHARING_VIOLATION;
}

// Access denied is included because replacing a file that somebody has open can report it. A real
// refusal of permission gives the same code, so retries need a bound.
bool is_sharing_error(std::uint32_t error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

WholeFile read_whole_file(const std::filesystem::path& path, std::uint64_t limit) {
    WholeFile result;
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return result;
        throw std::runtime_error(windows_error_text(code));
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) throw std::runtime_error("file_size: " + last_error_text());
    // Checked before the resize, so limit also bounds the memory taken.
    if (static_cast<std::uint64_t>(size.QuadPart) > limit) {
        result.status = WholeFile::Status::too_large;
        return result;
    }
    result.bytes.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < result.bytes.size()) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(result.bytes.size() - done);
        // Success with zero bytes means the file became shorter after it was sized. The part
        // already read is dropped, so a caller never gets a truncated text.
        if (!ReadFile(file.get(), result.bytes.data() + done, want, &got, nullptr) || got == 0) {
            result.status = WholeFile::Status::unreadable;
            result.bytes.clear();
            return result;
        }
        done += got;
    }
    result.status = WholeFile::Status::read;
    return result;
}

FlushedWrite write_flushed(const std::filesystem::path& path, std::string_view bytes,
                           const std::function<void()>& before_flush) {
    FileHandle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return FlushedWrite::write_failed;
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        // At most 1 MiB goes into each call: 2.5 MiB takes three full writes of 1, 1 and 0.5 MiB.
        // WriteFile may accept less, so done advances by what it reports.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        if (!WriteFile(file.get(), bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0)
            return FlushedWrite::write_failed;
        done += wrote;
    }
    // A short write the calls did not report must not replace a good file.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || static_cast<std::uint64_t>(size.QuadPart) != bytes.size())
        return FlushedWrite::write_failed;
    if (before_flush) before_flush();
    if (!FlushFileBuffers(file.get())) return FlushedWrite::flush_failed;
    return FlushedWrite::written;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::uint32_t& error) {
    // Without MOVEFILE_COPY_ALLOWED the move fails across volumes, so both paths must be on the
    // same one.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = 0;
        return true;
    }
    error = GetLastError();
    return false;
}

} // namespace ostrel
