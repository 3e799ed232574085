// The durable vocabulary's folder: reading the history, committing a record, and the operations built on them.
#include "shell/durable_vocabulary.h"

#include "platform/file_handle.h"
#include "platform/path.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace ostrel {

namespace fs = std::filesystem;

namespace {

using kelm::Node;
using kelm::Runtime;

// Both the lock and the replace wait this long for another holder to let go.
constexpr int busy_attempts = 100;
// A loop that uses this skips the pause after its last try, so 100 attempts sleep 99 times,
// nominally 990 ms, before the commit gives up.
constexpr auto busy_pause = std::chrono::milliseconds(10);

// Marks every binding made while it lives as loaded from the vocabulary; puts the Runtime's own origin back
// however the scope is left.
class VocabularyOrigin {
public:
    // The old strings are moved out by the initialisers before the body writes the new ones; in
    // the other order the destructor would put the vocabulary's origin back.
    VocabularyOrigin(Runtime& runtime, const fs::path& folder)
        : runtime_(runtime), origin_(std::move(runtime.binding_origin)),
          location_(std::move(runtime.binding_origin_location)) {
        runtime.binding_origin = "durable vocabulary";
        runtime.binding_origin_location = path_to_utf8(folder / L"vocabulary.bin");
    }
    // Runs also when a decode or a commit throws out of load or restore, so later bindings do not
    // pass for vocabulary ones.
    ~VocabularyOrigin() {
        runtime_.binding_origin = std::move(origin_);
        runtime_.binding_origin_location = std::move(location_);
    }
    // A copy would restore the origin a second time, from strings of its own and possibly too
    // early.
    VocabularyOrigin(const VocabularyOrigin&) = delete;
    VocabularyOrigin& operator=(const VocabularyOrigin&) = delete;

private:
    Runtime& runtime_;
    std::string origin_;
    std::string location_;
};

// A registered primitive makes a name a built-in. load skips such a name with a notice, while
// save, forget and restore throw before they write anything.
bool is_builtin(const Runtime& runtime, const kelm::Symbol* symbol) {
    return static_cast<bool>(runtime.primitive_of(symbol));
}

// Adds the revision to the decoder's message, so a failure in record 7 ends in "at record 7" and
// can be found in the history.
Node* decode_record(Runtime& runtime, const VocabularyRevision& record) {
    try {
        return decode_persistent(runtime, record.payload);
    } catch (const std::exception& failure) {
        throw std::runtime_error(std::string(failure.what()) + " at record " + std::to_string(record.revision));
    }
}

} // namespace

DurableVocabulary::DurableVocabulary(const fs::path& folder) : folder_(fs::absolute(folder)) {}

std::vector<VocabularyRevision> DurableVocabulary::read_history() const {
    const WholeFile file = read_whole_file(folder_ / L"vocabulary.bin", vocabulary_file_limit);
    switch (file.status) {
    case WholeFile::Status::missing:
        // No file is an empty history, so the first commit needs no special case and becomes
        // revision 1.
        return {};
    case WholeFile::Status::too_large:
        throw std::runtime_error("vocabulary exceeds 16 MiB budget");
    // Must throw rather than answer an empty history: append_revision would take that for a fresh
    // vocabulary and replace the existing file with a single record.
    case WholeFile::Status::unreadable:
        throw std::runtime_error("unsupported or damaged vocabulary; existing file preserved");
    case WholeFile::Status::read:
        break;
    }
    return decode_history(file.bytes);
}

void DurableVocabulary::append_revision(VocabularyRevision record) {
    auto step = [this](CommitStep reached) {
        if (on_commit_step) on_commit_step(reached);
    };
    fs::create_directories(folder_);

    // Declared outside the loop because the lock has to cover the read, the write and the replace
    // below, not just the attempt that won it.
    FileHandle lock;
    std::uint32_t error = 0;
    for (int attempt = 1; attempt <= busy_attempts; ++attempt) {
        lock = open_exclusive(folder_ / L"write.lock", error);
        // Only a sharing violation means another holder that may let go. Another error leaves the
        // loop at once with an invalid handle and ends in the throw below.
        if (lock.valid() || !is_sharing_violation(error)) break;
        if (attempt < busy_attempts) std::this_thread::sleep_for(busy_pause);
    }
    if (!lock.valid()) throw std::runtime_error("vocabulary is busy or not writable");
    step(CommitStep::locked);

    std::vector<VocabularyRevision> history = read_history();
    step(CommitStep::history_read);
    // A forget is a record too, so forgetting names makes no room in a full history.
    if (history.size() >= vocabulary_record_limit)
        throw std::runtime_error("vocabulary history is full; export it before resetting");
    // A newest definition that does not decode makes the next load fail as a whole: a commit on top of it would
    // report success for a definition that never comes back. Replacing that very name is the way out.
    {
        // The decoded forms are dropped with this Runtime; all that counts is whether decoding
        // throws. Older revisions are not tried here.
        Runtime scratch;
        for (const auto& [name, newest] : latest_revisions(history))
            if (name != record.name) (void)decode_record(scratch, newest);
    }
    // Revisions count from 1 in file order: after 4 records this one is 5, whatever number the
    // caller left in it. The count holds only because the history was read under the lock.
    record.revision = history.size() + 1;
    history.push_back(std::move(record));
    // The whole history is encoded before vocabulary.pending is touched, so an exception here
    // leaves the files as they were.
    const std::string bytes = encode_history(history);

    const fs::path pending = folder_ / L"vocabulary.pending";
    // The callback reports pending_written from inside write_flushed; pending_flushed is reported
    // only once the call has returned written.
    switch (write_flushed(pending, bytes, [&] { step(CommitStep::pending_written); })) {
    case FlushedWrite::write_failed:
        throw std::runtime_error("cannot write vocabulary snapshot");
    case FlushedWrite::flush_failed:
        throw std::runtime_error("cannot commit vocabulary; previous snapshot preserved");
    case FlushedWrite::written:
        break;
    }
    step(CommitStep::pending_flushed);

    // A reader that holds vocabulary.bin open for a moment makes the replace fail on some systems.
    bool replaced = false;
    for (int attempt = 1; attempt <= busy_attempts; ++attempt) {
        replaced = replace_file(pending, folder_ / L"vocabulary.bin", error);
        // The lock is still held and the pending file stays as flushed, so a further try moves the
        // same bytes. An error other than sharing is not waited for.
        if (replaced || !is_sharing_error(error)) break;
        if (attempt < busy_attempts) std::this_thread::sleep_for(busy_pause);
    }
    if (!replaced) throw std::runtime_error("cannot commit vocabulary; previous snapshot preserved");
    step(CommitStep::replaced);
}

std::vector<std::string> DurableVocabulary::load(Runtime& runtime) const {
    VocabularyOrigin origin(runtime, folder_);
    const std::vector<VocabularyRevision> history = read_history();
    // Filled completely before the first bind. If the fifth record fails to decode, the four
    // before it have not been bound either.
    std::vector<std::pair<kelm::Symbol*, Node*>> bindings;
    std::vector<std::string> notices;
    for (const auto& [name, record] : latest_revisions(history)) {
        kelm::Symbol* symbol = runtime.intern(name);
        // One name taken by a newer built-in must not cost the user every other definition.
        if (is_builtin(runtime, symbol)) {
            notices.push_back("vocabulary cannot replace built-in: " + name);
            continue;
        }
        bindings.emplace_back(symbol, decode_record(runtime, record));
    }
    for (const auto& [symbol, form] : bindings)
        runtime.bind(symbol, form);
    return notices;
}

// Persists the name's current binding and leaves the session as it is. The form is encoded before
// append_revision runs, so one that the encoder refuses adds no record.
void DurableVocabulary::save(Runtime& runtime, std::string_view name, std::string_view description,
                             const LiveHandleTest& live) {
    kelm::Symbol* symbol = runtime.intern(name);
    if (is_builtin(runtime, symbol)) throw std::runtime_error("cannot persist a built-in override");
    Node* head = runtime.binding_of(symbol);
    if (!head) throw std::runtime_error("binding not found: " + std::string(name));
    VocabularyRevision record;
    record.name = name;
    record.description = description;
    encode_persistent(runtime, head, record.payload, live, 0);
    append_revision(std::move(record));
}

void DurableVocabulary::forget(Runtime& runtime, std::string_view name) {
    kelm::Symbol* symbol = runtime.intern(name);
    if (is_builtin(runtime, symbol)) throw std::runtime_error("cannot forget a built-in");
    // _ has no binding cell: refused before anything is written.
    runtime.cell(symbol);
    // A record without payload marks the name as forgotten. The plain listing leaves it out, while
    // the earlier revisions stay in the file for restore.
    VocabularyRevision record;
    record.name = name;
    append_revision(std::move(record));
    // Unbound only after the commit, so a failed write leaves the definition in use.
    runtime.bind(symbol, nullptr);
}

// Restoring adds a revision instead of rewinding: with 6 records, restoring revision 2 writes its
// content again as revision 7 and then binds it.
void DurableVocabulary::restore(Runtime& runtime, std::string_view name, std::uint64_t revision) {
    VocabularyOrigin origin(runtime, folder_);
    kelm::Symbol* symbol = runtime.intern(name);
    if (is_builtin(runtime, symbol)) throw std::runtime_error("cannot restore a built-in override");
    runtime.cell(symbol);
    const std::vector<VocabularyRevision> history = read_history();
    const VocabularyRevision* found = nullptr;
    for (const VocabularyRevision& record : history) {
        // Name and number must both match; a revision that belongs to another name counts as not
        // found.
        if (record.name == name && record.revision == revision) {
            found = &record;
            break;
        }
    }
    if (!found) throw std::runtime_error("vocabulary revision not found");
    // Decoded ahead of the commit, so a record that cannot be decoded is not made the newest one.
    Node* form = decode_record(runtime, *found);
    VocabularyRevision copy;
    copy.name = found->name;
    copy.description = found->description;
    copy.payload = found->payload;
    append_revision(std::move(copy));
    runtime.bind(symbol, form);
}

std::string DurableVocabulary::listing(std::string_view filter, bool every_revision) const {
    const std::vector<VocabularyRevision> history = read_history();
    Runtime scratch;
    std::ostringstream out;
    auto print = [&](const VocabularyRevision& record) {
        // An empty filter lets each record through; otherwise the name must match exactly.
        if (!filter.empty() && filter != record.name) return;
        try {
            print_history_entry(scratch, out, record);
        } catch (const std::exception& failure) {
            throw std::runtime_error(std::string(failure.what()) + " at record " +
                                     std::to_string(record.revision));
        }
    };
    if (every_revision) {
        for (const VocabularyRevision& record : history)
            print(record);
    } else {
        // An empty payload as the newest revision means the name was forgotten. The full history
        // above prints those records as well.
        for (const auto& [name, record] : latest_revisions(history))
            if (!record.payload.empty()) print(record);
    }
    return out.str();
}

// After a forget the newest record has no description, so the answer is empty even if earlier
// revisions had one.
std::string DurableVocabulary::description(std::string_view name) const {
    const auto latest = latest_revisions(read_history());
    const auto found = latest.find(std::string(name));
    return found == latest.end() ? std::string() : found->second.description;
}

} // namespace ostrel
