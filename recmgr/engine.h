// The record manager of one process: its open handles and their positions,
// the environment of every open file, the process-wide transaction and the
// dispatch of each call to its operation. The operations are spread over
// several files by subject (opening, reading, changing, extended calls,
// keys, transactions); this class ties them together.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <string>
#include <string_view>
#include <vector>

#include "recmgr/entry_sorter.h"
#include "recmgr/extended_descriptor.h"
#include "recmgr/os.h"
#include "recmgr/position_block.h"
#include "recmgr/record_format.h"
#include "recmgr/storage.h"

namespace kor::recmgr {

struct ReadPlan;
class Walk;

// The arguments of one call, checked and normalised at the entry.
struct Call {
  int operation = 0;  // without lock bias
  int bias = 0;       // 0, 100, 200, 300 or 400
  void* position_block = nullptr;
  std::uint8_t* data = nullptr;
  std::uint16_t* data_length = nullptr;
  std::uint8_t* key = nullptr;
  std::uint16_t key_length = 0;  // capacity of the key buffer
  int key_number = 0;            // signed

  std::uint16_t capacity() const { return data != nullptr && data_length != nullptr ? *data_length : 0; }
  void SetDataLength(std::size_t n) const {
    if (data_length != nullptr) *data_length = static_cast<std::uint16_t>(n);
  }
};

// Where a handle stands: the current record (physical currency) and its
// place in a key (logical currency).
struct Currency {
  bool has_record = false;
  bool removed = false;  // the current record was deleted through this handle
  std::uint32_t id = 0;
  std::uint32_t version = 0;
  int key = -1;                // key of the logical currency, -1 for none
  std::string entry;           // the record's entry in that key
  std::uint32_t key_slot = 0;  // that key's identity (key numbers move when keys are dropped)
};

// Places a handle on a record (in `key` unless it is -1), reusing the
// currency's buffer.
inline void Place(const FileSpec& spec, std::uint32_t id, std::uint32_t version, int key, std::string_view entry,
                  Currency* currency) {
  currency->has_record = true;
  currency->removed = false;
  currency->id = id;
  currency->version = version;
  currency->key = key;
  if (entry.empty()) {
    currency->entry.clear();
  } else {
    currency->entry.assign(entry);
  }
  currency->key_slot = key >= 0 ? spec.keys[key].slot : 0;
}

inline Currency PlaceOn(const FileSpec& spec, std::uint32_t id, std::uint32_t version, int key,
                        std::string_view entry) {
  Currency currency;
  Place(spec, id, version, key, entry, &currency);
  return currency;
}

// The record at position id in txn: 43 when there is none, 2 when it does
// not read back whole.
Status LookUp(Environment& env, MDB_txn* txn, std::uint32_t id, RecordView* record);

// Whether the handle stands in key `key` as the file now has it.
inline bool StandsIn(const Currency& currency, const FileSpec& spec, int key) {
  return currency.key == key && key >= 0 && static_cast<std::size_t>(key) < spec.keys.size() &&
         spec.keys[key].slot == currency.key_slot;
}

// Records read ahead by a sequential read (next or previous, in a key or in
// physical order), copied out of the snapshot so that no snapshot outlives
// the call. They serve the following calls as long as nothing has been
// committed to the file since. Their bytes lie one after another in one
// buffer that keeps its size, so that a fill allocates nothing once warm.
struct ReadAhead {
  struct Item {
    std::uint32_t id = 0;
    std::uint32_t version = 0;
    std::size_t entry_at = 0;  // offsets into bytes
    std::size_t entry_size = 0;
    std::size_t record_at = 0;
    std::size_t record_size = 0;
  };
  bool valid = false;
  int operation = 0;
  int key = -1;
  std::uint64_t snapshot = 0;  // the transaction the items were read in
  std::size_t next = 0;
  std::size_t count = 0;
  std::size_t batch = 0;    // how many the last filling read
  std::vector<Item> items;  // kept for reuse
  std::vector<std::uint8_t> bytes;
  std::size_t used = 0;  // of bytes

  // Copies `size` bytes to the end of the used bytes; returns their offset.
  std::size_t Append(const void* data, std::size_t size) {
    if (used + size > bytes.size()) bytes.resize(std::max(bytes.size() * 2, used + size));
    const std::size_t at = used;
    if (size > 0) std::memcpy(bytes.data() + at, data, size);
    used += size;
    return at;
  }
};

// The answers of the extended reads (36 to 39) likely to follow one that
// starts after the current record: the same read with the same descriptor,
// each going on from the record the one before left the handle on. A
// program that takes the records a filter passes one call at a time gets
// them from here, as long as nothing has been committed to the file since
// and no other call was made on the handle in between. Each answer
// is the call's whole outcome: its bytes, its status, the key value it
// leaves in the key buffer and where it leaves the handle.
struct ExtendedAhead {
  struct Answer {
    Status status = kOk;
    std::size_t at = 0;  // offsets into bytes: the answer, then the key value
    std::size_t size = 0;
    std::size_t key_at = 0;
    bool places_key = false;  // whether it leaves a key value in the key buffer
    Currency after;
  };
  bool valid = false;
  int operation = 0;
  int key = -1;
  std::uint64_t snapshot = 0;  // the transaction the answers were read in
  std::string descriptor;
  std::size_t next = 0;
  std::size_t count = 0;
  std::size_t batch = 0;        // how many the last filling read
  std::vector<Answer> answers;  // kept for reuse
  std::string bytes;
};

// A walk from one end of a key (or of the physical order) in one
// direction. When it reaches the other end with nothing committed to the
// file meanwhile, it must have met as many records as the key holds: a
// damaged file can hide part of a key behind entries that are in order.
struct WalkCount {
  bool valid = false;
  int key = -1;
  bool forward = true;
  std::uint64_t snapshot = 0;  // the last transaction committed when it began
  std::uint64_t seen = 0;
};

struct Handle {
  Environment* env = nullptr;
  os::FileDescriptor lock_fd;  // this handle's own open: its locks are its own
  bool lock_fd_writable = false;
  bool can_lock = false;  // record locks: the data file and its lock table are writable
  bool can_write = false;
  bool accelerated = false;
  bool owner_access = false;  // opened with the owner name
  Currency currency;
  ReadAhead read_ahead;
  ExtendedAhead extended_ahead;
  WalkCount walk;
  std::optional<std::uint32_t> single_lock;
  std::unordered_set<std::uint32_t> multiple_locks;
  RecordLocks::Slot lock_slot;  // in the file's record-lock table
};

// Records of a copy on their way into the target file (copy.cc).
class CopyBatch;

// What a write body reports: its status and whether its changes stay.
struct Outcome {
  Outcome(Status s) : status(s), keep(s == kOk) {}  // NOLINT: statuses convert
  Outcome(Status s, bool k) : status(s), keep(k) {}
  Status status;
  bool keep;
};

class Engine {
 public:
  static Engine& Process();

  // How much a copy of records (operation 41) holds in memory: the records
  // of one write into the target, and the entries of the order it sorts
  // before a run of them goes to a scratch file. Tests make them small,
  // and may stop the process after a batch has been written.
  struct CopyOptions {
    std::size_t batch_bytes = 32u << 20;
    std::size_t order_bytes = 64u << 20;
    void (*after_batch)() = nullptr;
  };
  void SetCopyOptions(const CopyOptions& options) {
    std::lock_guard<std::mutex> guard(mutex_);
    copy_options_ = options;
  }

  std::int16_t Dispatch(std::uint16_t operation, void* position_block, void* data, std::uint16_t* data_length,
                        void* key, std::uint16_t key_length, std::uint16_t key_number);
  std::int16_t Stop();

 private:
  struct Slot {
    std::uint32_t generation = 0;
    std::unique_ptr<Handle> handle;
  };
  struct OpenFile {
    std::unique_ptr<Environment> env;
    int handles = 0;
  };
  struct Participant {
    Environment* env;
    bool sync = false;
  };
  struct Transaction {
    bool active = false;
    int default_bias = 0;
    std::vector<Participant> participants;
    std::vector<std::pair<Handle*, std::uint32_t>> locks;  // taken inside, released at its end
  };

  using Runner = Status (*)(Engine&, const Call&, Handle*);
  struct Operation {
    Runner run = nullptr;
    bool needs_handle = true;
    bool accepts_bias = false;
  };
  static const std::array<Operation, 43> kOperations;

  Engine();
  static void BeforeFork();
  static void AfterForkInParent();
  static void AfterForkInChild();
  void ForgetInheritedState();

  Status Run(const Call& c);
  Status Guarded(Runner run, const Call& c, Handle* h);
  Status AfterFault();
  Handle* Find(const Call& c, std::uint32_t* slot = nullptr);
  Handle* FindBlock(const void* position_block, std::uint32_t* slot = nullptr);
  std::string Resolve(const std::uint8_t* name, std::size_t capacity, Status* st) const;

  // Opening and files (open_close.cc).
  Status Open(const Call& c);
  Status OpenHandle(const Call& c);
  Status Close(const Call& c, Handle& h);
  Status Create(const Call& c);
  Status Stat(const Call& c, Handle& h);
  Status SetOwner(const Call& c, Handle& h);
  Status ClearOwner(const Call& c, Handle& h);
  Status SetDirectory(const Call& c);
  Status GetDirectory(const Call& c);
  Status Version(const Call& c);
  Status Reset();
  void CloseHandle(std::uint32_t slot);
  void ReleaseEnvironment(Environment* env);
  Status OpenEnvironment(const std::string& path, const os::FileIdentity& identity, Environment** env);

  // Reads (reads.cc).
  Status KeyedRead(const Call& c, Handle& h);
  Status StepRead(const Call& c, Handle& h);
  Status ReadInKey(const Call& c, Handle& h);
  Status ReadInPhysicalOrder(const Call& c, Handle& h);
  Status GetDirect(const Call& c, Handle& h);
  Status GetPosition(const Call& c, Handle& h);
  Status Deliver(const Call& c, Handle& h, const RecordView& record, int key, std::string_view entry);
  template <class Locate>
  Status Read(const Call& c, Handle& h, Locate&& locate);
  bool ServeReadAhead(const Call& c, Handle& h, Status* st);
  Status FollowWalk(const Call& c, Handle& h, Status st);
  void FillReadAhead(const Call& c, Handle& h, MDB_txn* txn, MDB_cursor* cursor, int key, std::string_view from_entry,
                     std::uint32_t from_id);

  // Changes and locks (changes.cc).
  Status Insert(const Call& c, Handle& h);
  Status Update(const Call& c, Handle& h);
  Status Delete(const Call& c, Handle& h);
  Status Unlock(const Call& c, Handle& h);
  Status LockRecord(Handle& h, std::uint32_t id, int bias);
  Status WaitForLock(Handle& h, std::uint32_t id);
  int EffectiveBias(const Call& c, const Handle& h) const;
  void ReleaseLocksOf(Handle& h, std::uint32_t id, bool multiple_too);
  template <class Body>
  Status Write(Handle& h, Body&& body);

  // Extended operations (extended.cc).
  Status PlanExtended(const Call& c, Handle& h, int operation, const std::uint8_t* data, std::size_t capacity,
                      ReadPlan* p);
  Status ExtendedRead(const Call& c, Handle& h);
  bool ServeExtendedAhead(const Call& c, Handle& h, Status* st);
  void FillExtendedAhead(const Call& c, Handle& h, const ReadPlan& p, Walk& walk);
  Status MoveExtended(const Call& c, Handle& h);
  Status InsertExtended(const Call& c, Handle& h);

  // Copying a file's records into another (copy.cc).
  Status CopyRecords(const Call& c, Handle& h);
  Status CopyInOrder(Handle& target, Environment& source, MDB_txn* txn, const Key* order, std::uint16_t longest,
                     std::uint32_t* copied);
  Status WriteBatch(Handle& target, CopyBatch& batch, std::uint32_t* copied);

  // Keys (indexes.cc).
  Status CreateIndex(const Call& c, Handle& h);
  Status DropIndex(const Call& c, Handle& h);

  // Transactions and recovery (transactions.cc, recovery.cc).
  Status BeginTransaction(const Call& c);
  Status EndTransaction();
  Status AbortTransaction();
  Status JoinTransaction(Environment& env, bool sync);
  Status CommitSeveral();
  void FinishTransaction();
  Status Recover(Environment& env);
  Status PruneCommitMarks(Environment& env);
  void RecoverAtOpen(Environment& env);

  std::mutex mutex_;
  std::uint32_t process_ = 0;
  std::uint64_t secret_ = 0;
  std::vector<Slot> slots_;
  std::unique_ptr<Handle> opening_;  // the handle an open is making
  Environment* opening_env_ = nullptr;  // the file that open has counted for it
  std::map<os::FileIdentity, OpenFile> files_;
  Transaction transaction_;
  std::string directory_;
  // The last position block found valid: the same bytes again need no
  // second check (a block's validity depends on nothing but its bytes, the
  // process and the secret).
  std::array<std::uint8_t, kPositionBlockCheckedSize> checked_block_{};
  PositionBlockRef checked_ref_;
  bool block_checked_ = false;
  DescriptorCache descriptors_;  // of extended reads
  CopyOptions copy_options_;
  // The order of a running copy: kept here, so that a fault in the middle
  // of it does not leave its scratch file open.
  std::unique_ptr<EntrySorter> copy_order_;
  std::string form_scratch_;   // key forms built by a read
  std::string entry_scratch_;  // an entry computed by a read
  std::string answer_scratch_;  // an extended read's answer read ahead
  // Objects of a parent process after fork: never used or freed by the child.
  std::vector<std::unique_ptr<Handle>> inherited_handles_;
  std::vector<std::unique_ptr<Environment>> inherited_environments_;
};

}  // namespace kor::recmgr
