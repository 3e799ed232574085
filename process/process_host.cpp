// ProcessHost core: construction, program resolution, argument conversion, stage building and statement
// contexts.
#include "process/process_host.h"

#include "platform/program_search.h"
#include "process/pseudo_console_session.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace ostrel {
namespace {

// Resolves Kelm forms to native programs and turns calls into Stage records for a pipeline run.
// Demand wrappers and bound names are unfolded first; then an exec path, the stream-program
// resolver or PATH supplies the executable. build_stage appends stages in pipeline order and turns
// each argument into text or into the stage's standard input. Program entries sit behind
// unique_ptr in the host's maps and are rewritten in place, so stages and primitives can hold raw
// pointers to them. push_context and pop_context must be paired around a statement.
constexpr std::string_view context_help =
    "{ PRODUCER | CONSUMER ... }  { CONSUMER < \"in\" }  { PRODUCER > \"out\" }  { PRODUCER >> \"out\" }\n"
    "POSIX stream context. Inside braces | is a real OS pipe, < reads the first stage's stdin from a file, > "
    "writes "
    "and >> appends the last stage's stdout to a file. Every stage is a native process (a PATH executable or "
    "exec "
    "\"path\" ...); stages run concurrently with ordinary backpressure. A Kelm value can also be written: { "
    "VALUE > "
    "\"file\" } writes text as bytes and structured values as a ostrel.values/1 envelope. At top level "
    "output "
    "streams to the terminal; CONSUMER {PIPELINE} feeds a native consumer live. The answer is --stdout "
    "--stderr "
    "--status, plus --stages with each stage status. Outside braces | is reverse application (b | a == a b "
    "== a(b)) "
    "and < > compare values.";

// truth replaces the Runtime's own, so that it also reads answer records; its help stays with the language's.
constexpr kelm::Builtin process_table[] = {
    {"truth", &ProcessHost::truth, "", ""},
    {"cd", &ProcessHost::cd,
     "cd [\"PATH\"]\nChange the filesystem working directory. Without an argument, use the user profile.",
     ""},
    {"pwd", &ProcessHost::cd, "pwd\nShow the filesystem working directory.", ""},
    {"exit", &ProcessHost::exit,
     "exit [STATUS]\nEnd this shell session with STATUS (default 0) and stop shell-owned jobs. Exit takes "
     "effect immediately, through loops, scripts and world entries. External services retain their own "
     "lifetimes.",
     ""},
    {"quit", &ProcessHost::exit, "quit\nEnd Ostrel. Equivalent to exit.", ""},
    {"{}", &ProcessHost::stream_context, "", context_help},
};

} // namespace

std::span<const kelm::Builtin> ProcessHost::builtin_table() {
    return process_table;
}

ProcessHost::ProcessHost(kelm::Runtime& owner, Host& console) : host(console), runtime(owner) {
    runtime.define_all(process_table, this);
}

ProcessHost::~ProcessHost() {
    // Explicit because last_status is declared after foreground_ and would be destroyed before it.
    // The session's exit watcher may still store a status there until the session has stopped.
    foreground_.reset();
}

// Peels nested wrappers of exactly two elements: (demand (demand x)) gives x, while (demand a b)
// stays as it is.
kelm::Node* ProcessHost::strip_demand(kelm::Node* form) const {
    while (runtime.is_relation(form)) {
        const kelm::RelationCell* cell = runtime.as_relation(form);
        if (!cell->next || cell->next->next || !runtime.symbol_is(cell->value, "demand")) break;
        form = cell->next->value;
    }
    return form;
}

bool ProcessHost::is_exec_form(kelm::Runtime& rt, kelm::Node* form) {
    kelm::Node* unfolded = rt.resolve_callable(strip_demand(form));
    if (!rt.is_relation(unfolded) || rt.is_abstraction(unfolded)) return false;
    const kelm::RelationCell* cell = rt.as_relation(unfolded);
    // Requiring a second cell lets build_stage read elements[1] without a check of its own.
    return cell->next && rt.symbol_is(cell->value, "exec");
}

bool ProcessHost::is_native_stage(kelm::Runtime& rt, kelm::Node* form) {
    return is_exec_form(rt, form) || resolve_program(rt, form) != nullptr;
}

// Answers null when the form names no native program. Bindings and primitives win over programs of
// the same name, and the stream-program resolver is asked before PATH.
ProcessHost::ForeignProgram* ProcessHost::resolve_program(kelm::Runtime& rt, kelm::Node* form) {
    kelm::Node* subject = strip_demand(form);
    // A bound name is wrapped as a call without arguments, as in build_stage, so both unfold an
    // alias the same way.
    if (kelm::Symbol* name = rt.to_symbol(subject); name && rt.binding_of(name))
        subject = rt.make_relation({subject});
    subject = rt.resolve_callable(subject);
    if (rt.is_abstraction(subject)) return nullptr;
    kelm::Symbol* name = rt.to_symbol(subject);
    if (!name && rt.is_relation(subject)) name = rt.to_symbol(rt.as_relation(subject)->value);
    if (!name || rt.binding_of(name) || rt.primitive_of(name)) return nullptr;

    if (stream_program_resolver) {
        StreamProgram answer = stream_program_resolver(name);
        if (!answer.executable.empty()) {
            // A repeated lookup overwrites the same entry, so pointers handed out earlier stay
            // valid but show the newest path and arguments.
            std::unique_ptr<ForeignProgram>& entry = stream_programs_[name];
            if (!entry) entry = std::make_unique<ForeignProgram>();
            *entry =
                ForeignProgram{this, name, std::move(answer.executable), std::move(answer.arguments), true};
            return entry.get();
        }
    }
    kelm::Primitive found = find_foreign_program(rt, name);
    // The callback shows whether anything was found, and only with this callback is the context a
    // ForeignProgram.
    return found.callback == &ProcessHost::foreign_program_call ? static_cast<ForeignProgram*>(found.context)
                                                                : nullptr;
}

// A miss returns before the map is touched, so an entry from an earlier hit remains. A hit
// refreshes that entry, and a primitive already bound to it then uses the new path.
kelm::Primitive ProcessHost::find_foreign_program(kelm::Runtime&, kelm::Symbol* name) {
    std::string path = find_on_path_utf8(name->text);
    if (path.empty()) return {};
    std::unique_ptr<ForeignProgram>& entry = path_programs_[name];
    if (!entry) entry = std::make_unique<ForeignProgram>();
    entry->host = this;
    entry->symbol = name;
    entry->path = std::move(path);
    return kelm::Primitive{&ProcessHost::foreign_program_call, entry.get(), false};
}

kelm::Primitive ProcessHost::command_primitive(kelm::Runtime& rt, kelm::Symbol* name, ProcessHost* host) {
    if (!name || !host) return {};
    return host->find_foreign_program(rt, name);
}

kelm::Node* ProcessHost::foreign_program_call(kelm::Runtime& rt, kelm::Node* relation, void* context) {
    auto* program = static_cast<ForeignProgram*>(context);
    if (!program || !program->host || !program->symbol) return relation;
    // Symbols are compared by address, and a relation with another head goes back unchanged.
    if (!rt.is_relation(relation) || rt.as_relation(relation)->value != program->symbol) return relation;
    return program->host->run(rt, *program, relation);
}

// Keyed by path, since these programs all share the Symbol exec.
ProcessHost::ForeignProgram& ProcessHost::exec_program(const std::string& path) {
    std::unique_ptr<ForeignProgram>& entry = exec_programs_[path];
    if (!entry) entry = std::make_unique<ForeignProgram>();
    *entry = ForeignProgram{this, runtime.intern("exec"), path, {}, false};
    return *entry;
}

std::string ProcessHost::native_argument(kelm::Runtime& rt, kelm::Node* form) {
    return argument_text(rt, rt.reduce(form));
}

// Expects a reduced value. The order of the tests decides: numbers, refused identities and answer
// records are settled before the general text forms.
std::string ProcessHost::argument_text(kelm::Runtime& rt, kelm::Node* value) {
    if (rt.is_anonymous(value))
        throw std::runtime_error("anonymous _ is not text; quote \"_\" for a native argument");
    if (rt.is_number(value)) return std::string(rt.as_number(value).text());
    if (is_identity_value && is_identity_value(value))
        throw std::runtime_error(
            "a runtime identity or structured provider value cannot cross native argv or a "
            "byte-stream script boundary; use a structured call or explicit data projection");
    Answer answer;
    // The output is passed whole, including a final line break, which cd would remove.
    if (read_answer(rt, value, answer)) return std::move(answer.stdout_text);
    if (rt.is_literal(value)) return rt.as_literal(value);
    if (rt.is_symbol(value)) return rt.as_symbol(value);
    if (rt.is_name(value)) {
        kelm::Node* target = rt.as_name(value);
        if (!rt.is_symbol(target)) return rt.to_text(target);
        std::string text = rt.to_text(value);
        // When the printed option has its name in parentheses, the option is rebuilt from the
        // Symbol's raw text, so the program receives no Kelm syntax.
        if (text.starts_with("--(")) return "--" + rt.as_symbol(target);
        return text;
    }
    if (rt.is_unit(value)) return std::string();
    if (rt.is_cell(value)) {
        kelm::Node* head = rt.as_cell(value)->head;
        // Only the head is passed, after a reduction of its own; a cell without a head gives an
        // empty argument.
        return head ? native_argument(rt, head) : std::string();
    }
    return rt.to_text(value);
}

bool ProcessHost::names_producer(kelm::Runtime& rt, kelm::Node* element) {
    if (rt.is_relation(element)) return resolve_program(rt, element) != nullptr;
    // Only a bare word narrows the lookup. The guard clears the flag even when the resolver
    // throws, so later lookups are not narrowed by accident.
    bare_word_lookup = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{bare_word_lookup};
    return resolve_program(rt, element) != nullptr;
}

// Unfolds the call, finds its program, then sorts the arguments into texts and at most one stdin
// producer. Arguments and a producer that is no { } body are reduced here, while the stages are
// being built.
bool ProcessHost::build_stage(kelm::Runtime& rt, kelm::Node* call, std::vector<Stage>& stages, bool piped) {
    // A bound name (an alias such as `up := cmd /c sort`) unfolds to its program form with its arguments.
    kelm::Node* subject = strip_demand(call);
    if (kelm::Symbol* name = rt.to_symbol(subject); name && rt.binding_of(name))
        subject = rt.make_relation({subject});
    kelm::Node* form = rt.resolve_callable(subject);
    bool exec = is_exec_form(rt, form);
    ForeignProgram* program = nullptr;
    std::vector<kelm::Node*> elements;
    if (exec) {
        elements = rt.elements(form);
        std::string named = native_argument(rt, elements[1]);
        // The path is resolved before the entry is made, so exec entries are keyed by the path
        // found and not by the text given.
        std::string path = find_on_path_utf8(named);
        if (path.empty()) throw std::runtime_error("explicit executable not found: " + named);
        program = &exec_program(path);
    } else {
        program = resolve_program(rt, form);
    }
    // Nothing has been appended yet, so the caller can treat the call as an ordinary value.
    if (!program) return false;
    if (rt.is_symbol(form)) {
        stages.push_back(Stage{program, program->arguments, std::nullopt, std::string()});
        return true;
    }
    if (!exec) elements = rt.elements(form);

    Stage stage{program, program->arguments, std::nullopt, std::string()};
    kelm::Node* producer = nullptr;
    // Element 0 is the program word; an exec form also uses element 1 for its path, so its
    // arguments start at 2.
    for (std::size_t i = exec ? 2 : 1; i < elements.size(); ++i) {
        kelm::Node* element = elements[i];
        // A relation may be a producer in any position, a bare word only as the sole argument of
        // an unpiped call. In `sort dir` the word dir is tested as a program; in `sort dir x` it
        // stays text. An exec form takes all its arguments as text.
        bool candidate = !exec && (rt.is_relation(element) || (!piped && elements.size() == 2 && i == 1));
        if (candidate &&
            (rt.pipeline_body(element) || is_exec_form(rt, element) || names_producer(rt, element) ||
             (rt.is_relation(element) && rt.symbol_is(rt.as_relation(element)->value, "demand")))) {
            if (producer) throw std::runtime_error("a process cannot have multiple stdin producers");
            producer = element;
            continue;
        }
        stage.arguments.push_back(native_argument(rt, element));
    }

    if (producer) {
        if (kelm::Node* body = rt.pipeline_body(producer)) {
            // The context's stages go first and feed this one through a pipe.
            flatten_stages(rt, body, stages, false);
        } else {
            // An unbound word is made a call, so that the reduction below can run it as a program.
            if (kelm::Symbol* name = rt.to_symbol(producer); name && !rt.binding_of(name))
                producer = rt.make_relation({producer});
            kelm::Node* value = rt.reduce(producer);
            Answer answer;
            if (read_answer(rt, value, answer)) {
                // Keeping the whole record preserves the producer's status, which can count in the
                // run's status; a plain value below enters with status 0.
                stage.producer = std::move(answer);
            } else {
                stage.producer = Answer{argument_text(rt, value), std::string(), 0, {}};
            }
        }
    }
    // Pushed last, so stages flattened from a producer stand before the stage they feed.
    stages.push_back(std::move(stage));
    return true;
}

// Saves the outer statement and its depth before installing the new ones. Only the outermost
// statement clears the interrupt mark, so a nested evaluation cannot hide an interrupt from the
// loop around it.
void ProcessHost::push_context(kelm::Node* statement) {
    foreground_reap();
    if (statement_stack_.empty()) statement_interrupted_ = false;
    statement_stack_.push_back(statement_);
    top_depth_stack_.push_back(top_depth_);
    statement_ = statement;
    // A primitive called directly by the statement runs one reduction deeper: entered at depth 0,
    // the statement has its top at 1, which at_top compares.
    top_depth_ = runtime.reduction_depth + 1;
}

// Restores what the matching push_context saved; with empty stacks it falls back to no statement
// and depth 0.
void ProcessHost::pop_context() {
    statement_ = nullptr;
    if (!statement_stack_.empty()) {
        statement_ = statement_stack_.back();
        statement_stack_.pop_back();
    }
    top_depth_ = 0;
    if (!top_depth_stack_.empty()) {
        top_depth_ = top_depth_stack_.back();
        top_depth_stack_.pop_back();
    }
    // The mark outlives nested statements and goes only when the outermost one ends.
    if (statement_stack_.empty()) statement_interrupted_ = false;
}

void ProcessHost::set_worker_io(std::string directory, OutputObserver output, PidObserver pid) {
    working_directory = std::move(directory);
    output_observer = std::move(output);
    pid_observer = std::move(pid);
    allow_breakaway = false;
    own_console = true;
}

} // namespace ostrel
