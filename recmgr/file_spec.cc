// Parsing and checking of the create and create-index buffers, the stat
// answer, and the stored form of a file's description. Every limit of a key
// is checked here, when the key is defined, so that no later insert can
// meet a key it cannot store.
#include "recmgr/file_spec.h"

#include <numeric>

#include "recmgr/bytes.h"
#include "recmgr/key_types.h"

namespace kor::recmgr {
namespace {

// Both null rules together, so that kKeyWideFlags can cover either one.
constexpr std::uint16_t kNullFlags = kKeyNullAllSegments | kKeyNullAnySegment;
// These flags must be the same on every segment of a key, because Key::flags() reads them from the
// first segment only. Descending, case, binary and segmented may differ from segment to segment.
constexpr std::uint16_t kKeyWideFlags = kKeyDuplicates | kKeyModifiable | kNullFlags;
// Stored description formats: 1 without record checks, 2 with them.
constexpr std::uint8_t kUncheckedFormat = 1;
// SerializeSpec writes kCheckedFormat when checked_records is set and kUncheckedFormat otherwise.
// DeserializeSpec refuses any other first byte.
constexpr std::uint8_t kCheckedFormat = 2;

// The declared type byte counts only with the extended-type flag. Otherwise the binary flag alone
// picks the type: flags 0x0004 with a declared byte of 7 give kUnsignedBinary, and flags 0 give
// kString.
std::uint8_t EffectiveType(std::uint16_t flags, std::uint8_t declared) {
  if (flags & kKeyExtendedType) return declared;
  return (flags & kKeyBinary) ? kUnsignedBinary : kString;
}

// Used both for caller buffers and for stored descriptions. The sum is taken in 32 bits so that it
// cannot wrap: offset 65535 with length 10 gives 65545, which exceeds any record length.
Status CheckSegment(const Segment& s, std::uint16_t record_length) {
  if (!IsKeyType(s.type)) return BTR_STATUS_INVALID_KEY_TYPE;
  if (!IsValidTypeLength(s.type, s.length)) return BTR_STATUS_INVALID_KEY_LENGTH;
  if (static_cast<std::uint32_t>(s.offset) + s.length > record_length) return BTR_STATUS_INVALID_KEY_POSITION;
  if (s.flags & kKeyCollatingSequence) return BTR_STATUS_INVALID_COLLATING_SEQUENCE;
  return kOk;
}

// Reads the segment blocks of one key starting at `data`; `available` is the
// number of bytes left. Stores how many bytes the key took.
Status ParseKey(const std::uint8_t* data, std::size_t available, std::uint16_t record_length,
                std::size_t segments_before, Key* key, std::size_t* used) {
  key->segments.clear();
  std::size_t offset = 0;
  for (;;) {
    if (offset + kSpecBlockSize > available) return BTR_STATUS_DATA_BUFFER_LENGTH;
    // segments_before counts the segments of earlier keys, so the cap applies to the whole file.
    // With 118 segments before, the first segment passes and the second is refused.
    if (segments_before + key->segments.size() >= static_cast<std::size_t>(kMaxSegments)) {
      return BTR_STATUS_NUMBER_OF_KEYS;
    }
    const std::uint8_t* block = data + offset;
    const std::uint16_t position = LoadU16(block);
    Segment s;
    s.length = LoadU16(block + 2);
    s.flags = LoadU16(block + 4);
    s.type = EffectiveType(s.flags, block[10]);
    s.null_value = block[11];
    // Positions count from 1, and 0 would wrap the offset to 65535.
    if (position == 0) return BTR_STATUS_INVALID_KEY_POSITION;
    s.offset = static_cast<std::uint16_t>(position - 1);
    if (const Status st = CheckSegment(s, record_length); st != kOk) return st;
    // Each later segment is compared with the first segment, which key->flags() reads.
    if (!key->segments.empty() && (s.flags & kKeyWideFlags) != (key->flags() & kKeyWideFlags)) {
      return BTR_STATUS_INCONSISTENT_KEY_FLAGS;
    }
    key->segments.push_back(s);
    offset += kSpecBlockSize;
    // The segmented flag chains the next block into the same key. The last block of every key must
    // lack it, or the next key's blocks are taken as this key's.
    if (!(s.flags & kKeySegmented)) break;
  }
  // Segment lengths are at most 255 and there are at most 119 segments, so this sum cannot
  // overflow.
  const std::uint32_t total = std::accumulate(key->segments.begin(), key->segments.end(), 0u,
                                              [](std::uint32_t sum, const Segment& s) { return sum + s.length; });
  if (total > BTR_MAX_KEY_LENGTH) return BTR_STATUS_INVALID_KEY_LENGTH;
  *used = offset;
  return kOk;
}

// A bounds-checked cursor over stored bytes. After a short read ok_ stays false, and every later
// read returns 0 without moving, so callers can test ok() once after a group of reads.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  bool at_end() const { return position_ == bytes_.size(); }
  std::uint8_t U8() { return Take(1) ? static_cast<std::uint8_t>(bytes_[position_ - 1]) : 0; }
  std::uint16_t U16() { return Take(2) ? LoadU16(bytes_.data() + position_ - 2) : 0; }
  std::uint32_t U32() { return Take(4) ? LoadU32(bytes_.data() + position_ - 4) : 0; }

 private:
  bool Take(std::size_t n) {
    // Written as size - position, which cannot underflow since position_ <= size, rather than
    // position + n, which could overflow.
    if (!ok_ || bytes_.size() - position_ < n) return ok_ = false;
    position_ += n;
    return true;
  }
  std::string_view bytes_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

void PutU16(std::string* out, std::uint16_t v) {
  char b[2];
  StoreU16(b, v);
  out->append(b, 2);
}
void PutU32(std::string* out, std::uint32_t v) {
  char b[4];
  StoreU32(b, v);
  out->append(b, 4);
}

}  // namespace

std::size_t FileSpec::segment_count() const {
  std::size_t n = 0;
  for (const Key& k : keys) n += k.segments.size();
  return n;
}

// Duplicate keys get sequence indexes 0, 1, 2 in key order, and unique keys get -1. Keys [unique,
// dup, dup] give -1, 0, 1 and a sequence_count of 2. Removing the first duplicate key moves every
// later index down by one.
void FinishSpec(FileSpec* spec) {
  spec->sequence_count = 0;
  for (Key& key : spec->keys) {
    key.length = 0;
    for (const Segment& s : key.segments) key.length = static_cast<std::uint16_t>(key.length + s.length);
    key.sequence_index = key.duplicates() ? spec->sequence_count++ : -1;
  }
}

Status ParseCreateBuffer(const std::uint8_t* data, std::size_t length, FileSpec* out) {
  if (length < kSpecBlockSize) return BTR_STATUS_DATA_BUFFER_LENGTH;
  FileSpec spec;
  // The record count at 6 and the preallocated pages at 14 are not read.
  spec.record_length = LoadU16(data);
  spec.page_size = LoadU16(data + 2);
  const std::uint16_t key_count = LoadU16(data + 4);
  spec.file_flags = LoadU16(data + 10);
  // With record length 0, CheckSegment refuses every segment, so such a variable-length file can
  // only have no keys.
  if (spec.record_length == 0 && !spec.variable_length()) return BTR_STATUS_INVALID_RECORD_LENGTH;
  // 4096 passes. Both 1000 and 256 are refused.
  if (spec.page_size < 512 || spec.page_size % 512 != 0) return BTR_STATUS_PAGE_SIZE;
  if (key_count > kMaxKeys) return BTR_STATUS_NUMBER_OF_KEYS;
  std::size_t offset = kSpecBlockSize;
  std::size_t segments = 0;
  for (std::uint16_t k = 0; k < key_count; ++k) {
    Key key;
    std::size_t used = 0;
    // offset never exceeds length, because ParseKey reports only bytes it found within
    // `available`, so length - offset cannot wrap.
    if (const Status st = ParseKey(data + offset, length - offset, spec.record_length, segments, &key, &used);
        st != kOk) {
      return st;
    }
    // The slots run 1, 2, ..., and next_slot is left one past the last. Bytes after the last key
    // are not refused here.
    key.slot = spec.next_slot++;
    segments += key.segments.size();
    offset += used;
    spec.keys.push_back(std::move(key));
  }
  FinishSpec(&spec);
  *out = std::move(spec);
  return kOk;
}

Status ParseKeyBuffer(const std::uint8_t* data, std::size_t length, const FileSpec& file, Key* out) {
  if (file.keys.size() >= static_cast<std::size_t>(kMaxKeys)) return BTR_STATUS_NUMBER_OF_KEYS;
  Key key;
  std::size_t used = 0;
  if (const Status st = ParseKey(data, length, file.record_length, file.segment_count(), &key, &used); st != kOk) {
    return st;
  }
  // Unlike a create buffer, this buffer must hold exactly one key and nothing after it.
  if (used != length) return BTR_STATUS_DATA_BUFFER_LENGTH;
  for (Segment& s : key.segments) s.flags |= kKeySupplemental;
  // `file` is const, so next_slot is not advanced here. The caller must set it past this slot
  // before it adds another key.
  key.slot = file.next_slot;
  *out = std::move(key);
  return kOk;
}

// Two keys of 1 and 3 segments give 16 * 5 = 80 bytes.
std::size_t StatLength(const FileSpec& spec) { return kSpecBlockSize * (1 + spec.segment_count()); }

void WriteStat(const FileSpec& spec, std::uint64_t records, const std::vector<std::uint64_t>& distinct_values,
               std::uint8_t* out) {
  // Zeroing first leaves the reserved fields and the preallocated pages 0.
  std::fill(out, out + StatLength(spec), 0);
  StoreU16(out, spec.record_length);
  StoreU16(out + 2, spec.page_size);
  StoreU16(out + 4, static_cast<std::uint16_t>(spec.keys.size()));
  StoreU32(out + 6, static_cast<std::uint32_t>(std::min<std::uint64_t>(records, 0xFFFFFFFFu)));
  StoreU16(out + 10, spec.file_flags);
  std::uint8_t* block = out + kSpecBlockSize;
  for (std::size_t k = 0; k < spec.keys.size(); ++k) {
    // distinct_values is indexed by key number, and a missing entry reports 0. Every segment of a
    // key repeats its key's count.
    const std::uint64_t distinct = k < distinct_values.size() ? distinct_values[k] : 0;
    for (const Segment& s : spec.keys[k].segments) {
      StoreU16(block, static_cast<std::uint16_t>(s.offset + 1));
      StoreU16(block + 2, s.length);
      StoreU16(block + 4, s.flags);
      StoreU32(block + 6, static_cast<std::uint32_t>(std::min<std::uint64_t>(distinct, 0xFFFFFFFFu)));
      block[10] = s.type;
      block[11] = s.null_value;
      block += kSpecBlockSize;
    }
  }
}

// Stored form (inside the file; do not reorder):
//   u8 format, u16 record length, u16 page size, u16 file flags,
//   u32 next slot, u16 key count, then per key
//   u32 slot, u16 segment count, then per segment
//   u16 offset, u16 length, u16 flags, u8 type, u8 null value.
std::string SerializeSpec(const FileSpec& spec) {
  // The 16-bit counts fit because keys and segments are capped at 119. The derived fields and
  // generation are not written, and DeserializeSpec rebuilds the derived ones through FinishSpec.
  std::string out;
  out.push_back(static_cast<char>(spec.checked_records ? kCheckedFormat : kUncheckedFormat));
  PutU16(&out, spec.record_length);
  PutU16(&out, spec.page_size);
  PutU16(&out, spec.file_flags);
  PutU32(&out, spec.next_slot);
  PutU16(&out, static_cast<std::uint16_t>(spec.keys.size()));
  for (const Key& key : spec.keys) {
    PutU32(&out, key.slot);
    PutU16(&out, static_cast<std::uint16_t>(key.segments.size()));
    for (const Segment& s : key.segments) {
      PutU16(&out, s.offset);
      PutU16(&out, s.length);
      PutU16(&out, s.flags);
      out.push_back(static_cast<char>(s.type));
      out.push_back(static_cast<char>(s.null_value));
    }
  }
  return out;
}

// `out` is assigned only at the end, so it is untouched on every false return.
bool DeserializeSpec(std::string_view stored, FileSpec* out) {
  Reader in(stored);
  const std::uint8_t format = in.U8();
  if (format != kUncheckedFormat && format != kCheckedFormat) return false;
  FileSpec spec;
  spec.checked_records = format == kCheckedFormat;
  spec.record_length = in.U16();
  spec.page_size = in.U16();
  spec.file_flags = in.U16();
  spec.next_slot = in.U32();
  const std::uint16_t key_count = in.U16();
  if (!in.ok() || key_count > kMaxKeys) return false;
  std::size_t segments = 0;
  for (std::uint16_t k = 0; k < key_count; ++k) {
    Key key;
    key.slot = in.U32();
    const std::uint16_t count = in.U16();
    segments += count;
    // A count of 0 would leave Key::flags() reading an empty vector. A slot at or past next_slot
    // could be handed out again by ParseKeyBuffer.
    if (!in.ok() || count == 0 || segments > static_cast<std::size_t>(kMaxSegments) || key.slot >= spec.next_slot) {
      return false;
    }
    std::uint32_t total = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
      Segment s;
      s.offset = in.U16();
      s.length = in.U16();
      s.flags = in.U16();
      s.type = in.U8();
      s.null_value = in.U8();
      if (!in.ok() || CheckSegment(s, spec.record_length) != kOk) return false;
      total += s.length;
      key.segments.push_back(s);
    }
    if (total > BTR_MAX_KEY_LENGTH) return false;
    spec.keys.push_back(std::move(key));
  }
  // Trailing bytes make the description invalid, so its length must match exactly.
  if (!in.at_end()) return false;
  FinishSpec(&spec);
  *out = std::move(spec);
  return true;
}

}  // namespace kor::recmgr
