// Running Kelm program files statement by statement, each in a frame of its own.
#include "shell/shell.h"

#include "kelm/pending_statement.h"
#include "kelm/runtime.h"
#include "platform/environment.h"
#include "platform/host.h"
#include "platform/path.h"
#include "platform/source_file.h"
#include "process/interruption.h"
#include "shell/command_resolution.h"
#include "shell/program_files.h"

#include <array>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t frame_limit = 64;
constexpr std::array<std::string_view, 3> program_names = {"args", "argc", "script-directory"};

} // namespace

// Taken before a program changes anything; the isolated part only for run and programs called by name.
struct SavedProgramContext {
    bool isolate = false;
    kelm::BindingSnapshot before;
    fs::path working_directory;
    std::optional<std::string> world_variable;
    std::optional<World> world;
    std::array<kelm::Cell, program_names.size()> cells;
};

kelm::Node* program_arguments(kelm::Runtime& runtime, const std::vector<kelm::Node*>& arguments) {
    if (arguments.empty()) return runtime.make_name(runtime.unit());
    return runtime.make_name(runtime.make_relation(arguments));
}

namespace {

std::string location_prefix(const fs::path& path, std::size_t line) {
    return path_to_utf8(path) + ":" + std::to_string(line) + ": ";
}

// The statements of SOURCE, each evaluated once complete; results are shown one statement late, so the last
// one is left to the caller.
kelm::Node* run_statements(Shell& shell, const fs::path& path, std::string_view source, bool from_commands) {
    kelm::Runtime& runtime = shell.runtime;
    kelm::PendingStatement pending;
    bool first = true;
    bool quiet = false;
    kelm::Node* result = runtime.unit();
    shell.last_status = 0;
    std::size_t line_number = 0;
    std::size_t start = 0;
    std::size_t offset = 0;
    while (offset < source.size()) {
        std::size_t end = source.find('\n', offset);
        const std::size_t position = end == std::string_view::npos ? source.size() : end + 1;
        if (end == std::string_view::npos) end = source.size();
        ++line_number;
        if (pending.empty()) start = line_number;
        pending.append(source.substr(offset, end - offset));
        pending.append("\n");
        offset = position;
        if (!pending.complete()) continue;
        if (!pending.has_content()) {
            pending.clear();
            continue;
        }
        if (kelm::source_continues_pipe(source.substr(position))) continue;
        try {
            if (shell.host.take_interrupt()) throw Interruption("Kelm program interrupted");
            if (!quiet) shell.show(result);
            const bool lone_literal = first && runtime.is_literal(runtime.parse(pending.text()));
            result = shell.evaluate(pending.text(), false);
            quiet = lone_literal;
            if (shell.processes.foreground_active()) {
                shell.wait_foreground();
                shell.last_status = shell.processes.last_status.load();
                result = runtime.unit();
            }
            if (shell.last_status != 0) {
                shell.last_definition = nullptr;
                shell.show(result);
                throw std::runtime_error("program exited with status " + std::to_string(shell.last_status));
            }
        } catch (const Interruption& interruption) {
            // Still an interruption with its location, so that attempt and loops above let it pass.
            if (from_commands) throw;
            throw Interruption(location_prefix(path, start) + interruption.what());
        } catch (const std::exception& failure) {
            // Programs of the Commands folder behave like built-ins and report their errors without a
            // location.
            if (from_commands) throw;
            throw std::runtime_error(location_prefix(path, start) + failure.what());
        }
        first = false;
        pending.clear();
        if (shell.processes.exit_requested) break;
    }
    if (!pending.empty()) {
        // The statement before the unfinished one still shows its result.
        if (!quiet) shell.show(result);
        throw std::runtime_error(path_to_utf8(path) + ":" + std::to_string(start) +
                                 ": incomplete Kelm expression");
    }
    return result;
}

} // namespace

kelm::Node* Shell::evaluate_script(const fs::path& path, std::vector<kelm::Node*> arguments, bool isolate) {
    if (frames.size() >= frame_limit) throw std::runtime_error("Kelm program nesting limit (64) exceeded");
    const std::string source = read_source_file(path);
    const fs::path absolute = fs::absolute(path);
    // With the executable's path unknown there is no Commands folder, and every program keeps its locations.
    const fs::path commands = commands_folder();
    const bool from_commands = !commands.empty() && absolute.parent_path() == commands;

    SavedProgramContext saved;
    saved.isolate = isolate;
    if (isolate) saved.before = runtime.snapshot_bindings();
    saved.working_directory = fs::current_path();
    saved.world_variable = get_environment("OSTREL_WORLD");
    saved.world = current_world;
    std::array<kelm::Symbol*, program_names.size()> symbols;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        symbols[i] = runtime.intern(program_names[i]);
        saved.cells[i] = *runtime.cell(symbols[i]);
    }

    frames.push_back(ProgramFrame{absolute, std::move(arguments)});
    kelm::Node* result = nullptr;
    try {
        const ProgramFrame& frame = frames.back();
        runtime.bind(symbols[0], program_arguments(runtime, frame.arguments));
        runtime.bind(symbols[1], runtime.make_number(std::to_string(frame.arguments.size())));
        runtime.bind(symbols[2], runtime.make_literal(path_to_utf8(frame.path.parent_path())));
        result = run_statements(*this, path, source, from_commands);
    } catch (...) {
        std::exception_ptr original = std::current_exception();
        try {
            restore_program_context(saved);
        } catch (const std::exception& restore_failure) {
            // The working directory could not be put back: an ordinary failure gives way to that report,
            // while an interruption or an exit request goes on as it was.
            try {
                std::rethrow_exception(original);
            } catch (const Interruption&) {
                throw;
            } catch (const std::exception&) {
                throw std::runtime_error(restore_failure.what());
            }
        }
        throw;
    }
    restore_program_context(saved);
    return result;
}

// Everything is put back even when the working directory cannot be; that failure is raised at the end.
void Shell::restore_program_context(SavedProgramContext& saved) {
    frames.pop_back();
    for (std::size_t i = 0; i < program_names.size(); ++i) {
        kelm::Cell* cell = runtime.cell(runtime.intern(program_names[i]));
        cell->head = saved.cells[i].head;
        cell->revision = saved.cells[i].revision;
        cell->metadata = saved.cells[i].metadata;
    }
    if (!saved.isolate) return;
    runtime.restore_bindings(saved.before);
    current_world = saved.world;
    std::error_code directory_error;
    fs::current_path(saved.working_directory, directory_error);
    set_environment("OSTREL_WORLD", saved.world_variable);
    if (directory_error)
        throw std::runtime_error("cannot restore working directory: " + directory_error.message());
}

bool Shell::run_file(const fs::path& path, const std::vector<std::string>& texts) {
    std::vector<kelm::Node*> arguments;
    arguments.reserve(texts.size());
    for (const std::string& text : texts)
        arguments.push_back(runtime.make_literal(text));
    try {
        show(evaluate_script(path, std::move(arguments), false));
        return true;
    } catch (const ExitRequest& request) {
        return request.status == 0;
    } catch (const std::exception& failure) {
        report_error(failure);
        return false;
    }
}

} // namespace ostrel
