// The stored form of a record and of its position. A position is the 4-byte
// record id, the key of an integer-keyed sub-database (native byte order,
// compared as a number), so that the records are in physical order.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <cstring>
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
  explicit PositionKey(std::uint32_t id) : value(id) {}
  MDB_val val() { return MDB_val{sizeof value, &value}; }
  std::uint32_t value;
};

inline std::uint32_t PositionOf(const MDB_val& key) {
  std::uint32_t id = 0;
  if (key.mv_size == sizeof id) std::memcpy(&id, key.mv_data, sizeof id);
  return id;
}

}  // namespace kor::recmgr
