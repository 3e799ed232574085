// The durable vocabulary: the definitions made at the prompt, kept across sessions as a revision history.
//
// Design
// - Write strategy: vocabulary.bin is an append-only history, but it is never appended to in place. Every
//   commit writes the whole next history to vocabulary.pending through one handle, checks its size and
//   flushes it to disk before anything else happens.
// - Atomic replace: the flushed vocabulary.pending then replaces vocabulary.bin in one write-through move, so
//   a reader sees the old file or the new one, complete, whenever the process dies. A replace that meets a
//   sharing error (a virus scanner, another session reading) is tried again briefly.
// - Lock: commits of every process serialise on an exclusive open of write.lock (100 tries 10 ms apart), and
//   each re-reads the history under the lock, so concurrent sessions append rather than overwrite each other.
//   Readers take no lock and open the file with full sharing.
// - Recovery: a damaged, foreign or newer file is reported and never rewritten, so every commit fails on it
//   with the same message and the bytes stay for the user. A failed commit leaves vocabulary.bin as it was;
//   only vocabulary.pending may be left behind, and the next commit overwrites it. The writer refuses what
//   the reader would refuse, so a commit that succeeded always loads again.
#pragma once

#include "kelm/runtime.h"
#include "shell/vocabulary_codec.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// The points of a commit, in order, for tests that stop a process between them.
enum class CommitStep { locked, history_read, pending_written, pending_flushed, replaced };

class DurableVocabulary {
public:
    // Made absolute now, so a later cd does not move it; nothing is created before the first commit.
    explicit DurableVocabulary(const std::filesystem::path& folder);

    const std::filesystem::path& directory() const { return folder_; }

    std::vector<VocabularyRevision> read_history() const;
    // The record's revision is set by the commit.
    void append_revision(VocabularyRevision record);

    // Binds the newest revision of every name, all or nothing. A name that has become a built-in is left out
    // and kept in the file; the answer holds one notice for each.
    std::vector<std::string> load(kelm::Runtime& runtime) const;
    void save(kelm::Runtime& runtime, std::string_view name, std::string_view description,
              const LiveHandleTest& live);
    void forget(kelm::Runtime& runtime, std::string_view name);
    void restore(kelm::Runtime& runtime, std::string_view name, std::uint64_t revision);
    // The text of vocab list (every_revision false) or vocab history. Forms are decoded in a scratch Runtime
    // of the listing's own, so repeated listings do not grow the session's.
    std::string listing(std::string_view filter, bool every_revision) const;
    // The newest revision's description, empty when none.
    std::string description(std::string_view name) const;

    // Test seam: called at each step of a commit.
    std::function<void(CommitStep)> on_commit_step;

private:
    std::filesystem::path folder_;
};

} // namespace ostrel
