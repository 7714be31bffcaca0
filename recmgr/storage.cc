// The LMDB side of a data file: opening and creating environments, read
// snapshots, the single writer with its lock, map growth, and keeping the
// process's view of the keys and owner in step with the file.
#include "recmgr/storage.h"

#include <algorithm>
#include <cerrno>

#include "recmgr/bytes.h"
#include "recmgr/cursor.h"
#include "recmgr/fault_guard.h"
#include "recmgr/lock_bytes.h"

namespace kor::recmgr {
namespace {

// Names of the named databases and of the entries in the meta database. They are stored in every
// data file, so a changed name makes ReadLayout report existing files as not data files.
constexpr const char* kMetaName = "meta";
constexpr const char* kRecordsName = "rec";
constexpr const char* kSpecEntry = "spec";
constexpr const char* kGenerationEntry = "generation";
constexpr const char* kOwnerEntry = "owner";
constexpr const char* kCountersEntry = "counters";

// Map sizes below are whole multiples of this unit, via RoundUp.
constexpr std::uint64_t kMegabyte = 1u << 20;
constexpr std::uint64_t kMinimumDataFileSize = 8192;  // two meta pages of the storage engine
constexpr unsigned kMaxReaders = 510;
constexpr std::uint64_t kLockFileSize = 32768;  // the storage engine's lock area for kMaxReaders readers
// That is 30 seconds. After this, WaitForWriterByte stops waiting and reports the file as locked.
constexpr std::uint64_t kWriterWaitLimit = 30u * 1000u * 1000u;  // microseconds

// Rounds up to the next multiple of unit, which must not be zero. For example, 84 MiB plus one
// byte with a 1 MiB unit gives 85 MiB.
std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Each key's index is its own named database, named by slot alone: slot 3 gives "k3". Renaming a
// key keeps its database.
std::string KeyDatabaseName(std::uint32_t slot) { return "k" + std::to_string(slot); }

// Storage-engine and system errors as statuses, in one place.
Status StorageStatus(int rc) {
  switch (rc) {
    case MDB_SUCCESS:
      return kOk;
    case MDB_MAP_FULL:
    case MDB_TXN_FULL:
    case ENOSPC:
    case EDQUOT:
      return BTR_STATUS_DISK_FULL;
    case MDB_INVALID:
    case MDB_VERSION_MISMATCH:
      return BTR_STATUS_NOT_A_DATA_FILE;
    case EACCES:
    case EROFS:
    case EPERM:
      return BTR_STATUS_ACCESS_DENIED;
    case ENOENT:
      return BTR_STATUS_FILE_NOT_FOUND;
    // Every code not listed above, from the engine or the system, becomes an input/output error.
    default:
      return BTR_STATUS_IO_ERROR;
  }
}

// Lets CreateFile hold its environment in a unique_ptr, so every return path closes it.
struct EnvCloser {
  void operator()(MDB_env* env) const { mdb_env_close(env); }
};

}  // namespace

// Big-endian, so the engine's byte-wise key order matches numeric order. 1 is stored as 00..01 and
// 256 as 00..0100, which sorts after it.
void AppendSequence(std::uint64_t sequence, std::string* out) {
  char bytes[8];
  StoreBigU64(bytes, sequence);
  out->append(bytes, 8);
}

// Opens an existing data file. It checks twice that the descriptor it holds, and then the file the
// engine mapped, are the identity the caller looked up; a mismatch returns kRetryOpen. The new
// Environment reaches out only after every step passes. On an early return the unique_ptr destroys
// the half-built object.
Status Environment::Open(const std::string& path, const os::FileIdentity& identity, std::unique_ptr<Environment>* out) {
  std::unique_ptr<Environment> e(new Environment);
  e->path_ = path;
  e->identity_ = identity;
  if (const Status st = os::OpenExisting(path, &e->lock_fd_, &e->writable_); st != kOk) return st;
  os::FileIdentity opened;
  std::uint64_t size = 0;
  if (!os::IdentityOf(e->lock_fd_.get(), &opened) || !os::FileSize(e->lock_fd_.get(), &size)) {
    return BTR_STATUS_IO_ERROR;
  }
  if (!(opened == identity)) return kRetryOpen;
  // Anything shorter cannot hold the engine's two meta pages.
  if (size < kMinimumDataFileSize) return BTR_STATUS_NOT_A_DATA_FILE;
  if (const Status st = RecordLocks::Open(path, identity, e->lock_fd_.get(), e->writable_, &e->record_locks_);
      st != kOk) {
    return st;
  }
  if (int rc = mdb_env_create(&e->env_); rc != 0) return StorageStatus(rc);
  // The storage engine writes its lock area through a map: a lock file with
  // holes would fault on a full disk at the first write.
  if (const Status st = os::AllocateFile(path + "-lock", kLockFileSize); st != kOk) return st;
  // Leaves room to grow before a resize, by the same rule as EnsureHeadroom. A 10 MiB file gets
  // 10*2+64 = 84 MiB.
  const std::uint64_t map_size = RoundUp(size * 2 + 64 * kMegabyte, kMegabyte);
  // One named database per key, plus room for "meta", "rec" and spare handles.
  mdb_env_set_maxdbs(e->env_, kMaxKeys + 4);
  mdb_env_set_maxreaders(e->env_, kMaxReaders);
  mdb_env_set_mapsize(e->env_, map_size);
  // MDB_NOSUBDIR makes the path the data file itself, with the engine's lock area at path+"-lock".
  // MDB_NOTLS lets a read transaction be reset and renewed without being tied to one thread.
  const unsigned flags = MDB_NOSUBDIR | MDB_NOTLS | MDB_NORDAHEAD;
  int rc = mdb_env_open(e->env_, path.c_str(), flags | (e->writable_ ? 0u : MDB_RDONLY), 0644);
  if (rc == EACCES || rc == EPERM) {
    // No lock area this process may write (a shared directory it may only
    // read): the file is read without one, each read under the writer's
    // byte lock.
    mdb_env_close(e->env_);
    // The failed environment cannot be reopened; a fresh one is created. Its reader limit is not
    // set, because MDB_NOLOCK uses no reader table.
    e->env_ = nullptr;
    if (rc = mdb_env_create(&e->env_); rc != 0) return StorageStatus(rc);
    mdb_env_set_maxdbs(e->env_, kMaxKeys + 4);
    mdb_env_set_mapsize(e->env_, map_size);
    e->writable_ = false;
    e->lockless_ = true;
    // From here on, readers exclude the writer only through the shared writer byte taken in
    // EnterLocklessRead.
    rc = mdb_env_open(e->env_, path.c_str(), flags | MDB_RDONLY | MDB_NOLOCK, 0644);
  }
  if (rc != 0) return StorageStatus(rc);
  fault::Watch(e.get(), e->env_, identity.device, identity.inode);
  fault::Attribute(e.get());
  // Done only after the open, because the engine's info gives the last page the newest commit
  // uses.
  if (const Status st = e->CheckExtent(size); st != kOk) return st;
  int data_fd = -1;
  // The engine opened the path itself, so a file renamed into place between the two opens would
  // show up here as a different identity.
  if (mdb_env_get_fd(e->env_, &data_fd) != 0 || !os::IdentityOf(data_fd, &opened)) return BTR_STATUS_IO_ERROR;
  if (!(opened == identity)) return kRetryOpen;
  int dead = 0;
  // Frees reader slots left by processes that died. A lockless open has no reader table to check.
  if (!e->lockless_) mdb_reader_check(e->env_, &dead);
  // Loads spec, owner and key handles before the environment is handed out.
  if (const Status st = e->LoadLayout(); st != kOk) return st;
  *out = std::move(e);
  return kOk;
}

// Builds a new data file in one write transaction: "meta", "rec", one database per key, and the
// spec and generation entries. If any step fails, nothing is committed.
Status Environment::CreateFile(const std::string& path, const FileSpec& spec) {
  MDB_env* raw = nullptr;
  if (int rc = mdb_env_create(&raw); rc != 0) return StorageStatus(rc);
  std::unique_ptr<MDB_env, EnvCloser> env(raw);
  mdb_env_set_maxdbs(raw, kMaxKeys + 4);
  // 16 MiB is ample for an empty file. Later opens size the map from the file.
  mdb_env_set_mapsize(raw, 16 * kMegabyte);
  // Nobody else knows the new file until it is renamed into place: no lock area.
  if (int rc = mdb_env_open(raw, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS | MDB_NOLOCK, 0644); rc != 0) {
    return rc == ENOSPC ? BTR_STATUS_DISK_FULL : BTR_STATUS_CREATE_IO_ERROR;
  }
  MDB_txn* txn = nullptr;
  // Each step runs only while rc is still zero, so the first failure is the one reported and later
  // steps are skipped.
  int rc = mdb_txn_begin(raw, nullptr, 0, &txn);
  MDB_dbi meta = 0;
  MDB_dbi dbi = 0;
  if (rc == 0) rc = mdb_dbi_open(txn, kMetaName, MDB_CREATE, &meta);
  if (rc == 0) rc = mdb_dbi_open(txn, kRecordsName, MDB_CREATE | MDB_INTEGERKEY, &dbi);
  for (const Key& key : spec.keys) {
    // The handle is wanted only for the creation, so each key reuses the same variable.
    if (rc == 0) rc = mdb_dbi_open(txn, KeyDatabaseName(key.slot).c_str(), MDB_CREATE, &dbi);
  }
  std::string generation(8, '\0');
  StoreU64(generation.data(), spec.generation);
  const std::string stored_spec = SerializeSpec(spec);
  const std::pair<const char*, const std::string*> entries[] = {{kSpecEntry, &stored_spec},
                                                                {kGenerationEntry, &generation}};
  for (const auto& [name, value] : entries) {
    // The entry name is stored without its terminating zero, as ReadMeta's ValOf(name) later looks
    // it up.
    MDB_val k{std::char_traits<char>::length(name), const_cast<char*>(name)};
    MDB_val v = ValOf(*value);
    if (rc == 0) rc = mdb_put(txn, meta, &k, &v, 0);
  }
  if (rc == 0) {
    rc = mdb_txn_commit(txn);
  } else if (txn != nullptr) {
    mdb_txn_abort(txn);
  }
  // Closes the file before returning, so it is complete on disk before anyone renames it into
  // place.
  env.reset();
  if (rc != 0) return rc == ENOSPC || rc == MDB_MAP_FULL ? BTR_STATUS_DISK_FULL : BTR_STATUS_CREATE_IO_ERROR;
  return kOk;
}

// Cursors are closed before their read transaction is aborted, and both before the environment is
// closed, as the engine requires.
Environment::~Environment() {
  fault::Forget(this);
  if (env_ == nullptr) return;
  CloseReadCursors();
  if (read_txn_ != nullptr) mdb_txn_abort(read_txn_);
  if (write_txn_ != nullptr) mdb_txn_abort(write_txn_);
  mdb_env_close(env_);
}

void Environment::CloseReadCursors() {
  for (const auto& [dbi, cached] : read_cursors_) mdb_cursor_close(cached.cursor);
  read_cursors_.clear();
}

// Caches one cursor per database: write cursors for the current write transaction, cleared when it
// ends, and read cursors that outlive reset snapshots. A cached read cursor is renewed when its
// serial differs from snapshot_serial_, which BeginSnapshot raises each time. A cursor cached at
// serial 5 is renewed once in snapshot 6 and then marked 6. Returns nullptr on failure.
MDB_cursor* Environment::CursorFor(MDB_txn* txn, MDB_dbi dbi) {
  if (txn == write_txn_) {
    MDB_cursor*& cursor = write_cursors_[dbi];
    // A failed open leaves a null entry, so the next call tries again.
    if (cursor == nullptr && mdb_cursor_open(txn, dbi, &cursor) != 0) cursor = nullptr;
    return cursor;
  }
  auto found = read_cursors_.find(dbi);
  if (found == read_cursors_.end()) {
    MDB_cursor* cursor = nullptr;
    if (mdb_cursor_open(txn, dbi, &cursor) != 0) return nullptr;
    read_cursors_[dbi] = CachedCursor{cursor, snapshot_serial_};
    return cursor;
  }
  if (found->second.serial != snapshot_serial_) {
    if (mdb_cursor_renew(txn, found->second.cursor) != 0) return nullptr;
    found->second.serial = snapshot_serial_;
  }
  return found->second.cursor;
}

std::uint64_t Environment::LastCommitted() const {
  MDB_envinfo info{};
  // Zero when the engine's info cannot be read.
  return mdb_env_info(env_, &info) == 0 ? info.me_last_txnid : 0;
}

// Ends the reading: cursors, the read transaction and, without a lock
// area, the writer byte a running read holds.
void Environment::EndReads() {
  CloseReadCursors();
  if (read_active_) LeaveLocklessRead();
  if (read_txn_ != nullptr) mdb_txn_abort(read_txn_);
  read_txn_ = nullptr;
  read_active_ = false;
}

// Ends reads and any write, syncs, then removes the lock-area files only if this process wins both
// bytes exclusively. Both files also stay when the path now names another file, since they belong
// to that file.
void Environment::Close() {
  EndReads();
  AbortWrite();
  Flush();
  const int fd = lock_fd_.get();
  const bool last = os::Lock(fd, kGateLockByte, os::LockKind::kExclusive, true) == os::LockResult::kAcquired &&
                    os::Lock(fd, kOpenLockByte, os::LockKind::kExclusive, false) == os::LockResult::kAcquired;
  fault::Forget(this);
  // The environment is closed before its lock area is removed from under it.
  mdb_env_close(env_);
  env_ = nullptr;
  record_locks_.reset();
  os::FileIdentity at_path;
  if (last && os::IdentityOf(path_, &at_path) && at_path == identity_) {
    os::RemoveFile(path_ + "-lock");
    os::RemoveFile(RecordLocks::PathFor(path_));
  }
  // Released in the reverse of the order taken.
  os::Unlock(fd, kOpenLockByte);
  os::Unlock(fd, kGateLockByte);
}

// Every page the file's last commit names must be in the file: a file cut
// short would otherwise fault wherever a read reaches past its end.
Status Environment::CheckExtent(std::uint64_t file_size) {
  MDB_envinfo info{};
  MDB_stat stat{};
  if (mdb_env_info(env_, &info) != 0 || mdb_env_stat(env_, &stat) != 0) return BTR_STATUS_IO_ERROR;
  const std::uint64_t needed = (static_cast<std::uint64_t>(info.me_last_pgno) + 1) * stat.ms_psize;
  return needed <= file_size ? kOk : Status{BTR_STATUS_IO_ERROR};
}

// Size 0 makes the engine adopt the size another process set, after MDB_MAP_RESIZED. The guard is
// told again because the map may move.
void Environment::SetMapSize(std::uint64_t size) {
  mdb_env_set_mapsize(env_, size);
  fault::Watch(this, env_, identity_.device, identity_.inode);
}

// damaged_ makes every later BeginSnapshot and BeginWrite fail with an input/output error.
void Environment::GiveUp() {
  damaged_ = true;
  EndReads();
  DropWrite();
}

// Copies the value, because the engine's pointer is valid only while txn lives. A missing entry
// and any read error both give nullopt.
std::optional<std::string> Environment::ReadMeta(MDB_txn* txn, const std::string& name) {
  MDB_val k = ValOf(name);
  MDB_val v{};
  if (mdb_get(txn, meta_, &k, &v) != 0) return std::nullopt;
  return std::string(static_cast<const char*>(v.mv_data), v.mv_size);
}

Status Environment::WriteMeta(const std::string& name, const std::string& value) {
  MDB_val k = ValOf(name);
  MDB_val v = ValOf(value);
  const int rc = mdb_put(write_txn_, meta_, &k, &v, 0);
  return rc == 0 ? kOk : WriteFailed(rc);
}

// Removing an entry that is absent counts as success.
Status Environment::RemoveMeta(const std::string& name) {
  MDB_val k = ValOf(name);
  const int rc = mdb_del(write_txn_, meta_, &k, nullptr);
  return rc == 0 || rc == MDB_NOTFOUND ? kOk : WriteFailed(rc);
}

// Inside a write transaction the writer byte is already held; otherwise a lockless reader takes it
// shared for the read.
Status Environment::LoadLayout() {
  if (write_txn_ == nullptr) {
    if (const Status st = EnterLocklessRead(); st != kOk) return st;
  }
  const Status st = ReadLayout();
  if (write_txn_ == nullptr) LeaveLocklessRead();
  return st;
}

// Reads the committed layout in its own read transaction. It keeps handles for slots it already
// knows and opens the new ones. The transaction is committed because the engine keeps handles
// opened in a read transaction only after commit. Handles of slots no longer in the spec are
// closed, and spec, owner and seen snapshot are replaced together only on success.
Status Environment::ReadLayout() {
  MDB_txn* txn = nullptr;
  if (int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn); rc != 0) return StorageStatus(rc);
  Status st = kOk;
  // A zero records handle means the first load, before meta and rec were opened.
  if (records_ == 0) {
    if (mdb_dbi_open(txn, kMetaName, 0, &meta_) != 0 || mdb_dbi_open(txn, kRecordsName, 0, &records_) != 0) {
      st = BTR_STATUS_NOT_A_DATA_FILE;
    }
  }
  FileSpec spec;
  OwnerInfo owner;
  if (st == kOk) {
    const auto stored = ReadMeta(txn, kSpecEntry);
    const auto generation = ReadMeta(txn, kGenerationEntry);
    if (!stored || !generation || generation->size() != 8 || !DeserializeSpec(*stored, &spec)) {
      st = BTR_STATUS_NOT_A_DATA_FILE;
    } else {
      spec.generation = LoadU64(generation->data());
    }
    // Owner entry: one mode byte, then the name. A missing or empty entry means no owner.
    if (const auto stored_owner = ReadMeta(txn, kOwnerEntry); stored_owner && !stored_owner->empty()) {
      owner.present = true;
      owner.mode = static_cast<std::uint8_t>((*stored_owner)[0]);
      owner.name = stored_owner->substr(1);
    }
  }
  std::map<std::uint32_t, MDB_dbi> databases;
  for (const Key& key : spec.keys) {
    if (st != kOk) break;
    if (auto found = key_databases_.find(key.slot); found != key_databases_.end()) {
      databases.insert(*found);
      continue;
    }
    MDB_dbi dbi = 0;
    if (mdb_dbi_open(txn, KeyDatabaseName(key.slot).c_str(), 0, &dbi) != 0) {
      st = BTR_STATUS_NOT_A_DATA_FILE;
    } else {
      databases[key.slot] = dbi;
    }
  }
  // Taken before the commit frees the transaction.
  const std::uint64_t snapshot = mdb_txn_id(txn);
  if (st != kOk) {
    mdb_txn_abort(txn);
    return st;
  }
  if (int rc = mdb_txn_commit(txn); rc != 0) return StorageStatus(rc);
  // Cursors may sit on handles about to be closed.
  CloseReadCursors();
  for (const auto& [slot, dbi] : key_databases_) {
    if (!databases.count(slot)) mdb_dbi_close(env_, dbi);
  }
  key_databases_ = std::move(databases);
  key_order_.clear();
  // key_order_[k] is the handle for spec.keys[k]; DistinctValues walks both in step.
  for (const Key& key : spec.keys) key_order_.push_back(key_databases_[key.slot]);
  spec_ = std::move(spec);
  owner_ = std::move(owner);
  seen_snapshot_ = snapshot;
  return kOk;
}

// Reads the generation only when this snapshot is newer than the last one seen. An unchanged
// generation advances seen_snapshot_: seen 40, snapshot 42, same generation sets 42. A changed one
// sets *changed so the caller reloads the layout.
Status Environment::CheckGeneration(MDB_txn* txn, std::uint64_t snapshot, bool* changed) {
  *changed = false;
  if (snapshot == seen_snapshot_) return kOk;
  const auto generation = ReadMeta(txn, kGenerationEntry);
  if (!generation || generation->size() != 8) return BTR_STATUS_IO_ERROR;
  if (LoadU64(generation->data()) != spec_.generation) {
    *changed = true;
  } else {
    seen_snapshot_ = snapshot;
  }
  return kOk;
}

// Inside a write transaction, reads see that transaction's own changes. Otherwise it retries up to
// 8 times, through map resizes, a full reader table with dead slots, and layout changes by other
// processes.
Status Environment::BeginSnapshot(MDB_txn** txn) {
  if (damaged_) return BTR_STATUS_IO_ERROR;
  if (write_txn_ != nullptr) {
    *txn = write_txn_;
    return kOk;
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (const Status st = EnterLocklessRead(); st != kOk) return st;
    // The reset transaction handle is reused rather than begun anew.
    int rc = read_txn_ != nullptr ? mdb_txn_renew(read_txn_) : mdb_txn_begin(env_, nullptr, MDB_RDONLY, &read_txn_);
    // A lockless reader must not keep the writer byte after a failed begin.
    if (rc != 0) LeaveLocklessRead();
    if (rc == MDB_MAP_RESIZED) {
      SetMapSize(0);
      continue;
    }
    if (rc == MDB_READERS_FULL) {
      int dead = 0;
      mdb_reader_check(env_, &dead);
      // Retries only if dead slots were freed; otherwise the error is returned.
      if (dead > 0) continue;
    }
    if (rc != 0) return StorageStatus(rc);
    read_active_ = true;
    // Marks every cached read cursor for renewal in this snapshot.
    ++snapshot_serial_;
    bool changed = false;
    if (const Status st = CheckGeneration(read_txn_, mdb_txn_id(read_txn_), &changed); st != kOk) {
      EndSnapshot();
      return st;
    }
    if (!changed) {
      *txn = read_txn_;
      return kOk;
    }
    EndSnapshot();
    // The layout is reloaded outside any snapshot, then the loop begins a fresh one.
    if (const Status st = LoadLayout(); st != kOk) return st;
  }
  return BTR_STATUS_IO_ERROR;
}

void Environment::EndSnapshot() {
  if (!read_active_) return;
  // Reset rather than abort keeps the handle for mdb_txn_renew.
  mdb_txn_reset(read_txn_);
  read_active_ = false;
  LeaveLocklessRead();
}

// Waits for the writer's byte: exclusive for a writer, shared for a read
// without a lock area. A writer inside a transaction may hold the file for
// long: both give up at once then.
Status Environment::WaitForWriterByte(os::LockKind kind) {
  // Polls with a delay of 20, 40, 80 up to 1280 microseconds, then 2000 each round.
  const int fd = lock_fd_.get();
  const std::uint64_t start = os::MonotonicMicroseconds();
  unsigned delay = 20;
  for (;;) {
    const os::LockResult r = os::Lock(fd, kWriterLockByte, kind, false);
    if (r == os::LockResult::kAcquired) return kOk;
    if (r == os::LockResult::kFailed) return BTR_STATUS_IO_ERROR;
    if (os::HeldByOther(fd, kTransactionLockByte, os::LockKind::kShared)) return BTR_STATUS_FILE_LOCKED;
    if (os::MonotonicMicroseconds() - start > kWriterWaitLimit) return BTR_STATUS_FILE_LOCKED;
    os::SleepMicroseconds(delay);
    delay = std::min(delay * 2, 2000u);
  }
}

Status Environment::EnterLocklessRead() {
  return lockless_ ? WaitForWriterByte(os::LockKind::kShared) : kOk;
}

void Environment::LeaveLocklessRead() {
  if (lockless_) os::Unlock(lock_fd_.get(), kWriterLockByte);
}

// Takes the writer byte first, then, for a transaction, the transaction byte. If the second fails
// the first is released, so nothing stays half-held.
Status Environment::AcquireWriter(bool transaction) {
  const int fd = lock_fd_.get();
  if (const Status st = WaitForWriterByte(os::LockKind::kExclusive); st != kOk) return st;
  if (transaction && os::Lock(fd, kTransactionLockByte, os::LockKind::kExclusive, false) != os::LockResult::kAcquired) {
    os::Unlock(fd, kWriterLockByte);
    return BTR_STATUS_FILE_LOCKED;
  }
  return kOk;
}

void Environment::ReleaseWriter() {
  os::Unlock(lock_fd_.get(), kTransactionLockByte);
  os::Unlock(lock_fd_.get(), kWriterLockByte);
}

// A 100 MiB file wants 100*2+64 = 264 MiB of map. If the engine's info cannot be read, the map is
// left as it is.
void Environment::EnsureHeadroom() {
  MDB_envinfo info{};
  MDB_stat stat{};
  if (mdb_env_info(env_, &info) != 0 || mdb_env_stat(env_, &stat) != 0) return;
  const std::uint64_t used = (static_cast<std::uint64_t>(info.me_last_pgno) + 1) * stat.ms_psize;
  const std::uint64_t wanted = used * 2 + 64 * kMegabyte;
  if (info.me_mapsize < wanted) SetMapSize(RoundUp(wanted, kMegabyte));
}

// Doubles the map: 84 MiB becomes 168 MiB. The guard is told again even when the engine refuses
// the size.
Status Environment::GrowMap() {
  MDB_envinfo info{};
  if (mdb_env_info(env_, &info) != 0) return BTR_STATUS_IO_ERROR;
  const int rc = mdb_env_set_mapsize(env_, RoundUp(info.me_mapsize * 2, kMegabyte));
  fault::Watch(this, env_, identity_.device, identity_.inode);
  if (rc != 0) return BTR_STATUS_DISK_FULL;
  return kOk;
}

// Takes the writer lock, begins the engine transaction, reloads the layout if another process
// changed it, and loads the counters. Any failure releases the writer lock.
Status Environment::BeginWrite(bool transaction) {
  if (damaged_) return BTR_STATUS_IO_ERROR;
  if (!writable_) return BTR_STATUS_ACCESS_DENIED;
  if (const Status st = AcquireWriter(transaction); st != kOk) return st;
  write_failed_ = false;
  map_full_ = false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    EnsureHeadroom();
    int rc = mdb_txn_begin(env_, nullptr, 0, &write_txn_);
    if (rc == MDB_MAP_RESIZED) {
      SetMapSize(0);
      continue;
    }
    if (rc != 0) {
      write_txn_ = nullptr;
      ReleaseWriter();
      return StorageStatus(rc);
    }
    bool changed = false;
    // A write transaction's id is one above the last commit, so subtracting one gives the snapshot
    // id a read would see.
    Status st = CheckGeneration(write_txn_, mdb_txn_id(write_txn_) - 1, &changed);
    if (st == kOk && changed) {
      // The transaction is dropped before reloading; the writer byte stays held across the retry.
      mdb_txn_abort(write_txn_);
      write_txn_ = nullptr;
      st = LoadLayout();
      if (st == kOk) continue;
    }
    if (st == kOk) st = LoadCounters();
    if (st != kOk) {
      if (write_txn_ != nullptr) mdb_txn_abort(write_txn_);
      write_txn_ = nullptr;
      ReleaseWriter();
      return st;
    }
    write_in_transaction_ = transaction;
    touched_.clear();
    remove_after_commit_.clear();
    return kOk;
  }
  ReleaseWriter();
  return BTR_STATUS_IO_ERROR;
}

// Marks the write so CommitWrite aborts rather than committing partial changes. map_full_ survives
// that abort.
Status Environment::WriteFailed(int rc) {
  write_failed_ = true;
  if (rc == MDB_MAP_FULL) map_full_ = true;
  return StorageStatus(rc);
}

// Stored counters (inside the file; do not reorder): u64 last sequence,
// u32 next position, u16 n, then n times (u32 key slot, u64 distinct values).
namespace {

// 8-byte sequence, 4-byte next position, 2-byte count.
constexpr std::size_t kCountersHeader = 14;

bool ParseCounters(const std::string& stored, Counters* out) {
  if (stored.size() < kCountersHeader) return false;
  out->sequence = LoadU64(stored.data());
  out->next_position = LoadU32(stored.data() + 8);
  const std::uint16_t n = LoadU16(stored.data() + 12);
  // With n = 2 the stored value must be 14 + 24 = 38 bytes. The entries are merged into
  // out->distinct, and slots not listed keep their values.
  if (stored.size() != kCountersHeader + 12u * n) return false;
  for (std::uint16_t i = 0; i < n; ++i) {
    const char* entry = stored.data() + kCountersHeader + 12 * i;
    out->distinct[LoadU32(entry)] = LoadU64(entry + 4);
  }
  return true;
}

}  // namespace

// A file without the entry starts from all-zero counters. The copy lets StoreCounters skip an
// unchanged write.
Status Environment::LoadCounters() {
  counters_ = Counters{};
  const auto stored = ReadMeta(write_txn_, kCountersEntry);
  if (stored && !ParseCounters(*stored, &counters_)) return BTR_STATUS_IO_ERROR;
  stored_counters_ = counters_;
  return kOk;
}

// Writes the counters when they changed (an update that moves no duplicate
// key changes none, and then writes one page less).
Status Environment::StoreCounters() {
  // A staged spec may change which keys allow duplicates, so the entry is rewritten then even if
  // no count moved.
  if (counters_ == stored_counters_ && !staged_spec_) return kOk;
  const FileSpec& spec = write_spec();
  std::string out(kCountersHeader, '\0');
  StoreU64(out.data(), counters_.sequence);
  StoreU32(out.data() + 8, counters_.next_position);
  std::uint16_t n = 0;
  for (const Key& key : spec.keys) {
    // Only keys with duplicates store a distinct count; DistinctValues counts the others with
    // mdb_stat.
    if (!key.duplicates()) continue;
    char entry[12];
    StoreU32(entry, key.slot);
    StoreU64(entry + 4, counters_.distinct[key.slot]);
    out.append(entry, sizeof entry);
    ++n;
  }
  StoreU16(out.data() + 12, n);
  return WriteMeta(kCountersEntry, out);
}

Status Environment::OpenKeyDatabase(std::uint32_t slot, bool create, MDB_dbi* dbi) {
  const int rc = mdb_dbi_open(write_txn_, KeyDatabaseName(slot).c_str(), create ? MDB_CREATE : 0, dbi);
  if (rc != 0) return WriteFailed(rc);
  // Registered at once; if the transaction aborts, AbortWrite drops slots the committed spec does
  // not know.
  key_databases_[slot] = *dbi;
  return kOk;
}

Status Environment::DropKeyDatabase(std::uint32_t slot) {
  const auto found = key_databases_.find(slot);
  if (found == key_databases_.end()) return BTR_STATUS_IO_ERROR;
  const MDB_dbi dbi = found->second;
  // The storage engine closes the handle at once, whether or not the
  // transaction later commits; the handle number may be given out again.
  key_databases_.erase(found);
  CloseReadCursors();
  write_cursors_.erase(dbi);
  // Passing 1 deletes the database and closes its handle.
  const int rc = mdb_drop(write_txn_, dbi, 1);
  return rc == 0 ? kOk : WriteFailed(rc);
}

// Stores changed counters, then on a staged layout raises the generation so other processes'
// CheckGeneration reloads, and writes spec and owner. Any failure aborts everything. Memory state
// changes only after the engine commit succeeds.
Status Environment::CommitWrite(bool sync) {
  if (write_txn_ == nullptr) return kOk;
  Status st = write_failed_ ? Status{BTR_STATUS_IO_ERROR} : StoreCounters();
  const bool layout_changed = staged_spec_ || staged_owner_;
  FileSpec new_spec = write_spec();
  OwnerInfo new_owner = staged_owner_ ? *staged_owner_ : owner_;
  if (st == kOk && layout_changed) {
    new_spec.generation = spec_.generation + 1;
    std::string generation(8, '\0');
    StoreU64(generation.data(), new_spec.generation);
    st = WriteMeta(kGenerationEntry, generation);
    if (st == kOk && staged_spec_) st = WriteMeta(kSpecEntry, SerializeSpec(new_spec));
    if (st == kOk && staged_owner_) {
      st = new_owner.present
               ? WriteMeta(kOwnerEntry, std::string(1, static_cast<char>(new_owner.mode)) + new_owner.name)
               : RemoveMeta(kOwnerEntry);
    }
  }
  if (st != kOk) {
    const bool map_full = map_full_;
    AbortWrite();
    map_full_ = map_full;
    return st;
  }
  // MDB_NOSYNC covers this commit only; needs_sync_ leaves the sync to Flush.
  if (!sync) mdb_env_set_flags(env_, MDB_NOSYNC, 1);
  const int rc = mdb_txn_commit(write_txn_);
  if (!sync) mdb_env_set_flags(env_, MDB_NOSYNC, 0);
  write_txn_ = nullptr;
  write_cursors_.clear();
  ReleaseWriter();
  staged_spec_.reset();
  staged_owner_.reset();
  if (rc != 0) {
    map_full_ = rc == MDB_MAP_FULL;
    // Handle bookkeeping from the failed transaction is redone from the committed layout.
    LoadLayout();
    // The storage engine reports a write cut short by a full disk as an
    // input/output error.
    if (rc == EIO && os::FileSystemFull(lock_fd_.get())) return BTR_STATUS_DISK_FULL;
    return StorageStatus(rc);
  }
  if (!sync) needs_sync_ = true;
  // A file removed only once the change that freed it is committed.
  if (!remove_after_commit_.empty()) os::RemoveFile(remove_after_commit_);
  remove_after_commit_.clear();
  if (layout_changed) {
    key_order_.clear();
    for (const Key& key : new_spec.keys) key_order_.push_back(key_databases_[key.slot]);
    spec_ = std::move(new_spec);
    owner_ = std::move(new_owner);
  }
  return kOk;
}

// Aborts without repairing key handles; AbortWrite does that, GiveUp does not need it.
void Environment::DropWrite() {
  if (write_txn_ == nullptr) return;
  mdb_txn_abort(write_txn_);
  write_txn_ = nullptr;
  write_cursors_.clear();
  ReleaseWriter();
  staged_spec_.reset();
  staged_owner_.reset();
}

void Environment::AbortWrite() {
  if (write_txn_ == nullptr) return;
  DropWrite();
  // Key handles opened or dropped by the aborted transaction are gone.
  for (auto it = key_databases_.begin(); it != key_databases_.end();) {
    const bool known =
        std::any_of(spec_.keys.begin(), spec_.keys.end(), [&](const Key& key) { return key.slot == it->first; });
    it = known ? std::next(it) : key_databases_.erase(it);
  }
  // A dropped handle of a committed key leaves fewer handles than keys. Clearing seen_snapshot_
  // makes the next snapshot recheck the generation if the reload fails.
  if (key_databases_.size() != spec_.keys.size()) {
    seen_snapshot_ = 0;
    LoadLayout();
  }
}

void Environment::Flush() {
  if (!needs_sync_ || env_ == nullptr) return;
  mdb_env_sync(env_, 1);
  needs_sync_ = false;
}

// One value per key, in spec order. Keys with duplicates report their stored count. Unique keys
// report their entry count, since each entry is a distinct value: 500 entries give 500. Missing or
// unreadable counters give 0.
std::vector<std::uint64_t> Environment::DistinctValues(MDB_txn* txn) {
  // Inside a transaction the counters in memory are the ones the
  // transaction's own changes moved; they are stored when it ends.
  Counters stored;
  if (txn == write_txn_) {
    stored = counters_;
  } else if (const auto counters = ReadMeta(txn, kCountersEntry); counters) {
    ParseCounters(*counters, &stored);
  }
  std::vector<std::uint64_t> out;
  for (std::size_t k = 0; k < spec_.keys.size(); ++k) {
    const Key& key = spec_.keys[k];
    if (key.duplicates()) {
      out.push_back(stored.distinct[key.slot]);
    } else {
      MDB_stat stat{};
      out.push_back(mdb_stat(txn, key_order_[k], &stat) == 0 ? stat.ms_entries : 0);
    }
  }
  return out;
}

}  // namespace kor::recmgr
