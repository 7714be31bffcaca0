// The check of stored records: CRC-32C (Castagnoli) steps in four lanes over
// interleaved 8-byte words of inputs of 64 bytes and more, folded into one
// (so it equals plain CRC-32C only on shorter inputs); by the processor's
// instruction where it has one, by table otherwise, with the same value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kor::recmgr {

// Continues `crc` (0 to start) over `size` bytes (an input of 64 bytes or
// more must come in one call: the lanes do not continue across calls).
std::uint32_t Crc32c(std::uint32_t crc, const void* data, std::size_t size);

// The same as Crc32c(Crc32c(0, word's 4 bytes little-endian, 4), data, size)
// in one call.
std::uint32_t Crc32cAfter(std::uint32_t word, const void* data, std::size_t size);

}  // namespace kor::recmgr
