// Connects one Kelm Runtime to native Windows programs: resolution, stages, runs, the answer record and the
// process built-ins (truth, cd, pwd, exit, quit and the { } context).
#pragma once

#include "kelm/runtime.h"
#include "platform/host.h"
#include "process/exit_request.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel {

class PseudoConsoleSession;

// Neither copied nor moved: the Runtime holds its address (and the addresses of its programs) as primitive
// contexts. The Runtime must outlive it.
class ProcessHost {
public:
    // The result of a native program or pipeline run. The texts are bytes as the programs wrote them.
    struct Answer {
        std::string stdout_text;          // standard output of the last stage
        std::string stderr_text;          // standard error shared by all stages
        std::int32_t status = 0;          // the run's status
        std::vector<std::int32_t> stages; // one status per stage in pipeline order; empty for a single stage
    };

    // What the stream-program factory answers for a name; an empty executable means it is no stream program.
    struct StreamProgram {
        std::string executable;
        std::vector<std::string> arguments;
    };

    // A resolved native program. Owned by one of the host's maps; never moves, lives as long as the host.
    struct ForeignProgram {
        ProcessHost* host = nullptr;
        kelm::Symbol* symbol = nullptr;     // the command name; the Symbol exec for exec programs
        std::string path;                   // full path of the executable
        std::vector<std::string> arguments; // placed before the call's own arguments (stream programs only)
        bool stream = false;                // came from the stream-program factory
    };

    // One process of a pipeline.
    struct Stage {
        ForeignProgram* program = nullptr;
        std::vector<std::string> arguments;
        std::optional<Answer> producer; // its standard output feeds standard input; its status counts
        std::string input_file;         // < "file", first stage only; empty for none
    };

    // The redirections of a { } body.
    struct Redirections {
        std::string input;  // after <
        std::string output; // after > or >>
        bool append = false;
    };

    using StreamProgramResolver = std::function<StreamProgram(kelm::Symbol* name)>;
    using IdentityPredicate = std::function<bool(kelm::Node* form)>;
    using ValueWriter =
        std::function<void(kelm::Runtime& runtime, kelm::Node* value, const std::string& path, bool append)>;
    using OutputObserver = std::function<void(std::string_view chunk, bool is_stderr)>;
    using PidObserver = std::function<void(std::uint32_t pid)>;

    // Registers truth, cd, pwd, exit, quit and {} with the Runtime.
    ProcessHost(kelm::Runtime& runtime, Host& host);
    // truth, cd, pwd, exit, quit and {}, in registration order.
    static std::span<const kelm::Builtin> builtin_table();
    // Stops a foreground program that still runs.
    ~ProcessHost();
    ProcessHost(const ProcessHost&) = delete;
    ProcessHost& operator=(const ProcessHost&) = delete;

    // ---- The answer record: --stdout TEXT --stderr TEXT --status N [--stages "N N ..."].

    static kelm::Node* make_answer(kelm::Runtime& runtime, std::string stdout_text, std::string stderr_text,
                                   std::int32_t status, const std::vector<std::int32_t>& stages = {});
    // True when the form is an answer record, with answer filled; the answer is unusable otherwise.
    static bool read_answer(kelm::Runtime& runtime, kelm::Node* form, Answer& answer);

    // ---- Built-in callbacks (context: this ProcessHost).

    static kelm::Node* truth(kelm::Runtime& runtime, kelm::Node* relation, void* context);
    static kelm::Node* cd(kelm::Runtime& runtime, kelm::Node* relation, void* context);   // cd and pwd
    static kelm::Node* exit(kelm::Runtime& runtime, kelm::Node* relation, void* context); // exit and quit
    static kelm::Node* stream_context(kelm::Runtime& runtime, kelm::Node* relation, void* context); // {}

    // ---- Program resolution and stage building.

    ForeignProgram* resolve_program(kelm::Runtime& runtime, kelm::Node* form);
    // The primitive of a PATH program (searched afresh at every call), or the empty record.
    kelm::Primitive find_foreign_program(kelm::Runtime& runtime, kelm::Symbol* name);
    // Entry for the Shell's program resolver: find_foreign_program when both are given.
    static kelm::Primitive command_primitive(kelm::Runtime& runtime, kelm::Symbol* name, ProcessHost* host);
    // The primitive callback bound to a PATH program (context: its ForeignProgram).
    static kelm::Node* foreign_program_call(kelm::Runtime& runtime, kelm::Node* relation, void* context);
    // The one rule by which every form becomes a native argument text; reduces the form first.
    std::string native_argument(kelm::Runtime& runtime, kelm::Node* form);
    // Appends the stage(s) of one call; false when the call names no native program.
    bool build_stage(kelm::Runtime& runtime, kelm::Node* call, std::vector<Stage>& stages, bool piped);
    kelm::Node* strip_demand(kelm::Node* form) const;
    bool is_exec_form(kelm::Runtime& runtime, kelm::Node* form);
    bool is_native_stage(kelm::Runtime& runtime, kelm::Node* form);

    // ---- The { } context.

    // The body without its redirections.
    kelm::Node* scan_redirections(kelm::Runtime& runtime, kelm::Node* body, Redirections& redirections);
    std::string redirection_path(kelm::Runtime& runtime, kelm::Node* element, std::string_view op);
    void flatten_stages(kelm::Runtime& runtime, kelm::Node* body, std::vector<Stage>& stages, bool piped);

    // ---- Statement contexts, around every top-level evaluation.

    void push_context(kelm::Node* statement);
    void pop_context();
    // The Runtime's reduction depth at which a primitive stands at the top of the current statement.
    std::int32_t top_depth() const { return top_depth_; }
    bool at_top(const kelm::Runtime& runtime) const { return top_depth_ == runtime.reduction_depth; }
    // True once a run of the current statement was interrupted; later runs of the statement then fail with an
    // Interruption, so an interrupt stops loops of native programs too.
    bool statement_interrupted() const { return statement_interrupted_; }
    void mark_statement_interrupted() { statement_interrupted_ = true; }

    // A job worker's set-up, right after construction: stage directory and observers; no breakaway, no shared
    // console.
    void set_worker_io(std::string directory, OutputObserver output, PidObserver pid);

    // ---- Running.

    // Runs a program found on PATH (nothing else is consulted) with argument forms and an optional standard
    // input; answers the answer record. Live only in streaming mode at the top of a statement, unless
    // always_captured is set (provider programs).
    kelm::Node* run_program(kelm::Runtime& runtime, std::string_view name,
                            const std::vector<kelm::Node*>& arguments,
                            std::optional<Answer> input = std::nullopt, bool always_captured = false);

    // The foreground program, through the Shell's foreground wait.
    bool foreground_active() const;
    void foreground_interrupt();
    void foreground_reap();
    void foreground_resize(std::uint16_t columns, std::uint16_t rows);
    bool foreground_input(std::string_view bytes);
    // The foreground session's exit callback (its exit-watcher thread): one atomic store.
    void record_foreground_status(std::int32_t status) { last_status.store(status); }

    // ---- State read and written by the other subsystems.

    bool exit_requested = false;
    std::optional<std::int32_t> exit_status;
    Host& host;
    kelm::Runtime& runtime;

private:
    std::unordered_map<kelm::Symbol*, std::unique_ptr<ForeignProgram>> path_programs_;
    std::unordered_map<kelm::Symbol*, std::unique_ptr<ForeignProgram>> stream_programs_;
    std::unordered_map<std::string, std::unique_ptr<ForeignProgram>> exec_programs_;

public:
    StreamProgramResolver stream_program_resolver; // installed by the Shell
    bool stream_mode = false;                      // --stream-file
    IdentityPredicate is_identity_value; // installed by the Shell: values that never become arguments
    ValueWriter value_writer;            // installed by Values, for { VALUE > "file" }
    std::string working_directory;       // for pipeline stages; empty: the shell's current directory
    OutputObserver output_observer;      // every chunk a pipeline reads
    PidObserver pid_observer;            // the id of every started stage
    bool allow_breakaway = true;         // pipeline jobs allow breakaway
    // Stages start without the shell's console, so Ctrl+C at the shell never reaches a job's program.
    bool own_console = false;

    // Set while a one-word argument is tested as a producer: the factory then answers only programs installed
    // in the Commands folder, OSTREL_PATH or PATH, never one that lies in the working folder.
    bool bare_word_lookup = false;

private:
    kelm::Node* run(kelm::Runtime& runtime, ForeignProgram& program, kelm::Node* call);
    ForeignProgram& exec_program(const std::string& path);
    // resolve_program for a producer candidate; a one-word candidate with bare_word_lookup set.
    bool names_producer(kelm::Runtime& runtime, kelm::Node* element);
    std::string argument_text(kelm::Runtime& runtime, kelm::Node* reduced);
    kelm::Node* run_context(kelm::Runtime& runtime, kelm::Node* body);

    std::unique_ptr<PseudoConsoleSession> foreground_;
    kelm::Node* statement_ = nullptr;
    std::vector<kelm::Node*> statement_stack_;
    std::int32_t top_depth_ = 0;
    std::vector<std::int32_t> top_depth_stack_;
    bool statement_interrupted_ = false;

public:
    // Status of the last program or pipeline; also written by the foreground program's exit watcher.
    std::atomic<std::int32_t> last_status{0};
};

// True when the form is a Name of a Symbol whose text is exactly the given text.
bool is_option_named(const kelm::Runtime& runtime, kelm::Node* form, std::string_view text);

} // namespace ostrel
