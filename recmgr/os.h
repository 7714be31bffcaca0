// The record manager's own operating-system layer: file descriptors, byte
// locks on open file descriptions, whole-file writes with their syncs,
// memory shared between processes, and process facts. Everything POSIX of the record manager goes through here,
// and errno becomes a status only in these files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "recmgr/status.h"

namespace kor::recmgr::os {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// A file descriptor, closed when the object goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens an existing file for locking, read-write when allowed, else read-only.
// Statuses: 12 missing, 11 not a plain file name, 46 no access, 2 other.
Status OpenExisting(const std::string& path, FileDescriptor* fd, bool* writable);

bool IdentityOf(int fd, FileIdentity* out);
bool IdentityOf(const std::string& path, FileIdentity* out);
bool FileSize(int fd, std::uint64_t* size);
bool Exists(const std::string& path);
bool IsDirectory(const std::string& path);

// Byte locks owned by the open file description, so that every descriptor
// is a lock owner of its own and a process's locks go when it dies.
enum class LockKind { kShared, kExclusive };
enum class LockResult { kAcquired, kBusy, kFailed };
LockResult Lock(int fd, std::uint64_t offset, LockKind kind, bool wait);
void Unlock(int fd, std::uint64_t offset);
// Whether another description holds a lock that conflicts with `kind`.
bool HeldByOther(int fd, std::uint64_t offset, LockKind kind);

// Writes a file in full and syncs it and its directory. Statuses: 18 no
// space, 46 no access, 2 other.
Status WriteFileDurably(const std::string& path, const std::string& bytes);
bool ReadFile(const std::string& path, std::string* bytes);
// Makes sure the file at `path` has every block of its first `size` bytes
// (of all of it when it exists already) on disk, so that writing to it
// through a map can never meet a full disk. A new file is made aside and
// linked into place whole. Statuses: 18 no space, 2 other; a directory or
// file the process may not write is left alone (success).
Status AllocateFile(const std::string& path, std::uint64_t size);

// Whether the file system holding `fd` has (next to) no space left.
bool FileSystemFull(int fd);

// Makes a new file of `size` allocated bytes under a name of its own beside
// `path` (returned in `aside`), with the permission bits and, where the
// process may give it, the group of the file open as `like`, so that whoever
// may write that file may write this one. Statuses: 18 no space, 46 no
// access (a directory the process may not write), 2 other.
Status MakeFileAside(const std::string& path, std::uint64_t size, int like, FileDescriptor* fd, std::string* aside);
// Extends the file to `size` allocated bytes (18 no space, 2 other).
Status GrowFile(int fd, std::uint64_t size);
// Renames without syncing: for files whose contents do not outlive the
// processes that use them.
bool MoveFile(const std::string& from, const std::string& to);

// Renames and syncs the directory (25 when it fails).
Status ReplaceFile(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);

// A scratch file without a name in the directory of `path`: it lives as
// long as its descriptor, so that nothing of it is left after a crash.
// Statuses: 18 no space, 46 no access, 2 other.
Status OpenScratchFile(const std::string& path, FileDescriptor* fd);
// Writes all of `size` bytes at `offset`, and reads up to `size` bytes at
// `offset` (*read fewer only at the end of the file). Statuses as above.
Status WriteAt(int fd, std::uint64_t offset, const void* bytes, std::size_t size);
Status ReadAt(int fd, std::uint64_t offset, void* bytes, std::size_t size, std::size_t* read);

// A seam for tests of the layers above: makes coming steps of the durable
// writes above (the write, the file's sync, its directory's sync) fail as a
// full disk or a failing device would, and counts the steps it hit. One
// fault at a time in a process.
enum class DurableStep { kWrite, kSyncFile, kSyncDirectory };
struct DurableFault {
  DurableStep step = DurableStep::kSyncFile;
  std::uint32_t skip = 0;   // steps of that kind that pass untouched first
  std::uint32_t count = 1;  // steps hit after those
  Status status = BTR_STATUS_IO_ERROR;
};
void SetDurableFault(const DurableFault& fault);
void ClearDurableFault();
// Steps of the armed kind taken since it was armed, hit or not.
std::uint32_t DurableSteps();

// A shared map of part of a file, unmapped when the object goes.
class FileMap {
 public:
  FileMap() = default;
  FileMap(FileMap&& other) noexcept;
  FileMap& operator=(FileMap&& other) noexcept;
  FileMap(const FileMap&) = delete;
  FileMap& operator=(const FileMap&) = delete;
  ~FileMap();

  // Maps `length` bytes from `offset` (a multiple of the page size).
  bool Map(int fd, std::uint64_t offset, std::uint64_t length, bool writable);
  void Unmap();
  std::uint8_t* data() const { return data_; }
  std::uint64_t size() const { return size_; }
  // Leaves the map in place without unmapping it (a child of fork that
  // must not touch its parent's objects).
  void Abandon() {
    data_ = nullptr;
    size_ = 0;
  }

 private:
  std::uint8_t* data_ = nullptr;
  std::uint64_t size_ = 0;
};

// A mutex in memory shared between processes (kSharedMutexSize bytes at an
// 8-aligned address) that survives the death of its holder: the next to
// lock it learns of that death and must make the data it guards whole
// before it calls MarkMutexConsistent.
inline constexpr std::size_t kSharedMutexSize = 64;
enum class MutexResult { kAcquired, kHolderDied, kFailed };
bool InitSharedMutex(void* mutex);
MutexResult LockSharedMutex(void* mutex);
void MarkMutexConsistent(void* mutex);
void UnlockSharedMutex(void* mutex);

// A 32-bit word in shared memory that processes wait on until it changes:
// WaitForChange returns once the word differs from `seen`, after a wake or
// after `timeout_us`, whichever comes first.
void WaitForChange(std::uint32_t* word, std::uint32_t seen, unsigned timeout_us);
void WakeAll(std::uint32_t* word);

std::string CurrentDirectory();
std::uint32_t ProcessId();
std::uint64_t RandomNumber();
std::uint64_t MonotonicMicroseconds();
void SleepMicroseconds(unsigned microseconds);

// Calls `child` in a process created by fork, after `prepare` in the parent
// before the fork and `parent` in the parent after it.
void AtFork(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace kor::recmgr::os
