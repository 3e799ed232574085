// The session object: owns the Runtime, the ProcessHost, the Values and the control built-ins, and evaluates
// statements for every mode.
#pragma once

#include "kelm/pending_statement.h"
#include "kelm/runtime.h"
#include "process/process_host.h"
#include "shell/completion.h"
#include "shell/completion_path.h"
#include "shell/control_builtins.h"
#include "shell/world.h"
#include "shell/durable_vocabulary.h"
#include "values/jobs.h"
#include "values/values.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ostrel {

class Host;
class Shell;

// One running Kelm program file; frames stack in Shell::frames, innermost last.
struct ProgramFrame {
    std::filesystem::path path; // absolute
    std::vector<kelm::Node*> arguments;
};

// The context of the primitive that runs the Kelm program a command name resolved to.
struct KelmCommand {
    Shell* shell = nullptr;
    std::filesystem::path path; // canonical
};

// What a program file takes from its caller and puts back when it ends (defined with the program-file
// runner).
struct SavedProgramContext;

// Where find_program_file looks.
enum class ProgramScope {
    Explicit,  // source and run: a .kelm name, the program's folder, the working directory, Commands
    Reachable, // a command name: Commands first, then as Explicit, then OSTREL_PATH and PATH for a bare name
    Installed, // a bare word tried as a producer: only Commands, OSTREL_PATH and PATH
};

// A relation whose first or second element is := or =, or data bind: its result is never shown.
bool is_definition_form(const kelm::Runtime& runtime, kelm::Node* form);

class Shell {
public:
    explicit Shell(Host& host);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // ---- Evaluation (shell.cpp).

    // One complete source text as one statement; failures pass to the caller.
    kelm::Node* evaluate(std::string_view source, bool show);
    // evaluate's parsed statement: reduced in its process context, checked, shown.
    kelm::Node* reduce_statement(kelm::Node* form, bool show);
    // evaluate with show set; an exit request answers Unit, a failure is reported and answers null.
    kelm::Node* evaluate_line(std::string_view source);
    void show(kelm::Node* value);
    // Never throws: whatever goes wrong while reporting, the original message still reaches the user.
    void report_error(const std::exception& failure) noexcept;
    // Values that must never become native arguments: kept foreign handles and structured typed values.
    bool is_provider_value(kelm::Node* form) const;
    bool is_live_handle(kelm::Node* form) const;

    // ---- The interactive session (session.cpp).

    int run();
    // One input line; false means the session is to stop.
    bool submit_line(std::string_view line);
    std::string prompt() const;
    // Relays console input to the running foreground program until it ends.
    void wait_foreground();

    // ---- Kelm program files (program_files.cpp).

    kelm::Node* evaluate_script(const std::filesystem::path& path, std::vector<kelm::Node*> arguments,
                                bool isolate);
    // The command-line runner; false after a failure or a nonzero exit request.
    bool run_file(const std::filesystem::path& path, const std::vector<std::string>& texts);
    void restore_program_context(SavedProgramContext& saved);

    // ---- Program built-ins, registered by the constructor (program_builtins.cpp).

    static kelm::Node* block(kelm::Runtime& runtime, kelm::Node* relation, void* context);
    static kelm::Node* arguments(kelm::Runtime& runtime, kelm::Node* relation, void* context);
    static kelm::Node* source(kelm::Runtime& runtime, kelm::Node* relation, void* context);
    static kelm::Node* exec(kelm::Runtime& runtime, kelm::Node* relation, void* context);
    // Every built-in the Shell registers, in registration order.
    static std::span<const kelm::Builtin> builtin_table();

    // ---- help and inspect (help.cpp, inspect.cpp).

    static kelm::Node* help(kelm::Runtime& runtime, kelm::Node* relation, void* context);
    static kelm::Node* inspect(kelm::Runtime& runtime, kelm::Node* relation, void* context);
    std::string help_overview(const std::vector<std::filesystem::path>& folders);
    // A Literal that show writes verbatim.
    kelm::Node* retain_text(std::string text);

    // ---- Completion and suggestions (completion.cpp, suggest.cpp). Neither ever throws.

    Completion complete(std::string_view text) noexcept;
    std::vector<std::string> known_identities(bool include_path_commands);
    // " Did you mean: ...?" or empty.
    std::string suggest(std::string_view name) noexcept;

    // ---- Worlds (world_builtin.cpp).

    static kelm::Node* world(kelm::Runtime& runtime, kelm::Node* relation, void* context);

    // ---- Program search and command resolution (command_resolution.cpp).

    std::vector<std::filesystem::path> search_directories(bool include_environment) const;
    // The program file a name means, canonical; empty when none.
    std::filesystem::path find_program_file(std::string_view name, ProgramScope scope);
    static kelm::Primitive resolve_command(kelm::Runtime& runtime, kelm::Symbol* name, void* context);
    static kelm::Node* invoke_program(kelm::Runtime& runtime, kelm::Node* relation, void* context);
    ProcessHost::StreamProgram stream_program(kelm::Symbol* name);

    // ---- The durable vocabulary (vocab_builtin.cpp).

    static kelm::Node* vocabulary(kelm::Runtime& runtime, kelm::Node* relation, void* context);
    // From OSTREL_STATE, else the per-user default; "-" keeps none. A load failure is a notice only.
    void open_durable_vocabulary();
    // Saves every binding changed since before; failures are notices, so it never ends a statement.
    void save_changed_bindings(const kelm::BindingSnapshot& before, bool vocab_statement) noexcept;

    // ---- State, in the order of construction (destruction runs backwards: control, jobs, values,
    // processes, runtime).

    std::unordered_map<const kelm::Symbol*, std::unique_ptr<KelmCommand>> kelm_programs;
    std::vector<ProgramFrame> frames;
    Host& host;
    kelm::Runtime runtime;
    ProcessHost processes;
    Values values;
    Jobs jobs;
    ControlBuiltins control;
    std::optional<World> current_world;
    std::unique_ptr<DurableVocabulary> durable_vocabulary;
    bool interactive = false;
    // Text values that show writes verbatim.
    std::unordered_set<const kelm::Node*> retained;
    std::int32_t last_status = 0;
    // Lines of a statement that is not complete yet.
    kelm::PendingStatement pending_input;
    // The result of the last definition statement; never shown.
    kelm::Node* last_definition = nullptr;
    // The native command names of PATH, listed again only when the PATH text changes.
    std::string path_cache_text;
    std::vector<std::string> path_cache_commands;
    bool path_cache_ready = false;
    // path_cache_commands folded as known_identities needs them.
    std::vector<std::pair<std::string, std::string>> path_cache_folded;
    PathLister path_lister;
    // The durable vocabulary's saved description of a name, for help and inspect; unset without one.
    std::function<std::string(const std::string& name)> saved_description;
};

} // namespace ostrel
