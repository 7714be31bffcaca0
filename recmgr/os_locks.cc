// Byte-range locks on open file descriptions (F_OFD_*): they belong to one
// open of the file rather than to the process, so two handles of one process
// exclude each other as two processes do, and the kernel drops them when the
// last descriptor of the description closes, including at process death.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "recmgr/os.h"

namespace kor::recmgr::os {
namespace {

struct flock Range(short type, std::uint64_t offset) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  return lock;
}

}  // namespace

LockResult Lock(int fd, std::uint64_t offset, LockKind kind, bool wait) {
  struct flock lock = Range(kind == LockKind::kShared ? F_RDLCK : F_WRLCK, offset);
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return LockResult::kAcquired;
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EACCES) ? LockResult::kBusy : LockResult::kFailed;
  }
}

void Unlock(int fd, std::uint64_t offset) {
  struct flock lock = Range(F_UNLCK, offset);
  ::fcntl(fd, F_OFD_SETLK, &lock);
}

bool HeldByOther(int fd, std::uint64_t offset, LockKind kind) {
  struct flock lock = Range(kind == LockKind::kShared ? F_RDLCK : F_WRLCK, offset);
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

}  // namespace kor::recmgr::os
