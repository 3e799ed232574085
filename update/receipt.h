// The release receipt: every file of a release with its size and digest, at the top of an installation and of
// every release archive.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace ostrel {

inline constexpr std::string_view receipt_file_name = "release.receipt.json";
// Shared by the work folder, the staging folders and the lock file; no release may name a file with it.
inline constexpr std::string_view update_name_prefix = ".ostrel-update-";

struct Receipt {
    std::string version;
    std::set<std::string> files; // relative, forward slashes, in byte order
};

// FOLDER/release.receipt.json; with verify every listed file must match its size and digest.
Receipt read_receipt(const std::filesystem::path& folder, bool verify);
// The receipt's text; files are looked up in FOLDER when verifying.
Receipt parse_receipt(const std::string& text, const std::filesystem::path& folder, bool verify);

// Fails with "the receipt names an unsafe path: PATH" for a path that could leave its folder, name a device
// or land on a name Windows would read differently.
void check_receipt_path(const std::string& path);
// The same rules for a name in an archive's listing, where folders (a trailing slash) and a leading "./"
// occur.
void check_archive_name(const std::string& name);
// Whether two names are one on Windows (ASCII letters compared in either case).
bool same_file_name(std::string_view a, std::string_view b);
// Whether the receipt names PATH, compared as Windows compares names (ASCII letters in either case).
bool receipt_names(const Receipt& receipt, const std::string& path);

} // namespace ostrel
