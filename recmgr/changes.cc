// Inserting, updating and deleting through a handle, and record locks:
// single locks (one per handle, replaced by the next), multiple locks
// (accumulated until unlocked), and the checks that keep another handle's
// lock and another writer's newer version from being overwritten.
#include <algorithm>
#include <cstring>

#include "recmgr/engine.h"
#include "recmgr/engine_write.h"
#include "recmgr/key_entries.h"
#include "recmgr/record_writer.h"

namespace kor::recmgr {
namespace {

// Any other bias that reaches LockRecord is handled as a multiple lock.
bool IsSingleLock(int bias) { return bias == BTR_BIAS_SINGLE_WAIT || bias == BTR_BIAS_SINGLE_NO_WAIT; }

bool ValidKey(const FileSpec& spec, int key) { return key >= 0 && static_cast<std::size_t>(key) < spec.keys.size(); }

// The stored record at `id` inside the write transaction.
bool ReadBack(Environment& env, std::uint32_t id, std::string* stored, RecordView* view) {
  // The value is copied into stored, because data LMDB returns inside a write transaction stays
  // valid only until the next change in it; view then points into stored.
  PositionKey position(id);
  MDB_val k = position.val();
  MDB_val v{};
  if (mdb_get(env.write_txn(), env.records(), &k, &v) != 0) return false;
  stored->assign(static_cast<const char*>(v.mv_data), v.mv_size);
  const MDB_val copy{stored->size(), stored->data()};
  return ParseRecord(id, copy, LayoutOf(env.write_spec()), view);
}

}  // namespace

// An explicit bias wins; otherwise, inside an active transaction, a handle that may lock takes the
// transaction's default bias; else 0, no lock.
int Engine::EffectiveBias(const Call& c, const Handle& h) const {
  if (c.bias != 0) return c.bias;
  if (transaction_.active && h.can_lock) return transaction_.default_bias;
  return 0;
}

// Single and multiple locks never mix on one handle, and locking a record already held is a no-op.
// A single lock on a new record passes the old one as replacing, so RecordLocks swaps them in one
// call.
Status Engine::LockRecord(Handle& h, std::uint32_t id, int bias) {
  if (!h.can_lock) return BTR_STATUS_ACCESS_DENIED;
  const bool single = IsSingleLock(bias);
  // A handle holding multiple locks on 7 and 9 that asks for a single lock gets INCOMPATIBLE_LOCK,
  // and so does the reverse.
  if (single ? !h.multiple_locks.empty() : h.single_lock.has_value()) return BTR_STATUS_INCOMPATIBLE_LOCK;
  if (single ? h.single_lock == id : h.multiple_locks.count(id) > 0) return kOk;
  const std::optional<std::uint32_t> replacing = single ? h.single_lock : std::nullopt;
  switch (h.env->record_locks().Lock(h.lock_fd.get(), &h.lock_slot, id, replacing)) {
    case os::LockResult::kAcquired:
      break;
    case os::LockResult::kBusy:
      return BTR_STATUS_RECORD_LOCKED;
    case os::LockResult::kFailed:
      return BTR_STATUS_IO_ERROR;
  }
  if (single) {
    h.single_lock = id;
  } else {
    h.multiple_locks.insert(id);
  }
  // Locks taken inside a transaction are also listed there with their handle.
  if (transaction_.active) transaction_.locks.emplace_back(&h, id);
  return kOk;
}

// Blocks until the record's lock is free (the read is then tried again).
Status Engine::WaitForLock(Handle& h, std::uint32_t id) {
  return h.env->record_locks().WaitUntilFree(h.lock_fd.get(), &h.lock_slot, id);
}

// The single lock goes whenever it is on id; multiple locks only when multiple_too, which Delete
// sets and Update does not.
void Engine::ReleaseLocksOf(Handle& h, std::uint32_t id, bool multiple_too) {
  RecordLocks& locks = h.env->record_locks();
  if (h.single_lock == id) {
    locks.Unlock(h.lock_fd.get(), h.lock_slot, id);
    h.single_lock.reset();
  }
  if (multiple_too && h.multiple_locks.erase(id) > 0) locks.Unlock(h.lock_fd.get(), h.lock_slot, id);
}

// key_number picks what to drop: one multiple lock, whose id is the first 4 bytes of the data
// buffer, all multiple locks, or else the single lock. Unlocking a record not held still returns
// success.
Status Engine::Unlock(const Call& c, Handle& h) {
  RecordLocks& locks = h.env->record_locks();
  if (c.key_number == BTR_UNLOCK_ONE_MULTIPLE) {
    if (c.capacity() < 4) return BTR_STATUS_DATA_BUFFER_LENGTH;
    const std::uint32_t id = LoadU32(c.data);
    if (h.multiple_locks.erase(id) > 0) locks.Unlock(h.lock_fd.get(), h.lock_slot, id);
  } else if (c.key_number == BTR_UNLOCK_ALL_MULTIPLE) {
    for (std::uint32_t id : h.multiple_locks) locks.Unlock(h.lock_fd.get(), h.lock_slot, id);
    h.multiple_locks.clear();
  } else if (h.single_lock) {
    locks.Unlock(h.lock_fd.get(), h.lock_slot, *h.single_lock);
    h.single_lock.reset();
  }
  return kOk;
}

// The caller's bytes go into record so RecordWriter can fill in values such as automatic
// increments, which are copied back afterwards. Currency lands on the new record under key k, or
// under no key (-1) when k is not a key of the file.
Status Engine::Insert(const Call& c, Handle& h) {
  if (c.data_length == nullptr) return BTR_STATUS_DATA_BUFFER_LENGTH;
  const std::size_t length = *c.data_length;
  if (length > 0 && c.data == nullptr) return BTR_STATUS_DATA_BUFFER_LENGTH;
  const int k = c.key_number;
  std::string record;
  Currency placed;
  const Status st = Write(h, [&]() -> Outcome {
    const FileSpec& spec = h.env->write_spec();
    // A short key buffer is refused before anything is written, since the new key value is copied
    // into it afterwards.
    if (ValidKey(spec, k) && c.key_length < spec.keys[k].length) return BTR_STATUS_KEY_BUFFER_TOO_SHORT;
    record.assign(reinterpret_cast<const char*>(c.data), length);
    std::uint32_t id = 0;
    RecordWriter writer(*h.env);
    if (const Status inserted = writer.Insert(&record, &id); inserted != kOk) return inserted;
    std::string stored;
    RecordView view;
    if (!ReadBack(*h.env, id, &stored, &view)) return BTR_STATUS_IO_ERROR;
    // The version and key entry come from the record as read back, not from the caller's bytes.
    placed = PlaceOn(spec, id, view.version, ValidKey(spec, k) ? k : -1,
                     ValidKey(spec, k) ? EntryOf(spec.keys[k], view) : std::string());
    return kOk;
  });
  if (st != kOk) return st;
  // Automatic-increment values are given back in the caller's record.
  if (length > 0) std::memcpy(c.data, record.data(), length);
  if (placed.key >= 0) {
    CopyKeyValue(h.env->spec().keys[placed.key], reinterpret_cast<const std::uint8_t*>(record.data()), c.key);
  }
  h.currency = std::move(placed);
  return kOk;
}

// Refused when no record is current, when it was deleted, or when another handle holds its lock.
// RecordWriter gets the version currency last saw, which guards against overwriting another
// writer's newer version.
Status Engine::Update(const Call& c, Handle& h) {
  if (!h.currency.has_record || h.currency.removed) return BTR_STATUS_INVALID_POSITIONING;
  if (c.data_length == nullptr || (*c.data_length > 0 && c.data == nullptr)) return BTR_STATUS_DATA_BUFFER_LENGTH;
  const std::uint32_t id = h.currency.id;
  if (h.env->record_locks().HeldByOther(h.lock_fd.get(), h.lock_slot, id)) return BTR_STATUS_RECORD_LOCKED;
  const std::string record(reinterpret_cast<const char*>(c.data), *c.data_length);
  // The key of the call decides the logical currency afterwards; a key
  // number the file lacks keeps the current one.
  int key = ValidKey(h.env->spec(), c.key_number)                 ? c.key_number
            : StandsIn(h.currency, h.env->spec(), h.currency.key) ? h.currency.key
                                                                  : -1;
  Currency placed;
  const Status st = Write(h, [&]() -> Outcome {
    const FileSpec& spec = h.env->write_spec();
    // The key was chosen against spec(); it is checked again against the write spec inside the
    // write.
    if (!ValidKey(spec, key)) key = -1;
    // The key buffer's length matters only when the call's own key is used, as only then is the
    // value copied into it.
    if (key >= 0 && key == c.key_number && c.key_length < spec.keys[key].length) {
      return BTR_STATUS_KEY_BUFFER_TOO_SHORT;
    }
    std::uint32_t version = 0;
    RecordWriter writer(*h.env);
    if (const Status updated = writer.Update(id, h.currency.version, record, &version); updated != kOk) {
      return updated;
    }
    std::string stored;
    RecordView view;
    if (!ReadBack(*h.env, id, &stored, &view)) return BTR_STATUS_IO_ERROR;
    placed = PlaceOn(spec, id, version, key, key >= 0 ? EntryOf(spec.keys[key], view) : std::string());
    return kOk;
  });
  if (st != kOk) return st;
  if (placed.key >= 0 && placed.key == c.key_number) {
    CopyKeyValue(h.env->spec().keys[placed.key], reinterpret_cast<const std::uint8_t*>(record.data()), c.key);
  }
  h.currency = std::move(placed);
  // Only the single lock on this record is released; multiple locks stay.
  ReleaseLocksOf(h, id, false);
  return kOk;
}

Status Engine::Delete(const Call&, Handle& h) {
  if (!h.currency.has_record || h.currency.removed) return BTR_STATUS_INVALID_POSITIONING;
  const std::uint32_t id = h.currency.id;
  if (h.env->record_locks().HeldByOther(h.lock_fd.get(), h.lock_slot, id)) return BTR_STATUS_RECORD_LOCKED;
  // The known version goes along so a record changed by another writer is not removed.
  const Status st = Write(h, [&]() -> Outcome { return RecordWriter(*h.env).Remove(id, h.currency.version); });
  if (st != kOk) return st;
  // Next and previous continue from where the record stood.
  h.currency.removed = true;
  ReleaseLocksOf(h, id, true);
  return kOk;
}

}  // namespace kor::recmgr
