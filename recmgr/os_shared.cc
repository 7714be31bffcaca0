// Memory shared between processes: shared maps of files, a process-shared
// mutex that survives the death of its holder, and a word to wait on until
// another process changes it.
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "recmgr/os.h"

namespace kor::recmgr::os {

static_assert(sizeof(pthread_mutex_t) <= kSharedMutexSize);

FileMap::FileMap(FileMap&& other) noexcept : data_(other.data_), size_(other.size_) { other.Abandon(); }

FileMap& FileMap::operator=(FileMap&& other) noexcept {
  if (this != &other) {
    Unmap();
    data_ = other.data_;
    size_ = other.size_;
    other.Abandon();
  }
  return *this;
}

FileMap::~FileMap() { Unmap(); }

bool FileMap::Map(int fd, std::uint64_t offset, std::uint64_t length, bool writable) {
  Unmap();
  if (length == 0) return false;
  void* at = ::mmap(nullptr, length, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd,
                    static_cast<off_t>(offset));
  if (at == MAP_FAILED) return false;
  data_ = static_cast<std::uint8_t*>(at);
  size_ = length;
  return true;
}

void FileMap::Unmap() {
  if (data_ != nullptr) ::munmap(data_, size_);
  Abandon();
}

bool InitSharedMutex(void* mutex) {
  pthread_mutexattr_t attributes;
  if (::pthread_mutexattr_init(&attributes) != 0) return false;
  const bool ok = ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED) == 0 &&
                  ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST) == 0 &&
                  ::pthread_mutex_init(static_cast<pthread_mutex_t*>(mutex), &attributes) == 0;
  ::pthread_mutexattr_destroy(&attributes);
  return ok;
}

MutexResult LockSharedMutex(void* mutex) {
  switch (::pthread_mutex_lock(static_cast<pthread_mutex_t*>(mutex))) {
    case 0:
      return MutexResult::kAcquired;
    case EOWNERDEAD:
      return MutexResult::kHolderDied;
    default:
      return MutexResult::kFailed;
  }
}

void MarkMutexConsistent(void* mutex) { ::pthread_mutex_consistent(static_cast<pthread_mutex_t*>(mutex)); }

void UnlockSharedMutex(void* mutex) { ::pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex)); }

void WaitForChange(std::uint32_t* word, std::uint32_t seen, unsigned timeout_us) {
  timespec timeout{static_cast<time_t>(timeout_us / 1000000u), static_cast<long>(timeout_us % 1000000u) * 1000L};
  // A wake, a timeout, a changed word and a signal all end the wait alike:
  // the caller looks again in every case.
  ::syscall(SYS_futex, word, FUTEX_WAIT, seen, &timeout, nullptr, 0);
}

void WakeAll(std::uint32_t* word) { ::syscall(SYS_futex, word, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0); }

}  // namespace kor::recmgr::os
