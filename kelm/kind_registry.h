// The table of every form a Runtime owns and its kind: an open-addressing map keyed by address.
#pragma once

#include "kelm/forms.h"
#include "kelm/spare_memory.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelm {

// Every predicate and accessor asks this table, so a lookup is one multiplication and a few probes. The table
// never shrinks and never forgets a pointer.
//
// A new form's slot is seldom in cache, and waiting for it at every constructor was the largest cost of
// parsing. So a new pointer waits in a short queue while its slot is fetched, and takes the slot a few
// registrations later. The table gets the same entries in the same order, and grows at the same
// registration, as if each had been placed at once; a lookup that misses the table reads the queue.
//
// A form made late in a crowded table sits far down its run, and the reducer may ask about it thousands of
// times. So a lookup that has to probe past a pointer's home slot swaps the pointer into it: only slots of
// one unbroken run change places, so every pointer stays reachable, and the forms asked about most end up
// at the first probe, where the branch that ends the probing is predicted.
class KindRegistry {
public:
    KindRegistry() = default;
    // Arrays the table outgrows go to spare, whose users' pages they become.
    explicit KindRegistry(SpareMemory* spare) : spare_(spare) {}
    KindRegistry(const KindRegistry&) = delete;
    KindRegistry& operator=(const KindRegistry&) = delete;

    // Records a pointer's kind; a pointer already present only has its kind changed.
    void insert(const void* pointer, HostKind kind);

    // The same for a pointer never registered before, such as a newly made object.
    void insert_fresh(const void* pointer, HostKind kind) {
        if (count_ + queued_ + 1 > capacity_ * 3 / 4) {
            insert(pointer, kind); // growth, and its failure, come at the same registration as ever
            return;
        }
        std::size_t slot = slot_of(pointer) & (capacity_ - 1);
        __builtin_prefetch(&pointers_[slot], 1);
        __builtin_prefetch(&kinds_[slot], 1);
        if (queued_ == queue_length) {
            place_counted(queue_[next_]);
        } else {
            ++queued_;
        }
        queue_[next_] = {pointer, kind};
        next_ = (next_ + 1) % queue_length;
    }

    // The kind of a registered pointer; false for null and for any pointer never registered. Const, since no
    // entry changes: the pointer may only move to an earlier slot of its run.
    bool find(const void* pointer, HostKind& kind) const {
        if (pointer == nullptr) return false;
        // The newest form is the one most often asked about next.
        const Entry& newest = queue_[(next_ + queue_length - 1) % queue_length];
        if (newest.pointer == pointer) {
            kind = newest.kind;
            return true;
        }
        if (capacity_ == 0) return false;
        const std::size_t home = slot_of(pointer) & (capacity_ - 1);
        const void* slot = pointers_[home];
        if (slot == pointer) {
            kind = kinds_[home];
            return true;
        }
        if (slot == nullptr) return find_queued(pointer, kind);
        return find_beyond(pointer, home, kind);
    }

    std::size_t size() const { return count_ + queued_; }
    std::size_t capacity() const { return capacity_; }

private:
    struct Entry {
        const void* pointer;
        HostKind kind;
    };
    static constexpr std::size_t queue_length = 4;

    static std::size_t slot_of(const void* pointer) {
        std::uint64_t h = (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer)) >> 3) *
                          0x9E3779B97F4A7C15ull;
        h ^= h >> 32;
        return static_cast<std::size_t>(h);
    }
    bool find_queued(const void* pointer, HostKind& kind) const;
    // The probes after the home slot; a pointer found there changes places with the home slot's.
    bool find_beyond(const void* pointer, std::size_t home, HostKind& kind) const;
    void place_counted(const Entry& entry);
    void place_queue();
    void grow();
    void place(const void* pointer, HostKind kind);

    // A slot's pointer and its kind are kept apart, so that probing walks eight bytes a slot.
    SpareMemory* spare_ = nullptr;
    // The pointers array lives in plain bytes, so that once outgrown it can hold other objects.
    std::unique_ptr<std::byte[]> pointer_storage_;
    const void** pointers_ = nullptr;
    std::unique_ptr<HostKind[]> kinds_;
    std::size_t capacity_ = 0;
    std::size_t count_ = 0; // entries placed in the table
    // Entries not placed yet, the oldest at next_ once the queue is full; a free entry holds null.
    Entry queue_[queue_length] = {};
    std::size_t next_ = 0;
    std::size_t queued_ = 0;
};

} // namespace kelm
