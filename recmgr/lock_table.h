// The table of record locks of one data file as it lies in the table file
// beside it, and the operations on it: an open-addressing hash table of
// (position, owner) entries, the states of the owners, and the rebuilding
// that keeps the table's probes short. Nothing here calls the operating
// system; record_locks.cc maps the file, holds the table's mutex around
// every operation but Find, and decides who is alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recmgr/os.h"

namespace kor::recmgr::lock_table {

// The header, at the start of the file (its first page):
//
// | offset | size | field |
// |---|---|---|
// | 0 | 8 | magic `KORLOCKS` |
// | 8 | 4 | layout version |
// | 12 | 4 | byte locks: not 0 once a lock had to be a byte lock of the data file |
// | 16 | 8 | device of the data file |
// | 24 | 8 | inode of the data file |
// | 32 | 8 | file size: bytes allocated to the table file |
// | 40 | 8 | the entry array: its offset in the file, with log2 of its capacity in the low byte |
// | 48 | 4 | entries holding a lock |
// | 52 | 4 | entries removed (probes pass over them; a rebuild drops them) |
// | 56 | 4 | release count: raised by each release while someone waits |
// | 60 | 4 | owners waiting |
// | 64 | 4 | where the next search for a free owner starts |
// | 68 | 60 | reserved |
// | 128 | 64 | the mutex |
//
// Then one state byte per owner (kMaxOwners), then the entry arrays: the
// current one, and room for the one a rebuild makes. An entry is 8 bytes:
// the record's position in the high half, the owner + 1 in the low half (0:
// empty, all ones: removed). The file lives only as long as the processes
// that use it; it is never read by another version of the program.
struct Header {
  char magic[8];
  std::uint32_t version;
  std::uint32_t byte_locks;
  std::uint64_t device;
  std::uint64_t inode;
  std::uint64_t file_size;
  std::uint64_t array;
  std::uint32_t used;
  std::uint32_t removed;
  std::uint32_t release_count;
  std::uint32_t waiters;
  std::uint32_t owner_hint;
  std::uint8_t reserved1[60];
  alignas(8) std::uint8_t mutex[os::kSharedMutexSize];
};
static_assert(sizeof(Header) == 192);

inline constexpr char kMagic[8] = {'K', 'O', 'R', 'L', 'O', 'C', 'K', 'S'};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint64_t kHeaderSize = 4096;
inline constexpr std::uint32_t kMaxOwners = 65536;
inline constexpr std::uint64_t kArraysOffset = kHeaderSize + kMaxOwners;
inline constexpr unsigned kMinLog2Capacity = 13;  // 8,192 entries
inline constexpr unsigned kMaxLog2Capacity = 34;
inline constexpr std::uint64_t kInitialFileSize = kArraysOffset + (std::uint64_t{8} << kMinLog2Capacity);

// Owner states.
inline constexpr std::uint8_t kOwnerInUse = 1;
inline constexpr std::uint8_t kOwnerWaiting = 2;

// Sets up the header of a new table file for the data file `identity`
// (the mutex apart). The rest of a new file is zero: no owners, no entries.
void Initialize(Header* header, const os::FileIdentity& identity);
// Whether the header names a table of this layout for `identity` whose
// array lies within its first `file_size` bytes.
bool Describes(const Header& header, const os::FileIdentity& identity, std::uint64_t file_size);

// The bytes allocated to the table file, as the header has them; raised
// once the file has grown.
std::uint64_t RecordedFileSize(const Header& header);
void RecordFileSize(Header* header, std::uint64_t size);

// Where an entry array lies and how many entries it holds.
struct Placement {
  std::uint64_t offset = 0;
  unsigned log2_capacity = 0;
  std::uint64_t capacity() const { return std::uint64_t{1} << log2_capacity; }
  std::uint64_t end() const { return offset + capacity() * 8; }
};

// Where a probe for a position ended.
struct Probe {
  std::uint64_t found = kNone;  // the entry holding the position
  std::uint64_t free = kNone;   // the first empty or removed entry on the way
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
};

// A view of a mapped table: the header, through a map of its own that never
// moves (the mutex lives there), and a map of the file's first `mapped` bytes.
class Table {
 public:
  Table(Header* header, std::uint8_t* file, std::uint64_t mapped) : header_(header), file_(file), mapped_(mapped) {}

  // Whether the current array lies within the mapped bytes.
  bool Sound() const;
  Placement Current() const;

  Probe Find(std::uint32_t position) const;
  // The owner of the entry a probe found.
  std::uint32_t OwnerAt(const Probe& probe) const;
  // Gives the position to `owner`: in the entry found, or in the free one.
  void Put(const Probe& probe, std::uint32_t position, std::uint32_t owner);
  void Remove(const Probe& probe);
  // Removes every entry of `owner` (one whose holder died).
  void Purge(std::uint32_t owner);

  // Whether the array should be rebuilt before another entry goes in.
  bool Crowded() const;
  // Where a rebuild would put the new array (maybe past the mapped bytes:
  // the caller grows and maps the file first).
  Placement PlanRebuild() const;
  // Copies the entries holding locks, but those of the owners marked in
  // `dead`, into a new array at `target` and makes it the current one; a
  // rebuild cut short leaves the current one whole. False when they do not
  // fit (the current array stays).
  bool Rebuild(const Placement& target, const std::vector<bool>& dead);
  // Counts the entries and waiters again (after a holder of the mutex died
  // between a change and its counting).
  void Recount();

  std::uint8_t OwnerState(std::uint32_t owner) const;
  void SetOwnerState(std::uint32_t owner, std::uint8_t state);
  // The owner a search for a free one starts with; the next search starts after `owner`.
  std::uint32_t OwnerHint() const { return header_->owner_hint % kMaxOwners; }
  void PassOwnerHint(std::uint32_t owner) { header_->owner_hint = (owner + 1) % kMaxOwners; }

  // Whether some lock may be a byte lock of the data file (the table could
  // not grow on a full disk): from then on, until the table file goes,
  // every lock is tested against those bytes too.
  bool ByteLocks() const;
  void NoteByteLocks();

  // Raises the release count when someone waits; true then (the caller
  // wakes the waiters once the mutex is released).
  bool NoteRelease();
  std::uint32_t* release_count() const { return &header_->release_count; }

 private:
  std::uint64_t* Entries(const Placement& placement) const;

  Header* header_;
  std::uint8_t* file_;
  std::uint64_t mapped_;
};

// A seam for tests: called inside every Put, with the entry written and
// not yet counted (the mutex held).
void SetChangeHook(void (*hook)());

}  // namespace kor::recmgr::lock_table
