// Open files: opening with actions and deny modes, reading, writing,
// seeking, flushing and closing through per-process 32-bit handles.
#include "platform/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/files/file_internal.h"
#include "platform/handles/handle_table.h"

namespace kor::platform {
namespace {

using files_internal::FileOperation;
using files_internal::RcFromErrno;

// Owns one descriptor and the access granted at open; the destructor closes it unless FileClose
// already set fd to -1.
struct OpenFile {
  int fd = -1;
  bool canRead = false;
  bool canWrite = false;
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
};

// mutex guards every use of files, the table mapping handles to open files.
struct FileTable {
  std::mutex mutex;
  HandleTable<OpenFile> files;
};

FileTable& Files() {
  // Made on first use and never deleted, so the table stays usable by code that runs during static
  // destruction.
  static FileTable* table = new FileTable;
  return *table;
}

// The descriptor and access of a live handle; nullopt for a bad one.
struct FileView {
  int fd;
  bool canRead;
  bool canWrite;
};
// Copies the fields under the lock, so the caller uses the descriptor without holding the table
// lock during system calls.
std::optional<FileView> Lookup(FileHandle handle) {
  FileTable& table = Files();
  std::lock_guard<std::mutex> guard(table.mutex);
  const OpenFile* file = table.files.Find(handle);
  if (file == nullptr) return std::nullopt;
  return FileView{file->fd, file->canRead, file->canWrite};
}

// RANDOMSEQUENTIAL covers both locality bits; OPEN_FLAGS_DASD is not included, so ParseOpen
// refuses it.
constexpr std::uint32_t kKnownModeBits = kOpenAccessMask | kOpenShareMask | OPEN_FLAGS_NOINHERIT |
                                         OPEN_FLAGS_RANDOMSEQUENTIAL | OPEN_FLAGS_NO_CACHE |
                                         OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_WRITE_THROUGH;

struct OpenRequest {
  std::uint32_t existsAction;
  bool createIfNew;
  bool read;
  bool write;
  bool denyRead;
  bool denyWrite;
  bool writeThrough;
};

// Decodes and validates the two classic words; any combination it does not accept is nullopt,
// which FileOpen returns as ERROR_INVALID_PARAMETER. For example openFlag 0x12 and openMode 0x22
// give replace-if-exists, create-if-new, read and write, denying write.
std::optional<OpenRequest> ParseOpen(std::uint32_t openFlag, std::uint32_t openMode) {
  const std::uint32_t existsAction = openFlag & kOpenExistsActionMask;
  const std::uint32_t newAction = openFlag & kOpenNewActionMask;
  const std::uint32_t access = openMode & kOpenAccessMask;
  const std::uint32_t share = openMode & kOpenShareMask;
  // Bits outside both action nibbles are refused.
  if ((openFlag & ~(kOpenExistsActionMask | kOpenNewActionMask)) != 0) return std::nullopt;
  if (existsAction > OPEN_ACTION_REPLACE_IF_EXISTS) return std::nullopt;
  if (newAction != OPEN_ACTION_FAIL_IF_NEW && newAction != OPEN_ACTION_CREATE_IF_NEW) return std::nullopt;
  // Failing both when the file exists and when it does not could never succeed.
  if (existsAction == OPEN_ACTION_FAIL_IF_EXISTS && newAction == OPEN_ACTION_FAIL_IF_NEW) return std::nullopt;
  if ((openMode & ~kKnownModeBits) != 0 || access > OPEN_ACCESS_READWRITE) return std::nullopt;
  // A share value must be given; 0 and values above DENYNONE are refused.
  if (share < OPEN_SHARE_DENYREADWRITE || share > OPEN_SHARE_DENYNONE) return std::nullopt;
  OpenRequest request{};
  request.existsAction = existsAction;
  request.createIfNew = newAction == OPEN_ACTION_CREATE_IF_NEW;
  request.read = access != OPEN_ACCESS_WRITEONLY;
  request.write = access != OPEN_ACCESS_READONLY;
  request.denyRead = share == OPEN_SHARE_DENYREADWRITE || share == OPEN_SHARE_DENYREAD;
  request.denyWrite = share == OPEN_SHARE_DENYREADWRITE || share == OPEN_SHARE_DENYWRITE;
  request.writeThrough = (openMode & OPEN_FLAGS_WRITE_THROUGH) != 0;
  // Emptying the file needs write access.
  if (existsAction == OPEN_ACTION_REPLACE_IF_EXISTS && !request.write) return std::nullopt;
  return request;
}

// Opens or creates the file without emptying it; *created tells which.
// Deny-mode locks need a readable descriptor, so write-only opens read too
// underneath (the handle still refuses reads).
std::uint32_t OpenDescriptor(const std::string& path, const OpenRequest& request, int* fd, bool* created) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a partner before PrepareDescriptor
  // rejects non-regular files; it is cleared there. O_DSYNC makes each write reach the disk.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (request.write ? O_RDWR : O_RDONLY);
  if (request.writeThrough) flags |= O_DSYNC;
  // An existing file may vanish, or a missing one appear, between the two
  // opens below; a few rounds settle such a race.
  for (int round = 0; round < 8; ++round) {
    // Unless the file must be new, the existing file is tried first.
    if (request.existsAction != OPEN_ACTION_FAIL_IF_EXISTS) {
      *fd = open(path.c_str(), flags);
      if (*fd >= 0) {
        *created = false;
        return NO_ERROR;
      }
      // Only a missing file with creation allowed goes on to the create below.
      if (errno != ENOENT || !request.createIfNew) return RcFromErrno(errno, FileOperation::kGeneral, path.c_str());
    }
    *fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (*fd >= 0) {
      *created = true;
      return NO_ERROR;
    }
    // EEXIST here means another open created the file since the first open failed; the next round
    // opens it as existing.
    if (errno != EEXIST || request.existsAction == OPEN_ACTION_FAIL_IF_EXISTS) {
      return RcFromErrno(errno, FileOperation::kGeneral, path.c_str());
    }
  }
  // Eight rounds of losing the race end as a sharing violation.
  return ERROR_SHARING_VIOLATION;
}

// The order matters: type check, blocking mode restored, share locks taken, and only then
// truncation, so a refused open never empties a file that others hold.
std::uint32_t PrepareDescriptor(int fd, const OpenRequest& request, bool created) {
  struct stat st;
  if (fstat(fd, &st) != 0) return RcFromErrno(errno, FileOperation::kGeneral, nullptr);
  // Directories, FIFOs and devices are refused.
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return RcFromErrno(errno, FileOperation::kGeneral, nullptr);
  }
  const std::uint32_t rc = files_internal::TakeShareLocks(fd, request.read, request.write,
                                                          request.denyRead, request.denyWrite);
  if (rc != NO_ERROR) return rc;
  // A file this call created is already empty.
  if (!created && request.existsAction == OPEN_ACTION_REPLACE_IF_EXISTS && ftruncate(fd, 0) != 0) {
    return RcFromErrno(errno, FileOperation::kWrite, nullptr);
  }
  return NO_ERROR;
}

}  // namespace

std::uint32_t FileOpen(const char* name, std::uint32_t openFlag, std::uint32_t openMode, FileHandle* handle) {
  if (handle == nullptr) return ERROR_INVALID_PARAMETER;
  *handle = 0;
  const std::optional<OpenRequest> request = ParseOpen(openFlag, openMode);
  if (!request || (openMode & OPEN_FLAGS_DASD) != 0) return ERROR_INVALID_PARAMETER;
  std::string path;
  if (const std::uint32_t rc = files_internal::NativeName(name, &path); rc != NO_ERROR) return rc;

  // On any early return the OpenFile destructor closes the descriptor, dropping the share locks it
  // took.
  auto file = std::make_unique<OpenFile>();
  bool created = false;
  if (const std::uint32_t rc = OpenDescriptor(path, *request, &file->fd, &created); rc != NO_ERROR) return rc;
  file->canRead = request->read;
  file->canWrite = request->write;
  if (const std::uint32_t rc = PrepareDescriptor(file->fd, *request, created); rc != NO_ERROR) {
    // A file made by this call goes again, unless another open raced in and
    // now holds it.
    if (created && rc != ERROR_SHARING_VIOLATION) unlink(path.c_str());
    return rc;
  }
  FileTable& table = Files();
  std::lock_guard<std::mutex> guard(table.mutex);
  // Add returns 0 when no handle can be given.
  const FileHandle added = table.files.Add(std::move(file));
  if (added == 0) return ERROR_TOO_MANY_OPEN_FILES;
  *handle = added;
  return NO_ERROR;
}

std::uint32_t FileClose(FileHandle handle) {
  std::unique_ptr<OpenFile> file;
  {
    FileTable& table = Files();
    std::lock_guard<std::mutex> guard(table.mutex);
    file = table.files.Remove(handle);
  }
  if (!file) return ERROR_INVALID_HANDLE;
  const int fd = file->fd;
  // Clearing fd keeps the OpenFile destructor from closing it a second time.
  file->fd = -1;
  // The descriptor is gone after close() whatever it reports (Linux).
  if (close(fd) != 0 && errno != EINTR) return RcFromErrno(errno, FileOperation::kWrite, nullptr);
  return NO_ERROR;
}

std::uint32_t FileSeek(FileHandle handle, std::int64_t offset, std::uint32_t origin, std::int64_t* newPosition,
                       std::int64_t maxPosition) {
  const std::optional<FileView> file = Lookup(handle);
  if (!file) return ERROR_INVALID_HANDLE;
  // With FILE_BEGIN the base stays 0. Example: a 100-byte file with FILE_END and offset -150 gives
  // target -50, so ERROR_NEGATIVE_SEEK and the pointer does not move.
  std::int64_t base = 0;
  if (origin == FILE_CURRENT) {
    base = lseek(file->fd, 0, SEEK_CUR);
  } else if (origin == FILE_END) {
    struct stat st;
    base = fstat(file->fd, &st) == 0 ? st.st_size : -1;
  } else if (origin != FILE_BEGIN) {
    return ERROR_INVALID_PARAMETER;
  }
  // errno comes from whichever of lseek or fstat failed.
  if (base < 0) return RcFromErrno(errno, FileOperation::kGeneral, nullptr);
  std::int64_t target = 0;
  // A base plus offset beyond the 64-bit range is refused, not wrapped.
  if (__builtin_add_overflow(base, offset, &target)) return ERROR_INVALID_PARAMETER;
  if (target < 0) return ERROR_NEGATIVE_SEEK;
  if (target > maxPosition) return ERROR_INVALID_PARAMETER;
  if (lseek(file->fd, target, SEEK_SET) < 0) return RcFromErrno(errno, FileOperation::kGeneral, nullptr);
  if (newPosition != nullptr) *newPosition = target;
  return NO_ERROR;
}

// Loops until size bytes arrive or the end of the file, joining short reads and retrying after
// signals.
std::uint32_t FileRead(FileHandle handle, void* buffer, std::uint32_t size, std::uint32_t* done) {
  std::uint32_t got = 0;
  if (done != nullptr) *done = 0;
  const std::optional<FileView> file = Lookup(handle);
  if (!file) return ERROR_INVALID_HANDLE;
  if (!file->canRead) return ERROR_ACCESS_DENIED;
  if (buffer == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  // The fault seam: a read error returns its code at once; other kinds cap the size at the fault's
  // byte count.
  if (const std::optional<FileFault> fault = files_internal::TakeFault(FileOperation::kRead)) {
    if (fault->kind == FileFaultKind::kReadError) return fault->rc;
    size = std::min(size, fault->bytes);
  }
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (got < size) {
    const ssize_t n = read(file->fd, bytes + got, size - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // An error after some bytes arrived ends the read with NO_ERROR and the bytes so far.
      if (got > 0) break;
      return RcFromErrno(errno, FileOperation::kRead, nullptr);
    }
    got += static_cast<std::uint32_t>(n);
  }
  if (done != nullptr) *done = got;
  return NO_ERROR;
}

std::uint32_t FileWrite(FileHandle handle, const void* buffer, std::uint32_t size, std::uint32_t* done) {
  if (done != nullptr) *done = 0;
  const std::optional<FileView> file = Lookup(handle);
  if (!file) return ERROR_INVALID_HANDLE;
  if (!file->canWrite) return ERROR_ACCESS_DENIED;
  if (buffer == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  std::uint32_t written = 0;
  const std::uint32_t rc = files_internal::WriteFully(file->fd, buffer, size, &written);
  if (done != nullptr) *done = written;
  return rc;
}

std::uint32_t FileFlush(FileHandle handle) {
  const std::optional<FileView> file = Lookup(handle);
  if (!file) return ERROR_INVALID_HANDLE;
  // An armed kGeneral fault returns its code before fsync is called.
  if (const std::optional<FileFault> fault = files_internal::TakeFault(FileOperation::kGeneral)) return fault->rc;
  if (fsync(file->fd) != 0) return RcFromErrno(errno, FileOperation::kWrite, nullptr);
  return NO_ERROR;
}

std::uint32_t FileSetSize(FileHandle handle, std::int64_t size) {
  const std::optional<FileView> file = Lookup(handle);
  if (!file) return ERROR_INVALID_HANDLE;
  if (!file->canWrite) return ERROR_ACCESS_DENIED;
  // Extending fills with zero bytes; a negative size is refused before ftruncate.
  if (size < 0) return ERROR_INVALID_PARAMETER;
  if (ftruncate(file->fd, size) != 0) return RcFromErrno(errno, FileOperation::kWrite, nullptr);
  return NO_ERROR;
}

namespace files_internal {

// The descriptor stays owned by the handle and is valid only until FileClose.
int DescriptorOf(FileHandle handle) {
  const std::optional<FileView> file = Lookup(handle);
  return file ? file->fd : -1;
}

// Loops write until size bytes went. A kShortWrite fault of 10 bytes caps size at 10, so a
// 65536-byte call writes 10 and returns NO_ERROR with *done 10.
std::uint32_t WriteFully(int fd, const void* buffer, std::uint32_t size, std::uint32_t* done) {
  *done = 0;
  if (const std::optional<FileFault> fault = TakeFault(FileOperation::kWrite)) {
    if (fault->kind == FileFaultKind::kWriteError) return fault->rc;
    size = std::min(size, fault->bytes);
  }
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (*done < size) {
    const ssize_t n = write(fd, bytes + *done, size - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Partial progress wins over the error code.
      if (*done > 0) break;
      return RcFromErrno(errno, FileOperation::kWrite, nullptr);
    }
    *done += static_cast<std::uint32_t>(n);
  }
  return NO_ERROR;
}

}  // namespace files_internal
}  // namespace kor::platform
