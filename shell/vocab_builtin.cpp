// The vocab built-in, opening the vocabulary at start-up, and the autosave of what a statement changed.
#include "shell/shell.h"

#include "kelm/index_text.h"
#include "platform/environment.h"
#include "platform/host.h"
#include "platform/path.h"
#include "shell/durable_vocabulary.h"
#include "shell/command_resolution.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

namespace {

using kelm::Node;
using kelm::Runtime;

// The name a vocab operation acts on; never reduced.
std::string identity_name(const Runtime& runtime, Node* form) {
    // A Name is unwrapped one level before the other tests, so they see its target. After that a
    // cell, a symbol and quoted text all give plain text, and `vocab forget foo` and `vocab forget
    // "foo"` can mean the same entry. Any other form, such as a relation, throws.
    if (runtime.is_name(form)) form = runtime.as_name(form);
    if (runtime.is_cell(form)) return runtime.as_cell(form)->symbol->text;
    if (runtime.is_symbol(form)) return runtime.as_symbol(form);
    if (runtime.is_literal(form)) return runtime.as_literal(form);
    throw std::runtime_error("expected a binding or command identity");
}

// Digits only, so neither a sign nor blanks slip through a library parser; the range error keeps the text
// users have always seen.
std::uint64_t revision_number(const std::string& text) {
    const kelm::IndexText revision = kelm::read_index(text);
    // The digit test comes first because the range test only matters for text that is a number at
    // all.
    if (!revision.digits) throw std::runtime_error("revision requires a positive integer");
    if (!revision.fits) throw std::runtime_error("stoull argument out of range");
    return revision.value;
}

void write_notices(Host& host, const std::vector<std::string>& notices) {
    for (const std::string& notice : notices)
        host.write_error(notice + "\n");
}

using Elements = std::vector<Node*>;

// Unlike the listings, this literal is not put in retained, so show formats it as an ordinary
// value and ends the line itself.
Node* vocab_status(Shell& shell, DurableVocabulary& vocabulary, const Elements&) {
    return shell.runtime.make_literal(path_to_utf8(vocabulary.directory()));
}

// The listing is shown as it is, line feeds and all.
Node* retained_listing(Shell& shell, const std::string& text) {
    Node* answer = shell.runtime.make_literal(text);
    // retained is keyed by node, not by text: show writes exactly this node verbatim and adds no
    // line feed, while an equal literal made elsewhere is still formatted.
    shell.retained.insert(answer);
    return answer;
}

Node* vocab_list(Shell& shell, DurableVocabulary& vocabulary, const Elements&) {
    return retained_listing(shell, vocabulary.listing("", false));
}

Node* vocab_history(Shell& shell, DurableVocabulary& vocabulary, const Elements& elements) {
    return retained_listing(shell, vocabulary.listing(identity_name(shell.runtime, elements[2]), true));
}

Node* vocab_save(Shell& shell, DurableVocabulary& vocabulary, const Elements& elements) {
    Runtime& runtime = shell.runtime;
    std::string description;
    // The annotation is an expression and is reduced, while the name in elements[2] is taken as
    // written. With three elements the description passed on is empty; the autosave passes the
    // stored one instead.
    if (elements.size() == 4) {
        Node* annotation = runtime.reduce(elements[3]);
        if (!runtime.is_literal(annotation)) throw std::runtime_error("annotation requires text");
        description = runtime.as_literal(annotation);
    }
    // The predicate lets the vocabulary recognise kept foreign handles inside a value. It is
    // narrower than is_provider_value, which also answers true for structured values.
    vocabulary.save(runtime, identity_name(runtime, elements[2]), description,
                    [&shell](Node* form) { return shell.is_live_handle(form); });
    return runtime.unit();
}

Node* vocab_forget(Shell& shell, DurableVocabulary& vocabulary, const Elements& elements) {
    vocabulary.forget(shell.runtime, identity_name(shell.runtime, elements[2]));
    return shell.runtime.unit();
}

Node* vocab_restore(Shell& shell, DurableVocabulary& vocabulary, const Elements& elements) {
    Runtime& runtime = shell.runtime;
    // The number is reduced and checked before restore is called, so a bad revision throws with
    // the vocabulary untouched.
    const std::uint64_t revision = revision_number(runtime.to_text(runtime.reduce(elements[3])));
    vocabulary.restore(runtime, identity_name(runtime, elements[2]), revision);
    return runtime.unit();
}

// The operations that need an open vocabulary, with the element counts they take (vocab and the word
// included).
struct VocabOperation {
    std::string_view word;
    std::size_t fewest;
    std::size_t most;
    // Handlers index elements without checking its size; they rely on the dispatcher having
    // applied fewest and most first.
    Node* (*run)(Shell&, DurableVocabulary&, const Elements&);
};

constexpr VocabOperation vocab_operations[] = {
    {"status", 2, 2, vocab_status},   {"list", 2, 2, vocab_list},       {"history", 3, 3, vocab_history},
    {"save", 3, 4, vocab_save},       {"forget", 3, 3, vocab_forget},   {"restore", 4, 4, vocab_restore},
};

} // namespace

void Shell::open_durable_vocabulary() {
    std::string folder;
    try {
        folder = environment_text("OSTREL_STATE");
    } catch (const std::exception& failure) {
        // Never the default folder instead: that would write to a store the user did not name.
        host.write_error(std::string("vocabulary unavailable: ") + failure.what() + "\n");
        return;
    }
    // An unset folder falls back to the per-user default, and if that is empty too,
    // durable_vocabulary stays null and the session runs without one.
    if (folder.empty()) {
        const std::filesystem::path fallback = default_vocabulary_directory();
        if (fallback.empty()) return;
        folder = path_to_utf8(fallback);
    }
    if (folder == "-") return;
    // Set before loading, so a load that throws leaves this vocabulary open and only produces a
    // notice.
    durable_vocabulary = std::make_unique<DurableVocabulary>(path_from_utf8(folder));
    try {
        write_notices(host, durable_vocabulary->load(runtime));
    } catch (const std::exception& failure) {
        host.write_error(std::string("vocabulary unavailable: ") + failure.what() + "\n");
    }
}

Node* Shell::vocabulary(Runtime& runtime, Node* relation, void* context) {
    Shell& shell = *static_cast<Shell*>(context);
    // A form that is not a vocab relation is handed back unchanged rather than treated as an
    // error.
    if (!runtime.is_relation(relation)) return relation;
    const std::vector<Node*> elements = runtime.elements(relation);
    if (elements.empty() || !runtime.symbol_is(elements[0], "vocab")) return relation;
    if (elements.size() < 2 || !runtime.is_symbol(elements[1]))
        throw std::runtime_error("use vocab help for namespace operations");
    const std::string& word = runtime.as_symbol(elements[1]);

    // Handled ahead of the null check below, since this is how a session without a vocabulary gets
    // one.
    if (word == "use") {
        if (elements.size() != 3) throw std::runtime_error("usage: vocab use \"DIRECTORY\"");
        Node* folder = runtime.reduce(elements[2]);
        if (!runtime.is_literal(folder)) throw std::runtime_error("vocabulary directory requires quoted text");
        auto next = std::make_unique<DurableVocabulary>(path_from_utf8(runtime.as_literal(folder)));
        // Loading comes before the replacement: if it throws, the shell keeps the vocabulary it
        // had. The notices wait until the new one is in place.
        const std::vector<std::string> notices = next->load(runtime);
        shell.durable_vocabulary = std::move(next);
        write_notices(shell.host, notices);
        return runtime.unit();
    }
    if (!shell.durable_vocabulary)
        throw std::runtime_error("durable vocabulary disabled; use vocab use \"DIRECTORY\"");

    for (const VocabOperation& operation : vocab_operations) {
        if (word != operation.word) continue;
        // A wrong count ends the search and gives the same error as an unknown word: `vocab
        // restore x` has three elements where four are needed.
        if (elements.size() < operation.fewest || elements.size() > operation.most) break;
        return operation.run(shell, *shell.durable_vocabulary, elements);
    }
    throw std::runtime_error("unknown vocabulary operation; use vocab help");
}

void Shell::save_changed_bindings(const kelm::BindingSnapshot& before, bool vocab_statement) noexcept {
    // Evaluate fills the snapshot only for an interactive statement outside program files.
    // Elsewhere it is empty and every binding would look new, so this test must stay in step with
    // that one. Vocab statements are left out because they manage the store themselves.
    if (!durable_vocabulary || !interactive || !frames.empty() || vocab_statement) return;
    try {
        const kelm::BindingSnapshot after = runtime.snapshot_bindings();
        // Cells are only ever added, in order, so the snapshot before is a prefix of the one after.
        for (std::size_t i = 0; i < after.cells.size(); ++i) {
            const kelm::Cell& cell = after.cells[i];
            if (!cell.head) continue;
            // A cell is unchanged only if the same index holds the same symbol at the same
            // revision. With three cells before and five after, indexes 3 and 4 are new and get
            // saved, as does index 1 if its revision moved from 2 to 3.
            if (i < before.cells.size() && before.cells[i].symbol == cell.symbol &&
                before.cells[i].revision == cell.revision)
                continue;
            const std::string& name = cell.symbol->text;
            try {
                // Read back and passed on, so redefining a name keeps the description it was saved
                // with.
                const std::string description = durable_vocabulary->description(name);
                durable_vocabulary->save(runtime, name, description,
                                         [this](Node* form) { return is_live_handle(form); });
            } catch (const std::exception& failure) {
                // Caught per binding, so one that cannot be saved does not keep the later ones
                // from being tried.
                host.write_error("definition remains session-local: " + name + ": " + failure.what() + "\n");
            }
        }
    } catch (const std::exception& failure) {
        // Writing the notice can itself throw, and an exception leaving this noexcept function
        // would end the process. Evaluate also calls it while handling a failed statement, whose
        // own error must still be rethrown.
        try {
            host.write_error(std::string("definition persistence failed: ") + failure.what() + "\n");
        } catch (...) {
        }
    } catch (...) {
    }
}

} // namespace ostrel
