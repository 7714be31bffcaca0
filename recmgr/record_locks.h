// The record locks of one data file, shared by every process that has the
// file open: a table (lock_table.h) in a file beside the data file, mapped
// by each process and changed under a process-shared mutex that survives
// the death of its holder. Taking, releasing and testing a lock costs the
// same however many locks are held.
//
// A lock belongs to one open of the data file (a handle), known in the
// table by an owner slot. The handle holds an exclusive byte lock on its
// slot's byte of the data file for as long as it owns the slot, so that the
// kernel keeps one byte lock per handle and drops it when the process dies:
// an entry whose owner's byte is free belongs to nobody.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "recmgr/lock_table.h"
#include "recmgr/os.h"
#include "recmgr/status.h"

namespace kor::recmgr {

class RecordLocks {
 public:
  // A handle's slot in the table, from its first lock until it closes.
  using Slot = std::optional<std::uint32_t>;

  static std::string PathFor(const std::string& data_path) { return data_path + "-record-lock"; }

  // Finds the table of the data file at `data_path` (open as `data_fd`, the
  // file `identity`), making it when it is missing or unusable and the
  // process may write the data file. A process that may not write the
  // directory or the table uses a table that exists to see the locks of
  // others and takes none itself. Statuses: 18 no space for a new table, 2
  // other.
  static Status Open(const std::string& data_path, const os::FileIdentity& identity, int data_fd,
                     bool data_writable, std::unique_ptr<RecordLocks>* out);
  ~RecordLocks();
  RecordLocks(const RecordLocks&) = delete;
  RecordLocks& operator=(const RecordLocks&) = delete;

  // Whether this process may take locks.
  bool lockable() const { return writable_; }

  // Every call names the handle by its own open of the data file
  // (`owner_fd`) and its slot.

  // Locks `position` without waiting; `replacing`, a lock of the same
  // handle, goes once the new one is taken. kFailed: no slot for the handle,
  // or a table that cannot be used.
  os::LockResult Lock(int owner_fd, Slot* slot, std::uint32_t position, std::optional<std::uint32_t> replacing);
  void Unlock(int owner_fd, Slot slot, std::uint32_t position);
  // Whether another handle holds `position`.
  bool HeldByOther(int owner_fd, Slot slot, std::uint32_t position);
  // Blocks until no other handle holds `position`.
  Status WaitUntilFree(int owner_fd, Slot* slot, std::uint32_t position);
  // Releases the handle's locks (`held`) and gives its slot back.
  void Leave(int owner_fd, Slot* slot, std::span<const std::uint32_t> held);

  // In a child of fork: lets go of the parent's table without touching it.
  void Abandon();

 private:
  class Section;
  RecordLocks() = default;
  Status FindOrMake(int data_fd);
  bool Attach();
  bool MapFile(std::uint64_t file_size);
  lock_table::Header* header() const;
  bool Alive(std::uint32_t owner) const;
  bool Claim(Section& section, int owner_fd, Slot* slot);
  void MakeRoom(Section& section);
  bool HeldByOtherReading(std::uint32_t position);

  std::string path_;
  os::FileIdentity identity_;
  int data_fd_ = -1;  // the environment's, for testing owners' bytes
  os::FileDescriptor fd_;
  bool table_writable_ = false;
  bool writable_ = false;  // the table and the data file
  os::FileMap header_map_;  // never moves while mapped: the mutex lives there
  os::FileMap file_map_;    // all of the file, mapped again when it grows
};

}  // namespace kor::recmgr
