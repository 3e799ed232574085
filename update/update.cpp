// Self-update: manifest, download, checks, unpacking, smoke tests and the swap.
//
// Nothing in the installation changes before the swap. Cleanup on every way out runs in reverse order of the
// guards: the staging folder, then the lock, then the work folder.
#define _CRT_RAND_S
#include "update/update.h"

#include "platform/environment.h"
#include "platform/file_tree.h"
#include "platform/final_path.h"
#include "platform/host.h"
#include "platform/lock_file.h"
#include "platform/path.h"
#include "platform/system_paths.h"
#include "platform/timed_run.h"
#include "update/manifest.h"
#include "update/release_files.h"
#include "update/update_error.h"
#include "update/version.h"
#include "values/sha256.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <system_error>

namespace ostrel {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t download_limit_ms = 960000;
constexpr std::uint32_t unpack_limit_ms = 300000;
constexpr std::uint32_t smoke_limit_ms = 30000;
const char* const lock_name = ".ostrel-update-lock";

std::string process_id_text() {
    return std::to_string(current_process_id());
}

std::string trimmed_log(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

bool starts_with_folded(const std::string& name, std::string_view prefix) {
    return name.size() >= prefix.size() &&
           same_file_name(std::string_view(name).substr(0, prefix.size()), prefix);
}

// A new folder under PARENT named with the update prefix, the process id and 64 random bits, so that nobody
// can prepare it in advance; an existing one is never reused.
fs::path create_fresh_folder(const fs::path& parent) {
    fs::create_directories(parent);
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned int high = 0;
        unsigned int low = 0;
        if (rand_s(&high) != 0 || rand_s(&low) != 0) update_error("cannot make a random folder name");
        char digits[17];
        std::snprintf(digits, sizeof digits, "%08x%08x", high, low);
        fs::path folder = parent / (std::string(update_name_prefix) + process_id_text() + "-" + digits);
        std::error_code error;
        if (fs::create_directory(folder, error)) return folder;
        if (error) throw fs::filesystem_error("create_directories", folder, error);
    }
    update_error("cannot make a fresh folder in " + path_to_text(parent));
}

// As much of the folder as can go: a file still in use (the replaced executable of this very process) keeps
// only itself and its folders, not everything that a single removal would have reached after it.
void remove_what_can_go(const fs::path& folder) noexcept {
    try {
        remove_tree(folder);
        return;
    } catch (...) {
    }
    try {
        for (const DirectoryEntry& entry : read_directory(folder)) {
            const fs::path inner = folder / entry.name;
            if (entry.status.kind == EntryKind::directory) {
                remove_what_can_go(inner);
                continue;
            }
            try {
                remove_tree(inner);
            } catch (...) {
            }
        }
        remove_tree(folder);
    } catch (...) {
    }
}

// Removes its folder when the update ends, whatever happens; errors are ignored.
class FolderGuard {
public:
    FolderGuard() = default;
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    ~FolderGuard() {
        if (!path_.empty()) remove_what_can_go(path_);
    }
    void guard(fs::path path) { path_ = std::move(path); }
    void keep() { path_.clear(); }

private:
    fs::path path_;
};

// The smoke tests run in the new release's own folder, with it as OSTREL_HOME and without the user's
// vocabulary, so that nothing of the old installation or the user's state decides whether they pass; all is
// put back after.
class SmokeSurroundings {
public:
    explicit SmokeSurroundings(const fs::path& folder) : folder_(fs::current_path()) {
        for (const char* name : {"OSTREL_STATE", "OSTREL_HOME"})
            saved_.emplace_back(name, get_environment(name));
        try {
            set_environment("OSTREL_STATE", std::string("-"));
            set_environment("OSTREL_HOME", path_to_utf8(folder));
            fs::current_path(folder);
        } catch (...) {
            restore();
            throw;
        }
    }
    ~SmokeSurroundings() { restore(); }

private:
    void restore() noexcept {
        std::error_code ignored;
        fs::current_path(folder_, ignored);
        for (const auto& [name, value] : saved_) {
            try {
                set_environment(name, value);
            } catch (...) {
            }
        }
    }

    fs::path folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TimedRunResult run_checked(const fs::path& program, const std::vector<std::string>& arguments,
                           const fs::path& log, std::uint32_t milliseconds) {
    try {
        return run_with_time_limit(program, arguments, log, milliseconds);
    } catch (const std::exception& failure) {
        update_error(failure.what());
    }
}

fs::path require_executable_path(const UpdateSystem& system) {
    if (system.executable.empty()) update_error("cannot locate this executable");
    return final_path(system.executable);
}

fs::path require_system_program(const UpdateSystem& system, const std::string& name) {
    if (system.system_folder.empty()) update_error("this system has no " + name);
    return system.system_folder / text_to_path(name + ".exe");
}

void download(const UpdateSystem& system, const std::string& url, const fs::path& output, const fs::path& log,
              const std::string& protocols) {
    TimedRunResult result = run_checked(require_system_program(system, "curl"),
                                        {"--silent", "--show-error", "--fail", "--location", "--proto",
                                         protocols, "--proto-redir", "=https", "--connect-timeout", "30",
                                         "--max-time", "900", "--output", path_to_text(output), url},
                                        log, download_limit_ms);
    if (result.exit_code != 0) update_error("cannot download " + url + ": " + trimmed_log(result.output));
}

// A line of the given output, its line break (\n or \r\n) not counted, and nothing else.
bool is_exactly_line(const std::string& output, const std::string& line) {
    return output == line || output == line + "\n" || output == line + "\r\n";
}

// The folder of an earlier update that stopped part way through its swap: its holding folder still has the
// old receipt.
std::optional<fs::path> interrupted_holding_folder(const fs::path& install) {
    for (const DirectoryEntry& entry : read_directory(install)) {
        bool lossy = false;
        const std::string name = name_to_utf8(entry.name, lossy);
        if (!starts_with_folded(name, update_name_prefix) || entry.status.kind != EntryKind::directory)
            continue;
        const fs::path old = install / entry.name / L"old";
        if (own_status(old / text_to_path(std::string(receipt_file_name))).kind == EntryKind::file)
            return old;
    }
    return std::nullopt;
}

void require_installation(const fs::path& install) {
    if (own_status(install / text_to_path(std::string(receipt_file_name))).kind == EntryKind::file) return;
    const std::string head = path_to_text(install) + " holds no " + std::string(receipt_file_name);
    if (std::optional<fs::path> old = interrupted_holding_folder(install))
        update_error(head + ": an earlier update was interrupted; the replaced files are kept in " +
                     path_to_text(*old));
    update_error(head + ": it is not a release installation, or an earlier update was interrupted (see any " +
                 std::string(update_name_prefix) + "* folder there)");
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

void verify_release(const fs::path& new_dir, const std::string& new_version, const std::string& name,
                    Receipt& receipt) {
    receipt = read_receipt(new_dir, true);
    if (receipt.version != new_version)
        update_error("the archive's receipt names " + receipt.version + ", not " + new_version);
    verify_unpacked_tree(new_dir, receipt);
    if (!receipt_names(receipt, name)) update_error("the archive holds no " + name);
}

UniqueHandle lock_installation(const fs::path& install) {
    UniqueHandle lock;
    std::string error;
    if (!acquire_lock_file(lock, (install / lock_name).wstring(), error)) {
        if (error.empty()) update_error("another update of this installation is running");
        update_error("cannot write to " + path_to_text(install) + ": " + error);
    }
    return lock;
}

// The size is known before the archive is read into memory, and the digest is computed only when it matches.
void check_archive(const fs::path& archive, const Manifest& manifest) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(archive, error);
    if (error) read_file_bytes(archive);
    if (size != manifest.bytes || sha256_hex(read_file_bytes(archive)) != manifest.sha256)
        update_error("the archive does not match the manifest's size and sha256");
}

// Every name in the archive is checked before tar writes anything, so "../x" or "C:/x" never reaches the
// disk.
void unpack(const fs::path& tar, const fs::path& archive, const fs::path& new_dir, const fs::path& log) {
    TimedRunResult listing = run_checked(tar, {"-tf", path_to_text(archive)}, log, unpack_limit_ms);
    if (listing.exit_code != 0) update_error("cannot list the archive: " + trimmed_log(listing.output));
    for (const std::string& entry : lines_of(listing.output))
        check_archive_name(entry);
    TimedRunResult unpacked =
        run_checked(tar, {"-xf", path_to_text(archive), "-C", path_to_text(new_dir)}, log, unpack_limit_ms);
    if (unpacked.exit_code != 0) update_error("cannot unpack the archive: " + trimmed_log(unpacked.output));
}

void smoke_test(const fs::path& new_dir, const std::string& name, const std::string& version,
                const fs::path& log, const std::function<void()>& stop_when_interrupted) {
    const fs::path candidate = new_dir / text_to_path(name);
    SmokeSurroundings surroundings(new_dir);
    TimedRunResult reported = run_checked(candidate, {"--version"}, log, smoke_limit_ms);
    if (reported.exit_code != 0 || !is_exactly_line(reported.output, "ostrel " + version))
        update_error("the new executable does not report " + version + ": " + trimmed_log(reported.output));
    stop_when_interrupted();
    TimedRunResult evaluated = run_checked(candidate, {"--eval", "(1 + 2)"}, log, smoke_limit_ms);
    if (evaluated.exit_code != 0 || !is_exactly_line(evaluated.output, "3"))
        update_error("the new executable does not evaluate Kelm: " + trimmed_log(evaluated.output));
}

} // namespace

UpdateSystem running_update_system() {
    UpdateSystem system;
    system.executable = executable_path();
    system.system_folder = system_directory();
    system.manifest_location = get_environment("OSTREL_UPDATE_MANIFEST");
    return system;
}

int run_update(const std::vector<std::string>& arguments, const std::string& version, Host& host) {
    return run_update(arguments, version, host, running_update_system());
}

int run_update(const std::vector<std::string>& arguments, const std::string& version, Host& host,
               const UpdateSystem& system) {
    const bool check = arguments.size() == 1 && arguments[0] == "--check";
    if (!arguments.empty() && !check) {
        host.write_error("usage: ostrel --update [--check]\n");
        return 2;
    }
    auto stop_when_interrupted = [&host] {
        if (host.take_interrupt()) update_error("interrupted");
    };

    const fs::path executable = require_executable_path(system);
    const fs::path install = executable.parent_path();
    const std::string name = path_to_text(executable.filename());

    FolderGuard work_guard;
    const fs::path temp = system.temp_folder.empty() ? fs::temp_directory_path() : system.temp_folder;
    const fs::path work = create_fresh_folder(temp);
    work_guard.guard(work);
    const fs::path log = work / L"log";

    const bool overridden = system.manifest_location.has_value();
    const std::string location =
        overridden ? *system.manifest_location
                   : std::string(official_download_prefix) + std::string(official_manifest_path);
    const std::string protocols = overridden ? "=https,file" : "=https";
    check_download_address(location, overridden);
    download(system, location, work / L"manifest.json", log, protocols);
    const Manifest manifest = parse_manifest(read_file_bytes(work / L"manifest.json"), !overridden);

    const Version current = parse_version(version);
    const Version offered = parse_version(manifest.version);
    if (offered <= current) {
        host.write_output("UP-TO-DATE " + version + "\n");
        return 0;
    }
    if (check) {
        host.write_output("UPDATE-AVAILABLE " + version + " " + manifest.version + "\n");
        return 10;
    }
    stop_when_interrupted();

    require_installation(install);
    // The lock comes before the installed receipt is read, so that what is read stays true until the swap.
    UniqueHandle lock = lock_installation(install);
    const Receipt installed = read_receipt(install, false);
    if (!receipt_names(installed, name)) update_error("this installation's receipt does not name " + name);
    if (path_to_text(install.filename()) == version)
        update_error(path_to_text(install) +
                     " is pinned to its version by its folder; whatever installed it updates it");

    remove_stale_staging(install);
    FolderGuard staging_guard;
    const fs::path staging = create_fresh_folder(install);
    staging_guard.guard(staging);
    const fs::path archive = staging / L"archive";
    const fs::path new_dir = staging / L"new";
    fs::create_directories(new_dir);

    check_download_address(manifest.url, overridden);
    download(system, manifest.url, archive, log, protocols);
    stop_when_interrupted();
    check_archive(archive, manifest);
    stop_when_interrupted();
    unpack(require_system_program(system, "tar"), archive, new_dir, log);
    stop_when_interrupted();

    Receipt release;
    verify_release(new_dir, manifest.version, name, release);
    stop_when_interrupted();

    smoke_test(new_dir, name, manifest.version, log, stop_when_interrupted);
    stop_when_interrupted();

    // What the smoke tests ran could have changed the tree; only what is verified now is installed.
    verify_release(new_dir, manifest.version, name, release);

    SwapHooks hooks = system.swap;
    hooks.before_rename = [&, outer = system.swap.before_rename] {
        if (outer) outer();
        stop_when_interrupted();
    };
    const fs::path old_dir = staging / L"old";
    try {
        swap_release_files(install, new_dir, old_dir, installed, release, name, hooks);
    } catch (const RollbackFailure&) {
        staging_guard.keep();
        throw;
    }
    // Without the old receipt the holding folder is no longer the record of an unfinished update.
    std::error_code ignored;
    fs::remove(old_dir / text_to_path(std::string(receipt_file_name)), ignored);
    host.write_output("UPDATED " + version + " " + manifest.version + "\n");
    return 0;
}

void verify_unpacked_tree(const fs::path& new_dir, const Receipt& receipt) {
    for (const TreeEntry& entry : walk_tree(new_dir)) {
        // Wine shows a Unix link to a file as a plain file, and its rename would move the file linked to.
        if (entry.status.kind == EntryKind::link ||
            (entry.status.kind == EntryKind::file && is_hidden_link(new_dir / entry.relative)))
            update_error("the archive holds a link: " + path_to_text(new_dir / entry.relative));
        if (entry.status.kind == EntryKind::directory) continue;
        bool lossy = false;
        std::string relative = name_to_utf8(entry.relative.native(), lossy);
        for (char& c : relative)
            if (c == '\\') c = '/';
        if (same_file_name(relative, receipt_file_name)) continue;
        if (lossy || entry.status.kind != EntryKind::file || !receipt_names(receipt, relative))
            update_error("the archive holds a file its receipt does not name: " + relative);
    }
}

void remove_stale_staging(const fs::path& install) {
    for (const DirectoryEntry& entry : read_directory(install)) {
        bool lossy = false;
        const std::string name = name_to_utf8(entry.name, lossy);
        if (!starts_with_folded(name, update_name_prefix)) continue;
        const fs::path folder = install / entry.name;
        if (target_status(folder).kind != EntryKind::directory) continue;
        if (own_status(folder / L"old" / text_to_path(std::string(receipt_file_name))).kind ==
            EntryKind::file)
            continue;
        remove_what_can_go(folder);
    }
}

} // namespace ostrel
