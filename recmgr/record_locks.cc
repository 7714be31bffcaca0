// The record-lock table of a data file as the processes share it: finding,
// making and mapping the table file, the mutex around each use (and the
// repair after a holder of it died), the owners' bytes, waiting for a
// lock, and reading the table in a process that may not change it.
#include "recmgr/record_locks.h"

#include <atomic>

#include "recmgr/lock_bytes.h"

namespace kor::recmgr {
namespace {

using lock_table::Header;
using lock_table::kHeaderSize;
using lock_table::Probe;
using lock_table::Table;

// How long a waiter sleeps before it looks again: a holder that dies
// releases nothing, and only looking again finds that out.
constexpr unsigned kWaitSliceMicroseconds = 100000;

// Whether another open of the data file than `fd` holds `position` as a
// byte lock (only ever so after the table could not grow).
bool HeldAsByte(const Table& table, int fd, std::uint32_t position) {
  return table.ByteLocks() && os::HeldByOther(fd, kRecordLockBase + position, os::LockKind::kExclusive);
}

}  // namespace

// The table with its mutex held, mapped as far as the file has grown. A
// holder of the mutex that died may have left a change half made: entries
// are whole either way, only the counts are made again.
class RecordLocks::Section {
 public:
  explicit Section(RecordLocks& locks) : locks_(locks) {
    void* mutex = locks_.header()->mutex;
    bool repair = false;
    switch (os::LockSharedMutex(mutex)) {
      case os::MutexResult::kAcquired:
        break;
      case os::MutexResult::kHolderDied:
        repair = true;
        break;
      case os::MutexResult::kFailed:
        return;
    }
    held_ = true;
    ok_ = locks_.MapFile(lock_table::RecordedFileSize(*locks_.header())) && table().Sound();
    if (repair) {
      if (ok_) table().Recount();
      os::MarkMutexConsistent(mutex);
    }
  }
  ~Section() {
    if (held_) os::UnlockSharedMutex(locks_.header()->mutex);
    if (wake_) os::WakeAll(&locks_.header()->release_count);
  }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

  bool ok() const { return ok_; }
  // Valid until the file is mapped again (MakeRoom).
  Table table() const { return Table(locks_.header(), locks_.file_map_.data(), locks_.file_map_.size()); }

  // Removes the lock of `position` of the handle open as `owner_fd` with
  // slot `owner`, if it has one.
  void Release(int owner_fd, std::uint32_t owner, std::uint32_t position) {
    Table t = table();
    const Probe probe = t.Find(position);
    if (probe.found != Probe::kNone && t.OwnerAt(probe) == owner) {
      Remove(t, probe);
    } else if (t.ByteLocks()) {
      os::Unlock(owner_fd, kRecordLockBase + position);
    }
  }
  // Removes an entry, waking the waiters once the mutex is released.
  void Remove(Table& t, const Probe& probe) {
    t.Remove(probe);
    if (t.NoteRelease()) wake_ = true;
  }

 private:
  RecordLocks& locks_;
  bool held_ = false;
  bool ok_ = false;
  bool wake_ = false;
};

lock_table::Header* RecordLocks::header() const { return reinterpret_cast<Header*>(header_map_.data()); }

Status RecordLocks::Open(const std::string& data_path, const os::FileIdentity& identity, int data_fd,
                         bool data_writable, std::unique_ptr<RecordLocks>* out) {
  std::unique_ptr<RecordLocks> locks(new RecordLocks);
  locks->path_ = PathFor(data_path);
  locks->identity_ = identity;
  locks->data_fd_ = data_fd;
  if (data_writable) {
    // One process at a time decides whether the table at the path will do.
    if (os::Lock(data_fd, kLockTableByte, os::LockKind::kExclusive, true) != os::LockResult::kAcquired) {
      return BTR_STATUS_IO_ERROR;
    }
    const Status st = locks->FindOrMake(data_fd);
    os::Unlock(data_fd, kLockTableByte);
    if (st != kOk) return st;
  } else {
    locks->Attach();
  }
  locks->writable_ = data_writable && locks->table_writable_;
  *out = std::move(locks);
  return kOk;
}

RecordLocks::~RecordLocks() = default;

// A table file is made aside, whole, and moved into place: at the path
// there is never a table that is not ready to use. One that is there but
// does not describe this data file (left by a crash, beside a file that has
// since been replaced) is replaced the same way; nobody can be using it.
Status RecordLocks::FindOrMake(int data_fd) {
  if (Attach()) return kOk;
  os::FileDescriptor fd;
  std::string aside;
  const Status st = os::MakeFileAside(path_, lock_table::kInitialFileSize, data_fd, &fd, &aside);
  // A directory this process may not write: it takes no locks of its own.
  if (st == BTR_STATUS_ACCESS_DENIED) return kOk;
  if (st != kOk) return st;
  os::FileMap map;
  bool made = map.Map(fd.get(), 0, kHeaderSize, true);
  if (made) {
    auto* header = reinterpret_cast<Header*>(map.data());
    lock_table::Initialize(header, identity_);
    made = os::InitSharedMutex(header->mutex);
  }
  map.Unmap();
  if (!made || !os::MoveFile(aside, path_)) {
    os::RemoveFile(aside);
    return BTR_STATUS_IO_ERROR;
  }
  return Attach() ? kOk : Status{BTR_STATUS_IO_ERROR};
}

bool RecordLocks::Attach() {
  os::FileDescriptor fd;
  bool writable = false;
  std::uint64_t size = 0;
  os::FileMap map;
  if (os::OpenExisting(path_, &fd, &writable) != kOk || !os::FileSize(fd.get(), &size) ||
      size < lock_table::kInitialFileSize || !map.Map(fd.get(), 0, kHeaderSize, writable) ||
      !lock_table::Describes(*reinterpret_cast<const Header*>(map.data()), identity_, size)) {
    return false;
  }
  fd_ = std::move(fd);
  header_map_ = std::move(map);
  file_map_.Unmap();
  table_writable_ = writable;
  return MapFile(lock_table::RecordedFileSize(*header()));
}

bool RecordLocks::MapFile(std::uint64_t file_size) {
  if (file_map_.data() != nullptr && file_map_.size() == file_size) return true;
  std::uint64_t actual = 0;
  if (!os::FileSize(fd_.get(), &actual) || actual < file_size) return false;
  return file_map_.Map(fd_.get(), 0, file_size, table_writable_);
}

bool RecordLocks::Alive(std::uint32_t owner) const {
  return os::HeldByOther(data_fd_, kLockOwnerBase + owner, os::LockKind::kExclusive);
}

// Gives the handle a slot: a free one, else one whose handle's process died
// (whose locks are then removed).
bool RecordLocks::Claim(Section& section, int owner_fd, Slot* slot) {
  Table table = section.table();
  const std::uint32_t start = table.OwnerHint();
  for (const bool in_use : {false, true}) {
    for (std::uint32_t i = 0; i < lock_table::kMaxOwners; ++i) {
      const std::uint32_t owner = (start + i) % lock_table::kMaxOwners;
      if ((table.OwnerState(owner) != 0) != in_use) continue;
      if (os::Lock(owner_fd, kLockOwnerBase + owner, os::LockKind::kExclusive, false) != os::LockResult::kAcquired) {
        continue;
      }
      if (in_use) table.Purge(owner);
      table.SetOwnerState(owner, lock_table::kOwnerInUse);
      table.PassOwnerHint(owner);
      *slot = owner;
      return true;
    }
  }
  return false;
}

// Rebuilds a crowded array without the locks of handles whose process
// died, growing the file when the new array does not fit. Without room on
// the disk the current array stays as it is.
void RecordLocks::MakeRoom(Section& section) {
  const lock_table::Placement target = section.table().PlanRebuild();
  if (target.end() > lock_table::RecordedFileSize(*header())) {
    if (os::GrowFile(fd_.get(), target.end()) != kOk) return;
    lock_table::RecordFileSize(header(), target.end());
  }
  if (!MapFile(lock_table::RecordedFileSize(*header()))) return;
  Table table = section.table();
  std::vector<bool> dead(lock_table::kMaxOwners);
  for (std::uint32_t owner = 0; owner < lock_table::kMaxOwners; ++owner) {
    dead[owner] = table.OwnerState(owner) != 0 && !Alive(owner);
  }
  // Processes reading without the mutex stay out while entries move.
  if (os::Lock(fd_.get(), kLockTableReadByte, os::LockKind::kExclusive, true) != os::LockResult::kAcquired) return;
  if (table.Rebuild(target, dead)) {
    for (std::uint32_t owner = 0; owner < lock_table::kMaxOwners; ++owner) {
      if (dead[owner]) table.SetOwnerState(owner, 0);
    }
  }
  os::Unlock(fd_.get(), kLockTableReadByte);
}

os::LockResult RecordLocks::Lock(int owner_fd, Slot* slot, std::uint32_t position,
                                 std::optional<std::uint32_t> replacing) {
  if (!writable_) return os::LockResult::kFailed;
  Section section(*this);
  if (!section.ok() || (!slot->has_value() && !Claim(section, owner_fd, slot))) return os::LockResult::kFailed;
  const std::uint32_t me = **slot;
  Table table = section.table();
  Probe probe = table.Find(position);
  if (probe.found != Probe::kNone) {
    const std::uint32_t holder = table.OwnerAt(probe);
    if (holder != me && Alive(holder)) return os::LockResult::kBusy;
  } else {
    if (HeldAsByte(table, owner_fd, position)) return os::LockResult::kBusy;
    if (table.Crowded()) {
      MakeRoom(section);
      table = section.table();
      probe = table.Find(position);
    }
  }
  if (probe.found == Probe::kNone && table.Crowded()) {
    // No room on the disk for a larger table: the lock becomes a byte lock
    // of the data file, and every lock is tested against those from now on.
    table.NoteByteLocks();
    if (os::Lock(owner_fd, kRecordLockBase + position, os::LockKind::kExclusive, false) !=
        os::LockResult::kAcquired) {
      return os::LockResult::kFailed;
    }
  } else {
    table.Put(probe, position, me);
  }
  if (replacing && *replacing != position) section.Release(owner_fd, me, *replacing);
  return os::LockResult::kAcquired;
}

void RecordLocks::Unlock(int owner_fd, Slot slot, std::uint32_t position) {
  if (!writable_ || !slot) return;
  Section section(*this);
  if (section.ok()) section.Release(owner_fd, *slot, position);
}

bool RecordLocks::HeldByOther(int owner_fd, Slot slot, std::uint32_t position) {
  if (!writable_) return HeldByOtherReading(position);
  Section section(*this);
  if (!section.ok()) return false;
  Table table = section.table();
  const Probe probe = table.Find(position);
  if (probe.found == Probe::kNone) return HeldAsByte(table, owner_fd, position);
  const std::uint32_t holder = table.OwnerAt(probe);
  if (slot == holder) return false;
  if (Alive(holder)) return true;
  section.Remove(table, probe);  // a lock of a process that died
  return false;
}

// Without the mutex (this process may not write the table): entries are
// read whole, and a rebuild, the only thing that moves them, waits for the
// reading to end. A table made after the file was opened is found here.
bool RecordLocks::HeldByOtherReading(std::uint32_t position) {
  if (header_map_.data() == nullptr && !Attach()) return false;
  if (os::Lock(fd_.get(), kLockTableReadByte, os::LockKind::kShared, true) != os::LockResult::kAcquired) return false;
  bool held = false;
  if (MapFile(lock_table::RecordedFileSize(*header()))) {
    const Table table(header(), file_map_.data(), file_map_.size());
    if (table.Sound()) {
      const Probe probe = table.Find(position);
      held = probe.found != Probe::kNone ? Alive(table.OwnerAt(probe)) : HeldAsByte(table, data_fd_, position);
    }
  }
  os::Unlock(fd_.get(), kLockTableReadByte);
  return held;
}

Status RecordLocks::WaitUntilFree(int owner_fd, Slot* slot, std::uint32_t position) {
  if (!writable_) return BTR_STATUS_IO_ERROR;
  for (;;) {
    std::uint32_t seen = 0;
    bool byte = false;
    {
      Section section(*this);
      if (!section.ok() || (!slot->has_value() && !Claim(section, owner_fd, slot))) return BTR_STATUS_IO_ERROR;
      const std::uint32_t me = **slot;
      Table table = section.table();
      const Probe probe = table.Find(position);
      bool held = false;
      if (probe.found == Probe::kNone) {
        held = byte = HeldAsByte(table, owner_fd, position);
      } else if (table.OwnerAt(probe) != me) {
        held = Alive(table.OwnerAt(probe));
        if (!held) section.Remove(table, probe);
      }
      const std::uint8_t state = table.OwnerState(me);
      if (!held) {
        table.SetOwnerState(me, state & ~lock_table::kOwnerWaiting);
        return kOk;
      }
      if (!byte) {
        table.SetOwnerState(me, state | lock_table::kOwnerWaiting);
        seen = std::atomic_ref<std::uint32_t>(*table.release_count()).load(std::memory_order_acquire);
      }
    }
    if (byte) {
      // The kernel wakes the waiter of a byte lock itself.
      const os::LockResult waited = os::Lock(owner_fd, kRecordLockBase + position, os::LockKind::kExclusive, true);
      if (waited != os::LockResult::kAcquired) return BTR_STATUS_IO_ERROR;
      os::Unlock(owner_fd, kRecordLockBase + position);
    } else {
      os::WaitForChange(&header()->release_count, seen, kWaitSliceMicroseconds);
    }
  }
}

void RecordLocks::Leave(int owner_fd, Slot* slot, std::span<const std::uint32_t> held) {
  if (!slot->has_value()) return;
  const std::uint32_t me = **slot;
  {
    // The locks and the slot go together: if they cannot, the slot stays
    // in use and is taken for one whose process died once the byte is free.
    Section section(*this);
    if (section.ok()) {
      for (const std::uint32_t position : held) section.Release(owner_fd, me, position);
      section.table().SetOwnerState(me, 0);
    }
  }
  os::Unlock(owner_fd, kLockOwnerBase + me);
  slot->reset();
}

void RecordLocks::Abandon() {
  header_map_.Abandon();
  file_map_.Abandon();
  fd_ = os::FileDescriptor();
  writable_ = false;
}

}  // namespace kor::recmgr
