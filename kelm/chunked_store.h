// Owning storage whose objects never move: fixed-size chunks, filled in order, released all at once.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace kelm {

// Forms are registered by address, so their storage must never relocate; chunks also spare one allocation per
// object. A chunk is value-initialised when it opens.
template <typename T, std::size_t ChunkSize = 256>
class ChunkedStore {
public:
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
        chunks_.emplace_back(std::make_unique<T[]>(ChunkSize));
    }

    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t count_ = 0;
};

} // namespace kelm
