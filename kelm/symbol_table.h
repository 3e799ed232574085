// The map from text to interned Symbol: flat open addressing with the hash kept beside each Symbol.
#pragma once

#include "kelm/forms.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kelm {

// Interning is the hottest path of the system: a lookup hashes the text once, compares stored hashes first
// and allocates nothing.
class SymbolTable {
public:
    static std::uint64_t hash(std::string_view text);

    // The Symbol with exactly this text, or null.
    Symbol* find(std::string_view text, std::uint64_t hash) const;
    // Adds a Symbol whose text is not in the table yet.
    void insert(Symbol* symbol, std::uint64_t hash);

    std::size_t size() const { return count_; }

private:
    struct Slot {
        std::uint64_t hash = 0;
        Symbol* symbol = nullptr;
    };
    void grow();

    std::unique_ptr<Slot[]> slots_;
    std::size_t capacity_ = 0;
    std::size_t count_ = 0;
};

} // namespace kelm
