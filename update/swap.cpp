// The file swap with rollback.
//
// Order: the old receipt leaves first and the new receipt arrives last, so a folder holding a receipt always
// holds a whole release; a kill in between leaves a folder without one, which the next update refuses while
// naming the holding folder.
#include "update/swap.h"

#include "update/release_files.h"
#include "update/update_error.h"

#include <windows.h>

#include <exception>
#include <system_error>
#include <vector>

namespace ostrel {

namespace {

namespace fs = std::filesystem;

// The library call returns false on an error too. Raising the error keeps a path that cannot be
// examined from counting as absent, which would leave a file behind or overlook one in the way.
bool exists_checked(const fs::path& path) {
    std::error_code error;
    bool found = fs::exists(path, error);
    if (error) throw fs::filesystem_error("exists", path, error);
    return found;
}

// The receipt's paths with the running executable moved to the end (leaving) or the front (arriving).
std::vector<std::string> ordered(const Receipt& receipt, const std::string& executable,
                                 bool executable_first) {
    std::vector<std::string> paths;
    // With a.dll, ostrel.exe and z.dll, last takes ostrel.exe: leaving gives a.dll, z.dll,
    // ostrel.exe and arriving gives ostrel.exe, a.dll, z.dll.
    std::vector<std::string> last;
    for (const std::string& path : receipt.files) {
        (same_file_name(path, executable) ? last : paths).push_back(path);
    }
    if (executable_first)
        paths.insert(paths.begin(), last.begin(), last.end());
    else
        paths.insert(paths.end(), last.begin(), last.end());
    return paths;
}

// A read-only file is made writable first, or it could never be taken away.
void remove_file(const fs::path& path) {
    std::error_code error;
    // False without an error means the file was already gone. An error of the second attempt below
    // is dropped, so the rollback goes on to the other files.
    if (fs::remove(path, error) || !error) return;
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, error);
    fs::remove(path, error);
}

void prune_empty_folders(const fs::path& install, const Receipt& installed) {
    for (const std::string& path : installed.files) {
        fs::path folder = (install / text_to_path(path)).parent_path();
        // For "lib/x/a.dll" this tries lib/x, then lib, and stops at install, which is never
        // removed itself.
        while (folder != install && folder != folder.root_path() && !folder.empty()) {
            std::error_code error;
            // Removing a folder that still holds something fails, which ends the climb and keeps
            // files of the new release or the user.
            if (!fs::remove(folder, error) || error) break;
            folder = folder.parent_path();
        }
    }
}

} // namespace

void rename_file(const fs::path& from, const fs::path& to) {
    // The flags left out matter: without MOVEFILE_REPLACE_EXISTING an existing target makes the
    // call fail, and without MOVEFILE_COPY_ALLOWED so does a target on another volume.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        throw fs::filesystem_error("rename", from, to,
                                   std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

void swap_release_files(const fs::path& install, const fs::path& new_dir, const fs::path& old_dir,
                        const Receipt& installed, const Receipt& new_receipt,
                        const std::string& executable_name, const SwapHooks& hooks) {
    // Runs before the first change, so a refusal here has nothing to undo. Names in the installed
    // receipt are no obstacle, because those files move out before the new ones arrive.
    for (const std::string& path : new_receipt.files)
        if (!receipt_names(installed, path) && exists_checked(install / text_to_path(path)))
            update_error(path + " is already here and is not part of this release; it is left as it is");

    auto rename = hooks.rename ? hooks.rename : rename_file;
    // When the hook throws, the rename has not happened and the path is not yet in moved_out or
    // moved_in, so these list finished moves only. The rollback calls rename directly, so an
    // interrupt cannot stop it.
    auto move = [&](const fs::path& from, const fs::path& to) {
        if (hooks.before_rename) hooks.before_rename();
        rename(from, to);
    };
    const fs::path receipt = text_to_path(std::string(receipt_file_name));
    std::vector<std::string> moved_out;
    std::vector<std::string> moved_in;
    try {
        fs::create_directories(old_dir);
        move(install / receipt, old_dir / receipt);
        moved_out.push_back(std::string(receipt_file_name));
        for (const std::string& path : ordered(installed, executable_name, false)) {
            const fs::path relative = text_to_path(path);
            // A listed file that is missing from the folder is skipped and not recorded, so a
            // rollback does not look for it in old_dir.
            if (!exists_checked(install / relative)) continue;
            fs::create_directories((old_dir / relative).parent_path());
            move(install / relative, old_dir / relative);
            moved_out.push_back(path);
        }
        for (const std::string& path : ordered(new_receipt, executable_name, true)) {
            const fs::path relative = text_to_path(path);
            fs::create_directories((install / relative).parent_path());
            move(new_dir / relative, install / relative);
            moved_in.push_back(path);
        }
        move(new_dir / receipt, install / receipt);
        moved_in.push_back(std::string(receipt_file_name));
    } catch (const std::exception& failure) {
        const std::string first = failure.what();
        std::exception_ptr original = std::current_exception();
        // The new files go first, because rename_file never replaces a file and the old ones need
        // their names back.
        for (auto it = moved_in.rbegin(); it != moved_in.rend(); ++it)
            remove_file(install / text_to_path(*it));
        try {
            // Backwards, the executable returns before the other files and the old receipt comes
            // last, so again a receipt appears only once the rest is in place.
            for (auto it = moved_out.rbegin(); it != moved_out.rend(); ++it) {
                const fs::path relative = text_to_path(*it);
                fs::create_directories((install / relative).parent_path());
                rename(old_dir / relative, install / relative);
            }
        } catch (const std::exception& undo) {
            // The first failed move ends the loop, and what was not yet restored stays in old_dir.
            // run_update recognises this type and keeps the staging folder, which its guard would
            // otherwise delete.
            throw RollbackFailure("update: the update failed (" + first + ") and could not be undone (" +
                                  undo.what() + "); the replaced files are kept in " + path_to_text(old_dir));
        }
        // The saved exception keeps its type, so the caller sees the failure that stopped the
        // swap.
        std::rethrow_exception(original);
    }
    // Done only after the swap has succeeded; until then a rollback may still need the old
    // folders.
    prune_empty_folders(install, installed);
}

} // namespace ostrel
