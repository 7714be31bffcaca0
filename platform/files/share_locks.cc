// Deny modes between processes. Every open holds shared open-file-description
// locks on single bytes far beyond any real data: one byte says "open for
// reading", one "open for writing", one "denies reading", one "denies
// writing". A new open first takes its own bytes and then asks whether any
// other open description holds a byte that conflicts with it. Of two
// conflicting opens racing each other at least one sees the other, so both
// can never succeed; at worst both are refused and a retry settles it.
// Closing the descriptor (or the process ending) drops the locks. The record
// manager's data files are held by a lock of its own, which whole-file
// operations respect as well.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/file_internal.h"
#include "platform/files/files.h"

namespace kor::platform::files_internal {
namespace {

constexpr off_t kShareBase = 0x7FFFFFFF00000000LL;
enum ShareByte : off_t { kOpenForRead = 0, kOpenForWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };
// Every open of a record-manager data file holds this byte (shared, or
// exclusive for an exclusive open) on the record manager's own descriptors.
constexpr off_t kRecordManagerOpen = off_t{1} << 62;

struct flock ByteLock(short type, off_t offset) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = 1;
  lock.l_pid = 0;
  return lock;
}

std::uint32_t Take(int fd, ShareByte byte) {
  struct flock lock = ByteLock(F_RDLCK, kShareBase + byte);
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return NO_ERROR;
  return RcFromErrno(errno, FileOperation::kGeneral, nullptr);
}

// Whether another open description holds any lock on the byte at offset; a
// failing query counts as held, so that an unknown state never lets a
// conflicting open through.
bool LockedElsewhere(int fd, off_t offset) {
  struct flock lock = ByteLock(F_WRLCK, offset);
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return true;
  return lock.l_type != F_UNLCK;
}

bool HeldElsewhere(int fd, ShareByte byte) { return LockedElsewhere(fd, kShareBase + byte); }

}  // namespace

std::uint32_t TakeShareLocks(int fd, bool read, bool write, bool denyRead, bool denyWrite) {
  const struct {
    bool wanted;
    ShareByte mine;
    ShareByte conflicting;
  } steps[] = {
      {read, kOpenForRead, kDeniesRead},
      {write, kOpenForWrite, kDeniesWrite},
      {denyRead, kDeniesRead, kOpenForRead},
      {denyWrite, kDeniesWrite, kOpenForWrite},
  };
  for (const auto& step : steps) {
    if (!step.wanted) continue;
    if (const std::uint32_t rc = Take(fd, step.mine); rc != NO_ERROR) return rc;
  }
  for (const auto& step : steps) {
    if (step.wanted && HeldElsewhere(fd, step.conflicting)) return ERROR_SHARING_VIOLATION;
  }
  return NO_ERROR;
}

bool OpenedAnywhere(const char* native) {
  const int fd = open(native, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool opened = HeldElsewhere(fd, kOpenForRead) || HeldElsewhere(fd, kOpenForWrite) ||
                      LockedElsewhere(fd, kRecordManagerOpen);
  close(fd);
  return opened;
}

}  // namespace kor::platform::files_internal
