// File calls for stores that must never be seen half written: exclusive lock opens, shared whole-file reads,
// flushed writes and write-through replaces.
#pragma once

#include "platform/unique_handle.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ostrel {

// Owns one open file; closed on destruction.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    bool valid() const { return handle_.valid(); }
    HANDLE get() const { return handle_.get(); }
    void close() { handle_.reset(); }

private:
    UniqueHandle handle_;
};

// Opens for reading and writing with no sharing, creating the file when absent; invalid with the Windows
// error code in error when that fails.
FileHandle open_exclusive(const std::filesystem::path& path, std::uint32_t& error);

// Another opener holds the file without sharing it.
bool is_sharing_violation(std::uint32_t error);
// The errors a reader holding the file for a moment can cause: worth trying again briefly.
bool is_sharing_error(std::uint32_t error);

struct WholeFile {
    enum class Status { read, missing, too_large, unreadable };
    Status status = Status::missing;
    std::string bytes;
};
// The whole file, read with full sharing so that no other reader or writer is hindered. A file or folder that
// does not exist is missing; a file above limit is too_large, told before anything is read. Other failures to
// open or size it throw "file_size: " or the system's text.
WholeFile read_whole_file(const std::filesystem::path& path, std::uint64_t limit);

enum class FlushedWrite { written, write_failed, flush_failed };
// Creates or truncates the file, writes every byte, checks the size the file now has and flushes it to disk,
// all through one handle. before_flush, when given, runs between the write and the flush.
FlushedWrite write_flushed(const std::filesystem::path& path, std::string_view bytes,
                           const std::function<void()>& before_flush = {});

// MoveFileExW with REPLACE_EXISTING and WRITE_THROUGH; false with the Windows error code in error.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::uint32_t& error);

} // namespace ostrel
