// The errno mapping row by row, "file" against "path" not found, and the
// conversion of code page 932 names.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/files/file_internal.h"
#include "platform/files/files.h"
#include "platform/files/test_support.h"

namespace kor::platform {
namespace {

using files_internal::FileOperation;

// One row of the table below: a printable name, the errno value, the operation passed along, and
// the number RcFromErrno must return.
struct ErrnoCase {
  const char* name;
  int err;
  FileOperation operation;
  std::uint32_t rc;
};

// Lets gtest print a failing row by its name instead of the raw bytes of the struct.
void PrintTo(const ErrnoCase& row, std::ostream* out) { *out << row.name; }

class ErrnoMapping : public ::testing::TestWithParam<ErrnoCase> {};

// The path is nullptr, so ENOENT never reaches the directory check and always gives the
// file-not-found code.
TEST_P(ErrnoMapping, GivesTheClassicCode) {
  const ErrnoCase& row = GetParam();
  EXPECT_EQ(files_internal::RcFromErrno(row.err, row.operation, nullptr), row.rc);
}

// The general operation, for rows whose code does not depend on the call; for EIO and EOPNOTSUPP
// it selects the fallback branch of each.
constexpr FileOperation kAny = FileOperation::kGeneral;

// Expected codes are written as numbers, so a changed constant fails here too; EIO_other and
// unlisted expect the same value, since RcFromErrno gives ERROR_GEN_FAILURE both for EIO on a
// general operation and for any errno not in its table.
INSTANTIATE_TEST_SUITE_P(
    Rows, ErrnoMapping,
    ::testing::Values(ErrnoCase{"ENOENT", ENOENT, kAny, 2}, ErrnoCase{"ENOTDIR", ENOTDIR, kAny, 3},
                      ErrnoCase{"ELOOP", ELOOP, kAny, 3}, ErrnoCase{"EMFILE", EMFILE, kAny, 4},
                      ErrnoCase{"ENFILE", ENFILE, kAny, 4}, ErrnoCase{"EACCES", EACCES, kAny, 5},
                      ErrnoCase{"EPERM", EPERM, kAny, 5}, ErrnoCase{"EROFS", EROFS, kAny, 5},
                      ErrnoCase{"EISDIR", EISDIR, kAny, 5}, ErrnoCase{"ENOTEMPTY", ENOTEMPTY, kAny, 5},
                      ErrnoCase{"EBUSY", EBUSY, kAny, 5}, ErrnoCase{"EBADF", EBADF, kAny, 6},
                      ErrnoCase{"ENOMEM", ENOMEM, kAny, 8}, ErrnoCase{"EXDEV", EXDEV, kAny, 17},
                      ErrnoCase{"EIO_write", EIO, FileOperation::kWrite, 29},
                      ErrnoCase{"EIO_read", EIO, FileOperation::kRead, 30}, ErrnoCase{"EIO_other", EIO, kAny, 31},
                      ErrnoCase{"EAGAIN", EAGAIN, kAny, 32}, ErrnoCase{"ETXTBSY", ETXTBSY, kAny, 32},
                      ErrnoCase{"ENOLCK", ENOLCK, kAny, 36}, ErrnoCase{"EOPNOTSUPP", EOPNOTSUPP, kAny, 50},
                      ErrnoCase{"EOPNOTSUPP_attributes", EOPNOTSUPP, FileOperation::kAttributes, 282},
                      ErrnoCase{"EEXIST", EEXIST, kAny, 80}, ErrnoCase{"EINVAL", EINVAL, kAny, 87},
                      ErrnoCase{"EINTR", EINTR, kAny, 95}, ErrnoCase{"ENOSPC", ENOSPC, kAny, 112},
                      ErrnoCase{"EDQUOT", EDQUOT, kAny, 112}, ErrnoCase{"EFBIG", EFBIG, kAny, 112},
                      ErrnoCase{"ESPIPE", ESPIPE, kAny, 132}, ErrnoCase{"ENAMETOOLONG", ENAMETOOLONG, kAny, 206},
                      ErrnoCase{"unlisted", EHOSTDOWN, kAny, 31}),
    [](const ::testing::TestParamInfo<ErrnoCase>& info) { return std::string(info.param.name); });

TEST(ErrnoMappingPath, NotFoundIsPathNotFoundWhenTheDirectoryIsMissing) {
  testing::ScratchDirectory dir;
  // A regular file, so that a path through it has a parent that exists but is no directory.
  testing::WriteWholeFile(dir / "plain", "x");
  const struct {
    std::string path;
    std::uint32_t rc;
  } rows[] = {
      {dir / "missing", ERROR_FILE_NOT_FOUND},
      {"bare-name-in-the-current-directory", ERROR_FILE_NOT_FOUND},
      {dir / "nodir/missing", ERROR_PATH_NOT_FOUND},
      {dir / "nodir/deeper/missing", ERROR_PATH_NOT_FOUND},
      {dir / "plain/missing", ERROR_PATH_NOT_FOUND},  // a file where a directory should be
  };
  // A bare name has no slash, so DirectoryOf gives ".", which exists; the nodir paths fail stat;
  // plain/missing passes stat but fails S_ISDIR.
  for (const auto& row : rows) {
    EXPECT_EQ(files_internal::RcFromErrno(ENOENT, kAny, row.path.c_str()), row.rc) << row.path;
  }
}

TEST(NativeName, ConvertsCodePage932AndRefusesWhatDoesNotConvert) {
  std::string native;
  // 表 ends in 0x5C; it stays one character, no backslash appears.
  EXPECT_EQ(files_internal::NativeName("\x95\x5C/\x83\x65\x83\x58\x83\x67.ZBS", &native), NO_ERROR);
  EXPECT_EQ(native, "表/テスト.ZBS");
  // A backslash passes through unchanged rather than being turned into a separator.
  EXPECT_EQ(files_internal::NativeName("a\\b", &native), NO_ERROR);
  EXPECT_EQ(native, "a\\b");
  // A refused conversion gives ERROR_INVALID_NAME and leaves native untouched; nullptr is refused
  // before any conversion is tried.
  EXPECT_EQ(files_internal::NativeName("cut\x83", &native), ERROR_INVALID_NAME);
  EXPECT_EQ(files_internal::NativeName(nullptr, &native), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace kor::platform
