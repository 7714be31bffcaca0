// Key entries of records: segment extraction, null rules and entry layout.
#include "recmgr/key_entries.h"

#include <algorithm>

#include "recmgr/key_types.h"
#include "recmgr/storage.h"

namespace kor::recmgr {
namespace {

// The record must hold offset + length bytes. A segment is null only when each of its bytes equals
// null_value.
bool IsNullSegment(const Segment& s, const std::uint8_t* record) {
  const std::uint8_t* begin = record + s.offset;
  return std::all_of(begin, begin + s.length, [&](std::uint8_t b) { return b == s.null_value; });
}

}  // namespace

// When both flags are set, the any-segment rule decides. Two segments with one of them null are
// excluded. With neither flag a record is never excluded.
bool ExcludedByNull(const Key& key, const std::uint8_t* record) {
  const std::uint16_t flags = key.flags();
  auto is_null = [&](const Segment& s) { return IsNullSegment(s, record); };
  if (flags & kKeyNullAnySegment) return std::any_of(key.segments.begin(), key.segments.end(), is_null);
  if (flags & kKeyNullAllSegments) return std::all_of(key.segments.begin(), key.segments.end(), is_null);
  return false;
}

void AppendRecordKeyForm(const Key& key, const std::uint8_t* record, std::string* out) {
  for (const Segment& s : key.segments) {
    AppendOrderingForm(s.type, record + s.offset, s.length, s.descending(), s.fold_case(), out);
  }
}

// The value pointer steps by each segment's length, so the segments are read back to back,
// key.length bytes in all.
void AppendBufferKeyForm(const Key& key, const std::uint8_t* value, std::string* out) {
  for (const Segment& s : key.segments) {
    AppendOrderingForm(s.type, value, s.length, s.descending(), s.fold_case(), out);
    value += s.length;
  }
}

void CopyKeyValue(const Key& key, const std::uint8_t* record, std::uint8_t* out) {
  for (const Segment& s : key.segments) out = std::copy(record + s.offset, record + s.offset + s.length, out);
}

// The sequence makes two records with equal key values distinct entries, ordered by insertion.
std::string EntryOf(const Key& key, const RecordView& record) {
  std::string entry;
  AppendRecordKeyForm(key, record.data, &entry);
  if (key.sequence_index >= 0) AppendSequence(record.sequence(key.sequence_index), &entry);
  return entry;
}

bool EntryBelongsTo(const FileSpec& spec, std::size_t key_number, const RecordView& record, std::string_view entry,
                    std::string* scratch) {
  // Every segment lies within the fixed part (checked when the key was defined).
  if (record.size < spec.record_length) return false;
  const Key& key = spec.keys[key_number];
  scratch->clear();
  // The entry is rebuilt the same way EntryOf builds it, then compared byte for byte.
  AppendRecordKeyForm(key, record.data, scratch);
  if (key.sequence_index >= 0) AppendSequence(record.sequence(key.sequence_index), scratch);
  return entry == *scratch;
}

// A plain byte comparison: "AB" sorts before "ABC", which sorts before "AC".
int CompareEntries(std::string_view a, std::string_view b) { return a.compare(b); }

// Every ordering form has a width fixed by the segment length (text is padded to its width), so an
// all-zero value gives the length of any value.
std::size_t FormLength(const Key& key) {
  std::string form;
  const std::uint8_t zeros[BTR_MAX_KEY_LENGTH] = {};
  AppendBufferKeyForm(key, zeros, &form);
  return form.size();
}

}  // namespace kor::recmgr
