// The stored form of a record and of its position. A position is the 4-byte
// record id, the key of an integer-keyed sub-database (native byte order,
// compared as a number), so that the records are in physical order.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "recmgr/bytes.h"
#include "recmgr/checksum.h"
#include "recmgr/file_spec.h"

namespace kor::recmgr {

// Stored record (inside the file; do not reorder):
//   0   4      version, raised by every update (little-endian)
//   4   8 x n  insertion sequence for each key that allows duplicates, in
//              key order (little-endian); duplicates sort by it
//   ... the record bytes
//   end 4      in files of the checksummed format: CRC-32C of the record's
//              position (4 bytes, little-endian) and every byte before it
inline constexpr std::size_t kRecordVersionSize = 4;
inline constexpr std::size_t kSequenceSize = 8;
inline constexpr std::size_t kRecordCheckSize = 4;

// What the stored records of a file hold besides the record bytes.
struct RecordLayout {
  int sequence_count = 0;
  bool checked = false;
};

inline RecordLayout LayoutOf(const FileSpec& spec) { return RecordLayout{spec.sequence_count, spec.checked_records}; }

inline std::uint32_t RecordCheck(std::uint32_t id, const void* stored, std::size_t size) {
  return Crc32cAfter(id, stored, size);
}

// Appends the check of a stored record at `id` (in files that have one).
inline void SealRecord(std::uint32_t id, const RecordLayout& layout, std::string* stored) {
  if (!layout.checked) return;
  char check[kRecordCheckSize];
  StoreU32(check, RecordCheck(id, stored->data(), stored->size()));
  stored->append(check, sizeof check);
}

// Takes the check off a stored record copied out for a change (SealRecord
// puts it back).
inline void UnsealRecord(const RecordLayout& layout, std::string* stored) {
  if (layout.checked && stored->size() >= kRecordCheckSize) stored->resize(stored->size() - kRecordCheckSize);
}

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

// False when the stored value is shorter than its header, longer than any
// record can be, or fails its check.
inline bool ParseRecord(std::uint32_t id, const MDB_val& value, const RecordLayout& layout, RecordView* out) {
  const std::size_t header = RecordHeaderSize(layout.sequence_count);
  const std::size_t trailer = layout.checked ? kRecordCheckSize : 0;
  if (value.mv_size < header + trailer || value.mv_size > header + trailer + 0xFFFF || value.mv_data == nullptr) {
    return false;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(value.mv_data);
  const std::size_t sealed = value.mv_size - trailer;
  if (layout.checked && LoadU32(bytes + sealed) != RecordCheck(id, bytes, sealed)) return false;
  out->id = id;
  out->version = LoadU32(bytes);
  out->sequences = bytes + kRecordVersionSize;
  out->data = bytes + header;
  out->size = sealed - header;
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
  if (key.mv_size == sizeof id && key.mv_data != nullptr) std::memcpy(&id, key.mv_data, sizeof id);
  return id;
}

}  // namespace kor::recmgr
