// The interning table: hashing of texts, probing and growth.
#include "kelm/symbol_table.h"

#include "kelm/equal_text.h"

#include <cstring>

namespace kelm {

namespace {

constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
}

} // namespace

std::uint64_t SymbolTable::hash(std::string_view text) {
    // Eight bytes at a time: symbol texts are short, and this keeps a lookup to a handful of multiplications.
    std::uint64_t h = text.size() * multiplier;
    const char* p = text.data();
    std::size_t n = text.size();
    while (n >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * multiplier;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    if (n > 0) {
        // The same word a copy of the last bytes into zeros makes, without a call for a copy of unknown
        // length.
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < n; ++i)
            word |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
        h = (h ^ word) * multiplier;
    }
    return mix(h);
}

Symbol* SymbolTable::find(std::string_view text, std::uint64_t hash) const {
    if (capacity_ == 0) return nullptr;
    std::size_t mask = capacity_ - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.symbol == nullptr) return nullptr;
        if (slot.hash == hash && equal_text(slot.symbol->text, text)) return slot.symbol;
    }
}

void SymbolTable::insert(Symbol* symbol, std::uint64_t hash) {
    // At most half full: a miss (every new Symbol) then ends after a probe or two.
    if ((count_ + 1) * 2 > capacity_) grow();
    std::size_t mask = capacity_ - 1;
    std::size_t i = hash & mask;
    while (slots_[i].symbol != nullptr)
        i = (i + 1) & mask;
    slots_[i] = Slot{hash, symbol};
    ++count_;
}

void SymbolTable::grow() {
    // Built aside and swapped in, so an allocation failure leaves the old table as it was.
    const std::size_t new_capacity = capacity_ == 0 ? 256 : capacity_ * 2;
    std::unique_ptr<Slot[]> slots(new Slot[new_capacity]());
    const std::size_t mask = new_capacity - 1;
    for (std::size_t j = 0; j < capacity_; ++j) {
        if (slots_[j].symbol == nullptr) continue;
        std::size_t i = slots_[j].hash & mask;
        while (slots[i].symbol != nullptr)
            i = (i + 1) & mask;
        slots[i] = slots_[j];
    }
    slots_.swap(slots);
    capacity_ = new_capacity;
}

} // namespace kelm
