// CRC-32C (Castagnoli) of stored records: the processor's instruction where
// it has one, a table otherwise. Both give the same value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kor::recmgr {

// Continues `crc` (0 to start) over `size` bytes.
std::uint32_t Crc32c(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace kor::recmgr
