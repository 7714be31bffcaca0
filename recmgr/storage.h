// One data file as an LMDB environment: a single file (MDB_NOSUBDIR) holding
// the file description, the owner, the records by position and one sorted
// sub-database per key. An Environment is shared by every handle of the
// process on that file; it hands out short read snapshots and the one write
// transaction, grows the map on demand and notices key changes made by
// other processes.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recmgr/file_spec.h"
#include "recmgr/key_sample.h"
#include "recmgr/os.h"
#include "recmgr/record_locks.h"
#include "recmgr/status.h"

namespace kor::recmgr {

// Internal statuses that never leave the record manager.
inline constexpr Status kRetryOpen = -2;  // the path now names another file

struct OwnerInfo {
  bool present = false;
  std::uint8_t mode = 0;  // 1: others may read
  std::string name;
};

// Counters kept with the records, changed only by writers.
struct Counters {
  std::uint64_t sequence = 0;                       // last insertion sequence given
  std::uint32_t next_position = 1;                  // 0 once every position has been given
  std::map<std::uint32_t, std::uint64_t> distinct;  // distinct values of each duplicate key, by key slot
  friend bool operator==(const Counters&, const Counters&) = default;
};

class Environment {
 public:
  // Opens the data file at `path`, which must be the file `identity`.
  static Status Open(const std::string& path, const os::FileIdentity& identity, std::unique_ptr<Environment>* out);
  // Writes a new, empty data file with the description `spec` at `path`.
  static Status CreateFile(const std::string& path, const FileSpec& spec);
  ~Environment();
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

  const std::string& path() const { return path_; }
  const os::FileIdentity& identity() const { return identity_; }
  bool writable() const { return writable_; }
  const FileSpec& spec() const { return spec_; }
  const OwnerInfo& owner() const { return owner_; }
  MDB_dbi records() const { return records_; }
  MDB_dbi meta() const { return meta_; }
  MDB_dbi key_database(std::size_t key) const { return key_order_[key]; }
  // The handle of a key by its slot, also of a key the write transaction adds.
  MDB_dbi key_database_of_slot(std::uint32_t slot) const { return key_databases_.at(slot); }
  int lock_fd() const { return lock_fd_.get(); }
  RecordLocks& record_locks() { return *record_locks_; }

  // A read snapshot: the running write transaction when there is one, else a
  // fresh read transaction (kept for reuse, never held between calls).
  Status BeginSnapshot(MDB_txn** txn);
  void EndSnapshot();
  // A cursor on `dbi` within `txn` (the snapshot or the write transaction),
  // kept for reuse; valid until the snapshot ends or the write commits.
  MDB_cursor* CursorFor(MDB_txn* txn, MDB_dbi dbi);
  // The last transaction committed to the file by any process.
  std::uint64_t LastCommitted() const;
  // The counted positions of a key, kept for the process (see KeySample).
  KeySample& key_sample(std::size_t key) {
    if (key_samples_.size() <= key) key_samples_.resize(key + 1);
    return key_samples_[key];
  }

  // The write transaction. `transaction`: it belongs to the process-wide
  // transaction and stays open until that ends.
  Status BeginWrite(bool transaction);
  MDB_txn* write_txn() const { return write_txn_; }
  bool writing() const { return write_txn_ != nullptr; }
  bool in_transaction() const { return write_txn_ != nullptr && write_in_transaction_; }
  Counters& counters() { return counters_; }
  // Commits; `sync` false defers flushing to Flush (accelerated mode).
  Status CommitWrite(bool sync);
  void AbortWrite();
  // Maps a storage error met while writing; the write can then only be aborted.
  Status WriteFailed(int rc);
  bool write_failed() const { return write_failed_; }
  bool map_full() const { return map_full_; }
  Status GrowMap();

  // Key and owner changes of the write transaction, applied when it commits.
  void StageSpec(FileSpec spec) { staged_spec_ = std::move(spec); }
  void StageOwner(OwnerInfo owner) { staged_owner_ = std::move(owner); }
  Status OpenKeyDatabase(std::uint32_t slot, bool create, MDB_dbi* dbi);
  Status DropKeyDatabase(std::uint32_t slot);
  const FileSpec& write_spec() const { return staged_spec_ ? *staged_spec_ : spec_; }

  // Positions changed by the write transaction of a process-wide transaction.
  void Touch(std::uint32_t id) {
    if (write_in_transaction_) touched_.push_back(id);
  }
  const std::vector<std::uint32_t>& touched() const { return touched_; }
  // A file to remove once the write transaction has committed.
  void RemoveAfterCommit(std::string path) { remove_after_commit_ = std::move(path); }

  // Syncs writes whose sync was deferred.
  void Flush();
  // Number of distinct values of each key (reads within `txn`).
  std::vector<std::uint64_t> DistinctValues(MDB_txn* txn);
  // The value of a meta entry in `txn` (std::nullopt when absent).
  std::optional<std::string> ReadMeta(MDB_txn* txn, const std::string& name);
  Status WriteMeta(const std::string& name, const std::string& value);
  Status RemoveMeta(const std::string& name);

  // In a child of fork: lets go of the parent's lock descriptor (so that the
  // parent's locks end with the parent) without touching the storage engine.
  void DropInheritedLocks() {
    record_locks_->Abandon();
    lock_fd_ = os::FileDescriptor();
  }

  // Ends the process's use of the file. When no other open exists anywhere,
  // the storage engine's lock file and the record-lock table beside the
  // data file are removed too.
  void Close();

  // Gives the file up after the storage engine faulted on its contents:
  // what was running is dropped without touching the file again, and every
  // later read or write answers the damaged-file status.
  void GiveUp();
  bool damaged() const { return damaged_; }

 private:
  Environment() = default;
  Status LoadLayout();
  Status ReadLayout();
  Status WaitForWriterByte(os::LockKind kind);
  Status EnterLocklessRead();
  void LeaveLocklessRead();
  Status CheckGeneration(MDB_txn* txn, std::uint64_t snapshot, bool* changed);
  Status AcquireWriter(bool transaction);
  void ReleaseWriter();
  void DropWrite();
  void EndReads();
  void EnsureHeadroom();
  void SetMapSize(std::uint64_t size);
  Status CheckExtent(std::uint64_t file_size);
  Status LoadCounters();
  Status StoreCounters();

  std::string path_;
  os::FileIdentity identity_;
  os::FileDescriptor lock_fd_;
  std::unique_ptr<RecordLocks> record_locks_;
  bool writable_ = false;
  MDB_env* env_ = nullptr;
  MDB_dbi meta_ = 0;
  MDB_dbi records_ = 0;
  std::map<std::uint32_t, MDB_dbi> key_databases_;  // by slot
  std::vector<MDB_dbi> key_order_;                  // by key number
  std::vector<KeySample> key_samples_;              // by key number
  FileSpec spec_;
  OwnerInfo owner_;
  std::uint64_t seen_snapshot_ = 0;

  MDB_txn* read_txn_ = nullptr;
  bool read_active_ = false;
  std::uint64_t snapshot_serial_ = 0;
  struct CachedCursor {
    MDB_cursor* cursor;
    std::uint64_t serial;  // the snapshot it was last renewed for
  };
  std::map<MDB_dbi, CachedCursor> read_cursors_;
  std::map<MDB_dbi, MDB_cursor*> write_cursors_;  // freed by the storage engine with their transaction
  void CloseReadCursors();
  MDB_txn* write_txn_ = nullptr;
  bool write_in_transaction_ = false;
  bool write_failed_ = false;
  bool map_full_ = false;
  bool needs_sync_ = false;
  bool damaged_ = false;
  bool lockless_ = false;  // read without the storage engine's lock area
  Counters counters_;
  Counters stored_counters_;  // as the write transaction found them
  std::vector<std::uint32_t> touched_;
  std::string remove_after_commit_;
  std::optional<FileSpec> staged_spec_;
  std::optional<OwnerInfo> staged_owner_;
};

// The 8-byte big-endian insertion sequence appended to a duplicate key.
void AppendSequence(std::uint64_t sequence, std::string* out);

}  // namespace kor::recmgr
