// Opening, closing and creating data files, their description and owner,
// the current directory, the version, and resetting the process's use.
#include <algorithm>
#include <cstring>

#include "recmgr/engine.h"
#include "recmgr/engine_write.h"
#include "recmgr/lock_bytes.h"

namespace kor::recmgr {
namespace {

// Slots are capped at 65535; an open that finds every slot taken at this size fails with
// BTR_STATUS_HANDLE_TABLE_FULL.
constexpr std::size_t kMaxHandles = 65535;
// OpenHandle tries this many times when the opened descriptor is not the file at the path, or when
// OpenEnvironment asks for a retry; after that the open reports BTR_STATUS_FILE_LOCKED.
constexpr int kOpenAttempts = 8;
constexpr std::uint16_t kVersionMajor = 1;
constexpr std::uint16_t kVersionMinor = 0;
constexpr std::uint8_t kVersionType = 'L';

// A name from a caller's buffer, NUL-terminated within `capacity`.
std::string NameFrom(const std::uint8_t* bytes, std::size_t capacity) {
  // Empty for a null buffer or zero capacity; with no NUL within `capacity` the whole buffer is
  // the name, e.g. capacity 4 holding "abcd" gives "abcd", while "ab\0d" gives "ab".
  if (bytes == nullptr || capacity == 0) return {};
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(bytes, 0, capacity));
  return std::string(reinterpret_cast<const char*>(bytes), end ? static_cast<std::size_t>(end - bytes) : capacity);
}

}  // namespace

// Handles of one file share one Environment, keyed by file identity with a handle count; only the
// first open of a file opens it, counts 1 and runs recovery, with opening_env_ pointing at it
// meanwhile.
Status Engine::OpenEnvironment(const std::string& path, const os::FileIdentity& identity, Environment** env) {
  if (auto found = files_.find(identity); found != files_.end()) {
    ++found->second.handles;
    *env = found->second.env.get();
    return kOk;
  }
  std::unique_ptr<Environment> opened;
  if (const Status st = Environment::Open(path, identity, &opened); st != kOk) return st;
  *env = opened.get();
  files_[identity] = OpenFile{std::move(opened), 1};
  opening_env_ = *env;
  RecoverAtOpen(**env);
  return kOk;
}

// Only the last handle closes the environment, and not while a transaction is in progress in it.
void Engine::ReleaseEnvironment(Environment* env) {
  const auto found = files_.find(env->identity());
  if (found == files_.end() || --found->second.handles > 0 || env->in_transaction()) return;
  env->Close();
  files_.erase(found);
}

// opening_ and opening_env_ are cleared on every return, so a handle that an early return left
// half-built in opening_ is destroyed here.
Status Engine::Open(const Call& c) {
  const Status st = OpenHandle(c);
  opening_.reset();
  opening_env_ = nullptr;
  return st;
}

Status Engine::OpenHandle(const Call& c) {
  if (c.position_block == nullptr) return BTR_STATUS_FILE_NOT_OPEN;
  if (Find(c) != nullptr) return BTR_STATUS_OPERATION_NOT_ALLOWED;
  // The open mode travels in the key number and must lie between BTR_MODE_EXCLUSIVE and
  // BTR_MODE_NORMAL.
  const int mode = c.key_number;
  if (mode > BTR_MODE_NORMAL || mode < BTR_MODE_EXCLUSIVE) return BTR_STATUS_OPERATION_NOT_ALLOWED;
  Status st = kOk;
  const std::string path = Resolve(c.key, c.key_length, &st);
  if (st != kOk) return st;
  const std::string owner = NameFrom(c.data, c.capacity());
  const bool exclusive = mode == BTR_MODE_EXCLUSIVE;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    std::unique_ptr<Handle>& h = opening_;
    // Each attempt starts with a new handle and descriptor; replacing opening_ drops the previous
    // attempt's handle.
    h = std::make_unique<Handle>();
    if (st = os::OpenExisting(path, &h->lock_fd, &h->lock_fd_writable); st != kOk) return st;
    const int fd = h->lock_fd.get();
    // Waits only while another process opens, closes or replaces the file.
    if (os::Lock(fd, kGateLockByte, os::LockKind::kShared, true) != os::LockResult::kAcquired) {
      return BTR_STATUS_IO_ERROR;
    }
    os::FileIdentity identity;
    os::FileIdentity at_path;
    // A create may have replaced the file between our open and the gate lock: if the descriptor's
    // file is no longer the one at the path, the next attempt opens the path again.
    if (!os::IdentityOf(fd, &identity) || !os::IdentityOf(path, &at_path) || !(identity == at_path)) continue;
    if (exclusive && !h->lock_fd_writable) return BTR_STATUS_ACCESS_DENIED;
    // Not waiting: an exclusive open fails while any other open holds the byte shared, and a
    // shared one fails while an exclusive open holds it.
    if (os::Lock(fd, kOpenLockByte, exclusive ? os::LockKind::kExclusive : os::LockKind::kShared, false) !=
        os::LockResult::kAcquired) {
      return BTR_STATUS_FILE_LOCKED;
    }
    Environment* env = nullptr;
    st = OpenEnvironment(path, identity, &env);
    if (st == kRetryOpen) continue;
    if (st != kOk) return st;
    // The gate is released only once the environment is open and counted, so a create cannot
    // replace the file between the two.
    os::Unlock(fd, kGateLockByte);
    const OwnerInfo& file_owner = env->owner();
    // Access needs no owner or a matching name; a file whose owner mode has bit 0 set still opens
    // without it, but such a handle cannot write, since can_write needs owner_access.
    h->owner_access = !file_owner.present || owner == file_owner.name;
    if (!h->owner_access && !(file_owner.mode & 1)) {
      h.reset();
      ReleaseEnvironment(env);
      return BTR_STATUS_INVALID_OWNER;
    }
    std::uint32_t slot = 0;
    while (slot < slots_.size() && slots_[slot].handle) ++slot;
    if (slot == slots_.size()) {
      if (slots_.size() >= kMaxHandles) {
        h.reset();
        ReleaseEnvironment(env);
        return BTR_STATUS_HANDLE_TABLE_FULL;
      }
      slots_.emplace_back();
    }
    h->env = env;
    h->accelerated = mode == BTR_MODE_ACCELERATED;
    h->can_write = h->lock_fd_writable && env->writable() && mode != BTR_MODE_READ_ONLY && h->owner_access;
    h->can_lock = h->lock_fd_writable && env->record_locks().lockable();
    Slot& s = slots_[slot];
    // The generation rises here and again on close, so a position block written for an earlier
    // handle of this slot no longer matches it.
    ++s.generation;
    s.handle = std::move(h);
    WritePositionBlock(c.position_block, process_, secret_, PositionBlockRef{slot, s.generation});
    return kOk;
  }
  return BTR_STATUS_FILE_LOCKED;
}

// The handle's transaction locks and its record locks, multiple and single, are given up before
// its environment is released; an accelerated handle flushes first.
void Engine::CloseHandle(std::uint32_t slot) {
  Handle* h = slots_[slot].handle.get();
  std::erase_if(transaction_.locks, [&](const auto& lock) { return lock.first == h; });
  std::vector<std::uint32_t> held(h->multiple_locks.begin(), h->multiple_locks.end());
  if (h->single_lock) held.push_back(*h->single_lock);
  h->env->record_locks().Leave(h->lock_fd.get(), &h->lock_slot, held);
  if (h->accelerated) h->env->Flush();
  Environment* env = h->env;
  slots_[slot].handle.reset();
  ++slots_[slot].generation;
  ReleaseEnvironment(env);
}

Status Engine::Close(const Call& c, Handle&) {
  std::uint32_t slot = 0;
  Find(c, &slot);
  CloseHandle(slot);
  ClearPositionBlock(c.position_block);
  return kOk;
}

// The create mode travels in the key number; BTR_CREATE_NO_REPLACE refuses an existing file.
Status Engine::Create(const Call& c) {
  FileSpec spec;
  if (const Status st = ParseCreateBuffer(c.data, c.capacity(), &spec); st != kOk) return st;
  Status st = kOk;
  const std::string path = Resolve(c.key, c.key_length, &st);
  if (st != kOk) return st;
  os::FileDescriptor existing;
  if (os::Exists(path)) {
    if (c.key_number == BTR_CREATE_NO_REPLACE) return BTR_STATUS_FILE_EXISTS;
    bool writable = false;
    if (st = os::OpenExisting(path, &existing, &writable); st != kOk) return st;
    if (!writable) return BTR_STATUS_ACCESS_DENIED;
    // Nobody may open the old file until it is replaced, and nobody may have it open.
    if (os::Lock(existing.get(), kGateLockByte, os::LockKind::kExclusive, true) != os::LockResult::kAcquired) {
      return BTR_STATUS_IO_ERROR;
    }
    if (os::Lock(existing.get(), kOpenLockByte, os::LockKind::kExclusive, false) != os::LockResult::kAcquired) {
      return BTR_STATUS_FILE_LOCKED;
    }
  }
  // A temporary beside the target, e.g. "f.dat.new-1234-56789", named by process and a random
  // number below 1,000,000; it is removed again if creating or replacing fails.
  const std::string temporary =
      path + ".new-" + std::to_string(process_) + "-" + std::to_string(os::RandomNumber() % 1000000);
  st = Environment::CreateFile(temporary, spec);
  if (st == kOk) {
    // The lock files of the old file go while nobody may open it: once the
    // new file has the name, an open of it may have made lock files of its own.
    os::RemoveFile(path + "-lock");
    os::RemoveFile(RecordLocks::PathFor(path));
    st = os::ReplaceFile(temporary, path);
  }
  if (st != kOk) {
    os::RemoveFile(temporary);
    return st;
  }
  // Whatever else belonged to a replaced file goes with it.
  os::RemoveFile(path + "-redo");
  return kOk;
}

Status Engine::Stat(const Call& c, Handle& h) {
  Environment& env = *h.env;
  MDB_txn* txn = nullptr;
  // Every path after the snapshot begins ends it before returning, including a buffer that is too
  // short.
  if (const Status st = env.BeginSnapshot(&txn); st != kOk) return st;
  const FileSpec& spec = env.spec();
  const std::size_t length = StatLength(spec);
  if (c.capacity() < length) {
    env.EndSnapshot();
    return BTR_STATUS_DATA_BUFFER_LENGTH;
  }
  MDB_stat stat{};
  const int rc = mdb_stat(txn, env.records(), &stat);
  const std::vector<std::uint64_t> distinct = env.DistinctValues(txn);
  env.EndSnapshot();
  if (rc != 0) return BTR_STATUS_IO_ERROR;
  WriteStat(spec, stat.ms_entries, distinct, c.data);
  c.SetDataLength(length);
  if (c.key_length > 0) c.key[0] = 0;  // no extension file
  return kOk;
}

Status Engine::SetOwner(const Call& c, Handle& h) {
  if (transaction_.active) return BTR_STATUS_OPERATION_NOT_ALLOWED;
  if (!h.can_write) return BTR_STATUS_ACCESS_DENIED;
  if (h.env->owner().present) return BTR_STATUS_OWNER_ALREADY_SET;
  const std::string name = NameFrom(c.data, c.capacity());
  // Both buffers must carry the same nonempty name, no longer than BTR_MAX_OWNER_LENGTH.
  if (name.empty() || name.size() > BTR_MAX_OWNER_LENGTH || name != NameFrom(c.key, c.key_length)) {
    return BTR_STATUS_INVALID_OWNER;
  }
  // Modes 2 and 3 ask for encrypted records, which this engine does not offer.
  if (c.key_number != 0 && c.key_number != 1) return BTR_STATUS_OPERATION_NOT_ALLOWED;
  const std::uint8_t mode = static_cast<std::uint8_t>(c.key_number);
  const Status st = Write(h, [&]() -> Outcome {
    h.env->StageOwner(OwnerInfo{true, mode, name});
    return kOk;
  });
  // Only a committed write gives this handle owner access.
  if (st == kOk) h.owner_access = true;
  return st;
}

Status Engine::ClearOwner(const Call&, Handle& h) {
  if (transaction_.active) return BTR_STATUS_OPERATION_NOT_ALLOWED;
  // A file without an owner needs no write; the owner check comes before the write check.
  if (!h.env->owner().present) return kOk;
  if (!h.owner_access) return BTR_STATUS_INVALID_OWNER;
  if (!h.can_write) return BTR_STATUS_ACCESS_DENIED;
  return Write(h, [&]() -> Outcome {
    h.env->StageOwner(OwnerInfo{});
    return kOk;
  });
}

Status Engine::SetDirectory(const Call& c) {
  Status st = kOk;
  std::string path = Resolve(c.key, c.key_length, &st);
  if (st != kOk) return st;
  if (!os::IsDirectory(path)) return BTR_STATUS_DIRECTORY_ERROR;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  directory_ = path;
  return kOk;
}

Status Engine::GetDirectory(const Call& c) {
  // The key buffer must hold the NUL too: "/data" needs a key length of at least 6.
  if (directory_.size() + 1 > c.key_length) return BTR_STATUS_KEY_BUFFER_TOO_SHORT;
  std::memcpy(c.key, directory_.c_str(), directory_.size() + 1);
  return kOk;
}

Status Engine::Version(const Call& c) {
  // Five bytes: the major number at 0, the minor at 2, both 16-bit, and the type byte at 4.
  if (c.capacity() < 5) return BTR_STATUS_DATA_BUFFER_LENGTH;
  StoreU16(c.data, kVersionMajor);
  StoreU16(c.data + 2, kVersionMinor);
  c.data[4] = kVersionType;
  c.SetDataLength(5);
  return kOk;
}

Status Engine::Reset() {
  // The transaction goes first because ReleaseEnvironment leaves an environment open while it is
  // inside a transaction.
  if (transaction_.active) AbortTransaction();
  for (std::uint32_t slot = 0; slot < slots_.size(); ++slot) {
    if (slots_[slot].handle) CloseHandle(slot);
  }
  return kOk;
}

}  // namespace kor::recmgr
