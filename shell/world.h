// Worlds: a folder with a world.toml naming its Kelm entry program, opened with rollback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel {

struct World {
    std::string name;
    std::int64_t version = 1;
    std::filesystem::path root;  // canonical
    std::filesystem::path entry; // canonical, inside root
};

// Reads and checks ROOT/world.toml and the entry it names.
World parse_world_descriptor(const std::filesystem::path& root);

// Opens the world at ROOT and runs its entry; on any failure puts CURRENT, the working directory and
// OSTREL_WORLD back. A rollback that fails while an exit or interruption unwinds is told to REPORT and the
// unwinding goes on; after an ordinary failure it replaces that failure.
void open_world(std::optional<World>& current, const std::filesystem::path& root,
                const std::function<void(const std::filesystem::path&)>& run_entry,
                const std::function<void(const std::string&)>& report);

// "open NAME ROOT", or "stopped".
std::string world_status_text(const std::optional<World>& world);

// OSTREL_WORLD to the text; removed when there is none or it is empty.
void set_world_variable(const std::optional<std::string>& text);

} // namespace ostrel
