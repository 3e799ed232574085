// The kind registry's insertion and growth.
#include "kelm/kind_registry.h"

namespace kelm {

void KindRegistry::insert(const void* pointer, HostKind kind) {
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

void KindRegistry::grow() {
    std::size_t old_capacity = capacity_;
    std::unique_ptr<const void*[]> old_pointers = std::move(pointers_);
    std::unique_ptr<HostKind[]> old_kinds = std::move(kinds_);
    std::size_t new_capacity = old_capacity == 0 ? 256 : old_capacity * 2;
    pointers_ = std::make_unique<const void*[]>(new_capacity);
    kinds_ = std::make_unique<HostKind[]>(new_capacity);
    capacity_ = new_capacity;
    for (std::size_t i = 0; i < old_capacity; ++i) {
        if (old_pointers[i] != nullptr) place(old_pointers[i], old_kinds[i]);
    }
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
