// Whole-file operations: delete, move and copy. A copy goes to a temporary
// file beside the target that replaces the target only when complete, so a
// failed copy never leaves a partial file under the target's name.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/files/file_internal.h"
#include "platform/files/files.h"

namespace kor::platform {
namespace {

using files_internal::FileOperation;
using files_internal::RcFromErrno;

// Closes a descriptor, and removes the file it was made for unless kept.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  // Runs on every return from FileCopy: closes the descriptor and, unless CommitAs cleared path_,
  // unlinks the temporary file.
  ~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }

  // Creates a new file in the directory of target.
  std::uint32_t Create(const std::string& target) {
    // Beside the target, the final rename stays on one file system and replaces the target in one
    // step; mkostemp fills in the X characters.
    path_ = files_internal::DirectoryOf(target) + "/.korcopy-XXXXXX";
    fd_ = mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ >= 0) return NO_ERROR;
    path_.clear();
    // The error is judged against target, so a missing target directory gives
    // ERROR_PATH_NOT_FOUND.
    return RcFromErrno(errno, FileOperation::kGeneral, target.c_str());
  }

  int fd() const { return fd_; }

  // Renames the finished file to target; from then on it is kept.
  std::uint32_t CommitAs(const std::string& target) {
    // On failure path_ stays set, so the destructor removes the temporary file and the old target
    // is untouched.
    if (rename(path_.c_str(), target.c_str()) != 0) return RcFromErrno(errno, FileOperation::kGeneral, target.c_str());
    path_.clear();
    return NO_ERROR;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// Copies in 64 KiB blocks until end of file: a 204817-byte source takes three full blocks, an
// 8209-byte tail and a final empty read. Each block goes through WriteFully, so the fault seam
// reaches copies too.
std::uint32_t CopyContents(int from, int to) {
  std::vector<unsigned char> buffer(64 * 1024);
  for (;;) {
    const ssize_t n = read(from, buffer.data(), buffer.size());
    if (n == 0) return NO_ERROR;
    if (n < 0) {
      if (errno == EINTR) continue;
      return RcFromErrno(errno, FileOperation::kRead, nullptr);
    }
    std::uint32_t done = 0;
    const std::uint32_t rc = files_internal::WriteFully(to, buffer.data(), static_cast<std::uint32_t>(n), &done);
    if (rc != NO_ERROR) return rc;
    // WriteFully reports a partial write as NO_ERROR with a smaller count; for a copy that means
    // the data did not fit.
    if (done != static_cast<std::uint32_t>(n)) return ERROR_DISK_FULL;
  }
}

// Copies the extended attributes of the user namespace (the counterpart of
// the classic extended attributes); other namespaces belong to the system.
std::uint32_t CopyUserAttributes(int from, int to) {
  std::vector<char> names;
  for (;;) {
    // The first call only sizes the name list; the loop repeats if the list grows and the second
    // call fails with ERANGE.
    const ssize_t size = flistxattr(from, nullptr, 0);
    // A source file system without extended attributes has nothing to copy, which counts as
    // success.
    if (size < 0) return errno == EOPNOTSUPP ? NO_ERROR : RcFromErrno(errno, FileOperation::kAttributes, nullptr);
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = flistxattr(from, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return RcFromErrno(errno, FileOperation::kAttributes, nullptr);
  }
  std::vector<char> value;
  // names holds NUL-terminated names back to back; at steps past each name and its terminator.
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    if (std::string_view(name).substr(0, 5) != "user.") continue;
    ssize_t size = fgetxattr(from, name, nullptr, 0);
    if (size >= 0) {
      value.resize(static_cast<std::size_t>(size));
      size = fgetxattr(from, name, value.data(), value.size());
    }
    if (size < 0) return RcFromErrno(errno, FileOperation::kAttributes, nullptr);
    if (fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0) != 0) {
      return RcFromErrno(errno, FileOperation::kAttributes, nullptr);
    }
  }
  return NO_ERROR;
}

// Makes the rename of a finished copy durable; a failure here only weakens
// crash safety, the copy itself is complete.
void SyncDirectoryOf(const std::string& path) {
  const int dir = open(files_internal::DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  fsync(dir);
  close(dir);
}

}  // namespace

// Because of lstat, a symbolic link is deleted itself, not its target; only regular files are
// checked for being in use.
std::uint32_t FileDelete(const char* name) {
  std::string path;
  if (const std::uint32_t rc = files_internal::NativeName(name, &path); rc != NO_ERROR) return rc;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return RcFromErrno(errno, FileOperation::kGeneral, path.c_str());
  if (S_ISDIR(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (S_ISREG(st.st_mode) && files_internal::OpenedAnywhere(path.c_str())) return ERROR_SHARING_VIOLATION;
  if (unlink(path.c_str()) != 0) return RcFromErrno(errno, FileOperation::kGeneral, path.c_str());
  return NO_ERROR;
}

std::uint32_t FileMove(const char* oldName, const char* newName) {
  std::string from;
  std::string to;
  if (const std::uint32_t rc = files_internal::NativeName(oldName, &from); rc != NO_ERROR) return rc;
  if (const std::uint32_t rc = files_internal::NativeName(newName, &to); rc != NO_ERROR) return rc;
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return RcFromErrno(errno, FileOperation::kGeneral, from.c_str());
  if (S_ISREG(st.st_mode) && files_internal::OpenedAnywhere(from.c_str())) return ERROR_SHARING_VIOLATION;
  // RENAME_NOREPLACE makes the existence check and the rename one step; an existing target fails
  // with EEXIST.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return NO_ERROR;
  // EINVAL and ENOSYS mean the flag is unsupported; other errors, such as a missing target
  // directory, are reported against the new name.
  if (errno != EINVAL && errno != ENOSYS) return RcFromErrno(errno, FileOperation::kGeneral, to.c_str());
  // File systems without the no-replace rename: check, then rename.
  if (lstat(to.c_str(), &st) == 0) return ERROR_FILE_EXISTS;
  if (rename(from.c_str(), to.c_str()) != 0) return RcFromErrno(errno, FileOperation::kGeneral, to.c_str());
  return NO_ERROR;
}

// The source is opened through FileOpen denying writers, so the share rules apply to it; closer
// and copy release the handle and the temporary file on every return.
std::uint32_t FileCopy(const char* source, const char* target) {
  std::string to;
  if (const std::uint32_t rc = files_internal::NativeName(target, &to); rc != NO_ERROR) return rc;
  FileHandle from = 0;
  if (const std::uint32_t rc = FileOpen(source, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                                        OPEN_ACCESS_READONLY | OPEN_SHARE_DENYWRITE, &from);
      rc != NO_ERROR) {
    return rc;
  }
  struct FileCloser {
    FileHandle handle;
    ~FileCloser() { FileClose(handle); }
  } closer{from};

  struct stat targetStat;
  // lstat sees a symbolic link itself: it gets no in-use check, and the final rename replaces the
  // link, not the file it points to.
  if (lstat(to.c_str(), &targetStat) == 0) {
    if (S_ISDIR(targetStat.st_mode)) return ERROR_ACCESS_DENIED;
    if (S_ISREG(targetStat.st_mode) && files_internal::OpenedAnywhere(to.c_str())) return ERROR_SHARING_VIOLATION;
  }
  const int in = files_internal::DescriptorOf(from);
  struct stat sourceStat;
  if (fstat(in, &sourceStat) != 0) return RcFromErrno(errno, FileOperation::kGeneral, nullptr);

  TemporaryFile copy;
  if (const std::uint32_t rc = copy.Create(to); rc != NO_ERROR) return rc;
  if (const std::uint32_t rc = CopyContents(in, copy.fd()); rc != NO_ERROR) return rc;
  if (const std::uint32_t rc = CopyUserAttributes(in, copy.fd()); rc != NO_ERROR) return rc;
  // Times are set after the data, since writing would move the modification time; futimens takes
  // access time, then modification time.
  const struct timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
  // fsync before the rename means the target name never reaches data not yet on disk.
  if (fchmod(copy.fd(), sourceStat.st_mode & 07777) != 0 || futimens(copy.fd(), times) != 0 || fsync(copy.fd()) != 0) {
    return RcFromErrno(errno, FileOperation::kWrite, nullptr);
  }
  if (const std::uint32_t rc = copy.CommitAs(to); rc != NO_ERROR) return rc;
  SyncDirectoryOf(to);
  return NO_ERROR;
}

// When both names exist, stat follows links and device plus inode decide. Otherwise the last
// components and the directories must match: "d/new" and "d/sub/../new" both end in "new", and
// their directories stat to one inode.
bool SameFile(const char* first, const char* second) {
  std::string a;
  std::string b;
  if (files_internal::NativeName(first, &a) != NO_ERROR || files_internal::NativeName(second, &b) != NO_ERROR) {
    return false;
  }
  struct stat sa;
  struct stat sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  const auto lastPart = [](const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  };
  if (lastPart(a) != lastPart(b)) return false;
  if (stat(files_internal::DirectoryOf(a).c_str(), &sa) != 0 || stat(files_internal::DirectoryOf(b).c_str(), &sb) != 0) {
    return false;
  }
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace kor::platform
