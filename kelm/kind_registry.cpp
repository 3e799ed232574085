// The kind registry's insertion, queue and growth.
#include "kelm/kind_registry.h"

namespace kelm {

void KindRegistry::insert(const void* pointer, HostKind kind) {
    place_queue();
    if (capacity_ != 0) {
        std::size_t mask = capacity_ - 1;
        std::size_t i = slot_of(pointer) & mask;
        for (; pointers_[i] != nullptr; i = (i + 1) & mask) {
            if (pointers_[i] == pointer) {
                kinds_[i] = kind;
                return;
            }
        }
        if (count_ + 1 <= capacity_ * 3 / 4) {
            pointers_[i] = pointer;
            kinds_[i] = kind;
            ++count_;
            return;
        }
    }
    grow();
    place(pointer, kind);
    ++count_;
}

bool KindRegistry::find_beyond(const void* pointer, std::size_t home, HostKind& kind) const {
    const std::size_t mask = capacity_ - 1;
    for (std::size_t i = (home + 1) & mask;; i = (i + 1) & mask) {
        const void* slot = pointers_[i];
        if (slot == pointer) {
            kind = kinds_[i];
            pointers_[i] = pointers_[home];
            kinds_[i] = kinds_[home];
            pointers_[home] = pointer;
            kinds_[home] = kind;
            return true;
        }
        if (slot == nullptr) return find_queued(pointer, kind);
    }
}

bool KindRegistry::find_queued(const void* pointer, HostKind& kind) const {
    for (const Entry& entry : queue_) {
        if (entry.pointer == pointer) {
            kind = entry.kind;
            return true;
        }
    }
    return false;
}

void KindRegistry::place_counted(const Entry& entry) {
    std::size_t mask = capacity_ - 1;
    std::size_t i = slot_of(entry.pointer) & mask;
    for (; pointers_[i] != nullptr; i = (i + 1) & mask) {
        if (pointers_[i] == entry.pointer) {
            kinds_[i] = entry.kind;
            return;
        }
    }
    pointers_[i] = entry.pointer;
    kinds_[i] = entry.kind;
    ++count_;
}

void KindRegistry::place_queue() {
    // Oldest first, the order they were registered in. Each was counted against the threshold when it was
    // queued, so placing them cannot grow the table.
    for (std::size_t n = 0; n < queue_length; ++n) {
        Entry& entry = queue_[(next_ + n) % queue_length];
        if (entry.pointer == nullptr) continue;
        place_counted(entry);
        entry = {};
    }
    next_ = 0;
    queued_ = 0;
}

void KindRegistry::grow() {
    // The new arrays are filled aside and swapped in only when complete, so running out of memory here
    // leaves the old table whole.
    const std::size_t new_capacity = capacity_ == 0 ? 256 : capacity_ * 2;
    // Value-initialised bytes are zero, and null pointers are zero bytes on every platform this runs on.
    std::unique_ptr<std::byte[]> storage(new std::byte[new_capacity * sizeof(const void*)]());
    auto* pointers = reinterpret_cast<const void**>(storage.get());
    auto kinds = std::make_unique<HostKind[]>(new_capacity);
    if (spare_ && pointer_storage_) spare_->reserve();
    const std::size_t mask = new_capacity - 1;
    for (std::size_t j = 0; j < capacity_; ++j) {
        if (pointers_[j] == nullptr) continue;
        std::size_t i = slot_of(pointers_[j]) & mask;
        while (pointers[i] != nullptr)
            i = (i + 1) & mask;
        pointers[i] = pointers_[j];
        kinds[i] = kinds_[j];
    }
    if (spare_ && pointer_storage_) spare_->add(std::move(pointer_storage_), capacity_ * sizeof(const void*));
    pointer_storage_ = std::move(storage);
    pointers_ = pointers;
    kinds_.swap(kinds);
    capacity_ = new_capacity;
}

void KindRegistry::place(const void* pointer, HostKind kind) {
    std::size_t mask = capacity_ - 1;
    std::size_t i = slot_of(pointer) & mask;
    while (pointers_[i] != nullptr)
        i = (i + 1) & mask;
    pointers_[i] = pointer;
    kinds_[i] = kind;
}

} // namespace kelm
