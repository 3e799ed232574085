// The kind registry's insertion and growth.
#include "kelm/kind_registry.h"

namespace kelm {

void KindRegistry::insert(const void* pointer, HostKind kind) {
    if (capacity_ != 0) {
        std::size_t mask = capacity_ - 1;
        for (std::size_t i = slot_of(pointer) & mask; slots_[i].pointer != nullptr; i = (i + 1) & mask) {
            if (slots_[i].pointer == pointer) {
                slots_[i].kind = kind;
                return;
            }
        }
    }
    if (count_ + 1 > capacity_ * 3 / 4) grow();
    place(pointer, kind);
    ++count_;
}

void KindRegistry::grow() {
    std::size_t old_capacity = capacity_;
    std::unique_ptr<Slot[]> old = std::move(slots_);
    capacity_ = old_capacity == 0 ? 256 : old_capacity * 2;
    slots_.reset(new Slot[capacity_]());
    for (std::size_t i = 0; i < old_capacity; ++i) {
        if (old[i].pointer != nullptr) place(old[i].pointer, old[i].kind);
    }
}

void KindRegistry::place(const void* pointer, HostKind kind) {
    std::size_t mask = capacity_ - 1;
    std::size_t i = slot_of(pointer) & mask;
    while (slots_[i].pointer != nullptr)
        i = (i + 1) & mask;
    slots_[i].pointer = pointer;
    slots_[i].kind = kind;
}

} // namespace kelm
