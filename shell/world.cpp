// Opening a world: its descriptor, the working directory, OSTREL_WORLD and the entry program, with rollback.
#include "shell/world.h"

#include "platform/environment.h"
#include "platform/path.h"
#include "process/exit_request.h"
#include "process/interruption.h"
#include "shell/world_descriptor.h"

#include <exception>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Turns a world folder into checked paths, then runs its entry program as a small transaction.
// parse_world_descriptor resolves the root, reads and parses world.toml and checks the entry's
// place before a World exists. open_world finishes that before touching any state, then switches
// the working directory, OSTREL_WORLD and the caller's current world, and tries to restore all
// three if a step or the entry throws. The directory and the variable belong to the whole process,
// so other code in it sees the change as well.
[[noreturn]] void fail(const std::string& message) {
    throw std::runtime_error(message);
}

fs::path canonical_or_fail(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (error) fail("canonical: " + error.message() + ": " + path_to_utf8(path));
    return canonical;
}

// Never more than the limit, a byte-order mark and one byte to see the excess.
std::string read_descriptor(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) fail("cannot read source: " + path_to_utf8(file));
    // The limit is 65536, so this asks for 65540 bytes. A text of 65537 bytes behind a three-byte
    // mark still shows its excess byte to checked_world_toml, without a huge file being loaded.
    std::string bytes(max_world_descriptor_size + 4, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) fail("cannot read source: " + path_to_utf8(file));
    // A short file ends the read early with the stream in a failed state, which is normal here;
    // gcount gives the real length.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return checked_world_toml(std::move(bytes));
}

} // namespace

World parse_world_descriptor(const fs::path& root_argument) {
    const fs::path root = canonical_or_fail(root_argument);
    std::error_code error;
    const fs::file_status status = fs::status(root, error);
    if (error && error != std::errc::no_such_file_or_directory)
        fail("status: " + error.message() + ": " + path_to_utf8(root));
    if (!fs::is_directory(status)) fail("world root is not a directory");

    const WorldDescriptor descriptor = parse_world_toml(read_descriptor(root / "world.toml"));
    const fs::path program = path_from_utf8(descriptor.program);
    // On Windows a path such as C:main has a root name but no root directory, so both tests are
    // needed.
    if (program.empty() || program.has_root_name() || program.has_root_directory())
        fail("entry.program must be relative to its world root");
    const fs::path entry = canonical_or_fail(root / program);
    // Both paths are canonical, with links resolved, so a purely textual comparison is enough. For
    // root /w, /w/a/main gives a/main, while /x/main gives ../x/main and is refused. A link inside
    // the root that leads outside it is refused the same way.
    const fs::path relative = entry.lexically_relative(root);
    if (relative.empty() || relative.has_root_path() || *relative.begin() == ".." ||
        !fs::is_regular_file(entry, error))
        fail("world entry must be a file inside its world root");
    // The version can be a constant because parse_world_toml refuses any other.
    return World{descriptor.name, 1, root, entry};
}

void open_world(std::optional<World>& current, const fs::path& root,
                const std::function<void(const fs::path&)>& run_entry,
                const std::function<void(const std::string&)>& report) {
    // Runs outside the try: a bad descriptor leaves nothing to undo. It also resolves a relative
    // root before the working directory moves.
    const World world = parse_world_descriptor(root);
    const std::optional<World> saved_world = current;
    const fs::path saved_directory = fs::current_path();
    const std::optional<std::string> saved_variable = get_environment("OSTREL_WORLD");
    try {
        std::error_code error;
        fs::current_path(world.root, error);
        if (error) fail("cannot change directory to " + path_to_utf8(world.root) + ": " + error.message());
        set_world_variable(path_to_utf8(world.root));
        // Set before the entry runs, so the entry already sees its own world as current.
        current = world;
        run_entry(world.entry);
    } catch (...) {
        // Kept so that the original failure can be sorted by type after the rollback has been
        // tried.
        const std::exception_ptr first = std::current_exception();
        current = saved_world;
        std::string rollback_failure;
        std::error_code error;
        fs::current_path(saved_directory, error);
        if (error)
            rollback_failure = "cannot change directory to " + path_to_utf8(saved_directory) + ": " +
                               error.message();
        // Attempted even when the directory could not be restored; only the first rollback failure
        // is kept for the message.
        try {
            set_world_variable(saved_variable);
        } catch (const std::exception& failure) {
            if (rollback_failure.empty()) rollback_failure = failure.what();
        }
        // With a complete rollback the original exception goes on unchanged, type included.
        if (rollback_failure.empty()) throw;
        const std::string message = "world launch failed and rollback failed: " + rollback_failure;
        // An exit or an interruption must still end what it was ending; the rollback failure is only told.
        try {
            std::rethrow_exception(first);
        } catch (const ExitRequest&) {
            report(message);
            throw;
        } catch (const Interruption&) {
            report(message);
            throw;
        } catch (...) {
            fail(message);
        }
    }
}

std::string world_status_text(const std::optional<World>& world) {
    if (!world) return "stopped";
    return "open " + world->name + " " + path_to_utf8(world->root);
}

void set_world_variable(const std::optional<std::string>& text) {
    // An empty string counts as no value, so the variable is removed, not set to nothing.
    set_environment("OSTREL_WORLD", text && !text->empty() ? text : std::nullopt);
}

} // namespace ostrel
