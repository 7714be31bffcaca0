// Where the record manager's locks sit in a data file's byte range. The
// offsets lie far beyond any real data, so the locks never touch the bytes
// the storage engine reads and writes.
#pragma once

#include <cstdint>

namespace kor::recmgr {

// Held shared by every open of the file, exclusive by an exclusive open.
inline constexpr std::uint64_t kOpenLockByte = std::uint64_t{1} << 62;
// Held shared while opening, exclusive while the last user removes the
// storage engine's lock file or a create replaces the file.
inline constexpr std::uint64_t kGateLockByte = kOpenLockByte + 1;
// Held exclusive by the one process writing the file, and shared during
// each read of a process that has no place for the storage engine's lock
// area (a directory it may not write): such reads and the writer's
// transactions never overlap, so no page they read can be reused under them.
inline constexpr std::uint64_t kWriterLockByte = kOpenLockByte + 2;
// Held exclusive while the writer is inside a transaction (writers of other
// processes give up at once instead of waiting for it).
inline constexpr std::uint64_t kTransactionLockByte = kOpenLockByte + 3;
// Held exclusive while a process looks for the record-lock table beside the
// file and makes a new one when it is missing or unusable.
inline constexpr std::uint64_t kLockTableByte = kOpenLockByte + 4;
// Held exclusive by a handle that owns slot s of the record-lock table, at
// kLockOwnerBase + s, for as long as it owns it: a free byte with the slot
// still in use means that its handle's process died.
inline constexpr std::uint64_t kLockOwnerBase = kOpenLockByte + 0x10000;

// A lock the record-lock table has no room for (its file cannot grow on a
// full disk) is held on the byte kRecordLockBase + position instead.
inline constexpr std::uint64_t kRecordLockBase = kOpenLockByte + (std::uint64_t{1} << 32);

// The byte of the record-lock table file itself that a process reading the
// table without its mutex holds shared, and a rebuild of the table exclusive.
inline constexpr std::uint64_t kLockTableReadByte = 0;

}  // namespace kor::recmgr
