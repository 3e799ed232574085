// The program built-ins: the line block, arg, args, argc, script-directory, path, source, run and exec.
#include "shell/shell.h"

#include "kelm/index_text.h"
#include "kelm/runtime.h"
#include "platform/host.h"
#include "platform/path.h"
#include "shell/program_files.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

using kelm::Node;
using kelm::Runtime;

// Each built-in receives its Shell as an untyped context pointer. The cast is unchecked, so the
// functions in shell_table must be registered with a Shell as their context.
Shell& shell_of(void* context) {
    return *static_cast<Shell*>(context);
}

// A path given as a quoted text or as the output of a program.
std::string path_argument(Runtime& runtime, Node* form) {
    // The form is reduced first, so a path may come from any expression that ends in a quoted text
    // or a program's answer.
    Node* value = runtime.reduce(form);
    ProcessHost::Answer answer;
    if (ProcessHost::read_answer(runtime, value, answer)) {
        // A failing program's output is not used as a path, even if it printed one; its error text
        // goes into the message instead.
        if (answer.status != 0)
            throw std::runtime_error("path-producing program failed: " + answer.stderr_text);
        std::string text = std::move(answer.stdout_text);
        // Programs usually end their output with a line break, so all trailing ones are dropped:
        // "C:\tools\r\n" becomes "C:\tools". Spaces stay, since they can belong to a path.
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
        // A line break still present here means more than one line was printed. The explicit
        // length 3 keeps the NUL in the searched set; without it the view would end before that
        // character.
        if (text.empty() || text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            throw std::runtime_error("path-producing program must return one nonempty path");
        return text;
    }
    if (runtime.is_literal(value)) return runtime.as_literal(value);
    throw std::runtime_error("file/program path requires a quoted string");
}

// The frame is looked up only after the index is reduced: reducing it may run programs, whose frames come and
// go on the same stack.
Node* argument_at(Runtime& runtime, const std::vector<ProgramFrame>& frames,
                  const std::vector<Node*>& elements) {
    // The elements include the head, so arg and its index make two.
    if (elements.size() != 2) throw std::runtime_error("usage: arg INDEX (zero based)");
    Node* index = runtime.reduce(elements[1]);
    if (!runtime.is_kind(index, kelm::HostKind::Integer))
        throw std::runtime_error("arg INDEX requires a non-negative integer");
    // The digits are kept as text because the range message below repeats them.
    const std::string digits(runtime.as_number(index).text());
    const kelm::IndexText position_text = kelm::read_index(digits);
    if (!position_text.digits) throw std::runtime_error("arg INDEX requires a non-negative integer");
    // std::stoull's own message names only itself.
    if (!position_text.fits) throw std::out_of_range("stoull argument out of range");
    const std::uint64_t position = position_text.value;
    // Shell::arguments has already refused an empty frame stack, so back() is valid. The reference
    // stays good because nothing from here on runs a program that could push a frame.
    const ProgramFrame& frame = frames.back();
    // With two arguments, positions 0 and 1 pass and 2 is refused; a program started without
    // arguments refuses every index.
    if (position >= frame.arguments.size())
        throw std::runtime_error("arg " + digits + ": this program received " +
                                 std::to_string(frame.arguments.size()) + " argument(s)");
    return frame.arguments[position];
}

// Builds the path from left to right, starting from an empty one. Each segment goes through
// path_argument, so it may be a quoted text or a program's output. As the /= of std::filesystem
// works, an absolute segment replaces what was joined before it.
Node* joined_path(Runtime& runtime, const std::vector<Node*>& elements) {
    if (elements.size() < 2) throw std::runtime_error("usage: path \"ROOT\" \"SEGMENT\" ...");
    fs::path joined;
    for (std::size_t i = 1; i < elements.size(); ++i)
        joined /= path_from_utf8(path_argument(runtime, elements[i]));
    // Normalising is purely textual and doesn't touch the disk: "C:\src" joined with "..\lib"
    // gives "C:\lib" whether or not either folder exists.
    return runtime.make_literal(path_to_utf8(joined.lexically_normal()));
}

} // namespace

// A line block: every statement but the last shows its result as soon as it completes, and a failed process
// answer stops the block.
kelm::Node* Shell::block(kelm::Runtime& runtime, kelm::Node* relation, void* context) {
    // A form that isn't a line block comes back unchanged. The other built-ins here do the same
    // with a head they don't handle.
    if (!runtime.is_line_block(relation)) return relation;
    Shell& shell = shell_of(context);
    // The statements are read from the chain in place: a loop's body block runs here on every iteration.
    kelm::RelationCell* statement = runtime.as_relation(relation)->next;
    // A leading text describes the block; a lone text is its only statement.
    if (statement && statement->next && runtime.is_literal(statement->value)) statement = statement->next;
    // A block without statements has the value Unit.
    if (statement == nullptr) return runtime.unit();
    for (std::size_t line = 1;; ++line, statement = statement->next) {
        // Asked before every statement, so a pending interrupt stops the block between two
        // statements. Asking also uses the request up, so it has to end in the throw.
        if (shell.host.take_interrupt()) throw std::runtime_error("Kelm block interrupted");
        // Cleared before each statement so that a definition made by an earlier one, or by
        // something nested, isn't taken for this statement's result.
        shell.last_definition = nullptr;
        Node* result = runtime.evaluate(statement->value);
        if (is_definition_form(runtime, statement->value)) shell.last_definition = result;
        // The last result is neither shown nor checked for a failed status here; both are left to
        // whoever evaluated the block.
        if (statement->next == nullptr) return result;
        ProcessHost::Answer answer;
        // A result that is no process answer counts as success, and so does an answer with status
        // 0.
        const bool failed = ProcessHost::read_answer(runtime, result, answer) && answer.status != 0;
        if (failed) shell.last_definition = nullptr;
        // Shown before the throw, so the failed program's answer is still presented ahead of the
        // error.
        shell.show(result);
        if (failed)
            throw std::runtime_error("block line " + std::to_string(line) + " (" +
                                     runtime.to_text(statement->value) + ") returned status " +
                                     std::to_string(answer.status));
    }
}

// arg, args, argc and script-directory answer for the innermost running program; path needs none.
kelm::Node* Shell::arguments(kelm::Runtime& runtime, kelm::Node* relation, void* context) {
    kelm::Symbol* head = runtime.head_symbol(relation);
    if (head == nullptr) return relation;
    const std::string& name = head->text;
    // Handled ahead of the frame check, so path also works at the prompt, where no program is
    // running.
    if (name == "path") return joined_path(runtime, runtime.elements(relation));
    if (name != "arg" && name != "args" && name != "argc" && name != "script-directory") return relation;
    Shell& shell = shell_of(context);
    if (shell.frames.empty()) throw std::runtime_error("arg/args require an active Kelm program");
    const std::vector<Node*> elements = runtime.elements(relation);
    // Takes the whole frame stack and not a frame: reducing the index can push frames, and a
    // growing vector would leave a reference to one dangling.
    if (name == "arg") return argument_at(runtime, shell.frames, elements);
    const ProgramFrame& frame = shell.frames.back();
    // Only the head itself may be present, so args 1 is an error and not a way to pick an
    // argument.
    if (elements.size() != 1) throw std::runtime_error(name + " takes no arguments");
    if (name == "argc") return runtime.make_number(std::to_string(frame.arguments.size()));
    // evaluate_script stores the absolute path in the frame, so the folder is a full path even if
    // the program was started by a relative one.
    if (name == "script-directory") return runtime.make_literal(path_to_utf8(frame.path.parent_path()));
    return program_arguments(runtime, frame.arguments);
}

// source runs a program in the caller's context; run isolates it.
kelm::Node* Shell::source(kelm::Runtime& runtime, kelm::Node* relation, void* context) {
    // Both names share one body and differ only in the isolate flag passed at the end.
    kelm::Symbol* head = runtime.head_symbol(relation);
    if (head == nullptr || (head->text != "source" && head->text != "run")) return relation;
    Shell& shell = shell_of(context);
    const std::vector<Node*> elements = runtime.elements(relation);
    if (elements.size() < 2) throw std::runtime_error("usage: source|run \"file.kelm\" [arguments]");
    const std::string text = path_argument(runtime, elements[1]);
    fs::path path = shell.find_program_file(text, ProgramScope::Explicit);
    if (path.empty()) throw std::runtime_error("Kelm program not found: " + text);
    std::vector<Node*> arguments;
    arguments.reserve(elements.size() - 2);
    // Arguments are reduced before evaluate_script pushes the new frame, so an arg 0 written here
    // reads the caller's first argument, not the started program's.
    for (std::size_t i = 2; i < elements.size(); ++i)
        arguments.push_back(runtime.reduce(elements[i]));
    // With run, bindings, world selection, working directory and OSTREL_WORLD are put back
    // afterwards. With source they stay as the program left them, but the cells of args, argc and
    // script-directory are restored in both cases.
    return shell.evaluate_script(path, std::move(arguments), head->text == "run");
}

// exec "PROGRAM PATH" ARGUMENTS ...: a captured run whose arguments are never parsed as shell text.
kelm::Node* Shell::exec(kelm::Runtime& runtime, kelm::Node* relation, void* context) {
    kelm::Symbol* head = runtime.head_symbol(relation);
    if (head == nullptr || head->text != "exec") return relation;
    Shell& shell = shell_of(context);
    const std::vector<Node*> elements = runtime.elements(relation);
    if (elements.size() < 2) throw std::runtime_error("usage: exec \"executable\" [arguments]");
    const std::string executable = path_argument(runtime, elements[1]);
    // Passed on unreduced, unlike the arguments of source and run; only the executable's path has
    // been evaluated at this point.
    const std::vector<Node*> arguments(elements.begin() + 2, elements.end());
    return shell.processes.run_program(runtime, executable, arguments);
}

namespace {

// (;) replaces the Runtime's line block.
constexpr kelm::Builtin shell_table[] = {
    {"world", &Shell::world,
     "world open \"ROOT\" | world status\nRead a generic world.toml descriptor and invoke its Kelm entry. "
     "Failures restore previous context.",
     ""},
    {"source", &Shell::source,
     "source \"FILE.kelm\" [ARGUMENTS ...]\nEvaluate definitions in the caller's scope. File-relative "
     "includes preserve argument frames.",
     ""},
    {"run", &Shell::source,
     "run \"FILE.kelm\" [ARGUMENTS ...]\nInvoke a Kelm program. Restore caller definitions, cwd and world "
     "selection afterward. External effects remain.",
     ""},
    {"arg", &Shell::arguments, "arg INDEX\nRead a zero-based structured program argument.", ""},
    {"args", &Shell::arguments, "args\nReturn a reified product of all current program arguments.", ""},
    {"argc", &Shell::arguments, "argc\nNumber of arguments in the active Kelm program.", ""},
    {"script-directory", &Shell::arguments,
     "script-directory\nDirectory of the currently executing .kelm program.", ""},
    {"path", &Shell::arguments,
     "path \"ROOT\" \"SEGMENT\" ...\nJoin filesystem paths without rewriting arbitrary program arguments.",
     ""},
    {"exec", &Shell::exec,
     "exec \"PROGRAM PATH\" [ARGUMENTS ...]\nLaunch an executable with argument values. No shell-text "
     "reparsing.",
     ""},
    {"help", &Shell::help,
     "help [--IDENTITY] | IDENTITY help | ? --IDENTITY\nRead descriptions, arguments, origins and binding "
     "revisions without executing the subject or extracting its body. Use inspect --IDENTITY for executable "
     "structure.",
     "", true},
    {"?", &Shell::help,
     "? --IDENTITY\nRead semantic metadata. IDENTITY help is the same request. Attached form? requests the "
     "form's produced answer and does not invoke help.",
     "", true},
    {"inspect", &Shell::inspect,
     "inspect --IDENTITY\nExplicitly inspect retained executable structure, bindings, origins and provider "
     "identity. The subject is not evaluated. Provider-specific inspection is invoked explicitly.",
     "", true},
    {"vocab", &Shell::vocabulary,
     "vocab status | list | history --NAME\nvocab save --NAME [\"DESCRIPTION\"]\nvocab restore --NAME "
     "REVISION | forget --NAME\nvocab use \"DIRECTORY\"\nDurable structural definitions with revision "
     "history. Interactive top-level definitions save automatically; script scopes remain transient. Live "
     "host handles cannot be saved. OSTREL_STATE selects the user store; '-' disables it.",
     ""},
    {"(;)", &Shell::block, "", ""},
};

} // namespace

// The span points into a constant with static lifetime, so callers may keep it. Several rows share
// a function, which is why those functions look at the head's text again.
std::span<const kelm::Builtin> Shell::builtin_table() {
    return shell_table;
}

} // namespace ostrel
