// Memory a Runtime already has pages for, handed out again before fresh memory is asked for.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace kelm {

// A table that has grown leaves its old array behind, its pages already in memory. Each fresh page costs a
// fault on its first touch, so new chunks of forms are carved from such arrays while they last. The blocks
// are released with the pool.
class SpareMemory {
public:
    // Room for one more block, so that add cannot fail; a table calls it before it changes anything.
    void reserve() { blocks_.reserve(blocks_.size() + 1); }
    // After reserve: takes the block over; its bytes are handed out from the start.
    void add(std::unique_ptr<std::byte[]> block, std::size_t bytes) noexcept {
        next_ = block.get();
        left_ = bytes;
        blocks_.push_back(std::move(block));
    }
    // Storage for bytes (a multiple of 16, aligned to 16) from the newest block, or null when it has no room
    // left.
    void* take(std::size_t bytes) noexcept {
        if (bytes > left_) return nullptr;
        void* memory = next_;
        next_ += bytes;
        left_ -= bytes;
        return memory;
    }

private:
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
};

} // namespace kelm
