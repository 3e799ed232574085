// The text of a Windows error code.
#include "platform/windows_error.h"

#include "platform/text.h"

#include <windows.h>

#include <stdexcept>

namespace ostrel {

// Copies the message character by character. An insert is "%" followed by 1 to 9, so "%0" and a
// "%" at the end stay as they are.
std::string fill_inserts(std::string_view message, std::string_view subject) {
    std::string result;
    result.reserve(message.size() + subject.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        bool insert =
            message[i] == '%' && i + 1 < message.size() && message[i + 1] >= '1' && message[i + 1] <= '9';
        if (!insert) {
            result += message[i];
            continue;
        }
        ++i;
        // Takes at most one further digit: "%12" is one insert, while "%123" is insert 12 followed
        // by a plain "3".
        if (i + 1 < message.size() && message[i + 1] >= '0' && message[i + 1] <= '9') ++i;
        // Without a subject, "file %1 missing" drops the blank already copied and gives "file
        // missing"; "%1 is missing" has nothing before the insert, so the blank after it is
        // skipped, giving "is missing".
        if (!subject.empty()) {
            result += subject;
        } else if (!result.empty() && result.back() == ' ') {
            result.pop_back();
        } else if (result.empty() && i + 1 < message.size() && message[i + 1] == ' ') {
            ++i;
        }
    }
    return result;
}

std::string windows_error_text(std::uint32_t code, std::string_view subject) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores its own allocation here, hence the
    // cast of the pointer's address below; it must be released with LocalFree.
    wchar_t* buffer = nullptr;
    // Inserts are filled here, not by the system: it would read arguments that nobody passed.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                      FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length > 0 && buffer) {
        std::wstring_view text(buffer, length);
        while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n'))
            text.remove_suffix(1);
        std::string result;
        // An exception leaving here would leak the buffer. Text that cannot be converted becomes
        // empty instead and falls through to the numeric form.
        try {
            result = to_utf8(text);
        } catch (const std::runtime_error&) {
            result.clear();
        }
        // The view points into this buffer, so it is freed after the conversion.
        LocalFree(buffer);
        if (!result.empty()) return fill_inserts(result, subject);
    } else if (buffer) {
        LocalFree(buffer);
    }
    return "Windows error " + std::to_string(code);
}

std::string last_error_text() {
    // Call this before any other system call that could replace the thread's last error.
    return windows_error_text(GetLastError());
}

void throw_windows_error(std::uint32_t code) {
    throw std::runtime_error(windows_error_text(code));
}

void throw_last_error() {
    throw_windows_error(GetLastError());
}

} // namespace ostrel
