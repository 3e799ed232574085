// The world built-in: world open "ROOT" and world status.
#include "shell/shell.h"

#include "kelm/runtime.h"
#include "platform/path.h"
#include "shell/world.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace ostrel {

// Handles relations headed by the symbol world and returns other forms unchanged. The context
// pointer must be the Shell, whose current_world is read for status and replaced by open_world.
// Opening passes two callbacks: one evaluates and shows the entry script, the other reports a
// failed rollback while an exit or interruption unwinds.
kelm::Node* Shell::world(kelm::Runtime& runtime, kelm::Node* relation, void* context) {
    if (!runtime.is_relation(relation)) return relation;
    kelm::Symbol* head = runtime.to_symbol(runtime.as_relation(relation)->value);
    if (head == nullptr || head->text != "world") return relation;
    Shell& shell = *static_cast<Shell*>(context);
    const std::vector<kelm::Node*> elements = runtime.elements(relation);
    const std::string usage = "usage: world open \"root\" | world status";
    // The head counts as an element, so "world status" has two and "world open" with its root has
    // three. The size test guards the index.
    kelm::Symbol* operation = elements.size() >= 2 ? runtime.to_symbol(elements[1]) : nullptr;
    if (operation == nullptr) throw std::runtime_error(usage);
    if (operation->text == "status") {
        if (elements.size() != 2) throw std::runtime_error("world status takes no arguments");
        return runtime.make_literal(world_status_text(shell.current_world));
    }
    if (operation->text != "open" || elements.size() != 3) throw std::runtime_error(usage);
    // The argument is reduced first, so an expression that yields a literal is accepted too.
    kelm::Node* root = runtime.reduce(elements[2]);
    if (!runtime.is_literal(root)) throw std::runtime_error("world root requires a quoted path");
    open_world(
        shell.current_world, path_from_utf8(runtime.as_literal(root)),
        [&shell](const std::filesystem::path& entry) { shell.show(shell.evaluate_script(entry, {}, false)); },
        [&shell](const std::string& message) { shell.report_error(std::runtime_error(message)); });
    return runtime.make_literal(world_status_text(shell.current_world));
}

} // namespace ostrel
