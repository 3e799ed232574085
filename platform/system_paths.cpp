// Locations the system reports.
#include "platform/system_paths.h"

#include "platform/text.h"

#include <windows.h>

#include <vector>

namespace ostrel {

std::wstring executable_path() {
    constexpr DWORD capacity = 32768;
    std::vector<wchar_t> buffer(capacity);
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), capacity);
    // GetModuleFileNameW cuts a path that does not fit and returns the buffer size, so a length
    // equal to the capacity means a truncated path.
    if (length == 0 || length >= capacity) return {};
    return std::wstring(buffer.data(), length);
}

std::uint32_t current_process_id() {
    return GetCurrentProcessId();
}

std::wstring system_directory() {
    wchar_t buffer[MAX_PATH];
    UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    // For a buffer that is too small the call returns the size it needs, so MAX_PATH or more means
    // no path was stored.
    if (length < 1 || length >= MAX_PATH) return {};
    return std::wstring(buffer, length);
}

std::filesystem::path system_program_path(const std::string& name) {
    std::wstring directory = system_directory();
    if (directory.empty()) return {};
    // "cmd" gives cmd.exe in that folder; to_utf16 throws on a malformed name.
    return std::filesystem::path(directory) / (to_utf16(name) + L".exe");
}

} // namespace ostrel
