// Final path names through an opened handle.
#include "platform/final_path.h"

#include "platform/unique_handle.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace ostrel {

namespace {

// Opens the path just to get a handle, asks the system for that handle's name in a buffer that
// grows until the name fits, then rewrites the prefix of the answer. A failed open and a failed
// name query both end in fail, which throws with the error code read straight after the call.
[[noreturn]] void fail(const std::filesystem::path& path, DWORD code) {
    throw std::filesystem::filesystem_error("canonical", path,
                                            std::error_code(static_cast<int>(code), std::system_category()));
}

} // namespace

std::filesystem::path final_path(const std::filesystem::path& path) {
    // No access rights are needed to ask for the name; backup semantics let folders be opened too.
    UniqueHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) fail(path, GetLastError());
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) fail(path, GetLastError());
        // A length below the buffer size is the name without its null; otherwise it is the size
        // needed, and the query runs again with a larger buffer.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(length + 1);
    }
    const std::wstring_view text = buffer;
    constexpr std::wstring_view unc_prefix = L"\\\\?\\UNC\\";
    constexpr std::wstring_view long_prefix = L"\\\\?\\";
    if (text.starts_with(unc_prefix))
        return std::filesystem::path(L"\\\\" + std::wstring(text.substr(unc_prefix.size())));
    // \\?\C:\dir becomes C:\dir. The size test keeps the colon lookup in range, and a name without
    // a drive letter keeps its prefix.
    if (text.starts_with(long_prefix) && text.size() >= long_prefix.size() + 2 &&
        text[long_prefix.size() + 1] == L':')
        return std::filesystem::path(std::wstring(text.substr(long_prefix.size())));
    return std::filesystem::path(buffer);
}

} // namespace ostrel
