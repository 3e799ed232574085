// Strict UTF-8 / UTF-16 conversion.
#include "platform/text.h"

#include "platform/utf8.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <stdexcept>

namespace ostrel {
namespace {

// Accepts a high surrogate just when a low one follows it, and refuses a low one met on its own.
bool is_valid_utf16(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The end test comes first, so text[i + 1] is not read past the view. D83D DE00
            // passes, and the extra increment steps over its low half; D83D at the end fails.
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

} // namespace

std::wstring to_utf16(std::string_view text) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text has to be answered
    // before the call.
    if (text.empty()) return {};
    if (std::memchr(text.data(), '\0', text.size()))
        throw std::runtime_error("NUL is not valid in a Windows argument");
    // The system converter's strictness is not the same everywhere, so the text is checked here as well.
    if (text.size() > INT_MAX || !is_valid_utf8(text)) throw std::runtime_error("invalid UTF-8");
    int size = static_cast<int>(text.size());
    // The first call measures and the second fills a string of just that length. Since the size is
    // passed explicitly, no terminating NUL is counted: the two bytes C3 A9 give one unit, a
    // four-byte sequence gives two.
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) throw std::runtime_error("invalid UTF-8");
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, result.data(), length) !=
        length)
        throw std::runtime_error("UTF-8 conversion failed");
    return result;
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    // The size limit protects the cast to int below, which the converter's signature requires.
    if (text.size() > INT_MAX || !is_valid_utf16(text)) throw std::runtime_error("invalid UTF-16");
    int size = static_cast<int>(text.size());
    int length =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) throw std::runtime_error("invalid UTF-16");
    std::string result(static_cast<std::size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, result.data(), length, nullptr,
                            nullptr) != length)
        throw std::runtime_error("UTF-16 conversion failed");
    return result;
}

std::string cstring_to_utf8(const wchar_t* text) {
    return text ? to_utf8(std::wstring_view(text)) : std::string();
}

// Runs the whole conversion for its exceptions and drops the result, so a check costs a temporary
// UTF-16 copy of the text.
void check_utf8(std::string_view text) {
    (void)to_utf16(text);
}

std::string ascii_lower(std::string text) {
    // Compares byte ranges instead of calling tolower, so the result does not depend on the C
    // locale.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace ostrel
