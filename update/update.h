// Self-update of a release installation: `ostrel --update [--check]`.
#pragma once

#include "update/receipt.h"
#include "update/swap.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

class Host;

// What the update takes from the running system; tests give their own executable, program folder and hooks.
struct UpdateSystem {
    std::filesystem::path executable;             // empty: this executable cannot be located
    std::filesystem::path system_folder;          // where curl.exe and tar.exe are; empty: unknown
    std::filesystem::path temp_folder;            // empty: the system's temporary folder
    std::optional<std::string> manifest_location; // OSTREL_UPDATE_MANIFEST when it is set
    SwapHooks swap;
};

// The running process's: its executable, the system folder, OSTREL_UPDATE_MANIFEST.
UpdateSystem running_update_system();

// The exit status: 0 when up to date or updated, 10 when --check finds a newer release, 2 for a usage error.
// Failures are update errors ("update: ...") or the file system's own errors.
int run_update(const std::vector<std::string>& arguments, const std::string& version, Host& host);
int run_update(const std::vector<std::string>& arguments, const std::string& version, Host& host,
               const UpdateSystem& system);

// Every entry beneath NEW_DIR must be a folder, the receipt itself or a regular file the receipt names; links
// are refused.
void verify_unpacked_tree(const std::filesystem::path& new_dir, const Receipt& receipt);
// Removes staging folders that earlier updates left in INSTALL, but never one still holding the replaced
// files of an update that did not finish.
void remove_stale_staging(const std::filesystem::path& install);

} // namespace ostrel
