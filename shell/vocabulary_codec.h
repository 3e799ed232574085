// The bytes of the durable vocabulary: revision records, the file that holds them, and the persistent
// structure a bound form is stored as. Portable: kelm and the standard library only.
#pragma once

#include "kelm/runtime.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// One record of the history. An empty payload records a removal.
struct VocabularyRevision {
    std::uint64_t revision = 0; // 1-based position in the file
    std::string name;
    std::string description;
    std::string payload;
};

inline constexpr std::string_view vocabulary_magic{"QVOC1\n"};
inline constexpr std::uint64_t vocabulary_text_limit = std::uint64_t{1} << 24;
inline constexpr std::uint64_t vocabulary_file_limit = std::uint64_t{1} << 24;
inline constexpr std::size_t vocabulary_record_limit = 10000;
inline constexpr std::uint64_t persistent_product_limit = 10000;
inline constexpr int persistent_depth_limit = 64;

// True for a form that stands for a live object of this process and so cannot be stored.
using LiveHandleTest = std::function<bool(kelm::Node*)>;

void append_u64_le(std::string& out, std::uint64_t value);
// Fails with "truncated vocabulary" when fewer than eight bytes remain; advances position past them.
std::uint64_t read_u64_le(std::string_view bytes, std::size_t& position);

// Appends the persistent structure of form. Refuses whatever decode_persistent would refuse, so a stored
// definition always loads again.
void encode_persistent(kelm::Runtime& runtime, kelm::Node* form, std::string& out, const LiveHandleTest& live,
                       int depth = 0);
// Null for an empty payload; otherwise the one node the payload holds, consumed to its last byte.
kelm::Node* decode_persistent(kelm::Runtime& runtime, std::string_view payload);
kelm::Node* decode_persistent_node(kelm::Runtime& runtime, std::string_view bytes, std::size_t& position,
                                   int depth);

// The records of a whole file, checked in the reader's order. A failure inside a record names it.
std::vector<VocabularyRevision> decode_history(std::string_view bytes);
// The file for a history. Refuses what decode_history would refuse (revision order, empty names, the record
// count and the file budget), so a commit can never leave a file that no longer loads.
std::string encode_history(const std::vector<VocabularyRevision>& history);

// The newest record of every name, in byte order of the names.
std::map<std::string, VocabularyRevision> latest_revisions(const std::vector<VocabularyRevision>& history);

// One listing line: "REVISION NAME := FORM" (or "<removed>"), " # DESCRIPTION" when there is one.
void print_history_entry(kelm::Runtime& runtime, std::ostream& out, const VocabularyRevision& record);

} // namespace ostrel
