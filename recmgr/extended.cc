// Extended calls: reading many records in key or physical order in one
// call, through a filter, with a limit on the records rejected; and
// inserting many records in one call.
#include <algorithm>
#include <cstring>
#include <optional>

#include "recmgr/cursor.h"
#include "recmgr/engine.h"
#include "recmgr/engine_write.h"
#include "recmgr/extended_descriptor.h"
#include "recmgr/key_entries.h"
#include "recmgr/key_sample.h"
#include "recmgr/record_writer.h"

namespace kor::recmgr {

// What an extended read or move works from: its direction, its key, the
// descriptor, how the terms are judged and whether the walk loads records.
struct ReadPlan {
  bool keyed = false;
  bool forward = false;
  int k = -1;
  MDB_txn* txn = nullptr;
  const Descriptor* d = nullptr;
  const Key* key = nullptr;
  std::optional<Judge> judge;
  bool load = true;
  std::optional<ReadEnd> end;

  // Whether a term may end the read.
  bool may_end() const { return end && end->count > 0; }
};

namespace {

constexpr std::size_t kAnswerHeader = 2;
constexpr std::size_t kAnswerRecordHeader = 6;
// Reading ahead: the first filling reads this many answers, each one that
// was used up whole doubles it up to the most; the answers' bytes at most.
constexpr std::size_t kFirstExtendedAhead = 8;
constexpr std::size_t kMostExtendedAhead = 64;
constexpr std::size_t kExtendedAheadBytes = 256u << 10;

}  // namespace

// A record a read examined.
struct Examined {
  std::uint32_t id;
  std::optional<std::uint32_t> version;  // unknown when its record was not loaded
  std::string_view entry;
  const std::uint8_t* data;  // the loaded record, readable as long as the snapshot
};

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

  // Puts the walk on the entry at `rank` of its key.
  int Land(const KeySample& sample, std::size_t rank) {
    return sample.Seek(cursor_, rank, &k_, &v_) ? Arrive() : MDB_CORRUPTED;
  }

  std::uint32_t id() const { return id_; }
  Examined examined() const {
    return Examined{id_, load_ ? std::optional(record_.version) : std::nullopt, entry(),
                    load_ ? record_.data : nullptr};
  }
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

  // A key entry leads to its record; a physical walk stands on it.
  int Load() {
    if (key_ >= 0) return LookUp(env_, txn_, id_, &record_) == kOk ? 0 : MDB_CORRUPTED;
    return ParseRecord(id_, v_, LayoutOf(env_.spec()), &record_) ? 0 : MDB_CORRUPTED;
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

namespace {

// Makes the last record a read examined the handle's current one, with its
// key value in `key` (when it has room) as a keyed read leaves it; a record
// not loaded is read now (for its version).
void PlaceOnExamined(Environment& env, MDB_txn* txn, std::uint8_t* key, std::size_t key_length, int k,
                     Examined* last, Status* st, Currency* currency) {
  if (!last->data) {
    RecordView record;
    if (LookUp(env, txn, last->id, &record) != kOk) {
      *st = BTR_STATUS_IO_ERROR;
      return;
    }
    last->data = record.data;
    last->version = record.version;
  }
  if (k >= 0 && key_length >= env.spec().keys[k].length) CopyKeyValue(env.spec().keys[k], last->data, key);
  Place(env.spec(), last->id, *last->version, k, last->entry, currency);
}


// A move through a key whose terms the entries answer may step over a run
// of entries that all pass by their counted positions, instead of one by
// one: with no terms every entry from where the walk stands on passes; with
// terms that all bound the key's first segment (joined by AND) the entries
// that pass are those between two ranks. Leaves the walk on the last entry
// of the run stepped over (*run of them, at most `wanted`), or where it was
// (*run 0) when the positions do not serve: inside a transaction's writes,
// terms of another shape, or a short move with no positions counted yet.
int StepOverRun(Environment& env, MDB_txn* txn, int k, const Descriptor& d, const Judge& judge, bool forward,
                std::uint32_t wanted, Walk* walk, std::uint32_t* run) {
  *run = 0;
  if (d.and_tail > 1) return 0;
  // Every term must bound the first segment (before any counting is paid for).
  for (std::size_t i = 0; i < d.terms.size(); ++i) {
    if (!judge.FirstSegmentBound(i)) return 0;
  }
  MDB_stat stat{};
  const MDB_dbi dbi = env.key_database(static_cast<std::size_t>(k));
  if (mdb_stat(txn, dbi, &stat) != 0) return 0;
  const std::size_t entries = stat.ms_entries;
  KeySample& sample = env.key_sample(static_cast<std::size_t>(k));
  const std::uint64_t snapshot = mdb_txn_id(txn);
  const std::uint64_t generation = env.spec().generation;
  const Cursor cursor(txn, dbi);
  if (cursor.rc() != 0) return 0;
  MDB_cursor* aux = cursor.get();
  if (!sample.Describes(snapshot, generation)) {
    // Counting costs a walk of the whole key: worth it for a long move only.
    const bool long_move = entries >= 4 * KeySample::kStride && std::min<std::size_t>(wanted, entries) >= entries / 8;
    if (!long_move || !sample.Build(aux, snapshot, generation)) return 0;
  }
  const std::optional<std::size_t> at = sample.RankOfPrefix(aux, walk->entry(), false);
  if (!at) return 0;
  std::size_t low = 0;
  std::size_t high = sample.total();  // the run lies in [low, high)
  for (std::size_t i = 0; i < d.terms.size(); ++i) {
    const std::optional<Judge::EntryBound> bound = judge.FirstSegmentBound(i);
    if (!bound) return 0;
    const auto rank = [&](bool past) { return sample.RankOfPrefix(aux, bound->operand, past); };
    std::optional<std::size_t> from = 0;
    std::optional<std::size_t> to = sample.total();
    switch (bound->comparison) {
      case 1: from = rank(false), to = rank(true); break;
      case 2: from = rank(true); break;
      case 3: to = rank(false); break;
      case 5: from = rank(false); break;
      default: to = rank(true); break;
    }
    if (!from || !to) return 0;
    low = std::max(low, *from);
    high = std::min(high, *to);
  }
  if (*at < low || *at >= high) return 0;
  const std::size_t length = forward ? high - *at : *at - low + 1;
  const auto moved = static_cast<std::uint32_t>(std::min<std::size_t>(wanted, length));
  if (moved <= 1) return 0;
  const int rc = walk->Land(sample, forward ? *at + moved - 1 : *at - (moved - 1));
  if (rc == 0) *run = moved;
  return rc;
}

// The status an extended read or move ends with: the storage result `rc`
// as a status (when `st` says nothing else), the handle placed on the last
// record examined, with its key value in `key`.
Status EndOfExtended(Environment& env, MDB_txn* txn, std::uint8_t* key, std::size_t key_length, int k, int rc,
                     Status st, std::optional<Examined>* last, Currency* currency) {
  if (rc == MDB_NOTFOUND) {
    st = BTR_STATUS_END_OF_FILE;
  } else if (rc != 0) {
    st = BTR_STATUS_IO_ERROR;
  }
  if (*last) PlaceOnExamined(env, txn, key, key_length, k, &**last, &st, currency);
  return st;
}

// What one extended read met: the records the filter passed, written into
// its answer, and where and why it stopped.
struct OneRead {
  int rc = 0;       // the walk's storage result where the read stopped
  Status st = kOk;  // 22 or 60 when the read stopped for them
  std::size_t used = kAnswerHeader;
  std::uint16_t returned = 0;
  std::optional<Examined> last;  // made the current record at the end
};

// Runs one extended read from the record the walk stands on (`rc`: how it
// got there), writing its answer into `answer` of `capacity` bytes. A read
// that stops with rc 0 leaves the walk on its last record examined.
OneRead ReadOnce(const ReadPlan& p, Walk& walk, int rc, std::uint8_t* answer, std::size_t capacity,
                 std::string* scratch) {
  const Descriptor& d = *p.d;
  const Judge& judge = *p.judge;
  OneRead r;
  std::uint16_t rejected = 0;
  for (; rc == 0; rc = walk.Advance()) {
    const std::uint8_t* judged =
        p.load ? walk.record().data : reinterpret_cast<const std::uint8_t*>(walk.entry().data());
    const Examined examined = walk.examined();
    if (judge.Passes(judged, scratch)) {
      const std::size_t extracted = p.load ? ExtractedSize(d, walk.record().size) : 0;
      if (r.used + kAnswerRecordHeader + extracted > capacity) {
        r.st = BTR_STATUS_DATA_BUFFER_LENGTH;
        break;
      }
      StoreU16(answer + r.used, static_cast<std::uint16_t>(extracted));
      StoreU32(answer + r.used + 2, walk.id());
      if (p.load) Extract(d, walk.record().data, walk.record().size, answer + r.used + kAnswerRecordHeader);
      r.used += kAnswerRecordHeader + extracted;
      ++r.returned;
      r.last = examined;
      if (r.returned == d.records) break;
    } else {
      r.last = examined;
      if (p.may_end() && p.end->Reached(judge, judged, scratch)) {
        rc = MDB_NOTFOUND;
        break;
      }
      if (++rejected >= d.reject_count) {
        r.st = BTR_STATUS_REJECT_COUNT_REACHED;
        break;
      }
    }
  }
  r.rc = rc;
  StoreU16(answer, r.returned);
  return r;
}

}  // namespace

// The plan of extended read or move `operation` (36 to 39) with the
// descriptor at `data`; on success the snapshot is open.
Status Engine::PlanExtended(const Call& c, Handle& h, int operation, const std::uint8_t* data, std::size_t capacity,
                            ReadPlan* p) {
  Environment& env = *h.env;
  p->keyed = operation == BTR_OP_GET_NEXT_EXTENDED || operation == BTR_OP_GET_PREVIOUS_EXTENDED;
  p->forward = operation == BTR_OP_GET_NEXT_EXTENDED || operation == BTR_OP_STEP_NEXT_EXTENDED;
  p->k = p->keyed ? c.key_number : -1;
  if (p->keyed && h.currency.key != p->k) {
    return h.currency.key < 0 ? BTR_STATUS_INVALID_POSITIONING : BTR_STATUS_DIFFERENT_KEY_NUMBER;
  }
  if (!h.currency.has_record) return BTR_STATUS_INVALID_POSITIONING;
  if (const Status st = env.BeginSnapshot(&p->txn); st != kOk) return st;
  Status st = descriptors_.Parse(data, capacity, env.spec().record_length, &p->d);
  if (st == kOk && p->keyed && static_cast<std::size_t>(p->k) >= env.spec().keys.size()) {
    st = BTR_STATUS_INVALID_KEY_NUMBER;
  }
  if (st == kOk && p->keyed && !StandsIn(h.currency, env.spec(), p->k)) st = BTR_STATUS_DIFFERENT_KEY_NUMBER;
  if (st != kOk) {
    env.EndSnapshot();
    return st;
  }
  const Descriptor& d = *p->d;
  p->key = p->keyed ? &env.spec().keys[p->k] : nullptr;
  // Moving over records (no fields to extract) with terms the key entries
  // answer needs no record at all; a physical walk has its record at hand.
  p->judge.emplace(d, d.fields.empty() ? p->key : nullptr);
  p->load = !(d.fields.empty() && (p->judge->on_entries() || (!p->keyed && d.terms.empty())));
  if (p->keyed) p->end.emplace(d, *p->key, p->forward);
  return kOk;
}

Status Engine::ExtendedRead(const Call& c, Handle& h) {
  if (Status st = kOk; ServeExtendedAhead(c, h, &st)) return st;
  Environment& env = *h.env;
  ReadPlan p;
  if (const Status st = PlanExtended(c, h, c.operation, c.data, c.capacity(), &p); st != kOk) return st;
  Walk walk(env, p.txn, p.k, p.forward, p.load);
  const int rc = walk.rc() == 0 ? walk.Start(h.currency, p.d->use_current) : walk.rc();
  OneRead r = ReadOnce(p, walk, rc, c.data, c.capacity(), &form_scratch_);
  const Status st = EndOfExtended(env, p.txn, c.key, c.key_length, p.k, r.rc, r.st, &r.last, &h.currency);
  c.SetDataLength(r.used);
  if ((st == kOk || st == BTR_STATUS_REJECT_COUNT_REACHED) && !p.d->use_current) {
    FillExtendedAhead(c, h, p, walk);
  } else {
    h.extended_ahead.valid = false;
  }
  env.EndSnapshot();
  return st;
}

// Reads ahead the answers of the same read called again and again, going
// on from where the read just made left the walk and the handle. A read
// that would answer 22 (its answer depends on the caller's buffer) or 2
// ends the answers before it; one that ends the file is the last.
void Engine::FillExtendedAhead(const Call& c, Handle& h, const ReadPlan& p, Walk& walk) {
  ExtendedAhead& ahead = h.extended_ahead;
  const bool continuing = ahead.valid && ahead.operation == c.operation && ahead.next >= ahead.count;
  ahead.batch = continuing ? std::min(ahead.batch * 2, kMostExtendedAhead) : kFirstExtendedAhead;
  ahead.valid = false;
  Environment& env = *h.env;
  if (env.writing()) return;
  const std::size_t capacity = c.capacity();
  if (answer_scratch_.size() < capacity) answer_scratch_.resize(capacity);
  auto* answer = reinterpret_cast<std::uint8_t*>(answer_scratch_.data());
  const std::size_t key_length = p.k >= 0 ? env.spec().keys[p.k].length : 0;
  if (ahead.answers.size() < ahead.batch) ahead.answers.resize(ahead.batch);
  ahead.bytes.clear();
  ahead.count = 0;
  const Currency* standing = &h.currency;
  while (ahead.count < ahead.batch && ahead.bytes.size() < kExtendedAheadBytes) {
    OneRead r = ReadOnce(p, walk, walk.Advance(), answer, capacity, &form_scratch_);
    ExtendedAhead::Answer& a = ahead.answers[ahead.count];
    a.at = ahead.bytes.size();
    a.size = r.used;
    a.key_at = a.at + r.used;
    a.places_key = r.last.has_value() && key_length > 0;
    ahead.bytes.append(reinterpret_cast<const char*>(answer), r.used);
    ahead.bytes.append(key_length, '\0');
    a.after = *standing;
    auto* key = reinterpret_cast<std::uint8_t*>(ahead.bytes.data() + a.key_at);
    a.status = EndOfExtended(env, p.txn, key, key_length, p.k, r.rc, r.st, &r.last, &a.after);
    if (a.status == BTR_STATUS_DATA_BUFFER_LENGTH || a.status == BTR_STATUS_IO_ERROR) break;
    standing = &a.after;
    ++ahead.count;
    if (a.status != kOk && a.status != BTR_STATUS_REJECT_COUNT_REACHED) break;
  }
  if (ahead.count == 0) return;
  ahead.valid = true;
  ahead.operation = c.operation;
  ahead.key = p.k;
  ahead.snapshot = mdb_txn_id(p.txn);
  ahead.descriptor.assign(descriptors_.bytes().begin(), descriptors_.bytes().end());
  ahead.next = 0;
}

bool Engine::ServeExtendedAhead(const Call& c, Handle& h, Status* st) {
  ExtendedAhead& ahead = h.extended_ahead;
  if (!ahead.valid || ahead.next >= ahead.count || ahead.operation != c.operation) return false;
  const bool keyed = c.operation == BTR_OP_GET_NEXT_EXTENDED || c.operation == BTR_OP_GET_PREVIOUS_EXTENDED;
  if (keyed && c.key_number != ahead.key) return false;
  const std::size_t capacity = c.capacity();
  const std::string& d = ahead.descriptor;
  if (capacity < d.size() || LoadU16(c.data) != d.size() || std::memcmp(c.data, d.data(), d.size()) != 0) {
    return false;
  }
  // Changes of the process's own transaction and commits by anyone make the
  // answers useless (any other call on the handle has dropped them).
  Environment& env = *h.env;
  if (env.writing() || env.LastCommitted() != ahead.snapshot) {
    ahead.valid = false;
    return false;
  }
  const ExtendedAhead::Answer& a = ahead.answers[ahead.next];
  if (a.size > capacity) return false;
  ++ahead.next;
  std::memcpy(c.data, ahead.bytes.data() + a.at, a.size);
  c.SetDataLength(a.size);
  if (a.places_key && c.key_length >= env.spec().keys[ahead.key].length) {
    std::memcpy(c.key, ahead.bytes.data() + a.key_at, env.spec().keys[ahead.key].length);
  }
  h.currency = a.after;
  *st = a.status;
  return true;
}

// Move-extended buffer: the extended read the move goes like (36 to 39) as
// a word, the most records to move over as a double word, then a descriptor
// of that read with no fields to extract (its record count is not used).
// The answer, written over it: the number of records moved over, as a
// double word. The statuses and the record the handle stands on afterwards
// are those of the extended reads that would move as far.
Status Engine::MoveExtended(const Call& c, Handle& h) {
  constexpr std::size_t kHeader = 6;
  if (c.data == nullptr || c.capacity() < kHeader) return BTR_STATUS_DATA_BUFFER_LENGTH;
  const std::uint16_t like = LoadU16(c.data);
  const std::uint32_t wanted = LoadU32(c.data + 2);
  if (like < BTR_OP_GET_NEXT_EXTENDED || like > BTR_OP_STEP_PREVIOUS_EXTENDED || wanted == 0) {
    return BTR_STATUS_INCORRECT_DESCRIPTOR;
  }
  Environment& env = *h.env;
  ReadPlan p;
  if (const Status st = PlanExtended(c, h, like, c.data + kHeader, c.capacity() - kHeader, &p); st != kOk) return st;
  if (!p.d->fields.empty()) {
    env.EndSnapshot();
    return BTR_STATUS_INCORRECT_DESCRIPTOR;
  }
  const Descriptor& d = *p.d;
  const Judge& judge = *p.judge;
  const bool load = p.load;
  Status st = kOk;
  std::string& scratch = form_scratch_;
  std::uint32_t passed = 0;
  std::uint16_t rejected = 0;
  std::optional<Examined> last;
  Walk walk(env, p.txn, p.k, p.forward, load);
  int rc = walk.rc() == 0 ? walk.Start(h.currency, d.use_current) : walk.rc();
  // Whether the walk stands on a record it has not yet judged.
  bool unjudged = rc == 0;
  if (rc == 0 && p.keyed && judge.on_entries() && !env.writing()) {
    std::uint32_t run = 0;
    rc = StepOverRun(env, p.txn, p.k, d, judge, p.forward, wanted, &walk, &run);
    if (run > 0) {
      passed = run;
      last = walk.examined();
      unjudged = false;
    }
  }
  while (rc == 0) {
    if (!unjudged) {
      if (passed == wanted) break;
      if ((rc = walk.Advance()) != 0) break;
    }
    unjudged = false;
    const std::uint8_t* judged = load ? walk.record().data : reinterpret_cast<const std::uint8_t*>(walk.entry().data());
    last = walk.examined();
    if (judge.Passes(judged, &scratch)) {
      ++passed;
    } else if (p.may_end() && p.end->Reached(judge, judged, &scratch)) {
      rc = MDB_NOTFOUND;
    } else if (++rejected >= d.reject_count) {
      st = BTR_STATUS_REJECT_COUNT_REACHED;
      break;
    }
  }
  st = EndOfExtended(env, p.txn, c.key, c.key_length, p.k, rc, st, &last, &h.currency);
  env.EndSnapshot();
  StoreU32(c.data, passed);
  c.SetDataLength(4);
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
