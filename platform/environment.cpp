// The process environment and the per-user locations read from it.
#include "platform/environment.h"

#include "platform/text.h"

#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace ostrel {

std::optional<std::string> get_environment(const std::string& name) {
    std::wstring wide = to_utf16(name);
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::vector<wchar_t> buffer(size);
    DWORD length = GetEnvironmentVariableW(wide.c_str(), buffer.data(), size);
    if (length >= size) throw std::runtime_error("environment variable changed while reading: " + name);
    try {
        return to_utf8(std::wstring_view(buffer.data(), length));
    } catch (const std::runtime_error& failure) {
        // Any process may set a value no UTF-8 can hold; say which one it was.
        throw std::runtime_error(failure.what() + std::string(" in environment variable ") + name);
    }
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
    // "=C:" and the like are the system's hidden variables, and "A=B" would set A: neither is what was asked.
    if (name.empty() || name.find('=') != std::string::npos)
        throw std::runtime_error("invalid environment variable name: \"" + name + "\"");
    std::wstring wide_name = to_utf16(name);
    std::wstring wide_value = value ? to_utf16(*value) : std::wstring();
    // Through the runtime library's table, which also sets the process environment that children inherit.
    if (_wputenv_s(wide_name.c_str(), wide_value.c_str()) != 0)
        throw std::runtime_error("cannot set environment variable: " + name);
}

std::string user_profile() {
    return get_environment("USERPROFILE").value_or(std::string());
}

std::filesystem::path default_vocabulary_directory() {
    std::optional<std::string> base = get_environment("LOCALAPPDATA");
    if (!base || base->empty()) return {};
    return std::filesystem::path(to_utf16(*base)) / L"Ostrel" / L"vocabulary";
}

} // namespace ostrel
