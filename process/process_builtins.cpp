// The small built-ins of the ProcessHost: truth (which knows answer records), cd and pwd, exit and quit.
#include "process/process_host.h"

#include "platform/environment.h"
#include "platform/path.h"
#include "platform/windows_error.h"

#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace ostrel {
namespace {

// A path made by a program keeps no trailing line break.
std::string without_line_break(std::string text) {
    // The order matters for a CR LF pair. At most one break goes, so a text ending in two line
    // feeds keeps the first.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

} // namespace

// Reduces its single operand and judges the result: an answer record holds when its status is 0,
// other values by the Runtime's own rule. False is answered as Unit.
kelm::Node* ProcessHost::truth(kelm::Runtime& runtime, kelm::Node* relation, void*) {
    kelm::Symbol* head = runtime.head_symbol(relation);
    // Loop conditions come here on every iteration: read the chain in place, and compare texts as views, which
    // needs no call.
    if (!head || std::string_view(head->text) != "truth") return relation;
    // The first cell is the head truth itself, so exactly one more cell must follow.
    kelm::RelationCell* first = runtime.as_relation(relation);
    if (first->next == nullptr || first->next->next != nullptr)
        throw std::runtime_error("truth expects one value");
    kelm::Node* value = first->next->value;
    if (kelm::Symbol* name = runtime.to_symbol(value); name && !runtime.binding_of(name)) {
        if (runtime.resolve_primitive(name)) {
            // A bare command word becomes a relation of one element, the form in which a primitive
            // callback receives its call.
            value = runtime.make_relation({value});
        } else if (name->text != "true" && name->text != "false") {
            // A command that nobody answers is not a true word.
            throw kelm::program_not_found(name->text);
        }
    }
    kelm::Node* result = runtime.reduce(value);
    Answer answer;
    bool holds = read_answer(runtime, result, answer) ? answer.status == 0 : runtime.truth(result);
    return holds ? runtime.shared_boolean(true) : runtime.unit();
}

// One callback serves both names and tells them apart by the head. A path that is itself a call is
// reduced first, so a program's output can name the directory.
kelm::Node* ProcessHost::cd(kelm::Runtime& runtime, kelm::Node* relation, void* context) {
    kelm::Symbol* head = runtime.head_symbol(relation);
    if (!head || (head->text != "cd" && head->text != "pwd")) return relation;
    ProcessHost& self = *static_cast<ProcessHost*>(context);
    std::vector<kelm::Node*> elements = runtime.elements(relation);

    if (head->text == "pwd") {
        if (elements.size() != 1) throw std::runtime_error("pwd takes no arguments");
        std::string directory = path_to_utf8(std::filesystem::current_path());
        self.last_status.store(0);
        return make_answer(runtime, directory + "\n", std::string(), 0);
    }

    if (elements.size() > 2) throw std::runtime_error("cd takes one path");
    std::string path;
    if (elements.size() == 2) {
        kelm::Node* value = runtime.reduce(elements[1]);
        Answer answer;
        if (read_answer(runtime, value, answer)) {
            // A failed program stops here, before its output can be taken for a path.
            if (answer.status != 0)
                throw std::runtime_error("cd: program exited with status " + std::to_string(answer.status));
            path = without_line_break(std::move(answer.stdout_text));
        } else {
            path = self.argument_text(runtime, value);
        }
    } else {
        path = user_profile();
        if (path.empty()) throw std::runtime_error("cd: no home directory is set");
    }
    std::filesystem::path native = path_from_utf8(path);
    // This moves the whole shell process, which pwd and later relative paths then see. On failure
    // the throw comes before the store below, so last_status keeps its earlier value.
    if (!SetCurrentDirectoryW(native.c_str()))
        throw std::runtime_error("cd: " + path + ": " + windows_error_text(GetLastError(), path));
    self.last_status.store(0);
    return runtime.unit();
}

// Leaves by throwing ExitRequest. The request and its status are stored on the host first, so they
// can still be read there after the exception has unwound the evaluation.
kelm::Node* ProcessHost::exit(kelm::Runtime& runtime, kelm::Node* relation, void* context) {
    kelm::Symbol* head = runtime.head_symbol(relation);
    if (!head || (head->text != "exit" && head->text != "quit")) return relation;
    ProcessHost& self = *static_cast<ProcessHost*>(context);
    std::vector<kelm::Node*> elements = runtime.elements(relation);
    if (elements.size() > 2) throw std::runtime_error("usage: exit [STATUS]");
    std::int32_t status = 0;
    if (elements.size() == 2) {
        kelm::Node* value = runtime.reduce(elements[1]);
        // The kind is tested first, so as_number is only asked about integers. The upper bound is
        // the largest int32, which keeps the cast below exact.
        if (!runtime.is_kind(value, kelm::HostKind::Integer) || runtime.as_number(value).integer() < 0 ||
            runtime.as_number(value).integer() > 2147483647)
            throw std::runtime_error("exit STATUS must be an integer 0..2147483647");
        status = static_cast<std::int32_t>(runtime.as_number(value).integer());
    }
    self.exit_requested = true;
    self.exit_status = status;
    throw ExitRequest{status};
}

} // namespace ostrel
