// Finding native programs on PATH, and the executable names of a folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// SearchPathW over PATH, read afresh at every call; with PATH empty or unset only the system folders are
// searched, never the current folder. Empty when nothing is found or the path names a directory.
std::wstring search_path(const std::wstring& file_name, const std::optional<std::wstring>& extension);
// The name as given, then with ".exe"; no other extension is tried. Fails only on a name to_utf16 refuses.
std::wstring find_on_path(std::string_view name);
std::string find_on_path_utf8(std::string_view name);
// The same as find_on_path_utf8.
std::string find_executable(const std::string& name);

// The stem of an entry ending in .exe, .cmd, .bat or .com (any case), as UTF-8; empty otherwise.
std::string executable_stem(const std::filesystem::directory_entry& entry);

} // namespace ostrel
