// The stored form of a record and of its position. A position is the 4-byte
// record id, stored big-endian so that the records sub-database is in
// physical (position) order.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <string>

#include "recmgr/bytes.h"

namespace kor::recmgr {

// Stored record (inside the file; do not reorder):
//   0   4      version, raised by every update (little-endian)
//   4   8 x n  insertion sequence for each key that allows duplicates, in
//              key order (little-endian); duplicates sort by it
//   ... the record bytes
inline constexpr std::size_t kRecordVersionSize = 4;
inline constexpr std::size_t kSequenceSize = 8;

struct RecordView {
  std::uint32_t id = 0;
  std::uint32_t version = 0;
  const std::uint8_t* sequences = nullptr;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;

  std::uint64_t sequence(int index) const { return LoadU64(sequences + kSequenceSize * index); }
};

inline std::size_t RecordHeaderSize(int sequence_count) {
  return kRecordVersionSize + kSequenceSize * static_cast<std::size_t>(sequence_count);
}

// False when the stored value is shorter than its header.
inline bool ParseRecord(std::uint32_t id, const MDB_val& value, int sequence_count, RecordView* out) {
  const std::size_t header = RecordHeaderSize(sequence_count);
  if (value.mv_size < header) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(value.mv_data);
  out->id = id;
  out->version = LoadU32(bytes);
  out->sequences = bytes + kRecordVersionSize;
  out->data = bytes + header;
  out->size = value.mv_size - header;
  return true;
}

// The 4-byte key of a record position.
struct PositionKey {
  explicit PositionKey(std::uint32_t id) { StoreBigU32(bytes, id); }
  MDB_val val() { return MDB_val{sizeof bytes, bytes}; }
  std::uint8_t bytes[4];
};

inline std::uint32_t PositionOf(const MDB_val& key) { return key.mv_size == 4 ? LoadBigU32(key.mv_data) : 0; }

}  // namespace kor::recmgr
