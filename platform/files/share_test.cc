// Deny modes: the classic sharing rules between two opens, held in the same
// process or in another one, and the refusals of whole-file operations on
// files that are open, here or as record-manager data files.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "platform/files/files.h"
#include "platform/files/test_support.h"

namespace kor::platform {
namespace {

using testing::HoldingChild;
using testing::ScratchDirectory;

// Short names for the access and deny bits, so each table row reads as the held mode against the
// new mode.
constexpr std::uint32_t R = OPEN_ACCESS_READONLY;
constexpr std::uint32_t W = OPEN_ACCESS_WRITEONLY;
constexpr std::uint32_t RW = OPEN_ACCESS_READWRITE;
constexpr std::uint32_t DRW = OPEN_SHARE_DENYREADWRITE;
constexpr std::uint32_t DW = OPEN_SHARE_DENYWRITE;
constexpr std::uint32_t DR = OPEN_SHARE_DENYREAD;
constexpr std::uint32_t DN = OPEN_SHARE_DENYNONE;

// One pair of opens: the mode of the open already held, the mode of the second open, and the code
// that the second open must get.
struct ShareCase {
  const char* name;
  std::uint32_t heldMode;
  std::uint32_t newMode;
  std::uint32_t rc;
};

void PrintTo(const ShareCase& row, std::ostream* out) { *out << row.name; }

// Opens without creating, so every open in these tests meets the file written in SetUp.
std::uint32_t OpenExisting(const std::string& path, std::uint32_t mode, FileHandle* handle) {
  return FileOpen(path.c_str(), OPEN_ACTION_OPEN_IF_EXISTS, mode, handle);
}

// Each rule runs twice, with the first open held in this process and with it held by a child
// process. So the deny modes are checked inside one process and across processes.
class ShareRules : public ::testing::TestWithParam<std::tuple<ShareCase, bool>> {
 protected:
  void SetUp() override {
    path_ = dir_ / "shared";
    testing::WriteWholeFile(path_, "content");
  }
  ScratchDirectory dir_;
  std::string path_;
};

TEST_P(ShareRules, SecondOpenIsRefusedExactlyWhenTheRulesSaySo) {
  const ShareCase& row = std::get<0>(GetParam());
  const bool otherProcess = std::get<1>(GetParam());
  FileHandle held = 0;
  std::unique_ptr<HoldingChild> child;
  // The child runs the open, and the test goes on only once held() reports that it did so.
  if (otherProcess) {
    child = std::make_unique<HoldingChild>([&] { return OpenExisting(path_, row.heldMode, &held); });
    ASSERT_TRUE(child->held());
  } else {
    ASSERT_EQ(OpenExisting(path_, row.heldMode, &held), NO_ERROR);
  }
  FileHandle second = 0;
  EXPECT_EQ(OpenExisting(path_, row.newMode, &second), row.rc);
  // Only a second open that produced a handle is closed, so a refused open's 0 never reaches
  // FileClose.
  if (second != 0) {
    EXPECT_EQ(FileClose(second), NO_ERROR);
  }
  if (otherProcess) {
    child->Release();
  } else {
    EXPECT_EQ(FileClose(held), NO_ERROR);
  }
  // Once the first open is gone nothing stands in the way.
  ASSERT_EQ(OpenExisting(path_, row.newMode, &second), NO_ERROR);
  EXPECT_EQ(FileClose(second), NO_ERROR);
}

// Each row pairs a held mode with a new one. In ReaderDenyingReadAdmitsWriterDenyingWrite, the
// held open reads and denies reading while the new one writes and denies writing. Neither wants
// what the other denies, so both are allowed. In DenyReadBlocksReaderDenyingWrite the new open
// reads what the held one denies, so it is refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, ShareRules,
    ::testing::Combine(
        ::testing::Values(ShareCase{"ExclusiveBlocksReading", RW | DRW, R | DN, 32},
                          ShareCase{"ExclusiveBlocksWriting", R | DRW, W | DN, 32},
                          ShareCase{"DenyWriteAllowsReaders", R | DW, R | DW, 0},
                          ShareCase{"DenyWriteBlocksWriters", R | DW, RW | DN, 32},
                          ShareCase{"ReaderBlocksDenyRead", R | DN, R | DR, 32},
                          ShareCase{"WriterBlocksDenyWrite", RW | DN, R | DW, 32},
                          ShareCase{"DenyNoneAllowsWriters", R | DN, RW | DN, 0},
                          ShareCase{"DenyNoneBlocksExclusive", R | DN, RW | DRW, 32},
                          ShareCase{"DenyReadBlocksReaders", W | DR, R | DN, 32},
                          ShareCase{"DenyReadAllowsWriters", W | DR, W | DN, 0},
                          ShareCase{"DenyReadBlocksReaderDenyingWrite", W | DR, R | DW, 32},
                          ShareCase{"ReaderDenyingReadAdmitsWriterDenyingWrite", R | DR, W | DW, 0}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<ShareCase, bool>>& info) {
      // The suffix keeps the same-process and other-process runs of a row apart in the test names.
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_OtherProcess" : "_SameProcess");
    });

// The child holds an exclusive open and is killed without closing it. An exclusive open must then
// succeed at once, so an abnormal end of the holder leaves no lock behind.
TEST(ShareLocks, AKilledHolderLeavesNothingLocked) {
  ScratchDirectory dir;
  const std::string path = dir / "f";
  testing::WriteWholeFile(path, "x");
  HoldingChild child([&] {
    FileHandle handle = 0;
    return OpenExisting(path, RW | DRW, &handle);
  });
  ASSERT_TRUE(child.held());
  FileHandle handle = 0;
  EXPECT_EQ(OpenExisting(path, R | DN, &handle), ERROR_SHARING_VIOLATION);
  child.Kill();
  ASSERT_EQ(OpenExisting(path, RW | DRW, &handle), NO_ERROR);
  EXPECT_EQ(FileClose(handle), NO_ERROR);
}

// The replace is refused because a reader that denies writing holds the file. "keep me" must
// survive, so the refusal has to come before any truncation.
TEST(ShareLocks, ARefusedReplaceLeavesTheContent) {
  ScratchDirectory dir;
  const std::string path = dir / "f";
  testing::WriteWholeFile(path, "keep me");
  FileHandle reader = 0;
  ASSERT_EQ(OpenExisting(path, R | DW, &reader), NO_ERROR);
  FileHandle writer = 0;
  EXPECT_EQ(FileOpen(path.c_str(), OPEN_ACTION_REPLACE_IF_EXISTS, RW | DRW, &writer), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(testing::ReadWholeFile(path), "keep me");
  EXPECT_EQ(FileClose(reader), NO_ERROR);
}

// While another process reads the file with deny-none, deleting, moving and copying over it are
// all refused, but copying out of it succeeds. After the child releases the file, the move and the
// delete go through.
TEST(ShareLocks, OpenFilesAreNotDeletedMovedOrCopiedOver) {
  ScratchDirectory dir;
  const std::string path = dir / "f";
  const std::string other = dir / "g";
  testing::WriteWholeFile(path, "in use");
  testing::WriteWholeFile(other, "other");
  HoldingChild child([&] {
    FileHandle handle = 0;
    return OpenExisting(path, R | DN, &handle);
  });
  ASSERT_TRUE(child.held());
  EXPECT_EQ(FileDelete(path.c_str()), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(FileMove(path.c_str(), (dir / "moved").c_str()), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(FileCopy(other.c_str(), path.c_str()), ERROR_SHARING_VIOLATION);
  // Reading it while others read is fine.
  EXPECT_EQ(FileCopy(path.c_str(), (dir / "copy").c_str()), NO_ERROR);
  EXPECT_EQ(testing::ReadWholeFile(path), "in use");
  child.Release();
  EXPECT_EQ(FileMove(path.c_str(), (dir / "moved").c_str()), NO_ERROR);
  EXPECT_EQ(FileDelete((dir / "moved").c_str()), NO_ERROR);
}

// The held exclusive open denies reading, so copying from the file is refused and no copy is left
// behind.
TEST(ShareLocks, CopyNeedsTheSourceReadable) {
  ScratchDirectory dir;
  const std::string path = dir / "f";
  testing::WriteWholeFile(path, "secret");
  FileHandle handle = 0;
  ASSERT_EQ(OpenExisting(path, RW | DRW, &handle), NO_ERROR);
  EXPECT_EQ(FileCopy(path.c_str(), (dir / "copy").c_str()), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(testing::Exists(dir / "copy"));
  EXPECT_EQ(FileClose(handle), NO_ERROR);
}

// The record manager holds each open data file by a lock on the byte at 2^62
// of its own descriptor: shared by every open, exclusive by an exclusive one.
struct RecordManagerHold {
  const char* name;
  // F_RDLCK for a shared hold, F_WRLCK for an exclusive one.
  short type;
  bool otherProcess;
};

void PrintTo(const RecordManagerHold& row, std::ostream* out) { *out << row.name; }

// Opens path on a descriptor of its own and locks the record manager's byte;
// the descriptor stays open (and locked) until closed or the process ends.
int HoldAsDataFile(const std::string& path, short type) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t{1} << 62;
  lock.l_len = 1;
  // If the lock cannot be taken, the descriptor is closed and -1 returned, so the caller is never
  // left holding an unlocked descriptor.
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The three whole-file operations that a held data file must refuse.
enum class WholeFileOperation { kDelete, kMove, kCopyOver };

struct OperationRow {
  const char* name;
  WholeFileOperation operation;
};

void PrintTo(const OperationRow& row, std::ostream* out) { *out << row.name; }

// Every operation is combined with every way of holding the data file.
class DataFileInUse : public ::testing::TestWithParam<std::tuple<OperationRow, RecordManagerHold>> {
 protected:
  void SetUp() override {
    path_ = dir_ / "table.dat";
    testing::WriteWholeFile(path_, "records");
    testing::WriteWholeFile(dir_ / "other", "other");
  }

  // The return after the switch is reached only by a value outside the enum, and it keeps the
  // function from ending without a value.
  std::uint32_t Run(WholeFileOperation operation) {
    switch (operation) {
      case WholeFileOperation::kDelete:
        return FileDelete(path_.c_str());
      case WholeFileOperation::kMove:
        return FileMove(path_.c_str(), (dir_ / "moved").c_str());
      case WholeFileOperation::kCopyOver:
        return FileCopy((dir_ / "other").c_str(), path_.c_str());
    }
    return ERROR_INVALID_PARAMETER;
  }

  ScratchDirectory dir_;
  std::string path_;
};

// Any hold on the record manager's byte must refuse the operation and leave both the content and
// the listing unchanged. That includes a shared hold on a second descriptor in this very process.
// Copying the file out stays allowed. Once the hold ends, the same operation must succeed.
TEST_P(DataFileInUse, IsRefusedWhileHeldAndDoneAfter) {
  const OperationRow& operation = std::get<0>(GetParam());
  const RecordManagerHold& hold = std::get<1>(GetParam());
  int fd = -1;
  std::unique_ptr<HoldingChild> child;
  if (hold.otherProcess) {
    // The lambda returns 0 only when the lock was taken, and the child's descriptor keeps it held.
    child = std::make_unique<HoldingChild>([&] { return HoldAsDataFile(path_, hold.type) >= 0 ? 0u : 1u; });
    ASSERT_TRUE(child->held());
  } else {
    fd = HoldAsDataFile(path_, hold.type);
    ASSERT_GE(fd, 0);
  }
  EXPECT_EQ(Run(operation.operation), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(testing::ReadWholeFile(path_), "records");
  // The listing must show exactly the two files from SetUp, so a refused move or copy left no
  // target behind.
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"other", "table.dat"}));
  // Reading the data file out stays allowed while it is held.
  EXPECT_EQ(FileCopy(path_.c_str(), (dir_ / "backup").c_str()), NO_ERROR);
  EXPECT_EQ(testing::ReadWholeFile(dir_ / "backup"), "records");
  if (child) {
    child->Release();
  } else {
    close(fd);
  }
  // With the descriptor closed or the child released, the lock is gone and nothing stands in the
  // way.
  EXPECT_EQ(Run(operation.operation), NO_ERROR);
}

// Three operations times three holds gives nine cases, each named operation_hold.
INSTANTIATE_TEST_SUITE_P(
    Rows, DataFileInUse,
    ::testing::Combine(::testing::Values(OperationRow{"Delete", WholeFileOperation::kDelete},
                                         OperationRow{"Move", WholeFileOperation::kMove},
                                         OperationRow{"CopyOver", WholeFileOperation::kCopyOver}),
                       ::testing::Values(RecordManagerHold{"SharedHereOnASecondDescriptor", F_RDLCK, false},
                                         RecordManagerHold{"SharedInAnotherProcess", F_RDLCK, true},
                                         RecordManagerHold{"ExclusiveInAnotherProcess", F_WRLCK, true})),
    [](const ::testing::TestParamInfo<std::tuple<OperationRow, RecordManagerHold>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace kor::platform
