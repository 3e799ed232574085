// Strict conversion between the UTF-8 the system keeps and the UTF-16 of Windows calls, and ASCII lower case.
#pragma once

#include <string>
#include <string_view>

namespace ostrel {

// Fails with "NUL is not valid in a Windows argument", "invalid UTF-8" or "UTF-8 conversion failed".
std::wstring to_utf16(std::string_view text);
// Fails with "invalid UTF-16" (an unpaired surrogate) or "UTF-16 conversion failed"; NUL converts as any
// other.
std::string to_utf8(std::wstring_view text);
// to_utf8 of the characters before the terminating NUL (the process's wide arguments).
std::string cstring_to_utf8(const wchar_t* text);
// Refuses exactly what to_utf16 refuses.
void check_utf8(std::string_view text);

// Bytes A to Z become a to z; every other byte, 0x80 and above included, stays.
std::string ascii_lower(std::string text);

} // namespace ostrel
