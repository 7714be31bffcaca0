// The caller's 128-byte position block. It names the open handle that owns
// the position; the position itself lives in the process. A validity mark
// and a check value keyed by a per-process secret make a damaged, copied
// across processes or foreign block answer 3 instead of reaching a file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kor::recmgr {

// Layout (caller's memory, little-endian):
//   0   4  mark 'K' 'R' 'P' 1
//   4   4  process id
//   8   4  handle slot
//  12   4  slot generation
//  16   8  check value over bytes 0-15 and the process secret
//  24 104  zero
struct PositionBlockRef {
  std::uint32_t slot = 0;
  std::uint32_t generation = 0;
};

// The bytes that decide whether a block is valid and what it names.
inline constexpr std::size_t kPositionBlockCheckedSize = 24;

void WritePositionBlock(void* block, std::uint32_t process, std::uint64_t secret, PositionBlockRef ref);
// False when the block is not a valid block of this process.
bool ReadPositionBlock(const void* block, std::uint32_t process, std::uint64_t secret, PositionBlockRef* ref);
void ClearPositionBlock(void* block);

}  // namespace kor::recmgr
