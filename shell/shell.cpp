// Building the Shell, evaluating one statement, showing its result and reporting its failure.
#include "shell/shell.h"

#include "kelm/stack_limits.h"
#include "platform/host.h"
#include "platform/path.h"
#include "values/providers/files_capability.h"
#include "values/providers/regex_capability.h"

#include <string>
#include <utility>

namespace ostrel {

namespace {

// Puts a value back when the scope is left in any way, exit requests included.
template <typename Restore>
class ScopeExit {
public:
    explicit ScopeExit(Restore restore) : restore_(std::move(restore)) {}
    ~ScopeExit() { restore_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Restore restore_;
};

// One native frame per level, so it is bounded as the printer is: a deep value fails in order.
bool contains_answer(kelm::Runtime& runtime, kelm::Node* value) {
    kelm::check_source_nesting();
    ProcessHost::Answer answer;
    if (ProcessHost::read_answer(runtime, value, answer)) return true;
    if (runtime.is_name(value)) return contains_answer(runtime, runtime.as_name(value));
    if (runtime.is_relation(value)) {
        for (kelm::Node* element : runtime.elements(value))
            if (contains_answer(runtime, element)) return true;
    }
    return false;
}

} // namespace

bool is_definition_form(const kelm::Runtime& runtime, kelm::Node* form) {
    // Asked of every statement of a block, loops included: the chain is read in place.
    const kelm::RelationCell* first = nullptr;
    while (true) {
        if (!runtime.is_relation(form)) return false;
        first = static_cast<const kelm::RelationCell*>(form);
        if (first->next != nullptr) break;
        form = first->value;
    }
    // Each of the two elements is looked up once; a Name stands for its target, and no operator is empty.
    auto named = [&](kelm::Node* element) -> std::string_view {
        kelm::HostKind kind;
        if (!runtime.find_kind(element, kind)) return {};
        if (kind == kelm::HostKind::Name) {
            element = static_cast<kelm::Name*>(element)->target;
            if (!runtime.find_kind(element, kind)) return {};
        }
        return kind == kelm::HostKind::Symbol ? std::string_view(static_cast<kelm::Symbol*>(element)->text)
                                              : std::string_view();
    };
    const std::string_view head = named(first->value);
    const std::string_view second = named(first->next->value);
    // Spelled out, each comparison with a literal compiles to a few loads instead of a call.
    return head == ":=" || second == ":=" || head == "=" || second == "=" || (head == "data" && second == "bind");
}

Shell::Shell(Host& host_)
    : host(host_), processes(runtime, host_), values(runtime, processes, host_), jobs(values, host_),
      control(runtime, host_) {
    install_regex(values);
    install_files(values);
    runtime.set_program_resolver(&Shell::resolve_command, this);
    runtime.define_all(builtin_table(), this);
    runtime.strict_commands = true;
    processes.is_identity_value = [this](kelm::Node* form) { return is_provider_value(form); };
    processes.stream_program_resolver = [this](kelm::Symbol* name) { return stream_program(name); };
    open_durable_vocabulary();
    // help and inspect show what a definition was saved with; vocab use may switch the folder later.
    saved_description = [this](const std::string& name) {
        return durable_vocabulary ? durable_vocabulary->description(name) : std::string();
    };
}

Shell::~Shell() = default;

kelm::Node* Shell::evaluate(std::string_view source, bool show_result) {
    ScopeExit restore_origin{
        [this, origin = runtime.binding_origin, location = runtime.binding_origin_location]() mutable {
            runtime.binding_origin = std::move(origin);
            runtime.binding_origin_location = std::move(location);
        }};
    if (frames.empty()) {
        runtime.binding_origin = "session";
        runtime.binding_origin_location.clear();
    } else {
        runtime.binding_origin = "Kelm program";
        runtime.binding_origin_location = path_to_utf8(frames.back().path);
    }
    kelm::BindingSnapshot before;
    if (interactive && frames.empty()) before = runtime.snapshot_bindings();

    kelm::Node* form = runtime.parse(source);
    if (kelm::Symbol* symbol = runtime.to_symbol(form); symbol && !runtime.binding_of(symbol))
        form = runtime.make_relation({form});
    form = runtime.resolve_callable(form);
    const bool vocab_statement =
        runtime.is_relation(form) && runtime.symbol_is(runtime.as_relation(form)->value, "vocab");

    // Also after a failure, whose report then comes after the autosave's notices.
    kelm::Node* result = nullptr;
    try {
        result = reduce_statement(form, show_result);
    } catch (...) {
        save_changed_bindings(before, vocab_statement);
        throw;
    }
    save_changed_bindings(before, vocab_statement);
    return result;
}

kelm::Node* Shell::reduce_statement(kelm::Node* form, bool show_result) {
    processes.push_context(form);
    ScopeExit pop_context{[this] { processes.pop_context(); }};

    last_definition = nullptr;
    kelm::Node* result = runtime.reduce(form);
    if (is_definition_form(runtime, form)) last_definition = result;

    if (result == form && runtime.is_relation(form) && !runtime.is_abstraction(form)) {
        kelm::Symbol* head = runtime.to_symbol(runtime.elements(form).front());
        if (head && !runtime.primitive_of(head) && !runtime.binding_of(head))
            throw kelm::program_not_found(runtime.as_symbol(head));
    }

    last_status = 0;
    if (ProcessHost::Answer answer; ProcessHost::read_answer(runtime, result, answer))
        last_status = answer.status;
    if (show_result && !processes.foreground_active()) show(result);
    return result;
}

kelm::Node* Shell::evaluate_line(std::string_view source) {
    try {
        return evaluate(source, true);
    } catch (const ExitRequest&) {
        return runtime.unit();
    } catch (const std::exception& failure) {
        report_error(failure);
        return nullptr;
    }
}

void Shell::show(kelm::Node* value) {
    if (!value || value == last_definition || runtime.is_unit(value)) return;
    kelm::check_source_nesting();
    if (runtime.is_literal(value) && retained.contains(value)) {
        host.write_output(runtime.as_literal(value));
        return;
    }
    if (ProcessHost::Answer answer; ProcessHost::read_answer(runtime, value, answer)) {
        if (!answer.stdout_text.empty()) host.write_output(answer.stdout_text);
        if (!answer.stderr_text.empty()) host.write_error(answer.stderr_text);
        return;
    }
    // A structured list or record is shown by the structured printer, even when it holds a process answer.
    if (runtime.is_name(value) && !values.is_structured(value) && contains_answer(runtime, value)) {
        show(runtime.as_name(value));
        return;
    }
    if (runtime.is_relation(value) && contains_answer(runtime, value)) {
        for (kelm::Node* element : runtime.elements(value))
            show(element);
        return;
    }
    std::string text = values.format_value(value);
    if (!text.empty()) {
        host.write_output(text);
        host.write_output("\n");
    }
}

void Shell::report_error(const std::exception& failure) noexcept {
    last_status = 1;
    processes.last_status.store(1);
    const char* message = failure.what();
    try {
        std::string text = message;
        if (std::size_t at = text.find(kelm::program_not_found_prefix); at != std::string::npos) {
            if (std::string hint = suggest(text.substr(at + kelm::program_not_found_prefix.size())); !hint.empty())
                text += "." + hint;
        }
        const std::string prefix = host.is_terminal() ? "\033[31merror:\033[0m " : "error: ";
        host.write_error(prefix + text + "\n");
    } catch (...) {
        try {
            host.write_error(std::string("error: ") + message + "\n");
        } catch (...) {
        }
    }
}

bool Shell::is_provider_value(kelm::Node* form) const {
    return is_live_handle(form) || values.is_structured(form);
}

bool Shell::is_live_handle(kelm::Node* form) const {
    return values.foreign_values.contains(form);
}

} // namespace ostrel
