// The table of every form a Runtime owns and its kind: an open-addressing map keyed by address.
#pragma once

#include "kelm/forms.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelm {

// Every predicate and accessor asks this table, so a lookup is one multiplication and a few probes. The table
// never shrinks and never forgets a pointer.
class KindRegistry {
public:
    // Records a pointer's kind; a pointer already present only has its kind changed.
    void insert(const void* pointer, HostKind kind);

    // The kind of a registered pointer; false for null and for any pointer never registered.
    bool find(const void* pointer, HostKind& kind) const {
        if (pointer == nullptr || capacity_ == 0) return false;
        std::size_t mask = capacity_ - 1;
        for (std::size_t i = slot_of(pointer) & mask;; i = (i + 1) & mask) {
            const void* slot = pointers_[i];
            if (slot == pointer) {
                kind = kinds_[i];
                return true;
            }
            if (slot == nullptr) return false;
        }
    }

    std::size_t size() const { return count_; }
    std::size_t capacity() const { return capacity_; }

private:
    static std::size_t slot_of(const void* pointer) {
        std::uint64_t h = (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer)) >> 3) *
                          0x9E3779B97F4A7C15ull;
        h ^= h >> 32;
        return static_cast<std::size_t>(h);
    }
    void grow();
    void place(const void* pointer, HostKind kind);

    // A slot's pointer and its kind are kept apart, so that probing walks eight bytes a slot.
    std::unique_ptr<const void*[]> pointers_;
    std::unique_ptr<HostKind[]> kinds_;
    std::size_t capacity_ = 0;
    std::size_t count_ = 0;
};

} // namespace kelm
