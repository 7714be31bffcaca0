// The description of a data file: record length, page size, file flags and
// its keys with their segments. Parsed from the caller's create and
// create-index buffers, answered back by stat, and kept inside the file in
// a serialised form of our own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recmgr/status.h"

namespace kor::recmgr {

// Key flags of a segment specification (keyflg).
enum KeyFlag : std::uint16_t {
  kKeyDuplicates = 0x0001,
  kKeyModifiable = 0x0002,
  kKeyBinary = 0x0004,
  kKeyNullAllSegments = 0x0008,
  kKeySegmented = 0x0010,
  kKeyCollatingSequence = 0x0020,
  kKeyDescending = 0x0040,
  kKeySupplemental = 0x0080,
  kKeyExtendedType = 0x0100,
  kKeyNullAnySegment = 0x0200,
  kKeyCaseInsensitive = 0x0400,
};

// File flags (flflag) with a meaning here; the others are kept and reported.
enum FileFlag : std::uint16_t { kFileVariableLength = 0x0001 };

inline constexpr int kMaxKeys = 119;
inline constexpr int kMaxSegments = 119;

// The classic specification blocks, 16 bytes each, little-endian:
//   file (FSPEC)               segment (KSPEC)
//   0  2 record length         0  2 position, counted from 1
//   2  2 page size             2  2 length
//   4  2 number of keys        4  2 key flags
//   6  4 number of records     6  4 number of distinct values (stat only)
//  10  2 file flags           10  1 key type (with the extended-type flag)
//  12  2 reserved             11  1 null value
//  14  2 preallocated pages   12  4 reserved
inline constexpr std::size_t kSpecBlockSize = 16;

struct Segment {
  std::uint16_t offset = 0;  // from 0
  std::uint16_t length = 0;
  std::uint16_t flags = 0;  // as given at creation
  std::uint8_t type = 0;    // the effective key type
  std::uint8_t null_value = 0;

  bool descending() const { return (flags & kKeyDescending) != 0; }
  bool fold_case() const { return (flags & kKeyCaseInsensitive) != 0; }
};

struct Key {
  std::uint32_t slot = 0;  // stable identity; names the key's storage
  std::vector<Segment> segments;

  // Derived by FinishSpec.
  std::uint16_t length = 0;  // sum of the segment lengths
  int sequence_index = -1;   // which insertion sequence of a record this key uses; -1 when unique

  std::uint16_t flags() const { return segments.front().flags; }
  bool duplicates() const { return (flags() & kKeyDuplicates) != 0; }
  bool modifiable() const { return (flags() & kKeyModifiable) != 0; }
};

struct FileSpec {
  std::uint16_t record_length = 0;
  std::uint16_t page_size = 0;
  std::uint16_t file_flags = 0;
  std::uint32_t next_slot = 1;
  std::uint64_t generation = 1;  // changes with every change of keys or owner (stored apart)
  std::vector<Key> keys;

  // Records carry a check (every file created since the check came; older
  // files keep their records as they are).
  bool checked_records = true;

  // Derived by FinishSpec.
  int sequence_count = 0;  // number of keys that allow duplicates

  bool variable_length() const { return (file_flags & kFileVariableLength) != 0; }
  std::size_t segment_count() const;
};

// Parses a create buffer (a file block followed by the segment blocks of
// every key). The keys get slots 1, 2, ...
Status ParseCreateBuffer(const std::uint8_t* data, std::size_t length, FileSpec* out);

// Parses the segment blocks of one new key for `file`.
Status ParseKeyBuffer(const std::uint8_t* data, std::size_t length, const FileSpec& file, Key* out);

// Recomputes the derived fields after keys were added or removed.
void FinishSpec(FileSpec* spec);

std::size_t StatLength(const FileSpec& spec);

// Writes the stat answer: the file block, then one block per segment.
void WriteStat(const FileSpec& spec, std::uint64_t records, const std::vector<std::uint64_t>& distinct_values,
               std::uint8_t* out);

std::string SerializeSpec(const FileSpec& spec);

// False when the stored bytes are not a valid description.
bool DeserializeSpec(std::string_view stored, FileSpec* out);

}  // namespace kor::recmgr
