// Extended calls: reading many records in key or physical order in one
// call, through a filter, with a limit on the records rejected; and
// inserting many records in one call.
#include <cstring>
#include <optional>

#include "recmgr/cursor.h"
#include "recmgr/engine.h"
#include "recmgr/engine_write.h"
#include "recmgr/extended_descriptor.h"
#include "recmgr/key_entries.h"
#include "recmgr/record_writer.h"

namespace kor::recmgr {
namespace {

constexpr std::size_t kAnswerHeader = 2;
constexpr std::size_t kAnswerRecordHeader = 6;

// Walks the entries of a key or the records in one direction. A walk whose
// reader needs only positions and entries does not load the records.
class Walk {
 public:
  Walk(Environment& env, MDB_txn* txn, int key, bool forward, bool load)
      : env_(env),
        txn_(txn),
        key_(key),
        forward_(forward),
        load_(load),
        cursor_(env.CursorFor(txn, key >= 0 ? env.key_database(key) : env.records())) {}

  int rc() const { return cursor_ != nullptr ? 0 : MDB_BAD_TXN; }

  // Places the walk on its first record: the current one (when asked and it
  // still exists) or the one after it in the walk's direction.
  int Start(const Currency& current, bool use_current) {
    std::string target = key_ >= 0 ? current.entry : PositionBytes(current.id);
    k_ = ValOf(target);
    int rc = mdb_cursor_get(cursor_, &k_, &v_, MDB_SET_RANGE);
    const bool on_current = rc == 0 && Equals(k_, target);
    if (use_current && on_current && !current.removed) return Arrive();
    if (forward_) {
      if (on_current) rc = mdb_cursor_get(cursor_, &k_, &v_, MDB_NEXT);
    } else {
      rc = rc == MDB_NOTFOUND ? mdb_cursor_get(cursor_, &k_, &v_, MDB_LAST)
           : rc == 0          ? mdb_cursor_get(cursor_, &k_, &v_, MDB_PREV)
                              : rc;
    }
    return rc == 0 ? Arrive() : rc;
  }

  int Advance() {
    const int rc = mdb_cursor_get(cursor_, &k_, &v_, forward_ ? MDB_NEXT : MDB_PREV);
    return rc == 0 ? Arrive() : rc;
  }

  std::uint32_t id() const { return id_; }
  // The record, once loaded (always in a walk that loads).
  const RecordView& record() const { return record_; }
  // The record's entry in the walk's key; it stays readable as long as the
  // snapshot does.
  std::string_view entry() const {
    return key_ >= 0 ? std::string_view(static_cast<const char*>(k_.mv_data), k_.mv_size) : std::string_view();
  }

 private:
  static std::string PositionBytes(std::uint32_t id) {
    PositionKey position(id);
    return std::string(reinterpret_cast<const char*>(&position.value), sizeof position.value);
  }

  int Arrive() {
    if (key_ >= 0) {
      if (v_.mv_size != 4) return MDB_CORRUPTED;
      id_ = LoadU32(v_.mv_data);
    } else {
      id_ = PositionOf(k_);
    }
    return load_ ? Load() : 0;
  }

  int Load() {
    MDB_val value = v_;
    if (key_ >= 0) {
      PositionKey position(id_);
      MDB_val k = position.val();
      if (const int rc = mdb_get(txn_, env_.records(), &k, &value); rc != 0) return MDB_CORRUPTED;
    }
    return ParseRecord(id_, value, LayoutOf(env_.spec()), &record_) ? 0 : MDB_CORRUPTED;
  }

  Environment& env_;
  MDB_txn* txn_;
  int key_;
  bool forward_;
  bool load_;
  MDB_cursor* cursor_;
  MDB_val k_{};
  MDB_val v_{};
  std::uint32_t id_ = 0;
  RecordView record_;
};

}  // namespace

Status Engine::ExtendedRead(const Call& c, Handle& h) {
  Environment& env = *h.env;
  const bool keyed = c.operation == BTR_OP_GET_NEXT_EXTENDED || c.operation == BTR_OP_GET_PREVIOUS_EXTENDED;
  const bool forward = c.operation == BTR_OP_GET_NEXT_EXTENDED || c.operation == BTR_OP_STEP_NEXT_EXTENDED;
  const int k = keyed ? c.key_number : -1;
  if (keyed && h.currency.key != k) {
    return h.currency.key < 0 ? BTR_STATUS_INVALID_POSITIONING : BTR_STATUS_DIFFERENT_KEY_NUMBER;
  }
  if (!h.currency.has_record) return BTR_STATUS_INVALID_POSITIONING;
  MDB_txn* txn = nullptr;
  if (const Status st = env.BeginSnapshot(&txn); st != kOk) return st;
  const Descriptor* parsed = nullptr;
  Status st = descriptors_.Parse(c.data, c.capacity(), env.spec().record_length, &parsed);
  if (st == kOk && keyed && static_cast<std::size_t>(k) >= env.spec().keys.size()) st = BTR_STATUS_INVALID_KEY_NUMBER;
  if (st == kOk && keyed && !StandsIn(h.currency, env.spec(), k)) st = BTR_STATUS_DIFFERENT_KEY_NUMBER;
  if (st != kOk) {
    env.EndSnapshot();
    return st;
  }
  const Descriptor& d = *parsed;
  const Key* key = keyed ? &env.spec().keys[k] : nullptr;
  // Moving over records (no fields to extract) with terms the key entries
  // answer needs no record at all; a physical walk has its record at hand.
  const Judge judge(d, d.fields.empty() ? key : nullptr);
  const bool load = !(d.fields.empty() && (judge.on_entries() || (!keyed && d.terms.empty())));
  std::optional<ReadEnd> end;
  if (keyed) end.emplace(d, *key, forward);
  const bool may_end = end && end->count > 0;
  const std::size_t capacity = c.capacity();
  std::size_t used = kAnswerHeader;
  std::uint16_t returned = 0;
  std::uint16_t rejected = 0;
  // The last record examined, made the current one at the end.
  struct Examined {
    std::uint32_t id;
    std::optional<std::uint32_t> version;  // unknown when its record was not loaded
    std::string_view entry;
    const std::uint8_t* data;  // the loaded record, readable as long as the snapshot
  };
  std::optional<Examined> last;
  std::string& scratch = form_scratch_;
  Walk walk(env, txn, k, forward, load);
  int rc = walk.rc() == 0 ? walk.Start(h.currency, d.use_current) : walk.rc();
  for (; rc == 0; rc = walk.Advance()) {
    const std::uint8_t* judged = load ? walk.record().data : reinterpret_cast<const std::uint8_t*>(walk.entry().data());
    const Examined examined{walk.id(), load ? std::optional(walk.record().version) : std::nullopt, walk.entry(),
                            load ? walk.record().data : nullptr};
    if (judge.Passes(judged, &scratch)) {
      const std::size_t extracted = load ? ExtractedSize(d, walk.record().size) : 0;
      if (used + kAnswerRecordHeader + extracted > capacity) {
        st = BTR_STATUS_DATA_BUFFER_LENGTH;
        break;
      }
      StoreU16(c.data + used, static_cast<std::uint16_t>(extracted));
      StoreU32(c.data + used + 2, walk.id());
      if (load) Extract(d, walk.record().data, walk.record().size, c.data + used + kAnswerRecordHeader);
      used += kAnswerRecordHeader + extracted;
      ++returned;
      last = examined;
      if (returned == d.records) break;
    } else {
      last = examined;
      if (may_end && end->Reached(judge, judged, &scratch)) {
        rc = MDB_NOTFOUND;
        break;
      }
      if (++rejected >= d.reject_count) {
        st = BTR_STATUS_REJECT_COUNT_REACHED;
        break;
      }
    }
  }
  if (rc == MDB_NOTFOUND) {
    st = BTR_STATUS_END_OF_FILE;
  } else if (rc != 0) {
    st = BTR_STATUS_IO_ERROR;
  }
  if (last) {
    // The last record examined: its version for the currency and, in a keyed
    // read, its key value, as a keyed read leaves it.
    const bool key_value = keyed && c.key_length >= key->length;
    if (!last->data) {
      PositionKey position(last->id);
      MDB_val pk = position.val();
      MDB_val pv{};
      RecordView record;
      if (mdb_get(txn, env.records(), &pk, &pv) == 0 && ParseRecord(last->id, pv, LayoutOf(env.spec()), &record)) {
        last->data = record.data;
        last->version = record.version;
      } else {
        st = BTR_STATUS_IO_ERROR;
      }
    }
    if (key_value && last->data) CopyKeyValue(*key, last->data, c.key);
    if (last->version) Place(env.spec(), last->id, *last->version, k, last->entry, &h.currency);
  }
  env.EndSnapshot();
  StoreU16(c.data, returned);
  c.SetDataLength(used);
  return st;
}

// Insert-extended buffer: a count word, then per record a length word and
// the record. On failure the count word tells how many were inserted.
Status Engine::InsertExtended(const Call& c, Handle& h) {
  const std::size_t capacity = c.capacity();
  if (capacity < 2) return BTR_STATUS_INVALID_INSERT_BUFFER;
  const std::uint16_t count = LoadU16(c.data);
  std::vector<std::pair<std::size_t, std::uint16_t>> records;  // offset and length of each
  std::size_t at = 2;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (at + 2 > capacity) return BTR_STATUS_INVALID_INSERT_BUFFER;
    const std::uint16_t length = LoadU16(c.data + at);
    if (at + 2 + length > capacity) return BTR_STATUS_INVALID_INSERT_BUFFER;
    records.emplace_back(at + 2, length);
    at += 2 + std::size_t{length};
  }
  const int k = c.key_number;
  std::uint16_t inserted = 0;
  std::vector<std::string> images;
  Currency placed;
  const Status st = Write(h, [&]() -> Outcome {
    inserted = 0;
    images.clear();
    const FileSpec& spec = h.env->write_spec();
    const bool valid_key = k >= 0 && static_cast<std::size_t>(k) < spec.keys.size();
    RecordWriter writer(*h.env);
    for (const auto& [offset, length] : records) {
      std::string record(reinterpret_cast<const char*>(c.data + offset), length);
      std::uint32_t id = 0;
      if (const Status one = writer.Insert(&record, &id); one != kOk) return Outcome(one, inserted > 0);
      PositionKey position(id);
      MDB_val pk = position.val();
      MDB_val pv{};
      RecordView view;
      if (mdb_get(h.env->write_txn(), h.env->records(), &pk, &pv) != 0 ||
          !ParseRecord(id, pv, LayoutOf(spec), &view)) {
        return BTR_STATUS_IO_ERROR;
      }
      placed =
          PlaceOn(spec, id, view.version, valid_key ? k : -1, valid_key ? EntryOf(spec.keys[k], view) : std::string());
      images.push_back(std::move(record));
      ++inserted;
    }
    return kOk;
  });
  // A storage failure kept nothing, whatever the body had done.
  if (st == BTR_STATUS_IO_ERROR || st == BTR_STATUS_DISK_FULL) inserted = 0;
  if (inserted > 0) {
    // Automatic-increment values are given back in the caller's buffer.
    for (std::size_t i = 0; i < inserted; ++i) {
      std::memcpy(c.data + records[i].first, images[i].data(), images[i].size());
    }
    if (placed.key >= 0 && c.key_length >= h.env->spec().keys[placed.key].length) {
      CopyKeyValue(h.env->spec().keys[placed.key], reinterpret_cast<const std::uint8_t*>(images.back().data()), c.key);
    }
    h.currency = std::move(placed);
  }
  StoreU16(c.data, inserted);
  return st;
}

}  // namespace kor::recmgr
