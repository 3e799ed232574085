// The replaced global allocation functions behind FailingAllocation; unarmed they are plain malloc and free.
#include "tests/kelm/failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// -1: unarmed. Otherwise the number of allocations still allowed before one fails.
std::atomic<long> remaining{-1};
std::atomic<bool> refused{false};

void* allocate(std::size_t size) {
    long left = remaining.load();
    while (left >= 0) {
        if (remaining.compare_exchange_weak(left, left - 1)) {
            if (left == 0) {
                refused = true;
                throw std::bad_alloc();
            }
            break;
        }
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace kelm_test {

FailingAllocation::FailingAllocation(long countdown) {
    refused = false;
    remaining = countdown;
}

FailingAllocation::~FailingAllocation() {
    remaining = -1;
}

bool FailingAllocation::fired() const {
    return refused;
}

} // namespace kelm_test
