// SHA-256 digests as lowercase hexadecimal text, for the job cache and self-update.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

// The FIPS 180-4 compression of one 64-byte block into the eight-word state.
void sha256_block(std::array<std::uint32_t, 8>& state, const unsigned char* block);

// The digest of `size` bytes at `data` (any length, zero included) as 64 lowercase hexadecimal digits.
std::string sha256_hex(const void* data, std::size_t size);

inline std::string sha256_hex(std::string_view bytes) {
    return sha256_hex(bytes.data(), bytes.size());
}

}  // namespace ostrel
