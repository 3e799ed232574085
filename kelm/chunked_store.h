// Owning storage whose objects never move: fixed-size chunks, filled in order, released all at once.
#pragma once

#include "kelm/spare_memory.h"

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace kelm {

// Forms are registered by address, so their storage must never relocate; chunks also spare one allocation per
// object. A chunk is value-initialised when it opens. A store of objects that need no destructor may carve its
// chunks from spare memory, which then owns them.
template <typename T, std::size_t ChunkSize = 256>
class ChunkedStore {
public:
    ChunkedStore() = default;
    explicit ChunkedStore(SpareMemory* spare) : spare_(spare) {
        static_assert(std::is_trivially_destructible_v<T>, "spare memory never runs destructors");
    }
    ChunkedStore(const ChunkedStore&) = delete;
    ChunkedStore& operator=(const ChunkedStore&) = delete;

    // A fresh value-initialised object; its address stays valid for the store's lifetime.
    T& add() {
        if (count_ % ChunkSize == 0) open_chunk();
        T& object = chunks_.back()[count_ % ChunkSize];
        ++count_;
        return object;
    }

    std::size_t size() const { return count_; }
    T& operator[](std::size_t index) { return chunks_[index / ChunkSize][index % ChunkSize]; }
    const T& operator[](std::size_t index) const { return chunks_[index / ChunkSize][index % ChunkSize]; }

private:
    void open_chunk() {
        // Room first, so that making the chunk and storing it cannot part.
        if (chunks_.size() == chunks_.capacity()) chunks_.reserve(chunks_.size() * 2 + 8);
        if (spare_) {
            if (void* memory = spare_->take(sizeof(T) * ChunkSize)) {
                T* chunk = static_cast<T*>(memory);
                std::uninitialized_value_construct_n(chunk, ChunkSize);
                chunks_.push_back(chunk);
                return;
            }
        }
        if (owned_.size() == owned_.capacity()) owned_.reserve(owned_.size() * 2 + 8);
        owned_.emplace_back(std::make_unique<T[]>(ChunkSize));
        chunks_.push_back(owned_.back().get());
    }

    SpareMemory* spare_ = nullptr;
    std::vector<T*> chunks_;
    std::vector<std::unique_ptr<T[]>> owned_; // the chunks not carved from spare memory
    std::size_t count_ = 0;
};

} // namespace kelm
