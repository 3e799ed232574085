// Program search and command resolution: which command names are Kelm program files, and where those live.
#include "shell/command_resolution.h"

#include "platform/environment.h"
#include "platform/final_path.h"
#include "platform/path.h"
#include "platform/program_search.h"
#include "platform/system_paths.h"
#include "platform/text.h"
#include "shell/shell.h"

#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Links are followed; a status that cannot be read counts as no file.
bool is_existing_file(const fs::path& candidate) {
    std::error_code error;
    return fs::is_regular_file(candidate, error);
}

void append_entries(std::vector<fs::path>& folders, std::string_view variable) {
    const std::string text = environment_text(variable);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) folders.push_back(path_from_utf8(text.substr(start, end - start)));
        start = end + 1;
    }
}

// Where programs are installed: the Commands folder, OSTREL_PATH and PATH.
void append_installed_folders(std::vector<fs::path>& folders) {
    if (fs::path commands = commands_folder(); !commands.empty()) folders.push_back(std::move(commands));
    append_entries(folders, "OSTREL_PATH");
    append_entries(folders, "PATH");
}

} // namespace

bool names_kelm_program(std::string_view name) {
    if (path_from_utf8(std::string(name)).extension().native() == L".kelm") return true;
    bool capital = false;
    for (const char c : name) {
        if (c >= 'a' && c <= 'z') return false;
        if (c >= 'A' && c <= 'Z') capital = true;
    }
    return capital;
}

fs::path commands_folder() {
    const fs::path executable = executable_path();
    if (executable.empty()) return {};
    return executable.parent_path() / L"Commands";
}

fs::path find_command_script(std::string_view name) {
    const fs::path program = path_from_utf8(std::string(name));
    if (program.has_parent_path() || program.has_extension()) return {};
    const fs::path folder = commands_folder();
    if (folder.empty()) return {};
    fs::path candidate = folder / program;
    candidate += L".kelm";
    if (!is_existing_file(candidate)) return {};
    return final_path(candidate);
}

bool lacks_command_script(std::string_view name) {
    return !names_kelm_program(name) && find_command_script(name).empty();
}

std::string environment_text(std::string_view name) {
    std::optional<std::string> value = get_environment(std::string(name));
    return value ? std::move(*value) : std::string();
}

std::vector<fs::path> Shell::search_directories(bool include_environment) const {
    std::vector<fs::path> folders;
    if (!frames.empty()) folders.push_back(frames.back().path.parent_path());
    folders.push_back(fs::current_path());
    if (include_environment)
        append_installed_folders(folders);
    else if (fs::path commands = commands_folder(); !commands.empty())
        folders.push_back(std::move(commands));
    return folders;
}

fs::path Shell::find_program_file(std::string_view name, ProgramScope scope) {
    const bool explicit_search = scope == ProgramScope::Explicit;
    if (!explicit_search) {
        if (fs::path command = find_command_script(name); !command.empty()) return command;
    }
    fs::path program = path_from_utf8(std::string(name));
    if (program.extension().native() != L".kelm") {
        if (explicit_search) throw std::runtime_error("Kelm programs require a .kelm file");
        if (program.has_extension()) return {};
        program += L".kelm";
    }
    std::vector<fs::path> folders;
    if (scope == ProgramScope::Installed) {
        // Never the running program's folder or the working directory, and so no name with a folder part.
        if (program.has_parent_path()) return {};
        append_installed_folders(folders);
    } else if (program.is_absolute()) {
        folders.emplace_back(); // an absolute name is tried only at its own place
    } else {
        folders = search_directories(!explicit_search && !program.has_parent_path());
    }
    for (const fs::path& folder : folders) {
        const fs::path candidate = folder / program;
        if (is_existing_file(candidate)) return final_path(candidate);
    }
    if (!explicit_search && names_kelm_program(name)) {
        const std::string lower = ascii_lower(std::string(name));
        if (lower != name) return find_program_file(lower, scope);
    }
    return {};
}

// Ordinary names are native programs first; Kelm-program names and names with a Commands program are Kelm
// programs first.
kelm::Primitive Shell::resolve_command(kelm::Runtime& runtime, kelm::Symbol* name, void* context) {
    Shell& shell = *static_cast<Shell*>(context);
    if (runtime.binding_of(name) != nullptr) return {};
    const std::string& text = name->text;
    const bool kelm_first = !lacks_command_script(text);
    if (!kelm_first) {
        if (kelm::Primitive native = ProcessHost::command_primitive(runtime, name, &shell.processes))
            return native;
    }
    fs::path path = shell.find_program_file(text, ProgramScope::Reachable);
    if (path.empty()) {
        // An ordinary name was just searched on PATH and not found there.
        return kelm_first ? ProcessHost::command_primitive(runtime, name, &shell.processes)
                          : kelm::Primitive{};
    }
    std::unique_ptr<KelmCommand>& command = shell.kelm_programs[name];
    if (!command) command = std::make_unique<KelmCommand>();
    command->shell = &shell;
    command->path = std::move(path);
    return {&Shell::invoke_program, command.get(), false};
}

// A Kelm program called by name runs isolated in its own frame, with its arguments reduced.
kelm::Node* Shell::invoke_program(kelm::Runtime& runtime, kelm::Node* relation, void* context) {
    KelmCommand& command = *static_cast<KelmCommand*>(context);
    const std::vector<kelm::Node*> elements = runtime.elements(relation);
    std::vector<kelm::Node*> arguments;
    arguments.reserve(elements.size() - 1);
    for (std::size_t i = 1; i < elements.size(); ++i)
        arguments.push_back(runtime.reduce(elements[i]));
    const fs::path path = command.path; // the record may be updated by a nested resolution
    return command.shell->evaluate_script(path, std::move(arguments), true);
}

// A Kelm program named as a pipeline stage becomes this shell run with --stream-file; a PATH program wins,
// and a Commands program has no precedence here.
ProcessHost::StreamProgram Shell::stream_program(kelm::Symbol* name) {
    const std::string& text = name->text;
    if (!names_kelm_program(text) && !find_executable(text).empty()) return {};
    // A one-word argument that is tested as a producer must never run a file that merely lies in the folder
    // the user happens to be in.
    const fs::path script = find_program_file(text, processes.bare_word_lookup ? ProgramScope::Installed
                                                                               : ProgramScope::Reachable);
    if (script.empty()) return {};
    const fs::path executable = executable_path();
    if (executable.empty()) throw std::runtime_error("cannot locate Ostrel for script stream stage");
    fs::path shell_executable = executable.parent_path() / L"ostrel.exe";
    std::error_code error;
    const fs::file_status status = fs::status(shell_executable, error);
    if (error && status.type() != fs::file_type::not_found)
        throw fs::filesystem_error("status", shell_executable, error);
    if (!fs::is_regular_file(status)) shell_executable = executable;
    return {path_to_utf8(shell_executable), {"--stream-file", path_to_utf8(script)}};
}

} // namespace ostrel
