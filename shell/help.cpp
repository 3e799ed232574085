// help and ?: the report on one name, and the overview page of every built-in, command and definition.
#include "shell/help_table.h"
#include "shell/shell.h"

#include "kelm/parser.h"
#include "platform/path.h"
#include "platform/program_search.h"
#include "platform/source_file.h"
#include "shell/command_resolution.h"

#include <map>
#include <set>
#include <stdexcept>
#include <system_error>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Bounds the aliases help follows: the 64th alias is still reported with its target's name, but
// that target is not looked up.
constexpr std::size_t alias_step_limit = 64;
// Counts lines read, not lines kept: 10 blank lines at the top leave room for 30 comment lines.
constexpr std::size_t description_line_limit = 40;
constexpr std::string_view unresolved_help =
    "unresolved identity; define it or place a program on OSTREL_PATH/PATH.";

// The carriage return is in the set so that an empty line of a CRLF file counts as blank.
bool blank_line(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The context must be the Shell itself, as the cast is unchecked.
Shell& shell_of(void* context) {
    return *static_cast<Shell*>(context);
}

bool is_help_head(const kelm::Runtime& runtime, kelm::Node* form) {
    return runtime.symbol_is(form, "help") || runtime.symbol_is(form, "?");
}

// The subject as the Symbol help reports on: a Name stands for its target, a { } context for {}, a Cell for
// its Symbol.
kelm::Symbol* help_subject(kelm::Runtime& runtime, kelm::Node* subject) {
    // Unwrapped first, so that the tests below see the target and not the Name around it.
    if (runtime.is_name(subject)) subject = runtime.as_name(subject);
    if (runtime.pipeline_body(subject)) return runtime.intern("{}");
    if (runtime.is_cell(subject)) return runtime.as_cell(subject)->symbol;
    kelm::Symbol* symbol = runtime.to_symbol(subject);
    if (!symbol)
        throw std::runtime_error("help expects an identity, not an expression; use inspect for structure");
    return symbol;
}

// Only names the path; help does not start the program to ask for its own text.
void write_native(std::string& report, const std::string& path) {
    report += "native executable: " + path + "\nNative --help is invoked explicitly.\n";
}

} // namespace

// Collects the # lines at the top of a program, without their indentation but with the #. Blank
// lines are skipped and the first other line ends the block, so a comment further down is not
// taken for a description.
std::string leading_comment_lines(std::string_view text, bool keep_shebang) {
    std::string block;
    std::size_t start = 0;
    for (std::size_t line_count = 0; line_count < description_line_limit && start < text.size();
         ++line_count) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text; start then lands one past the
        // size, which ends the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (blank_line(line)) continue;
        std::size_t first = line.find_first_not_of(" \t\r");
        // The search uses the same characters as blank_line, so a line that got here has a first
        // character to index.
        if (line[first] != '#') break;
        line.remove_prefix(first);
        if (!keep_shebang && line.substr(0, 2) == "#!") continue;
        block.append(line);
        block += '\n';
    }
    return block;
}

// A folder that is missing or cannot be read adds nothing and raises nothing, so one bad entry in
// the search path does not cost the overview. The set merges a stem found in several folders.
void add_kelm_program_stems(const fs::path& folder, std::set<std::string>& stems) {
    std::error_code error;
    fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path& path = entries->path();
        if (path.extension().native() != L".kelm") continue;
        try {
            stems.insert(path_to_utf8(path.stem()));
        } catch (const std::exception&) {
            // A name that is not valid UTF-16 cannot be typed either.
        }
    }
}

// Both the overview and the report on a name leave help through here, so their literals are
// entered in retained.
kelm::Node* Shell::retain_text(std::string text) {
    kelm::Node* literal = runtime.make_literal(text);
    retained.insert(literal);
    return literal;
}

// Answers help NAME and NAME ? alike, and hands back unchanged a relation with help at neither
// end. The first source that knows the name ends the search: help table, Runtime description,
// capability, binding, then programs.
kelm::Node* Shell::help(kelm::Runtime& runtime, kelm::Node* relation, void* context) {
    if (!runtime.is_relation(relation)) return relation;
    Shell& shell = shell_of(context);
    const std::vector<kelm::Node*> elements = runtime.elements(relation);
    const bool headed = is_help_head(runtime, elements.front());
    if (!headed && !is_help_head(runtime, elements.back())) return relation;
    if (elements.size() == 1) return shell.retain_text(shell.help_overview(shell.search_directories(false)));
    if (elements.size() != 2)
        throw std::runtime_error("help expects one identity; use help --NAME or inspect --NAME");
    // The front wins when both ends qualify: help ? reports on ?, not on help.
    kelm::Symbol* subject = help_subject(runtime, headed ? elements[1] : elements[0]);

    std::string report = subject->text + "\n";
    std::set<std::string> walked;
    std::string name = subject->text;
    for (std::size_t alias_steps = 0;;) {
        // With a as alias of b and b of a, the report describes a, then b, and stops here when a
        // comes round again.
        if (!walked.insert(name).second) {
            report += "cyclic identity alias\n";
            break;
        }
        const HelpTable& table = builtin_help();
        if (auto found = table.find(name); found != table.end()) {
            report += found->second + "\n";
            break;
        }
        kelm::Symbol* symbol = runtime.intern(name);
        if (std::string text = runtime.description(symbol); !text.empty()) {
            report += text + "\n";
            break;
        }
        if (std::string text = shell.values.capability_description(name); !text.empty()) {
            report += text + "\n";
            break;
        }
        // A cell without metadata does not end the search; the name goes on to the programs below.
        const kelm::Cell* cell = runtime.find_cell(symbol);
        if (cell && cell->metadata) {
            const kelm::BindingMetadata& meta = *cell->metadata;
            if (!meta.description.empty()) report += meta.description + "\n";
            if (meta.kind == "abstraction") {
                report += "arguments:";
                for (const std::string& binder : meta.binders)
                    report += " " + binder;
                report += "\n";
            }
            report += "binding revision " + std::to_string(cell->revision) + ": " + name + " := <" +
                      meta.kind + ">\n";
            report += "origin: " + meta.origin + "\n";
            if (!meta.origin_location.empty()) report += "source: " + meta.origin_location + "\n";
            if (!meta.program_name.empty()) report += "consumer identity: " + meta.program_name + "\n";
            // The callback is optional, and an empty answer adds no line.
            if (shell.saved_description) {
                if (std::string saved = shell.saved_description(name); !saved.empty()) report += saved + "\n";
            }
            if (meta.alias_target.empty()) {
                report += "Use inspect --" + name + " for executable structure.\n";
                break;
            }
            report += "alias of: " + meta.alias_target + "\n";
            if (++alias_steps == alias_step_limit) break;
            name = meta.alias_target;
            // The target starts again from the top, so an alias of a built-in ends with the
            // built-in's own text below the alias lines.
            continue;
        }
        const std::string native = find_executable(name);
        // The native program is reported at once only if lacks_command_script agrees. Otherwise a
        // Kelm program of that name goes first, and the native one is the fallback further down.
        if (!native.empty() && lacks_command_script(name)) {
            write_native(report, native);
            break;
        }
        if (fs::path program = shell.find_program_file(name, ProgramScope::Reachable); !program.empty()) {
            const std::string text = read_source_file(program);
            report += "Kelm program: " + path_to_utf8(program) + "\n";
            // A string at the head of the program is preferred as its description; the leading
            // comments, without a shebang line, serve when there is none.
            if (std::string leading = kelm::Parser(runtime).read_leading_string(text); !leading.empty())
                report += leading + "\n";
            else
                report += leading_comment_lines(text, false);
            break;
        }
        if (!native.empty()) {
            write_native(report, native);
            break;
        }
        report += std::string(unresolved_help) + shell.suggest(name) + "\n";
        break;
    }
    return shell.retain_text(std::move(report));
}

namespace {

// An empty set writes nothing, not even its title. The blank after the title's newline and the one
// before each member indent the line by two.
void write_section(std::string& text, std::string_view title, const std::set<std::string>& members) {
    if (members.empty()) return;
    text += "\n";
    text += title;
    text += ":\n ";
    for (const std::string& member : members)
        text += " " + member;
    text += "\n";
}

} // namespace

// The built-ins and operators have to be gathered first, because the definitions are filtered
// against both.
std::string Shell::help_overview(const std::vector<fs::path>& folders) {
    std::map<std::string, std::string> builtins;
    std::set<std::string> operators;
    for (const auto& [name, text] : builtin_help())
        classify_help_entry(name, text, builtins, operators);
    std::map<std::string, std::string> described; // byte order, so the overview does not depend on hashing
    // The text is copied under the symbol's spelling; emplace keeps the first one if a spelling
    // comes twice.
    for (const auto& [symbol, text] : runtime.help_texts())
        described.emplace(symbol->text, text);
    for (const auto& [name, text] : described)
        classify_help_entry(name, text, builtins, operators);

    std::set<std::string> commands;
    for (const fs::path& folder : folders)
        add_kelm_program_stems(folder, commands);

    std::set<std::string> definitions;
    for (const kelm::Cell& cell : runtime.snapshot_bindings().cells) {
        // A cell with no head has nothing bound to it, so it is no definition to list.
        if (!cell.head || !cell.symbol) continue;
        const std::string& name = cell.symbol->text;
        if (name == "args" || name == "argc" || name == "script-directory") continue;
        // Without this test a built-in that also has a bound cell would show up twice. Commands
        // are not compared, so a name can stand under both Commands and Definitions.
        if (builtins.contains(name) || operators.contains(name)) continue;
        definitions.insert(name);
    }

    std::size_t width = 0;
    for (const auto& [name, summary] : builtins)
        width = std::max(width, name.size());
    std::string text =
        "ostrel: a shell, and Kelm, its language. help --kelm teaches the language on one page.\n\n"
        "Built-ins:\n";
    // Pads to the longest name plus two blanks: if that is attempt with 7 bytes, sleep gets 7 - 5
    // + 2 = 4. width is the maximum, so the subtraction cannot wrap.
    for (const auto& [name, summary] : builtins)
        text += "  " + name + std::string(width - name.size() + 2, ' ') + summary + "\n";
    write_section(text, "Operators", operators);
    write_section(text, "Commands", commands);
    write_section(text, "Definitions", definitions);
    text += "\nUse help --NAME for one of these, or inspect --NAME for its structure.\n"
            "Keys: Tab completes, Up/Down recalls history, Ctrl+R searches it.\n";
    return text;
}

} // namespace ostrel
