// Reading records: by key value and key order, in physical order, by
// position, and the current record's position. Every read runs in a short
// snapshot of its own and leaves the handle positioned on what it found.
#include <algorithm>
#include <cstring>

#include "recmgr/cursor.h"
#include "recmgr/engine.h"
#include "recmgr/key_entries.h"

namespace kor::recmgr {
namespace {

bool WaitsForLocks(int bias) { return bias == BTR_BIAS_SINGLE_WAIT || bias == BTR_BIAS_MULTIPLE_WAIT; }

// How much a sequential read reads ahead of the record it delivers: nothing
// at first (a read after a move wants just the one), then one, then twice as
// many each time the handle has used them all, up to enough to spread the
// cost of a snapshot and a seek; never much that nobody asked for.
constexpr std::size_t kReadAheadRecords = 128;
constexpr std::size_t kReadAheadBytes = 128 * 1024;

// Seek bytes just past every entry that begins with `form`: entries are the
// form or the form and an 8-byte sequence.
std::string PastForm(const std::string& form) { return form + std::string(9, '\xFF'); }

// Puts the cursor on the entry a keyed read asks for.
int SeekEntry(MDB_cursor* cursor, int operation, const std::string& form, const std::string& current, MDB_val* k,
              MDB_val* v) {
  auto set_range = [&](const std::string& target) {
    *k = ValOf(target);
    return mdb_cursor_get(cursor, k, v, MDB_SET_RANGE);
  };
  // The last entry before the cursor's (before the end when it fell off).
  auto back = [&](int rc) {
    if (rc == MDB_NOTFOUND) return mdb_cursor_get(cursor, k, v, MDB_LAST);
    return rc == 0 ? mdb_cursor_get(cursor, k, v, MDB_PREV) : rc;
  };
  switch (operation) {
    case BTR_OP_GET_EQUAL: {
      const int rc = set_range(form);
      return rc == 0 && !StartsWith(*k, form) ? MDB_NOTFOUND : rc;
    }
    case BTR_OP_GET_GREATER:
      return set_range(PastForm(form));
    case BTR_OP_GET_GREATER_OR_EQUAL:
      return set_range(form);
    case BTR_OP_GET_LESS:
      return back(set_range(form));
    case BTR_OP_GET_LESS_OR_EQUAL:
      return back(set_range(PastForm(form)));
    case BTR_OP_GET_FIRST:
      return mdb_cursor_get(cursor, k, v, MDB_FIRST);
    case BTR_OP_GET_LAST:
      return mdb_cursor_get(cursor, k, v, MDB_LAST);
    case BTR_OP_GET_NEXT: {
      const int rc = set_range(current);
      return rc == 0 && Equals(*k, current) ? mdb_cursor_get(cursor, k, v, MDB_NEXT) : rc;
    }
    default:
      return back(set_range(current));
  }
}

}  // namespace

Status LookUp(Environment& env, MDB_txn* txn, std::uint32_t id, RecordView* record) {
  PositionKey position(id);
  MDB_val k = position.val();
  MDB_val v{};
  const int rc = mdb_get(txn, env.records(), &k, &v);
  if (rc == MDB_NOTFOUND) return BTR_STATUS_INVALID_RECORD_ADDRESS;
  if (rc != 0 || !ParseRecord(id, v, LayoutOf(env.spec()), record)) return BTR_STATUS_IO_ERROR;
  return kOk;
}

// Locks (when asked), copies the record and its key value out, and makes it
// the handle's current record.
Status Engine::Deliver(const Call& c, Handle& h, const RecordView& record, int key, std::string_view entry) {
  if (const int bias = EffectiveBias(c, h); bias != 0) {
    if (const Status st = LockRecord(h, record.id, bias); st != kOk) return st;
  }
  const std::size_t n = std::min<std::size_t>(c.capacity(), record.size);
  if (n > 0) std::memcpy(c.data, record.data, n);
  c.SetDataLength(n);
  if (key >= 0) CopyKeyValue(h.env->spec().keys[key], record.data, c.key);
  Place(h.env->spec(), record.id, record.version, key, entry, &h.currency);
  if (n < record.size) return BTR_STATUS_DATA_BUFFER_LENGTH;
  return kOk;
}

// Runs a read: `locate` finds the record in a snapshot and says in which
// key the handle then stands. A read that must wait for another's lock
// leaves its snapshot while it waits, then starts again.
template <class Locate>
Status Engine::Read(const Call& c, Handle& h, Locate&& locate) {
  Environment& env = *h.env;
  for (;;) {
    MDB_txn* txn = nullptr;
    if (const Status st = env.BeginSnapshot(&txn); st != kOk) return st;
    RecordView record;
    int key = -1;
    std::string_view entry;
    Status st = locate(txn, &record, &key, &entry);
    if (st == kOk) {
      st = Deliver(c, h, record, key, entry);
      if (st == BTR_STATUS_RECORD_LOCKED && WaitsForLocks(EffectiveBias(c, h))) {
        const std::uint32_t id = record.id;
        env.EndSnapshot();
        if (const Status waited = WaitForLock(h, id); waited != kOk) return waited;
        continue;
      }
    }
    env.EndSnapshot();
    return st;
  }
}

bool Engine::ServeReadAhead(const Call& c, Handle& h, Status* st) {
  ReadAhead& ahead = h.read_ahead;
  if (!ahead.valid || ahead.operation != c.operation || ahead.key != h.currency.key || ahead.next >= ahead.count) {
    return false;
  }
  // Changes of the process's own transaction, locks and commits by anyone
  // make the copies useless.
  if (h.env->writing() || EffectiveBias(c, h) != 0 || h.env->LastCommitted() != ahead.snapshot) {
    ahead.valid = false;
    return false;
  }
  const ReadAhead::Item& item = ahead.items[ahead.next++];
  RecordView record;
  record.id = item.id;
  record.version = item.version;
  record.data = ahead.bytes.data() + item.record_at;
  record.size = item.record_size;
  const auto* entry = reinterpret_cast<const char*>(ahead.bytes.data() + item.entry_at);
  *st = Deliver(c, h, record, ahead.key, std::string_view(entry, item.entry_size));
  return true;
}

// Copies the records after the cursor's (in the read's direction) for the
// reads that are likely to follow.
void Engine::FillReadAhead(const Call& c, Handle& h, MDB_txn* txn, MDB_cursor* cursor, int key,
                           std::string_view from_entry, std::uint32_t from_id) {
  ReadAhead& ahead = h.read_ahead;
  const bool continuing = ahead.valid && ahead.operation == c.operation && ahead.next >= ahead.count;
  ahead.batch = continuing ? std::min(std::max<std::size_t>(ahead.batch * 2, 1), kReadAheadRecords) : 0;
  ahead.valid = false;
  if (h.env->writing() || EffectiveBias(c, h) != 0) return;
  if (ahead.batch == 0) {
    // Nothing read yet; the next read of the same kind reads ahead.
    ahead.valid = true;
    ahead.operation = c.operation;
    ahead.next = 0;
    ahead.count = 0;
    return;
  }
  const bool forward = c.operation == BTR_OP_GET_NEXT || c.operation == BTR_OP_STEP_NEXT;
  const RecordLayout layout = LayoutOf(h.env->spec());
  // Each copy must follow the one before in the read's direction and, in a
  // key, belong to its entry; a file that says otherwise is damaged, and the
  // reads that follow meet it themselves.
  std::string previous(from_entry);
  std::uint32_t previous_id = from_id;
  if (ahead.items.size() < ahead.batch) ahead.items.resize(ahead.batch);
  std::size_t count = 0;
  ahead.used = 0;
  MDB_val k{};
  MDB_val v{};
  while (count < ahead.batch && ahead.used < kReadAheadBytes &&
         mdb_cursor_get(cursor, &k, &v, forward ? MDB_NEXT : MDB_PREV) == 0) {
    RecordView record;
    ReadAhead::Item& item = ahead.items[count];
    if (key >= 0) {
      if (v.mv_size != 4 || LookUp(*h.env, txn, LoadU32(v.mv_data), &record) != kOk) return;
      const std::string_view entry(static_cast<const char*>(k.mv_data), k.mv_size);
      if (!EntryBelongsTo(h.env->spec(), static_cast<std::size_t>(key), record, entry, &entry_scratch_) ||
          (CompareEntries(entry, previous) > 0) != forward) {
        return;
      }
      previous.assign(entry);
      item.entry_size = k.mv_size;
      item.entry_at = ahead.Append(k.mv_data, k.mv_size);
    } else {
      if (!ParseRecord(PositionOf(k), v, layout, &record) || (record.id > previous_id) != forward) return;
      previous_id = record.id;
      item.entry_size = 0;
      item.entry_at = 0;
    }
    item.id = record.id;
    item.version = record.version;
    item.record_size = record.size;
    item.record_at = ahead.Append(record.data, record.size);
    ++count;
  }
  ahead.valid = count > 0;
  ahead.operation = c.operation;
  ahead.key = key;
  ahead.snapshot = mdb_txn_id(txn);
  ahead.next = 0;
  ahead.count = count;
}

// Keeps count of a walk through a key or the physical order, and checks the
// count where the walk ends.
Status Engine::FollowWalk(const Call& c, Handle& h, Status st) {
  WalkCount& walk = h.walk;
  const int op = c.operation;
  const bool keyed = op >= BTR_OP_GET_NEXT && op <= BTR_OP_GET_LAST;
  const int key = keyed ? c.key_number : -1;
  if (op == BTR_OP_GET_FIRST || op == BTR_OP_GET_LAST || op == BTR_OP_STEP_FIRST || op == BTR_OP_STEP_LAST) {
    walk = WalkCount{st == kOk, key, op == BTR_OP_GET_FIRST || op == BTR_OP_STEP_FIRST, h.env->LastCommitted(), 1};
    return st;
  }
  const bool forward = op == BTR_OP_GET_NEXT || op == BTR_OP_STEP_NEXT;
  if (!walk.valid || walk.key != key || walk.forward != forward) {
    walk.valid = false;
    return st;
  }
  if (st == kOk) {
    ++walk.seen;
    return st;
  }
  walk.valid = false;
  Environment& env = *h.env;
  if (st != BTR_STATUS_END_OF_FILE || env.writing() || env.LastCommitted() != walk.snapshot) return st;
  MDB_txn* txn = nullptr;
  if (const Status begun = env.BeginSnapshot(&txn); begun != kOk) return begun;
  MDB_stat stat{};
  const bool counted = key < 0 || static_cast<std::size_t>(key) < env.spec().keys.size();
  const int rc = counted ? mdb_stat(txn, key < 0 ? env.records() : env.key_database(key), &stat) : MDB_NOTFOUND;
  const bool same = mdb_txn_id(txn) == walk.snapshot;
  env.EndSnapshot();
  if (rc == 0 && same && stat.ms_entries != walk.seen) return BTR_STATUS_IO_ERROR;
  return st;
}

Status Engine::KeyedRead(const Call& c, Handle& h) {
  return FollowWalk(c, h, ReadInKey(c, h));
}

Status Engine::StepRead(const Call& c, Handle& h) {
  return FollowWalk(c, h, ReadInPhysicalOrder(c, h));
}

Status Engine::ReadInKey(const Call& c, Handle& h) {
  Environment& env = *h.env;
  const int k = c.key_number;
  const bool relative = c.operation == BTR_OP_GET_NEXT || c.operation == BTR_OP_GET_PREVIOUS;
  if (relative && h.currency.key != k) {
    return h.currency.key < 0 ? BTR_STATUS_INVALID_POSITIONING : BTR_STATUS_DIFFERENT_KEY_NUMBER;
  }
  if (Status st = kOk; relative && ServeReadAhead(c, h, &st)) return st;
  return Read(c, h, [&](MDB_txn* txn, RecordView* record, int* key, std::string_view* entry) -> Status {
    const FileSpec& spec = env.spec();
    if (k < 0 || static_cast<std::size_t>(k) >= spec.keys.size()) return BTR_STATUS_INVALID_KEY_NUMBER;
    if (relative && !StandsIn(h.currency, spec, k)) return BTR_STATUS_DIFFERENT_KEY_NUMBER;
    if (c.key_length < spec.keys[k].length) return BTR_STATUS_KEY_BUFFER_TOO_SHORT;
    std::string& form = form_scratch_;
    form.clear();
    if (!relative) AppendBufferKeyForm(spec.keys[k], c.key, &form);
    MDB_cursor* cursor = env.CursorFor(txn, env.key_database(k));
    if (cursor == nullptr) return BTR_STATUS_IO_ERROR;
    MDB_val ek{};
    MDB_val ev{};
    const int rc = SeekEntry(cursor, c.operation, form, h.currency.entry, &ek, &ev);
    if (rc == MDB_NOTFOUND) {
      return c.operation == BTR_OP_GET_EQUAL ? BTR_STATUS_KEY_NOT_FOUND : BTR_STATUS_END_OF_FILE;
    }
    if (rc != 0 || ev.mv_size != 4) return BTR_STATUS_IO_ERROR;
    if (LookUp(env, txn, LoadU32(ev.mv_data), record) != kOk) return BTR_STATUS_IO_ERROR;
    *key = k;
    *entry = std::string_view(static_cast<const char*>(ek.mv_data), ek.mv_size);
    // A damaged file can pair an entry with another record or lead a walk
    // back over entries already passed.
    if (!EntryBelongsTo(spec, static_cast<std::size_t>(k), *record, *entry, &entry_scratch_)) return BTR_STATUS_IO_ERROR;
    if (relative && (CompareEntries(*entry, h.currency.entry) > 0) != (c.operation == BTR_OP_GET_NEXT)) {
      return BTR_STATUS_IO_ERROR;
    }
    if (relative) FillReadAhead(c, h, txn, cursor, k, *entry, record->id);
    return kOk;
  });
}

Status Engine::ReadInPhysicalOrder(const Call& c, Handle& h) {
  Environment& env = *h.env;
  const bool relative = c.operation == BTR_OP_STEP_NEXT || c.operation == BTR_OP_STEP_PREVIOUS;
  if (relative && !h.currency.has_record) return BTR_STATUS_INVALID_POSITIONING;
  if (Status st = kOk; relative && ServeReadAhead(c, h, &st)) return st;
  return Read(c, h, [&](MDB_txn* txn, RecordView* record, int*, std::string_view*) -> Status {
    MDB_cursor* cur = env.CursorFor(txn, env.records());
    if (cur == nullptr) return BTR_STATUS_IO_ERROR;
    MDB_val k{};
    MDB_val v{};
    int rc = 0;
    if (c.operation == BTR_OP_STEP_FIRST || c.operation == BTR_OP_STEP_LAST) {
      rc = mdb_cursor_get(cur, &k, &v, c.operation == BTR_OP_STEP_FIRST ? MDB_FIRST : MDB_LAST);
    } else if (c.operation == BTR_OP_STEP_NEXT) {
      if (h.currency.id == 0xFFFFFFFFu) return BTR_STATUS_END_OF_FILE;
      PositionKey next(h.currency.id + 1);
      k = next.val();
      rc = mdb_cursor_get(cur, &k, &v, MDB_SET_RANGE);
    } else {
      PositionKey current(h.currency.id);
      k = current.val();
      rc = mdb_cursor_get(cur, &k, &v, MDB_SET_RANGE);
      rc = rc == MDB_NOTFOUND ? mdb_cursor_get(cur, &k, &v, MDB_LAST)
           : rc == 0          ? mdb_cursor_get(cur, &k, &v, MDB_PREV)
                              : rc;
    }
    if (rc == MDB_NOTFOUND) return BTR_STATUS_END_OF_FILE;
    if (rc != 0 || !ParseRecord(PositionOf(k), v, LayoutOf(env.spec()), record)) return BTR_STATUS_IO_ERROR;
    if (relative && (record->id > h.currency.id) != (c.operation == BTR_OP_STEP_NEXT)) return BTR_STATUS_IO_ERROR;
    if (relative) FillReadAhead(c, h, txn, cur, -1, {}, record->id);
    return kOk;
  });
}

Status Engine::GetDirect(const Call& c, Handle& h) {
  Environment& env = *h.env;
  if (c.capacity() < 4) return BTR_STATUS_DATA_BUFFER_LENGTH;
  const std::uint32_t id = LoadU32(c.data);
  const int k = c.key_number;
  return Read(c, h, [&](MDB_txn* txn, RecordView* record, int* key, std::string_view* entry) -> Status {
    const FileSpec& spec = env.spec();
    if (k >= 0 && static_cast<std::size_t>(k) >= spec.keys.size()) return BTR_STATUS_INVALID_KEY_NUMBER;
    if (k >= 0 && c.key_length < spec.keys[k].length) return BTR_STATUS_KEY_BUFFER_TOO_SHORT;
    if (const Status st = LookUp(env, txn, id, record); st != kOk) return st;
    if (k >= 0) {
      *key = k;
      entry_scratch_ = EntryOf(spec.keys[k], *record);
      *entry = entry_scratch_;
    }
    return kOk;
  });
}

Status Engine::GetPosition(const Call& c, Handle& h) {
  if (!h.currency.has_record || h.currency.removed) return BTR_STATUS_INVALID_POSITIONING;
  if (c.capacity() < 4) return BTR_STATUS_DATA_BUFFER_LENGTH;
  StoreU32(c.data, h.currency.id);
  c.SetDataLength(4);
  return kOk;
}

}  // namespace kor::recmgr
