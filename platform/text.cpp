// Strict UTF-8 / UTF-16 conversion.
#include "platform/text.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <stdexcept>

namespace ostrel {
namespace {

// Well-formed UTF-8 as the Unicode standard defines it: no overlong forms, no surrogates, nothing above
// U+10FFFF. Checked here as well because the system converter's strictness is not the same everywhere.
bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (end - p < length) return false;
        if (p[1] < low || p[1] > high) return false;
        for (int i = 2; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += length;
    }
    return true;
}

bool is_valid_utf16(std::wstring_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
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
    if (text.empty()) return {};
    if (std::memchr(text.data(), '\0', text.size()))
        throw std::runtime_error("NUL is not valid in a Windows argument");
    if (text.size() > INT_MAX || !is_valid_utf8(text)) throw std::runtime_error("invalid UTF-8");
    int size = static_cast<int>(text.size());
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

void check_utf8(std::string_view text) {
    (void)to_utf16(text);
}

std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace ostrel
