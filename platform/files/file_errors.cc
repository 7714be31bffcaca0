// The one place where errno becomes a classic return code, and the
// conversion of code page 932 file names to the system's UTF-8 names.
// docs/files.md lists every row.
#include <sys/stat.h>

#include <cerrno>

#include "platform/files/file_internal.h"
#include "platform/files/files.h"
#include "platform/text/cp932.h"

namespace kor::platform::files_internal {
namespace {

struct ErrnoRow {
  int err;
  std::uint32_t rc;
};

// Rows for the errno values whose code does not depend on the call.
// ENOENT, EIO and EOPNOTSUPP are decided in RcFromErrno.
constexpr ErrnoRow kErrnoRows[] = {
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {ELOOP, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {ENOTEMPTY, ERROR_ACCESS_DENIED},
    {EBUSY, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {EAGAIN, ERROR_SHARING_VIOLATION},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {ENOLCK, ERROR_SHARING_BUFFER_EXCEEDED},
    {EEXIST, ERROR_FILE_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EINTR, ERROR_INTERRUPT},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EFBIG, ERROR_DISK_FULL},
    {ESPIPE, ERROR_SEEK_ON_DEVICE},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
};

// Whether the directory that would hold path is missing (or is no directory).
bool DirectoryMissing(const char* path) {
  struct stat st;
  return stat(DirectoryOf(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

}  // namespace

std::uint32_t RcFromErrno(int err, FileOperation operation, const char* path) {
  switch (err) {
    case ENOENT:
      return path != nullptr && DirectoryMissing(path) ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case EIO:
      if (operation == FileOperation::kRead) return ERROR_READ_FAULT;
      if (operation == FileOperation::kWrite) return ERROR_WRITE_FAULT;
      return ERROR_GEN_FAILURE;
    case EOPNOTSUPP:
      return operation == FileOperation::kAttributes ? ERROR_EAS_NOT_SUPPORTED : ERROR_NOT_SUPPORTED;
    default:
      break;
  }
  for (const ErrnoRow& row : kErrnoRows) {
    if (row.err == err) return row.rc;
  }
  return ERROR_GEN_FAILURE;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::uint32_t NativeName(const char* name, std::string* native) {
  if (name == nullptr) return ERROR_INVALID_PARAMETER;
  TextConversion converted = Cp932ToUtf8(name);
  if (!converted.ok) return ERROR_INVALID_NAME;
  *native = std::move(converted.text);
  return NO_ERROR;
}

}  // namespace kor::platform::files_internal
