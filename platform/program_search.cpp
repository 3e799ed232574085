// Finding native programs on PATH.
#include "platform/program_search.h"

#include "platform/system_paths.h"
#include "platform/text.h"

#include <windows.h>

#include <cwctype>
#include <vector>

namespace ostrel {
namespace {

std::wstring read_path_variable() {
    std::vector<wchar_t> buffer(1024);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD length = GetEnvironmentVariableW(L"PATH", buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(length);
    }
}

// Without PATH the system's own search order would try the current folder first, so a program dropped
// there could stand in for a system one: only the system folders are searched.
std::wstring system_search_path() {
    std::wstring result = system_directory();
    wchar_t windows[MAX_PATH];
    UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    if (length >= 1 && length < MAX_PATH) {
        if (!result.empty()) result += L';';
        result.append(windows, length);
    }
    return result;
}

} // namespace

std::wstring search_path(const std::wstring& file_name, const std::optional<std::wstring>& extension) {
    std::wstring path = read_path_variable();
    if (path.empty()) path = system_search_path();
    if (path.empty()) return {};
    const wchar_t* ext = extension ? extension->c_str() : nullptr;
    std::vector<wchar_t> buffer(32768);
    DWORD length = SearchPathW(path.c_str(), file_name.c_str(), ext, static_cast<DWORD>(buffer.size()),
                               buffer.data(), nullptr);
    if (length == 0) return {};
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = SearchPathW(path.c_str(), file_name.c_str(), ext, static_cast<DWORD>(buffer.size()),
                             buffer.data(), nullptr);
        if (length == 0 || length >= buffer.size()) return {};
    }
    std::wstring found(buffer.data(), length);
    DWORD attributes = GetFileAttributesW(found.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return found;
}

std::wstring find_on_path(std::string_view name) {
    std::wstring wide = to_utf16(name);
    std::wstring found = search_path(wide, std::nullopt);
    // Appended by hand: SearchPathW adds an extension only to a name that has none, and "tool-1.2" has one.
    if (found.empty() && !wide.empty()) found = search_path(wide + L".exe", std::nullopt);
    return found;
}

std::string find_on_path_utf8(std::string_view name) {
    return to_utf8(find_on_path(name));
}

std::string find_executable(const std::string& name) {
    return find_on_path_utf8(name);
}

std::string executable_stem(const std::filesystem::directory_entry& entry) {
    std::wstring extension = entry.path().extension().wstring();
    for (wchar_t& c : extension)
        c = static_cast<wchar_t>(std::towlower(c));
    if (extension != L".exe" && extension != L".cmd" && extension != L".bat" && extension != L".com")
        return {};
    return to_utf8(entry.path().stem().wstring());
}

} // namespace ostrel
