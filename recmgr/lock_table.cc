// The record-lock table's hash table and owner states. Entries are written
// whole, one 8-byte store each, and never move within an array: a process
// that only reads the table may probe it while a writer changes it, and a
// writer that dies between two stores leaves every entry either as it was
// or as it was meant to be. Only a rebuild moves entries, into a new array
// that becomes current by one store of the header's array word.
#include "recmgr/lock_table.h"

#include <atomic>
#include <cstring>

namespace kor::recmgr::lock_table {
namespace {

constexpr std::uint32_t kEmpty = 0;
constexpr std::uint32_t kRemoved = 0xFFFFFFFFu;

std::uint64_t Load(const std::uint64_t& word) {
  return std::atomic_ref<std::uint64_t>(const_cast<std::uint64_t&>(word)).load(std::memory_order_acquire);
}

void Store(std::uint64_t& word, std::uint64_t value) {
  std::atomic_ref<std::uint64_t>(word).store(value, std::memory_order_release);
}

std::uint32_t TagOf(std::uint64_t entry) { return static_cast<std::uint32_t>(entry); }
std::uint32_t PositionOf(std::uint64_t entry) { return static_cast<std::uint32_t>(entry >> 32); }
std::uint64_t EntryOf(std::uint32_t position, std::uint32_t owner) {
  return (std::uint64_t{position} << 32) | (owner + 1);
}

// Positions are given in rising order: a multiplicative hash spreads
// neighbours over the array.
std::uint64_t Home(std::uint32_t position, unsigned log2_capacity) {
  return (position * 0x9E3779B97F4A7C15ull) >> (64 - log2_capacity);
}

Placement Decode(std::uint64_t word) { return Placement{word & ~std::uint64_t{0xFF}, static_cast<unsigned>(word & 0xFF)}; }
std::uint64_t Encode(const Placement& placement) { return placement.offset | placement.log2_capacity; }

void (*change_hook)() = nullptr;

}  // namespace

void SetChangeHook(void (*hook)()) { change_hook = hook; }

void Initialize(Header* header, const os::FileIdentity& identity) {
  std::memset(header, 0, sizeof *header);
  std::memcpy(header->magic, kMagic, sizeof kMagic);
  header->version = kVersion;
  header->device = identity.device;
  header->inode = identity.inode;
  header->file_size = kInitialFileSize;
  header->array = Encode(Placement{kArraysOffset, kMinLog2Capacity});
}

bool Describes(const Header& header, const os::FileIdentity& identity, std::uint64_t file_size) {
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.version != kVersion ||
      header.device != identity.device || header.inode != identity.inode) {
    return false;
  }
  const std::uint64_t recorded = RecordedFileSize(header);
  const Placement array = Decode(Load(header.array));
  return recorded >= kInitialFileSize && recorded <= file_size && array.offset >= kArraysOffset &&
         array.offset % 8 == 0 && array.log2_capacity >= kMinLog2Capacity &&
         array.log2_capacity <= kMaxLog2Capacity && array.end() <= recorded;
}

std::uint64_t RecordedFileSize(const Header& header) { return Load(header.file_size); }

void RecordFileSize(Header* header, std::uint64_t size) { Store(header->file_size, size); }

Placement Table::Current() const { return Decode(Load(header_->array)); }

bool Table::Sound() const {
  const Placement array = Current();
  return array.offset >= kArraysOffset && array.offset % 8 == 0 && array.log2_capacity >= kMinLog2Capacity &&
         array.log2_capacity <= kMaxLog2Capacity && array.end() <= mapped_;
}

std::uint64_t* Table::Entries(const Placement& placement) const {
  return reinterpret_cast<std::uint64_t*>(file_ + placement.offset);
}

Probe Table::Find(std::uint32_t position) const {
  const Placement array = Current();
  const std::uint64_t* entries = Entries(array);
  const std::uint64_t mask = array.capacity() - 1;
  Probe probe;
  std::uint64_t at = Home(position, array.log2_capacity);
  for (std::uint64_t step = 0; step <= mask; ++step, at = (at + 1) & mask) {
    const std::uint64_t entry = Load(entries[at]);
    const std::uint32_t tag = TagOf(entry);
    if (tag == kEmpty || tag == kRemoved) {
      if (probe.free == Probe::kNone) probe.free = at;
      if (tag == kEmpty) break;
    } else if (PositionOf(entry) == position) {
      probe.found = at;
      break;
    }
  }
  return probe;
}

std::uint32_t Table::OwnerAt(const Probe& probe) const {
  return TagOf(Load(Entries(Current())[probe.found])) - 1;
}

void Table::Put(const Probe& probe, std::uint32_t position, std::uint32_t owner) {
  std::uint64_t* entries = Entries(Current());
  if (probe.found != Probe::kNone) {
    Store(entries[probe.found], EntryOf(position, owner));
    return;
  }
  const bool was_removed = TagOf(Load(entries[probe.free])) == kRemoved;
  Store(entries[probe.free], EntryOf(position, owner));
  if (change_hook != nullptr) change_hook();
  ++header_->used;
  if (was_removed) --header_->removed;
}

void Table::Remove(const Probe& probe) {
  const Placement array = Current();
  std::uint64_t* entries = Entries(array);
  Store(entries[probe.found], kRemoved);
  --header_->used;
  ++header_->removed;
  // Once nothing is held, an array with many removed entries starts afresh
  // (the cost is paid by the removals that made it so).
  if (header_->used == 0 && header_->removed >= array.capacity() / 16) {
    for (std::uint64_t i = 0; i < array.capacity(); ++i) Store(entries[i], 0);
    header_->removed = 0;
  }
}

void Table::Purge(std::uint32_t owner) {
  const Placement array = Current();
  std::uint64_t* entries = Entries(array);
  for (std::uint64_t i = 0; i < array.capacity(); ++i) {
    const std::uint32_t tag = TagOf(Load(entries[i]));
    if (tag != kEmpty && tag != kRemoved && tag - 1 == owner) Remove(Probe{i, Probe::kNone});
  }
}

bool Table::Crowded() const {
  return (std::uint64_t{header_->used} + header_->removed + 1) * 4 > Current().capacity() * 3;
}

Placement Table::PlanRebuild() const {
  const Placement current = Current();
  Placement target{kArraysOffset, kMinLog2Capacity};
  // A quarter full afterwards, so that the next rebuild is as many inserts away.
  while (target.log2_capacity < kMaxLog2Capacity && target.capacity() < (std::uint64_t{header_->used} + 1) * 4) {
    ++target.log2_capacity;
  }
  // Before the current array when it fits there, else after it.
  if (target.end() > current.offset) target.offset = current.end();
  return target;
}

bool Table::Rebuild(const Placement& target, const std::vector<bool>& dead) {
  const Placement current = Current();
  const std::uint64_t* from = Entries(current);
  std::uint64_t* to = Entries(target);
  std::memset(to, 0, target.capacity() * 8);
  const std::uint64_t mask = target.capacity() - 1;
  std::uint64_t used = 0;
  for (std::uint64_t i = 0; i < current.capacity(); ++i) {
    const std::uint64_t entry = Load(from[i]);
    const std::uint32_t tag = TagOf(entry);
    if (tag == kEmpty || tag == kRemoved || dead[tag - 1]) continue;
    // A count gone wrong must not leave the new array without an empty entry.
    if (++used >= target.capacity()) return false;
    std::uint64_t at = Home(PositionOf(entry), target.log2_capacity);
    while (to[at] != 0) at = (at + 1) & mask;
    to[at] = entry;
  }
  header_->used = static_cast<std::uint32_t>(used);
  header_->removed = 0;
  Store(header_->array, Encode(target));
  return true;
}

void Table::Recount() {
  const Placement array = Current();
  const std::uint64_t* entries = Entries(array);
  std::uint32_t used = 0;
  std::uint32_t removed = 0;
  for (std::uint64_t i = 0; i < array.capacity(); ++i) {
    const std::uint32_t tag = TagOf(Load(entries[i]));
    if (tag == kRemoved) {
      ++removed;
    } else if (tag != kEmpty) {
      ++used;
    }
  }
  header_->used = used;
  header_->removed = removed;
  std::uint32_t waiters = 0;
  for (std::uint32_t owner = 0; owner < kMaxOwners; ++owner) {
    if (OwnerState(owner) & kOwnerWaiting) ++waiters;
  }
  header_->waiters = waiters;
}

std::uint8_t Table::OwnerState(std::uint32_t owner) const { return file_[kHeaderSize + owner]; }

void Table::SetOwnerState(std::uint32_t owner, std::uint8_t state) {
  std::uint8_t& stored = file_[kHeaderSize + owner];
  const bool was_waiting = stored & kOwnerWaiting;
  const bool waiting = state & kOwnerWaiting;
  stored = state;
  if (waiting && !was_waiting) ++header_->waiters;
  if (!waiting && was_waiting && header_->waiters > 0) --header_->waiters;
}

bool Table::ByteLocks() const {
  return std::atomic_ref<std::uint32_t>(header_->byte_locks).load(std::memory_order_acquire) != 0;
}

void Table::NoteByteLocks() { std::atomic_ref<std::uint32_t>(header_->byte_locks).store(1, std::memory_order_release); }

bool Table::NoteRelease() {
  if (header_->waiters == 0) return false;
  std::atomic_ref<std::uint32_t>(header_->release_count).fetch_add(1, std::memory_order_release);
  return true;
}

}  // namespace kor::recmgr::lock_table
