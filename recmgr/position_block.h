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
//  24   4  the position get position would answer, as the last call on the
//          handle left it (when byte 28 is 1)
//  28   1  0 not known, 1 bytes 24-27 hold it, 2 get position answers 8
//  29  99  zero
struct PositionBlockRef {
  std::uint32_t slot = 0;
  std::uint32_t generation = 0;
};

// The bytes that decide whether a block is valid and what it names.
inline constexpr std::size_t kPositionBlockCheckedSize = 24;

enum class Standing : std::uint8_t { kUnknown = 0, kOnRecord = 1, kNoPosition = 2 };

void WritePositionBlock(void* block, std::uint32_t process, std::uint64_t secret, PositionBlockRef ref);
// False when the block is not a valid block of this process.
bool ReadPositionBlock(const void* block, std::uint32_t process, std::uint64_t secret, PositionBlockRef* ref);
// Clears what names the handle and where it stands.
void ClearPositionBlock(void* block);
// Where the handle stands after a call through the block.
void PublishStanding(void* block, Standing standing, std::uint32_t position);

}  // namespace kor::recmgr
