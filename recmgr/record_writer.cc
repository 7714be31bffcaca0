// Record and key maintenance inside a write transaction.
#include "recmgr/record_writer.h"

#include <algorithm>
#include <cstring>

#include "recmgr/cursor.h"
#include "recmgr/key_entries.h"
#include "recmgr/key_types.h"

namespace kor::recmgr {
namespace {

// The stored value of a record into *stored (its buffer reused).
void StoreValue(std::uint32_t id, const RecordLayout& layout, std::uint32_t version, std::string_view sequences,
                std::string_view record, std::string* stored) {
  // Resizing to the version size drops whatever a reused buffer held before. The stored value is
  // then laid out as version, insertion sequences, record bytes, and SealRecord finishes it for
  // position id.
  stored->resize(kRecordVersionSize);
  StoreU32(stored->data(), version);
  stored->append(sequences);
  stored->append(record);
  SealRecord(id, layout, stored);
}

// Same layout as StoreValue, returned in a fresh string for callers that do not reuse a buffer.
std::string StoredValue(std::uint32_t id, const RecordLayout& layout, std::uint32_t version,
                        std::string_view sequences, std::string_view record) {
  std::string stored;
  StoreValue(id, layout, version, sequences, record, &stored);
  return stored;
}

std::string SequencesOf(const RecordView& view, int count) {
  // Copies the count fixed-size sequence slots from the parsed view, so Update can patch single
  // slots and store them again.
  return std::string(reinterpret_cast<const char*>(view.sequences), kSequenceSize * static_cast<std::size_t>(count));
}

// Whether an insert gives the record a value of this key: a one-segment
// automatic-increment key whose value in the record is zero.
bool FillsAutoIncrement(const Key& key, const std::uint8_t* record) {
  const Segment& s = key.segments.front();
  if (key.segments.size() != 1 || s.type != kAutoIncrement) return false;
  // All bytes of the segment must be zero. Any nonzero byte means the caller gave the value, and
  // the record keeps it.
  return std::all_of(record + s.offset, record + s.offset + s.length, [](std::uint8_t b) { return b == 0; });
}

// The form part of an entry of key `key` (without its insertion sequence).
std::string_view FormOf(const Key& key, std::string_view entry) {
  // Entries of a key with duplicates end in a kSequenceSize-byte insertion sequence that keeps
  // equal values apart. Dropping it leaves the value that equal-value runs share.
  return key.duplicates() ? entry.substr(0, entry.size() - kSequenceSize) : entry;
}

std::string_view BytesOf(const MDB_val& value) {
  // The view points into the MDB_val's memory and is only usable while that memory stays
  // unchanged.
  return std::string_view(static_cast<const char*>(value.mv_data), value.mv_size);
}

}  // namespace

Status CheckRecordLength(const FileSpec& spec, std::size_t size) {
  // 0xFFFF is the largest value a 16-bit length can hold, so any longer buffer is refused before
  // the length rule of the file is checked.
  if (size > 0xFFFF) return BTR_STATUS_DATA_BUFFER_LENGTH;
  // A variable-length file takes any record of at least record_length bytes, and a fixed-length
  // file takes exactly record_length. With record_length 100, a 120-byte record passes only when
  // the file is variable-length.
  if (spec.variable_length() ? size < spec.record_length : size != spec.record_length) {
    return BTR_STATUS_DATA_BUFFER_LENGTH;
  }
  return kOk;
}

// The writer holds the transaction and spec that the environment has for writing at construction,
// so it is only built while a write transaction is open.
RecordWriter::RecordWriter(Environment& env) : env_(env), txn_(env.write_txn()), spec_(env.write_spec()) {}

// Maps the key's number in the write spec to its slot, and the slot to the key's database.
MDB_dbi RecordWriter::KeyDatabase(std::size_t key) const { return env_.key_database_of_slot(spec_.keys[key].slot); }

Status RecordWriter::Load(std::uint32_t id, Old* out) {
  PositionKey position(id);
  MDB_val k = position.val();
  MDB_val v{};
  // Reads the stored value at the position key from the records database of this write
  // transaction.
  const int rc = mdb_get(txn_, env_.records(), &k, &v);
  // A missing position is reported as a conflict: the record a caller held has gone.
  if (rc == MDB_NOTFOUND) return BTR_STATUS_CONFLICT;
  if (rc != 0) return env_.WriteFailed(rc);
  // The value is copied out because LMDB data returned by a get is only usable until the next
  // update in the transaction. The view therefore points into out->stored.
  out->stored.assign(static_cast<const char*>(v.mv_data), v.mv_size);
  const MDB_val copy{out->stored.size(), out->stored.data()};
  if (!ParseRecord(id, copy, LayoutOf(spec_), &out->view)) return BTR_STATUS_IO_ERROR;
  return kOk;
}

Status RecordWriter::HasForm(std::size_t key, const std::string& form, bool* found) {
  MDB_cursor* cursor = env_.CursorFor(txn_, KeyDatabase(key));
  if (cursor == nullptr) return env_.WriteFailed(MDB_BAD_TXN);
  MDB_val k = ValOf(form);
  MDB_val v{};
  // MDB_SET_RANGE lands on the first entry not below form. For a key with duplicates the entries
  // are form plus sequence, so a prefix match there means the value is present.
  const int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
  if (rc != 0 && rc != MDB_NOTFOUND) return env_.WriteFailed(rc);
  *found = rc == 0 && StartsWith(k, form);
  return kOk;
}

Status RecordWriter::PutEntry(std::size_t key, const std::string& form, std::uint64_t sequence, std::uint32_t id) {
  const Key& spec = spec_.keys[key];
  // Starts true so that only keys with duplicates can add to the distinct-value counter.
  bool counted_before = true;
  if (spec.duplicates()) {
    // The value is looked up before the put: if no entry has it yet, this put adds a distinct
    // value.
    if (const Status st = HasForm(key, form, &counted_before); st != kOk) return st;
  }
  std::string entry = form;
  if (spec.duplicates()) AppendSequence(sequence, &entry);
  char id_bytes[4];
  StoreU32(id_bytes, id);
  MDB_val k = ValOf(entry);
  MDB_val v{sizeof id_bytes, id_bytes};
  // Through the key's cursor: the look-up before the put left it on the
  // page the entry goes into, and the put then needs no search from the root.
  MDB_cursor* cursor = env_.CursorFor(txn_, KeyDatabase(key));
  if (cursor == nullptr) return env_.WriteFailed(MDB_BAD_TXN);
  // MDB_NOOVERWRITE refuses an equal entry. For a unique key that means the value is taken.
  // Entries of a key with duplicates differ by their sequence.
  const int rc = mdb_cursor_put(cursor, &k, &v, MDB_NOOVERWRITE);
  if (rc == MDB_KEYEXIST) return BTR_STATUS_DUPLICATE_KEY;
  if (rc != 0) return env_.WriteFailed(rc);
  // Counts a new distinct value only once the put has succeeded.
  if (!counted_before) ++env_.counters().distinct[spec.slot];
  return kOk;
}

Status RecordWriter::RemoveEntry(std::size_t key, const std::string& form, std::uint64_t sequence) {
  const Key& spec = spec_.keys[key];
  std::string entry = form;
  if (spec.duplicates()) AppendSequence(sequence, &entry);
  MDB_val k = ValOf(entry);
  // The full entry, including its sequence, names exactly one entry, so only this record's entry
  // goes.
  const int rc = mdb_del(txn_, KeyDatabase(key), &k, nullptr);
  // A record whose entry is missing means the key and the records disagree, so this is reported as
  // an I/O error rather than a conflict.
  if (rc == MDB_NOTFOUND) return BTR_STATUS_IO_ERROR;
  if (rc != 0) return env_.WriteFailed(rc);
  if (spec.duplicates()) {
    bool still = false;
    // Other records may still hold the same value, so the counter drops only when none is left. It
    // is kept from wrapping below zero.
    if (const Status st = HasForm(key, form, &still); st != kOk) return st;
    std::uint64_t& distinct = env_.counters().distinct[spec.slot];
    if (!still && distinct > 0) --distinct;
  }
  return kOk;
}

Status RecordWriter::PutRecord(std::uint32_t id, const std::string& stored, bool beyond_all) {
  // Records id as changed in this transaction. The commit over several files reads these positions
  // to write its log.
  env_.Touch(id);
  PositionKey position(id);
  MDB_val k = position.val();
  MDB_val v = ValOf(stored);
  // A position above every other one is appended to the last page.
  int rc = beyond_all ? mdb_put(txn_, env_.records(), &k, &v, MDB_APPEND) : MDB_KEYEXIST;
  if (rc == MDB_KEYEXIST) rc = mdb_put(txn_, env_.records(), &k, &v, 0);
  return rc == 0 ? kOk : env_.WriteFailed(rc);
}

// Positions are given in rising order and never given again, so that a
// handle's current position cannot come to name another record. Only once
// the highest position has been used are the gaps left by deletions filled.
Status RecordWriter::AllocatePosition(std::uint32_t* id) {
  // next_position counts up from the last given position. It becomes 0 once the highest 32-bit
  // position has been given, because the increment wraps; gap filling then takes over.
  std::uint32_t& next = env_.counters().next_position;
  if (next != 0) {
    *id = next++;
    return kOk;
  }
  MDB_cursor* cursor = env_.CursorFor(txn_, env_.records());
  if (cursor == nullptr) return env_.WriteFailed(MDB_BAD_TXN);
  MDB_val k{};
  MDB_val v{};
  std::uint32_t expected = 1;
  int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST);
  // Walks the records in position order while they run 1, 2, 3, and so on without a gap. With
  // positions 1, 2 and 4 stored, the loop stops with expected 3.
  for (; rc == 0 && PositionOf(k) == expected; rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) ++expected;
  if (rc != 0 && rc != MDB_NOTFOUND) return env_.WriteFailed(rc);
  // expected wraps to 0 only when every position up to the highest 32-bit value is stored.
  if (expected == 0) return BTR_STATUS_DISK_FULL;
  *id = expected;
  return kOk;
}

Status RecordWriter::FillAutoIncrement(std::string* record) {
  // Every key of the spec is checked, so each qualifying automatic-increment key gets its own next
  // value.
  for (std::size_t k = 0; k < spec_.keys.size(); ++k) {
    const Key& key = spec_.keys[k];
    if (!FillsAutoIncrement(key, reinterpret_cast<const std::uint8_t*>(record->data()))) continue;
    const Segment& s = key.segments.front();
    auto* value = reinterpret_cast<std::uint8_t*>(record->data()) + s.offset;
    MDB_cursor* cursor = env_.CursorFor(txn_, KeyDatabase(k));
    if (cursor == nullptr) return env_.WriteFailed(MDB_BAD_TXN);
    MDB_val ek{};
    MDB_val ev{};
    // The highest value is the last entry of an ascending key and the first of a descending one,
    // because descending forms are stored with bits inverted.
    const int rc = mdb_cursor_get(cursor, &ek, &ev, s.descending() ? MDB_FIRST : MDB_LAST);
    if (rc != 0 && rc != MDB_NOTFOUND) return env_.WriteFailed(rc);
    std::int64_t highest = 0;
    if (rc == 0) {
      std::uint64_t bits = 0;
      const auto* form = static_cast<const std::uint8_t*>(ek.mv_data);
      for (std::uint16_t i = 0; i < s.length; ++i) {
        // Reads the form big-endian and undoes the inversion of descending keys.
        bits = (bits << 8) | static_cast<std::uint8_t>(s.descending() ? ~form[i] : form[i]);
      }
      const int shift = 64 - 8 * s.length;
      // Flips the top bit back and then sign-extends. For a 2-byte form 0x80 0x05, bits become
      // 0x0005 and highest is 5; 0x7F 0xFF gives -1.
      bits ^= std::uint64_t{1} << (8 * s.length - 1);
      highest = static_cast<std::int64_t>(bits << shift) >> shift;
    }
    // Negative or absent highest values give 1. Otherwise the new value is one past the highest: 5
    // gives 6.
    const std::uint64_t next = static_cast<std::uint64_t>(std::max<std::int64_t>(highest, 0) + 1);
    // Written low byte first into the record. With 6 and length 2 the bytes are 0x06 0x00.
    for (std::uint16_t i = 0; i < s.length; ++i) value[i] = static_cast<std::uint8_t>(next >> (8 * i));
  }
  return kOk;
}

Status RecordWriter::Insert(std::string* record, std::uint32_t* id) {
  if (const Status st = CheckRecordLength(spec_, record->size()); st != kOk) return st;
  if (const Status st = FillAutoIncrement(record); st != kOk) return st;
  const auto* data = reinterpret_cast<const std::uint8_t*>(record->data());
  // Forms and null exclusions are taken once, after the automatic increments are filled in, so the
  // entries match the stored record.
  std::vector<std::string> forms(spec_.keys.size());
  std::vector<bool> excluded(spec_.keys.size());
  for (std::size_t k = 0; k < spec_.keys.size(); ++k) {
    excluded[k] = ExcludedByNull(spec_.keys[k], data);
    AppendRecordKeyForm(spec_.keys[k], data, &forms[k]);
  }
  // Taken before allocation: a rising position is above every stored one, so PutRecord may append.
  // A refused insert also gives the position back.
  const bool rising = env_.counters().next_position != 0;
  if (const Status st = AllocatePosition(id); st != kOk) return st;
  // The keys without duplicates first: each put finds whether the value is
  // new, and a value already there takes back what was put, so that a
  // refused insert leaves nothing behind (also inside a transaction).
  for (std::size_t k = 0; k < spec_.keys.size(); ++k) {
    if (excluded[k] || spec_.keys[k].duplicates()) continue;
    if (const Status st = PutEntry(k, forms[k], 0, *id); st != kOk) {
      for (std::size_t taken = 0; taken < k; ++taken) {
        // Takes back the unique entries already put, so a refused value leaves no partial entries.
        // Keys with duplicates have none yet.
        if (!excluded[taken] && !spec_.keys[taken].duplicates()) RemoveEntry(taken, forms[taken], 0);
      }
      // Hands the allocated position back. Gap filling needs no undo, since it gives a position
      // that is still free.
      if (rising) env_.counters().next_position = *id;
      return st;
    }
  }
  std::string sequences;
  // Takes fresh sequences from the shared counter, one per key that has a sequence slot. A new
  // record starts at version 1.
  SequencesOfNext(&env_.counters().sequence, &sequences);
  if (const Status st = PutRecord(*id, StoredValue(*id, LayoutOf(spec_), 1, sequences, *record), rising); st != kOk) {
    return st;
  }
  for (std::size_t k = 0; k < spec_.keys.size(); ++k) {
    if (excluded[k] || !spec_.keys[k].duplicates()) continue;
    const int index = spec_.keys[k].sequence_index;
    // A key with no sequence slot gets 0.
    const std::uint64_t sequence = index >= 0 ? LoadU64(&sequences[kSequenceSize * index]) : 0;
    if (const Status st = PutEntry(k, forms[k], sequence, *id); st != kOk) return st;
  }
  return kOk;
}

// The insertion sequences of the next record inserted into *sequences, given from
// *sequence on in key order.
void RecordWriter::SequencesOfNext(std::uint64_t* sequence, std::string* sequences) const {
  // One slot per key with a sequence index. Each slot takes the next counter value, in key order.
  sequences->resize(kSequenceSize * static_cast<std::size_t>(spec_.sequence_count));
  for (const Key& key : spec_.keys) {
    // The counter is raised before each store. Starting from 10 with slots 0 and 1, they get 11
    // and 12, and *sequence ends at 12.
    if (key.sequence_index >= 0) StoreU64(&(*sequences)[kSequenceSize * key.sequence_index], ++*sequence);
  }
}

Status RecordWriter::InsertMany(const std::vector<std::string_view>& records, std::size_t* inserted) {
  *inserted = 0;
  bool appends = false;
  if (const Status st = CanAppend(records, &appends); st != kOk) return st;
  std::vector<EntrySorter> entries;
  if (appends) {
    if (const Status st = SortBatchEntries(records, &entries); st != kOk) return st;
    // Stops at the first unique key whose batch values clash. The batch then falls back to
    // record-by-record inserts, which report the clash at the right record.
    for (std::size_t k = 0; k < spec_.keys.size() && appends; ++k) {
      if (spec_.keys[k].duplicates()) continue;
      if (const Status st = UniqueValuesFree(k, entries[k], &appends); st != kOk) return st;
    }
  }
  if (!appends) {
    for (std::string_view one : records) {
      std::string record(one);
      std::uint32_t id = 0;
      // The first refusal ends the batch. Records inserted before it stay, and *inserted counts
      // them.
      if (const Status st = Insert(&record, &id); st != kOk) return st;
      ++*inserted;
    }
    return kOk;
  }
  // Records go first, then each key's sorted entries. Both use the positions and sequences that
  // SortBatchEntries worked out from the same counters.
  if (const Status st = AppendRecords(records); st != kOk) return st;
  for (std::size_t k = 0; k < spec_.keys.size(); ++k) {
    if (const Status st = WriteSortedEntries(k, entries[k]); st != kOk) return st;
  }
  *inserted = records.size();
  return kOk;
}

// Whether the batch can be written in one pass: every record of the file's
// length and without an automatic increment to give, and positions that
// follow the file's last one without running out.
Status RecordWriter::CanAppend(const std::vector<std::string_view>& records, bool* appends) {
  *appends = false;
  // 0 means positions are filling gaps, and gaps cannot be appended.
  const std::uint32_t first = env_.counters().next_position;
  // The batch's last position must still fit in 32 bits. With first 0xFFFFFFF0 and 20 records it
  // would pass the top, so records go one by one.
  if (first == 0 || std::uint64_t{first} + records.size() - 1 > 0xFFFFFFFFu) return kOk;
  for (std::string_view record : records) {
    // Such a record is left for Insert, which reports its status at its place in the batch.
    if (CheckRecordLength(spec_, record.size()) != kOk) return kOk;
    const auto* data = reinterpret_cast<const std::uint8_t*>(record.data());
    if (std::any_of(spec_.keys.begin(), spec_.keys.end(), [&](const Key& key) { return FillsAutoIncrement(key, data); })) {
      return kOk;
    }
  }
  Cursor cursor(txn_, env_.records());
  if (cursor.rc() != 0) return env_.WriteFailed(cursor.rc());
  MDB_val k{};
  MDB_val v{};
  const int rc = mdb_cursor_get(cursor.get(), &k, &v, MDB_LAST);
  if (rc != 0 && rc != MDB_NOTFOUND) return env_.WriteFailed(rc);
  *appends = rc == MDB_NOTFOUND || PositionOf(k) < first;
  return kOk;
}

// Each key's entries of the batch, sorted; the records get the positions
// and insertion sequences that Insert would give them one after another.
Status RecordWriter::SortBatchEntries(const std::vector<std::string_view>& records,
                                      std::vector<EntrySorter>* entries) {
  entries->clear();
  // One sorter per key, in the spec's key order, so entries[k] belongs to key k.
  for (std::size_t k = 0; k < spec_.keys.size(); ++k) entries->emplace_back(env_.path(), 0);
  // Works on copies of the counters, which stay unchanged here. AppendRecords later advances them
  // the same way, so the ids and sequences agree.
  std::uint32_t id = env_.counters().next_position;
  std::uint64_t sequence = env_.counters().sequence;
  std::string entry;
  std::string sequences;
  for (std::string_view record : records) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(record.data());
    SequencesOfNext(&sequence, &sequences);
    for (std::size_t k = 0; k < spec_.keys.size(); ++k) {
      const Key& key = spec_.keys[k];
      // Null-excluded records put no entry in this key, but they still take a position and
      // sequences.
      if (ExcludedByNull(key, data)) continue;
      entry.clear();
      AppendRecordKeyForm(key, data, &entry);
      if (key.sequence_index >= 0) {
        AppendSequence(LoadU64(&sequences[kSequenceSize * key.sequence_index]), &entry);
      }
      if (const Status st = (*entries)[k].Add(entry, id); st != kOk) return st;
    }
    // Positions rise by one per record, as AppendRecords gives them.
    ++id;
  }
  for (EntrySorter& sorter : *entries) {
    // Finish must run before the sorted entries are read back with Next.
    if (const Status st = sorter.Finish(); st != kOk) return st;
  }
  return kOk;
}

// Whether no value of the batch's entries of a unique key repeats, neither
// within the batch nor in the file.
Status RecordWriter::UniqueValuesFree(std::size_t key, EntrySorter& entries, bool* free) {
  *free = true;
  std::string last_in_file;
  bool file_empty = true;
  {
    // The cursor is closed at the end of this block, before HasForm takes the key's cursor from
    // the environment.
    Cursor cursor(txn_, KeyDatabase(key));
    if (cursor.rc() != 0) return env_.WriteFailed(cursor.rc());
    MDB_val k{};
    MDB_val v{};
    const int rc = mdb_cursor_get(cursor.get(), &k, &v, MDB_LAST);
    if (rc != 0 && rc != MDB_NOTFOUND) return env_.WriteFailed(rc);
    file_empty = rc == MDB_NOTFOUND;
    if (!file_empty) last_in_file.assign(BytesOf(k));
  }
  std::string previous;
  std::string_view entry;
  std::uint32_t id = 0;
  for (bool first = true; entries.Next(&entry, &id); first = false) {
    // The entries come sorted, so equal values inside the batch are adjacent.
    if (!first && entry == previous) {
      *free = false;
      break;
    }
    // Only a value up to the file's last one can be in the file.
    if (!file_empty && CompareEntries(entry, last_in_file) <= 0) {
      bool found = false;
      if (const Status st = HasForm(key, std::string(entry), &found); st != kOk) return st;
      if (found) {
        *free = false;
        break;
      }
    }
    previous.assign(entry);
  }
  // Rewound so WriteSortedEntries can read the same entries again. The status reports any error
  // the sorter met while reading.
  entries.Rewind();
  return entries.status();
}

Status RecordWriter::AppendRecords(const std::vector<std::string_view>& records) {
  Cursor cursor(txn_, env_.records());
  if (cursor.rc() != 0) return env_.WriteFailed(cursor.rc());
  Counters& counters = env_.counters();
  const RecordLayout layout = LayoutOf(spec_);
  std::string sequences;
  std::string stored;
  for (std::string_view record : records) {
    // Takes positions in the order SortBatchEntries assumed, and advances the shared counters for
    // good.
    const std::uint32_t id = counters.next_position++;
    SequencesOfNext(&counters.sequence, &sequences);
    StoreValue(id, layout, 1, sequences, record, &stored);
    env_.Touch(id);
    PositionKey position(id);
    MDB_val k = position.val();
    MDB_val v = ValOf(stored);
    // MDB_APPEND holds because CanAppend found every stored position below the first of the batch.
    if (const int rc = mdb_cursor_put(cursor.get(), &k, &v, MDB_APPEND); rc != 0) return env_.WriteFailed(rc);
  }
  return kOk;
}

// Puts a key's sorted entries of the batch: appended after the key's last
// entry when they all follow it, else each in its place. Counts the
// distinct values a key with duplicates gains.
Status RecordWriter::WriteSortedEntries(std::size_t key_number, EntrySorter& entries) {
  const Key& key = spec_.keys[key_number];
  Cursor cursor(txn_, KeyDatabase(key_number));
  if (cursor.rc() != 0) return env_.WriteFailed(cursor.rc());
  MDB_val k{};
  MDB_val v{};
  // The key's last entry decides whether the sorted batch can go after it.
  int rc = mdb_cursor_get(cursor.get(), &k, &v, MDB_LAST);
  if (rc != 0 && rc != MDB_NOTFOUND) return env_.WriteFailed(rc);
  const std::string last_in_file = rc == 0 ? std::string(BytesOf(k)) : std::string();
  const bool file_empty = rc == MDB_NOTFOUND;
  std::string_view entry;
  std::uint32_t id = 0;
  std::string form;
  bool append = false;
  for (bool first = true; entries.Next(&entry, &id); first = false) {
    // Decided on the first entry alone: entries are sorted, so if the first follows the file's
    // last entry, all of them do.
    if (first) append = file_empty || CompareEntries(entry, last_in_file) > 0;
    // Equal values are adjacent, so each run of one value is counted at most once.
    if (key.duplicates() && (first || FormOf(key, entry) != form)) {
      form.assign(FormOf(key, entry));
      bool counted_before = false;
      if (append) {
        // When appending, only the batch's first value can already be in the file, and only as the
        // file's last value. For example, last file entry value A with sequence 7 and first batch
        // entry A with sequence 9 counts nothing new.
        counted_before = first && !file_empty && FormOf(key, last_in_file) == form;
      } else if (const Status st = HasForm(key_number, form, &counted_before); st != kOk) {
        return st;
      }
      if (!counted_before) ++env_.counters().distinct[key.slot];
    }
    char id_bytes[4];
    StoreU32(id_bytes, id);
    MDB_val ek{entry.size(), const_cast<char*>(entry.data())};
    MDB_val ev{sizeof id_bytes, id_bytes};
    rc = mdb_cursor_put(cursor.get(), &ek, &ev, append ? MDB_APPEND : MDB_NOOVERWRITE);
    // An entry refused while appending means the sorted order was broken. A refused in-place put
    // is a repeated unique value.
    if (rc == MDB_KEYEXIST) return append ? BTR_STATUS_IO_ERROR : BTR_STATUS_DUPLICATE_KEY;
    if (rc != 0) return env_.WriteFailed(rc);
  }
  return entries.status();
}

Status RecordWriter::Update(std::uint32_t id, std::uint32_t expected_version, const std::string& record,
                            std::uint32_t* new_version) {
  // Every check that can refuse the update runs before the second loop writes anything.
  if (const Status st = CheckRecordLength(spec_, record.size()); st != kOk) return st;
  Old old;
  if (const Status st = Load(id, &old); st != kOk) return st;
  if (old.view.version != expected_version) return BTR_STATUS_CONFLICT;
  const auto* data = reinterpret_cast<const std::uint8_t*>(record.data());
  struct Change {
    std::string old_form, new_form;
    bool old_excluded, new_excluded, changed;
  };
  std::vector<Change> changes(spec_.keys.size());
  for (std::size_t k = 0; k < spec_.keys.size(); ++k) {
    const Key& key = spec_.keys[k];
    Change& c = changes[k];
    AppendRecordKeyForm(key, old.view.data, &c.old_form);
    AppendRecordKeyForm(key, data, &c.new_form);
    c.old_excluded = ExcludedByNull(key, old.view.data);
    c.new_excluded = ExcludedByNull(key, data);
    // A key changes when its value changes, or when the record moves into or out of the null
    // exclusion.
    const bool value_changed = c.old_form != c.new_form;
    c.changed = value_changed || c.old_excluded != c.new_excluded;
    if (value_changed && !key.modifiable()) return BTR_STATUS_MODIFIABLE_KEY;
    // Only a new value is checked; an unchanged one would find the record's own entry. Excluded
    // values put no entry, so they are never checked.
    if (value_changed && !key.duplicates() && !c.new_excluded) {
      bool found = false;
      if (const Status st = HasForm(k, c.new_form, &found); st != kOk) return st;
      if (found) return BTR_STATUS_DUPLICATE_KEY;
    }
  }
  // Keeps the old insertion sequences unless a value changes below.
  std::string sequences = SequencesOf(old.view, spec_.sequence_count);
  for (std::size_t k = 0; k < spec_.keys.size(); ++k) {
    const Change& c = changes[k];
    if (!c.changed) continue;
    const int index = spec_.keys[k].sequence_index;
    const std::uint64_t old_sequence = index >= 0 ? old.view.sequence(index) : 0;
    if (!c.old_excluded) {
      if (const Status st = RemoveEntry(k, c.old_form, old_sequence); st != kOk) return st;
    }
    // A changed duplicate value goes behind the records that have it already.
    std::uint64_t sequence = old_sequence;
    // Only a changed value gets a fresh sequence. A record merely leaving the exclusion keeps its
    // old one.
    if (index >= 0 && c.old_form != c.new_form) {
      sequence = ++env_.counters().sequence;
      StoreU64(&sequences[kSequenceSize * index], sequence);
    }
    if (!c.new_excluded) {
      if (const Status st = PutEntry(k, c.new_form, sequence, id); st != kOk) return st;
    }
  }
  *new_version = old.view.version + 1;
  return PutRecord(id, StoredValue(id, LayoutOf(spec_), *new_version, sequences, record));
}

Status RecordWriter::Remove(std::uint32_t id, std::uint32_t expected_version) {
  Old old;
  if (const Status st = Load(id, &old); st != kOk) return st;
  // The version check guards against removing a record changed since it was read. Apply then does
  // the removal.
  if (old.view.version != expected_version) return BTR_STATUS_CONFLICT;
  return Apply(id, std::nullopt);
}

Status RecordWriter::Apply(std::uint32_t id, const std::optional<std::string>& stored) {
  Old old;
  const Status loaded = Load(id, &old);
  // A conflict here only means no record is at id, and there is nothing to take out first.
  if (loaded != kOk && loaded != BTR_STATUS_CONFLICT) return loaded;
  if (loaded == kOk) {
    for (std::size_t k = 0; k < spec_.keys.size(); ++k) {
      const Key& key = spec_.keys[k];
      // Excluded keys have no entry for this record, and RemoveEntry would report a missing entry
      // as an error.
      if (ExcludedByNull(key, old.view.data)) continue;
      std::string form;
      AppendRecordKeyForm(key, old.view.data, &form);
      const std::uint64_t sequence = key.sequence_index >= 0 ? old.view.sequence(key.sequence_index) : 0;
      if (const Status st = RemoveEntry(k, form, sequence); st != kOk) return st;
    }
    env_.Touch(id);
    PositionKey position(id);
    MDB_val k = position.val();
    // The old record and its entries are gone before the replayed value goes in.
    if (const int rc = mdb_del(txn_, env_.records(), &k, nullptr); rc != 0) return env_.WriteFailed(rc);
  }
  if (!stored) return kOk;
  RecordView view;
  const MDB_val value{stored->size(), const_cast<char*>(stored->data())};
  // The replayed value must parse with the current layout before anything of it is written.
  if (!ParseRecord(id, value, LayoutOf(spec_), &view)) return BTR_STATUS_IO_ERROR;
  Counters& counters = env_.counters();
  for (const Key& key : spec_.keys) {
    // Raises the shared counter to the highest replayed sequence, so sequences given later sort
    // after it.
    if (key.sequence_index >= 0) counters.sequence = std::max(counters.sequence, view.sequence(key.sequence_index));
  }
  // In rising mode the next position is kept above the replayed id, so it is never given twice.
  if (counters.next_position != 0 && id >= counters.next_position) counters.next_position = id + 1;
  if (const Status st = PutRecord(id, *stored); st != kOk) return st;
  for (std::size_t k = 0; k < spec_.keys.size(); ++k) {
    const Key& key = spec_.keys[k];
    if (ExcludedByNull(key, view.data)) continue;
    std::string form;
    AppendRecordKeyForm(key, view.data, &form);
    const std::uint64_t sequence = key.sequence_index >= 0 ? view.sequence(key.sequence_index) : 0;
    if (const Status st = PutEntry(k, form, sequence, id); st != kOk) return st;
  }
  return kOk;
}

// Rewrites the stored value under the cursor and puts the cursor back on it.
Status RecordWriter::ReplaceAtCursor(MDB_cursor* cursor, std::uint32_t id, const std::string& stored) {
  PositionKey position(id);
  MDB_val k = position.val();
  MDB_val v = ValOf(stored);
  // MDB_CURRENT rewrites the value of the record the cursor is on. The key must be that record's
  // own.
  if (const int rc = mdb_cursor_put(cursor, &k, &v, MDB_CURRENT); rc != 0) return env_.WriteFailed(rc);
  // The record loops continue with MDB_NEXT, so the cursor is placed back on this record.
  if (const int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET); rc != 0) return env_.WriteFailed(rc);
  return kOk;
}

Status RecordWriter::BuildKey(std::size_t key_number) {
  const Key& key = spec_.keys[key_number];
  const RecordLayout layout = LayoutOf(spec_);
  // Stored records do not yet hold the new key's sequence, so they are parsed with one slot fewer.
  // With 3 slots in the new spec they parse with 2.
  const RecordLayout before{spec_.sequence_count - (key.sequence_index >= 0 ? 1 : 0), layout.checked};
  Cursor cursor(txn_, env_.records());
  if (cursor.rc() != 0) return env_.WriteFailed(cursor.rc());
  MDB_val k{};
  MDB_val v{};
  int rc = mdb_cursor_get(cursor.get(), &k, &v, MDB_FIRST);
  for (; rc == 0; rc = mdb_cursor_get(cursor.get(), &k, &v, MDB_NEXT)) {
    const std::uint32_t id = PositionOf(k);
    RecordView view;
    if (!ParseRecord(id, v, before, &view)) return BTR_STATUS_IO_ERROR;
    const bool excluded = ExcludedByNull(key, view.data);
    std::string form;
    AppendRecordKeyForm(key, view.data, &form);
    std::uint64_t sequence = 0;
    if (key.sequence_index >= 0) {
      // Each record gets a fresh sequence in position order, so equal values of the new key keep
      // that order.
      sequence = ++env_.counters().sequence;
      std::string stored(static_cast<const char*>(v.mv_data), v.mv_size);
      UnsealRecord(before, &stored);
      char bytes[kSequenceSize];
      StoreU64(bytes, sequence);
      // The new slot goes in at its index among the sequences, after the version. The value is
      // then sealed with the new layout.
      stored.insert(kRecordVersionSize + kSequenceSize * static_cast<std::size_t>(key.sequence_index), bytes,
                    kSequenceSize);
      SealRecord(id, layout, &stored);
      if (const Status st = ReplaceAtCursor(cursor.get(), id, stored); st != kOk) return st;
    }
    // Excluded records still get the slot, so every record shares one layout.
    if (excluded) continue;
    // A repeated value of a key without duplicates stops the build with PutEntry's duplicate
    // status.
    if (const Status st = PutEntry(key_number, form, sequence, id); st != kOk) return st;
  }
  // The loop ends normally with MDB_NOTFOUND after the last record. Any other code is a write
  // failure.
  return rc == MDB_NOTFOUND ? kOk : env_.WriteFailed(rc);
}

Status RecordWriter::DropSequence(int index) {
  Cursor cursor(txn_, env_.records());
  if (cursor.rc() != 0) return env_.WriteFailed(cursor.rc());
  MDB_val k{};
  MDB_val v{};
  // Byte offset of the dropped slot: after the version, index slots in.
  const std::size_t at = kRecordVersionSize + kSequenceSize * static_cast<std::size_t>(index);
  const RecordLayout layout = LayoutOf(spec_);
  int rc = mdb_cursor_get(cursor.get(), &k, &v, MDB_FIRST);
  for (; rc == 0; rc = mdb_cursor_get(cursor.get(), &k, &v, MDB_NEXT)) {
    // A value too short to hold the slot cannot be cut and is reported as an I/O error.
    if (v.mv_size < at + kSequenceSize) return BTR_STATUS_IO_ERROR;
    const std::uint32_t id = PositionOf(k);
    RecordView view;
    if (!ParseRecord(id, v, layout, &view)) return BTR_STATUS_IO_ERROR;
    std::string stored(static_cast<const char*>(v.mv_data), v.mv_size);
    UnsealRecord(layout, &stored);
    // Cuts this slot's bytes out of the unsealed value. The sequences after it move down by one
    // slot.
    stored.erase(at, kSequenceSize);
    SealRecord(id, layout, &stored);
    if (const Status st = ReplaceAtCursor(cursor.get(), id, stored); st != kOk) return st;
  }
  return rc == MDB_NOTFOUND ? kOk : env_.WriteFailed(rc);
}

}  // namespace kor::recmgr
