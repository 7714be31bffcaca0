// Writing and checking the caller's position blocks.
#include "recmgr/position_block.h"

#include <cstring>

#include "kor/btrcalls.h"
#include "recmgr/bytes.h"

namespace kor::recmgr {
namespace {

constexpr std::uint8_t kMark[4] = {'K', 'R', 'P', 1};

std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Bytes 0-15 are mixed with the secret, so a copied or altered block fails to match except by
// chance.
std::uint64_t CheckValue(const std::uint8_t* block, std::uint64_t secret) {
  return Mix(Mix(LoadU64(block) ^ secret) ^ LoadU64(block + 8));
}

}  // namespace

// The block is zeroed first, so the standing starts unknown and the tail stays zero. The check
// value is computed only after bytes 0-15 are stored.
void WritePositionBlock(void* block, std::uint32_t process, std::uint64_t secret, PositionBlockRef ref) {
  auto* b = static_cast<std::uint8_t*>(block);
  std::memset(b, 0, BTR_POSITION_BLOCK_SIZE);
  std::memcpy(b, kMark, sizeof kMark);
  StoreU32(b + 4, process);
  StoreU32(b + 8, ref.slot);
  StoreU32(b + 12, ref.generation);
  StoreU64(b + 16, CheckValue(b, secret));
}

bool ReadPositionBlock(const void* block, std::uint32_t process, std::uint64_t secret, PositionBlockRef* ref) {
  const auto* b = static_cast<const std::uint8_t*>(block);
  // The mark and process are checked before the check value. *ref is written only for a valid
  // block.
  if (std::memcmp(b, kMark, sizeof kMark) != 0 || LoadU32(b + 4) != process) return false;
  if (LoadU64(b + 16) != CheckValue(b, secret)) return false;
  ref->slot = LoadU32(b + 8);
  ref->generation = LoadU32(b + 12);
  return true;
}

// Clears bytes 0-28: the checked bytes, the position and the standing.
void ClearPositionBlock(void* block) { std::memset(block, 0, kPositionBlockCheckedSize + 5); }

void PublishStanding(void* block, Standing standing, std::uint32_t position) {
  auto* b = static_cast<std::uint8_t*>(block);
  // The position is stored only for kOnRecord; every other standing stores zero.
  StoreU32(b + kPositionBlockCheckedSize, standing == Standing::kOnRecord ? position : 0);
  b[kPositionBlockCheckedSize + 4] = static_cast<std::uint8_t>(standing);
}

}  // namespace kor::recmgr
