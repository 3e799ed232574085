// The { } context: inside braces | is an operating-system pipe, < and > redirect the ends to files.
#include "process/process_host.h"

#include "process/interruption.h"
#include "process/pipeline_runner.h"

#include <stdexcept>
#include <string>

namespace ostrel {

// Evaluates a braced body in two steps: scan_redirections strips the file operators, then the
// remaining command takes one of two routes. A lone command that is not native, with an output
// file, is evaluated and its value handed to value_writer; anything else is flattened into native
// stages for run_pipeline. Without a braced body or a context the relation comes back unchanged.
// Failures surface as exceptions, and flatten_stages adds the stage number and text to those from
// building a stage.
kelm::Node* ProcessHost::stream_context(kelm::Runtime& rt, kelm::Node* relation, void* context) {
    kelm::Node* body = rt.pipeline_body(relation);
    if (!body || !context) return relation;
    return static_cast<ProcessHost*>(context)->run_context(rt, body);
}

kelm::Node* ProcessHost::run_context(kelm::Runtime& rt, kelm::Node* body) {
    Redirections redirections;
    kelm::Node* command = body;
    // An empty body skips the scan and reaches flatten_stages, which rejects it with its own
    // message.
    if (!rt.is_unit(body)) command = scan_redirections(rt, body, redirections);
    std::vector<kelm::Node*> segments;
    if (!rt.is_unit(command)) rt.orient_pipe(command, segments);
    bool has_pipe = !segments.empty();

    // A relation of one element stands for that element.
    kelm::Node* single = command;
    if (rt.is_relation(command) && !rt.as_relation(command)->next) single = rt.as_relation(command)->value;

    // The value route needs all four conditions: a pipe, a native command or a nested pipeline
    // must run as processes even when the output goes to a file.
    if (!redirections.output.empty() && !has_pipe && !is_native_stage(rt, command) &&
        !rt.pipeline_body(single)) {
        if (!redirections.input.empty()) throw std::runtime_error("{} < \"file\" needs a native consumer");
        if (!value_writer) throw std::runtime_error("{} cannot write values to files in this host");
        // A command nobody answers would otherwise write its own name into the file.
        if (kelm::Symbol* name = rt.to_symbol(single);
            name && !rt.binding_of(name) && !rt.resolve_primitive(name))
            throw kelm::program_not_found(name->text);
        // Evaluation comes before the writer is called, so a command that throws never reaches the
        // file.
        kelm::Node* value = rt.evaluate(single);
        value_writer(rt, value, redirections.output, redirections.append);
        Answer answer;
        // A value that reads as an answer is passed on with its status; any other value has gone
        // to the writer, and unit is returned in its place.
        return read_answer(rt, value, answer) ? value : rt.unit();
    }

    std::vector<Stage> stages;
    flatten_stages(rt, command, stages, false);
    if (!redirections.input.empty()) {
        // A first stage has one stdin, so a file and a producer's text cannot both feed it.
        if (stages.front().producer)
            throw std::runtime_error("{} first stage has stdin from < and from its own producer");
        stages.front().input_file = redirections.input;
    }
    // With an output file the run is never live, whatever the nesting level.
    if (!redirections.output.empty())
        return run_pipeline(*this, rt, std::move(stages), false, redirections.output, redirections.append);
    return run_pipeline(*this, rt, std::move(stages), at_top(rt), std::string(), false);
}

// Splits the body into kept elements and file operators. For sort < "a" > "b" the five elements
// leave only sort: index 1 takes "a", the skip leads to index 3, and 3 + 2 == 5 accepts > as the
// end.
kelm::Node* ProcessHost::scan_redirections(kelm::Runtime& rt, kelm::Node* body, Redirections& redirections) {
    std::vector<kelm::Node*> elements = rt.elements(body);
    std::vector<kelm::Node*> kept;
    bool input_set = false;
    bool output_set = false;
    bool pipe_seen = false;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        kelm::Symbol* symbol = rt.to_symbol(elements[i]);
        if (!symbol || (symbol->text != "<" && symbol->text != ">" && symbol->text != ">>")) {
            if (symbol && symbol->text == "|") pipe_seen = true;
            kept.push_back(elements[i]);
            continue;
        }
        const std::string& op = symbol->text;
        // Checked first, because the code below reads element i + 1 without a further bounds test.
        if (i + 1 == elements.size() || rt.symbol_is(elements[i + 1], "|"))
            throw std::runtime_error("{} " + op + " needs a file after it");
        if (op == "<") {
            if (input_set) throw std::runtime_error("{} has more than one < input");
            if (pipe_seen)
                throw std::runtime_error("{} < belongs to the first stage; later stages read the pipe");
            redirections.input = redirection_path(rt, elements[i + 1], op);
            input_set = true;
        } else {
            if (output_set) throw std::runtime_error("{} has more than one output redirection");
            bool at_end = i + 2 == elements.size();
            // Output may also come just before an input: in sort > "b" < "a", index 1 finds < at
            // index 3 with a file after it. A trailing < without a file fails this test.
            bool before_input = i + 3 < elements.size() && rt.symbol_is(elements[i + 2], "<");
            if (!at_end && !before_input)
                throw std::runtime_error("{} " + op + " \"file\" must end the pipeline");
            redirections.append = op == ">>";
            redirections.output = redirection_path(rt, elements[i + 1], op);
            output_set = true;
        }
        ++i; // the file goes with its operator
    }
    if (kept.empty()) throw std::runtime_error("{} redirection needs a producer");
    return rt.make_relation(kept);
}

std::string ProcessHost::redirection_path(kelm::Runtime& rt, kelm::Node* element, std::string_view op) {
    // Reduced first, so the operand may be an expression as long as it yields a literal.
    kelm::Node* value = rt.reduce(element);
    std::string name(op);
    if (rt.is_literal(value)) {
        // An empty name would silently mean no redirection: output meant for a file would reach the screen.
        if (rt.as_literal(value).empty())
            throw std::runtime_error("{} " + name + " needs a file name, not \"\"");
        return rt.as_literal(value);
    }
    throw std::runtime_error("{} " + name + " needs a quoted file path, e.g. " + name + " \"file.txt\"");
}

// Appends the stages of body to stages in pipe order. A nested pipeline is accepted only while no
// stage precedes it: { {a | b} | c } becomes a, b, c, whereas { a | {b | c} } is refused.
void ProcessHost::flatten_stages(kelm::Runtime& rt, kelm::Node* body, std::vector<Stage>& stages,
                                 bool piped) {
    if (rt.is_unit(body)) throw std::runtime_error("empty pipeline context {}");
    std::vector<kelm::Node*> forms;
    rt.orient_pipe(body, forms);
    // No forms means no pipe, so the whole body is one stage, unwrapped if it is a relation of one
    // element.
    if (forms.empty()) {
        bool one = rt.is_relation(body) && !rt.as_relation(body)->next;
        forms.push_back(one ? rt.as_relation(body)->value : body);
    }
    for (std::size_t k = 0; k < forms.size(); ++k) {
        kelm::Node* form = forms[k];
        // Counts forms at this nesting level from 1, not the stages collected so far.
        std::string number = std::to_string(k + 1);
        bool stage_piped = piped || !stages.empty();
        if (kelm::Node* inner = rt.pipeline_body(form)) {
            if (stage_piped)
                throw std::runtime_error("{} stage " + number + " cannot nest a pipeline after |");
            flatten_stages(rt, inner, stages, false);
            continue;
        }
        std::vector<Stage> built;
        bool native = false;
        try {
            native = build_stage(rt, form, built, stage_piped);
        } catch (const Interruption&) {
            // Interruption is a std::exception too; without this handler the next one would rewrap
            // it as an ordinary runtime error that callers may turn into a value.
            throw;
        } catch (const std::exception& failure) {
            throw std::runtime_error("{} stage " + number + " (" + rt.to_text(form) + "): " + failure.what());
        }
        bool streams = false;
        // One stream program among the built stages is enough to refuse the form.
        for (const Stage& stage : built)
            streams = streams || stage.program->stream;
        if (!native || streams)
            throw std::runtime_error("{} stage " + number + " is not a native process: " + rt.to_text(form) +
                                     " (stages are PATH executables or exec \"path\" ...)");
        // One form can build several stages or carry a producer; after a pipe either would compete
        // with the previous stage for stdin.
        if (stage_piped && (built.size() > 1 || built.front().producer))
            throw std::runtime_error("{} stage " + number + " has stdin from | and from its own producer");
        for (Stage& stage : built)
            stages.push_back(std::move(stage));
    }
}

} // namespace ostrel
