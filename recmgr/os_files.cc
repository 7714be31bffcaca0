// POSIX files for the record manager: opening a data file for its locks,
// identities, durable whole-file writes and renames (with the fault seam of
// their steps), and process facts.
#include <fcntl.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>

#include "recmgr/os.h"

namespace kor::recmgr::os {
namespace {

// System errors as statuses, in one place.
Status StatusOf(int error) {
  // Maps an errno value to a status. Any code not listed becomes the general I/O error, so a new
  // errno needs its own case here to get a more specific status.
  switch (error) {
    case ENOENT:
      return BTR_STATUS_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EISDIR:
    case ELOOP:
      return BTR_STATUS_INVALID_FILE_NAME;
    case EACCES:
    case EPERM:
    case EROFS:
      return BTR_STATUS_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return BTR_STATUS_DISK_FULL;
    default:
      return BTR_STATUS_IO_ERROR;
  }
}

// "a/b/c" gives "a/b", "/c" gives "/", and a bare "c" gives ".", so the result can always be
// opened as a directory.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A name beside `path` for a file made before it takes that name.
std::string AsideName(const std::string& path) {
  // The process id and a random number below a million keep two processes, or two calls, from
  // choosing the same name. Callers open it with O_EXCL, so a collision fails rather than sharing
  // a file.
  return path + ".new-" + std::to_string(ProcessId()) + "-" + std::to_string(RandomNumber() % 1000000);
}

// State of the one armed fault. The mutex guards both the fault and the step count, because
// durable writes may run on several threads at once.
struct FaultState {
  std::mutex mutex;
  std::optional<DurableFault> fault;
  std::uint32_t steps = 0;
};

FaultState& Faults() {
  // This object is allocated once and never destroyed, so it stays valid even for calls made while
  // statics are being destroyed.
  static FaultState* state = new FaultState;
  return *state;
}

// The status an armed fault gives this step, or kOk.
Status Injected(DurableStep step) {
  FaultState& state = Faults();
  std::lock_guard<std::mutex> guard(state.mutex);
  if (!state.fault || state.fault->step != step) return kOk;
  // Every step of the armed kind is counted, hit or not. With skip 2 and count 1, steps 0 and 1
  // pass, step 2 is hit (2-2=0 < 1), and step 3 passes (1 is not < 1). The subtraction runs only
  // once taken >= skip, so it cannot wrap.
  const std::uint32_t taken = state.steps++;
  const bool hit = taken >= state.fault->skip && taken - state.fault->skip < state.fault->count;
  return hit ? state.fault->status : kOk;
}

bool SyncDirectoryOf(const std::string& path) {
  // An injected fault fails before any directory is opened, just as a real fsync failure would.
  if (Injected(DurableStep::kSyncDirectory) != kOk) return false;
  // Syncing the directory makes the file's name entry (a creation or a rename) durable, not only
  // its contents.
  FileDescriptor dir(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.valid() && ::fsync(dir.get()) == 0;
}

}  // namespace

void SetDurableFault(const DurableFault& fault) {
  FaultState& state = Faults();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.fault = fault;
  // Arming resets the count, so `skip` counts from this call.
  state.steps = 0;
}

void ClearDurableFault() {
  FaultState& state = Faults();
  std::lock_guard<std::mutex> guard(state.mutex);
  // Clearing keeps `steps`, so DurableSteps can still report it afterwards.
  state.fault.reset();
}

std::uint32_t DurableSteps() {
  FaultState& state = Faults();
  std::lock_guard<std::mutex> guard(state.mutex);
  return state.steps;
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before the other's is taken. The self-check keeps a self-move
    // from closing the descriptor it would keep.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Status OpenExisting(const std::string& path, FileDescriptor* fd, bool* writable) {
  // writable is true only when the read-write open works. Only a permission-type failure retries
  // read-only; any other error becomes its status.
  int raw = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  *writable = raw >= 0;
  if (raw < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return StatusOf(errno);
  // Wrapped at once so that the early returns below close it.
  FileDescriptor opened(raw);
  struct stat st {};
  if (::fstat(raw, &st) != 0) return BTR_STATUS_IO_ERROR;
  // A directory or device is rejected. *fd is set only after every check passes, so on failure the
  // caller's descriptor is untouched.
  if (!S_ISREG(st.st_mode)) return BTR_STATUS_INVALID_FILE_NAME;
  *fd = std::move(opened);
  return kOk;
}

bool IdentityOf(int fd, FileIdentity* out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  *out = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool IdentityOf(const std::string& path, FileIdentity* out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *out = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool FileSize(int fd, std::uint64_t* size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status WriteFileDurably(const std::string& path, const std::string& bytes) {
  // Creates or truncates the file; mode 0644 matters only on creation. The write fault comes after
  // the open, so a failed write leaves the truncated file behind.
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return StatusOf(errno);
  if (const Status injected = Injected(DurableStep::kWrite); injected != kOk) return injected;
  std::size_t written = 0;
  while (written < bytes.size()) {
    // write may take fewer bytes than asked, so this loops until all are written. EINTR retries. A
    // zero return, which would loop forever, is reported as EIO.
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return StatusOf(n < 0 ? errno : EIO);
    written += static_cast<std::size_t>(n);
  }
  // The order is the write, then the file's sync, then its directory's sync, each with its own
  // fault point. The first failure returns at once.
  if (const Status injected = Injected(DurableStep::kSyncFile); injected != kOk) return injected;
  if (::fsync(fd.get()) != 0) return StatusOf(errno);
  if (!SyncDirectoryOf(path)) return BTR_STATUS_IO_ERROR;
  return kOk;
}

bool ReadFile(const std::string& path, std::string* bytes) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  bytes->clear();
  // Reads 64 KiB at a time until read returns 0. A failed read returns false with whatever was
  // appended so far.
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    bytes->append(buffer, static_cast<std::size_t>(n));
  }
}

Status AllocateFile(const std::string& path, std::uint64_t size) {
  FileDescriptor existing(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (existing.valid()) {
    struct stat st {};
    if (::fstat(existing.get(), &st) != 0) return BTR_STATUS_IO_ERROR;
    // An existing file is allocated over its current length, whatever `size` says; an empty one
    // needs nothing. EOPNOTSUPP, from a file system that cannot preallocate, counts as success.
    const int rc = st.st_size > 0 ? ::posix_fallocate(existing.get(), 0, st.st_size) : 0;
    return rc == 0 || rc == EOPNOTSUPP ? kOk : StatusOf(rc);
  }
  // An open that fails for any reason but absence (a directory, no permission) is left alone as
  // success.
  if (errno != ENOENT) return kOk;
  const std::string aside = AsideName(path);
  // The new file is allocated in full under the aside name before `path` names it, so `path` never
  // names a partly allocated file.
  FileDescriptor made(::open(aside.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!made.valid()) return errno == EACCES || errno == EROFS || errno == EPERM ? kOk : StatusOf(errno);
  const int rc = ::posix_fallocate(made.get(), 0, static_cast<off_t>(size));
  Status st = rc == 0 ? kOk : StatusOf(rc);
  // link fails with EEXIST when another process made `path` meanwhile; that file is kept and this
  // still succeeds. The aside name is unlinked in every case.
  if (st == kOk && ::link(aside.c_str(), path.c_str()) != 0 && errno != EEXIST) st = StatusOf(errno);
  ::unlink(aside.c_str());
  return st;
}

Status MakeFileAside(const std::string& path, std::uint64_t size, int like, FileDescriptor* fd, std::string* aside) {
  *aside = AsideName(path);
  // Created 0600 so it stays private until its group and mode come from `like`.
  FileDescriptor made(::open(aside->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!made.valid()) return StatusOf(errno);
  struct stat model {};
  Status st = kOk;
  if (::fstat(like, &model) != 0) st = BTR_STATUS_IO_ERROR;
  if (st == kOk) {
    // The group first: giving a file away may clear its mode's special bits.
    const int ignored = ::fchown(made.get(), static_cast<uid_t>(-1), model.st_gid);
    (void)ignored;
    // Only the read and write bits are copied, so execute and special bits never carry over. A
    // failed fchown is ignored.
    if (::fchmod(made.get(), model.st_mode & 0666) != 0) st = StatusOf(errno);
  }
  if (st == kOk) {
    const int rc = ::posix_fallocate(made.get(), 0, static_cast<off_t>(size));
    if (rc != 0) st = StatusOf(rc);
  }
  if (st != kOk) {
    ::unlink(aside->c_str());
    return st;
  }
  *fd = std::move(made);
  return kOk;
}

Status GrowFile(int fd, std::uint64_t size) {
  // posix_fallocate returns its error instead of setting errno.
  const int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
  return rc == 0 ? kOk : StatusOf(rc);
}

bool MoveFile(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool FileSystemFull(int fd) {
  struct statvfs fs {};
  // Less than 1 MiB available to unprivileged use (f_bavail times f_frsize) counts as full. A
  // failed fstatvfs counts as not full.
  constexpr std::uint64_t kNearlyFull = 1u << 20;
  return ::fstatvfs(fd, &fs) == 0 && static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < kNearlyFull;
}

Status ReplaceFile(const std::string& from, const std::string& to) {
  // Both failures give one status, so callers cannot tell the rename from the sync.
  if (::rename(from.c_str(), to.c_str()) != 0) return BTR_STATUS_CREATE_IO_ERROR;
  if (!SyncDirectoryOf(to)) return BTR_STATUS_CREATE_IO_ERROR;
  return kOk;
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

Status OpenScratchFile(const std::string& path, FileDescriptor* fd) {
  const std::string directory = DirectoryOf(path);
  FileDescriptor made(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // These errors mean O_TMPFILE is not supported here. Other errors, such as no access, skip the
  // fallback and are returned.
  if (!made.valid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string name = directory + "/.scratch-XXXXXX";
    // mkostemp fills in the XXXXXX of `name` in place, which is why it needs the string's own
    // buffer.
    made = FileDescriptor(::mkostemp(name.data(), O_CLOEXEC));
    if (made.valid()) ::unlink(name.c_str());
  }
  if (!made.valid()) return StatusOf(errno);
  *fd = std::move(made);
  return kOk;
}

Status WriteAt(int fd, std::uint64_t offset, const void* bytes, std::size_t size) {
  const auto* at = static_cast<const char*>(bytes);
  while (size > 0) {
    // pwrite leaves the file offset alone. Short writes advance the pointer, offset and remaining
    // size together.
    const ssize_t n = ::pwrite(fd, at, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return StatusOf(n < 0 ? errno : EIO);
    at += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return kOk;
}

Status ReadAt(int fd, std::uint64_t offset, void* bytes, std::size_t size, std::size_t* read) {
  auto* at = static_cast<char*>(bytes);
  *read = 0;
  while (*read < size) {
    // A zero return means end of file and ends the loop with *read below size, still as success.
    const ssize_t n = ::pread(fd, at + *read, size - *read, static_cast<off_t>(offset + *read));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return StatusOf(errno);
    if (n == 0) break;
    *read += static_cast<std::size_t>(n);
  }
  return kOk;
}

std::string CurrentDirectory() {
  // A path longer than 4096 bytes, or any other getcwd failure, gives ".".
  std::string buffer(4096, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return ".";
  // Trims the buffer at the path's terminating zero.
  buffer.resize(buffer.find('\0'));
  return buffer;
}

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(::getpid()); }

std::uint64_t RandomNumber() {
  std::uint64_t value = 0;
  // When getrandom does not fill all 8 bytes, the clock mixed with the process id in the upper 32
  // bits is used instead.
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    value = MonotonicMicroseconds() ^ (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  return value;
}

std::uint64_t MonotonicMicroseconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // 2 s and 1,500,000 ns give 2,001,500 µs.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

void SleepMicroseconds(unsigned microseconds) {
  // 2,500,000 µs becomes 2 s and 500,000,000 ns. nanosleep writes the time left back into ts, so
  // after a signal it sleeps only the remainder.
  timespec ts{static_cast<time_t>(microseconds / 1000000u), static_cast<long>(microseconds % 1000000u) * 1000L};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// The result of pthread_atfork is discarded.
void AtFork(void (*prepare)(), void (*parent)(), void (*child)()) { ::pthread_atfork(prepare, parent, child); }

}  // namespace kor::recmgr::os
