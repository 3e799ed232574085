// The one step of self-update that changes the installation: the file swap with rollback.
#pragma once

#include "update/receipt.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace ostrel {

// What the swap does to move a file, and a check it makes before every move; tests put failures in both.
struct SwapHooks {
    // Defaults to rename_file.
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    // Called before each rename of the guarded section; what it throws rolls the swap back.
    std::function<void()> before_rename;
};

// A rollback that could not put everything back; its message names the holding folder, which must be kept.
class RollbackFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Renames FROM to TO on the same volume, never over an existing file, written through to the disk; a failure
// is the file-system error "rename".
void rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces INSTALLED's files in INSTALL with NEW_RECEIPT's from NEW_DIR, keeping the replaced ones in
// OLD_DIR. EXECUTABLE_NAME (the running program) moves out last and in first, so that the folder lacks it for
// one step only. On failure the installation is put back as it was and the failure raised again; when that is
// impossible the RollbackFailure names OLD_DIR, which then holds the only copies of what was not restored.
void swap_release_files(const std::filesystem::path& install, const std::filesystem::path& new_dir,
                        const std::filesystem::path& old_dir, const Receipt& installed,
                        const Receipt& new_receipt, const std::string& executable_name,
                        const SwapHooks& hooks = {});

} // namespace ostrel
