// The text of a Windows error code.
#include "platform/windows_error.h"

#include "platform/text.h"

#include <windows.h>

#include <stdexcept>

namespace ostrel {

std::string windows_error_text(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length > 0 && buffer) {
        std::wstring_view text(buffer, length);
        while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n'))
            text.remove_suffix(1);
        std::string result;
        try {
            result = to_utf8(text);
        } catch (const std::runtime_error&) {
            result.clear();
        }
        LocalFree(buffer);
        if (!result.empty()) return result;
    } else if (buffer) {
        LocalFree(buffer);
    }
    return "Windows error " + std::to_string(code);
}

std::string last_error_text() {
    return windows_error_text(GetLastError());
}

} // namespace ostrel
