// inspect: the forms a name or form stands for, walked one retained step at a time and never evaluated.
#include "shell/help_table.h"
#include "shell/shell.h"

#include "platform/path.h"
#include "platform/program_search.h"
#include "platform/source_file.h"
#include "shell/command_resolution.h"

#include <stdexcept>
#include <unordered_set>

namespace ostrel {

namespace {

// Explains a name or form by following what it stands for and collecting the findings in one text
// report. Shell::inspect recognises the request, removes the word itself and calls inspect_step
// until it returns false, a form comes up twice or this limit is reached. Each step either
// replaces the form by the next one or writes a closing answer. describe_program is the last
// resort, for a symbol without help, description or binding.
constexpr int inspect_step_limit = 32;

void write_native(std::string& report, const std::string& path) {
    report +=
        "native executable: " + path + "\nUse exec \"" + path + "\" \"--help\" for its own documentation.\n";
}

void describe_program(Shell& shell, const std::string& name, std::string& report) {
    kelm::Runtime& runtime = shell.runtime;
    const std::string native = find_executable(name);
    // A native executable is reported at once only if lacks_command_script holds for the name.
    // Otherwise a program file is looked for first, and the executable is the fallback below.
    if (!native.empty() && lacks_command_script(name)) {
        write_native(report, native);
        return;
    }
    if (std::filesystem::path program = shell.find_program_file(name, ProgramScope::Reachable); !program.empty()) {
        const std::string text = read_source_file(program);
        kelm::Node* form = runtime.parse(text);
        // The text is parsed only to find a literal to show, either the form itself or the value
        // of its outer relation.
        if (runtime.is_relation(form)) form = runtime.as_relation(form)->value;
        report += "Kelm program: " + path_to_utf8(program) + "\n";
        if (runtime.is_literal(form)) report += runtime.as_literal(form) + "\n";
        report += leading_comment_lines(text, true);
        return;
    }
    if (!native.empty()) {
        write_native(report, native);
        return;
    }
    report += "unresolved identity; define it or place a program on OSTREL_PATH/PATH\n";
}

// One step of the walk; false when the walk stops.
bool inspect_step(Shell& shell, kelm::Node*& form, std::string& report) {
    kelm::Runtime& runtime = shell.runtime;
    if (shell.values.is_foreign(form)) {
        report += shell.values.describe_foreign(form);
        return false;
    }
    if (runtime.is_cell(form)) {
        const kelm::Cell* cell = runtime.as_cell(form);
        report += "binding cell revision " + std::to_string(cell->revision) + "\n";
        // Going on with the symbol lets the next step report the binding under its name.
        form = cell->symbol;
        return true;
    }
    if (runtime.is_name(form)) {
        kelm::Node* target = runtime.as_name(form);
        // A target that is neither a symbol nor has a pipeline body ends the walk as a value;
        // otherwise the checks below go on with the target in this same step.
        if (!runtime.is_symbol(target) && !runtime.pipeline_body(target)) {
            report += "reified value: " + runtime.to_text(target) + "\n";
            return false;
        }
        form = target;
    }
    if (runtime.is_abstraction(form)) {
        kelm::Node* binder = nullptr;
        kelm::Node* body = nullptr;
        runtime.abstraction_of(form, binder, body);
        if (runtime.is_relation(body)) body = runtime.as_relation(body)->value;
        if (runtime.is_literal(body)) report += runtime.as_literal(body) + "\n";
        report +=
            "abstraction: " + runtime.to_text(form) +
            "\nApply an argument to substitute its binder. Incoming symbols may be captured. The body is "
            "not evaluated until application.\n";
        return false;
    }
    if (runtime.is_relation(form)) {
        report += "retained program form: " + runtime.to_text(form) + "\n";
        form = runtime.as_relation(form)->value;
        // A relation without a value ends the walk here, so the next step never gets a null form.
        return form != nullptr;
    }
    kelm::Symbol* symbol = runtime.to_symbol(form);
    if (!symbol) {
        report += "value: " + runtime.to_text(form) + "\n";
        return false;
    }
    const HelpTable& table = builtin_help();
    // Built-in help is looked up before descriptions and bindings, so a symbol found in the table
    // is not followed to its binding.
    if (auto found = table.find(symbol->text); found != table.end()) {
        report += found->second + "\n";
        return false;
    }
    if (std::string text = runtime.description(symbol); !text.empty()) {
        report += text + "\n";
        return false;
    }
    const kelm::Cell* cell = runtime.find_cell(symbol);
    // A cell without a head counts as unbound, just like a missing cell.
    if (!cell || !cell->head) {
        describe_program(shell, symbol->text, report);
        return false;
    }
    report += "binding revision " + std::to_string(cell->revision) + ": " + symbol->text +
              " := " + runtime.to_text(cell->head) + "\n";
    if (cell->metadata) {
        report += "origin: " + cell->metadata->origin + "\n";
        if (!cell->metadata->origin_location.empty())
            report += "source: " + cell->metadata->origin_location + "\n";
    }
    if (shell.saved_description) {
        if (std::string saved = shell.saved_description(symbol->text); !saved.empty()) report += saved + "\n";
    }
    form = cell->head;
    return true;
}

} // namespace

// A relation that does not ask for inspection comes back as the same node. The context must be the
// Shell, and the relation needs at least one element, because front is read unchecked.
kelm::Node* Shell::inspect(kelm::Runtime& runtime, kelm::Node* relation, void* context) {
    if (!runtime.is_relation(relation)) return relation;
    Shell& shell = *static_cast<Shell*>(context);
    std::vector<kelm::Node*> elements = runtime.elements(relation);
    const bool headed = runtime.symbol_is(elements.front(), "inspect");
    const bool trailing = elements.size() >= 2 && runtime.symbol_is(elements.back(), "inspect");
    if (!headed && !trailing) return relation;
    if (elements.size() == 1) return shell.retain_text(shell.help_overview(shell.search_directories(false)));
    // With the word at both ends only the first is removed, so "inspect inspect" reports on the
    // word itself.
    if (headed)
        elements.erase(elements.begin());
    else
        elements.pop_back();
    kelm::Node* form = runtime.relation_from(elements);

    std::string report = runtime.to_text(form) + "\n";
    std::unordered_set<const kelm::Node*> visited;
    for (int step = 0; step < inspect_step_limit; ++step) {
        // Nodes are compared by address. If a leads to b and b back to the same node a, the third
        // pass finds a already present and stops.
        if (!visited.insert(form).second) {
            report += "cyclic definition\n";
            break;
        }
        if (!inspect_step(shell, form, report)) break;
    }
    return shell.retain_text(std::move(report));
}

} // namespace ostrel
