// Copy, move and delete: results, refusals, and that a failing copy leaves
// neither a partial target nor its temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "platform/files/file_faults.h"
#include "platform/files/files.h"
#include "platform/files/test_support.h"

namespace kor::platform {
namespace {

using testing::ReadWholeFile;
using testing::ScratchDirectory;
using testing::WriteWholeFile;

using Names = std::vector<std::string>;

// Letters cycle every 23 bytes, which does not divide 64 KiB, so each copy block starts at a
// different letter and a lost or repeated block changes the content.
std::string Pattern(std::size_t size) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
  return content;
}

TEST(FileCopy, ReplacesTheTargetWithContentModeAndTimes) {
  ScratchDirectory dir;
  // 200 KiB plus 17 bytes spans three full copy blocks and a short tail.
  const std::string content = Pattern(200 * 1024 + 17);
  WriteWholeFile(dir / "src", content);
  chmod((dir / "src").c_str(), 0640);
  // An existing, non-empty target shows that it is replaced rather than merged.
  WriteWholeFile(dir / "dst", "old and longer than nothing");
  ASSERT_EQ(FileCopy((dir / "src").c_str(), (dir / "dst").c_str()), NO_ERROR);
  EXPECT_EQ(ReadWholeFile(dir / "dst"), content);
  struct stat source;
  struct stat target;
  ASSERT_EQ(stat((dir / "src").c_str(), &source), 0);
  ASSERT_EQ(stat((dir / "dst").c_str(), &target), 0);
  EXPECT_EQ(target.st_mode & 07777, 0640u);
  // Only whole seconds are compared.
  EXPECT_EQ(target.st_mtim.tv_sec, source.st_mtim.tv_sec);
  // No temporary copy file remains in the directory.
  EXPECT_EQ(dir.Names(), (Names{"dst", "src"}));
}

TEST(FileCopy, AFailedCopyLeavesTheOldTargetOrNone) {
  ScratchDirectory dir;
  // 300 KiB needs several blocks, so the fault strikes in the middle of the copy.
  WriteWholeFile(dir / "src", Pattern(300 * 1024));
  WriteWholeFile(dir / "old", "previous");
  FileFault fault;
  fault.kind = FileFaultKind::kWriteError;
  fault.skip = 1;  // the first block goes, the second fails
  fault.rc = ERROR_DISK_FULL;
  SetFileFault(fault);
  // Failing over an existing target; it is checked below to still read "previous".
  EXPECT_EQ(FileCopy((dir / "src").c_str(), (dir / "old").c_str()), ERROR_DISK_FULL);
  SetFileFault(fault);
  // Failing toward a new target must leave no "new" file.
  EXPECT_EQ(FileCopy((dir / "src").c_str(), (dir / "new").c_str()), ERROR_DISK_FULL);
  fault.kind = FileFaultKind::kShortWrite;
  fault.bytes = 10;
  SetFileFault(fault);
  // A short write returns NO_ERROR with 10 bytes from WriteFully; CopyContents turns the shortfall
  // into ERROR_DISK_FULL.
  EXPECT_EQ(FileCopy((dir / "src").c_str(), (dir / "new").c_str()), ERROR_DISK_FULL);
  ClearFileFault();
  EXPECT_EQ(ReadWholeFile(dir / "old"), "previous");
  // Neither a target nor a temporary file survives any of the three failures.
  EXPECT_EQ(dir.Names(), (Names{"old", "src"}));
}

TEST(FileCopy, Refusals) {
  ScratchDirectory dir;
  WriteWholeFile(dir / "src", "x");
  mkdir((dir / "sub").c_str(), 0700);
  EXPECT_EQ(FileCopy((dir / "missing").c_str(), (dir / "dst").c_str()), ERROR_FILE_NOT_FOUND);
  // A directory as target is refused before any temporary file is made.
  EXPECT_EQ(FileCopy((dir / "src").c_str(), (dir / "sub").c_str()), ERROR_ACCESS_DENIED);
  // The temporary file cannot be created in the missing directory; the error is judged against the
  // target's path.
  EXPECT_EQ(FileCopy((dir / "src").c_str(), (dir / "nodir/dst").c_str()), ERROR_PATH_NOT_FOUND);
  // FileOpen accepts only regular files, so a directory source is refused.
  EXPECT_EQ(FileCopy((dir / "sub").c_str(), (dir / "dst").c_str()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(dir.Names(), (Names{"src", "sub"}));
}

TEST(FileCopy, CarriesUserExtendedAttributes) {
  ScratchDirectory dir;
  WriteWholeFile(dir / "src", "x");
  if (setxattr((dir / "src").c_str(), "user.kor.test", "value", 5, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes on this file system";
  }
  ASSERT_EQ(FileCopy((dir / "src").c_str(), (dir / "dst").c_str()), NO_ERROR);
  char value[16] = {};
  // getxattr returns the 5-byte length without a terminator; the zeroed buffer supplies it.
  ASSERT_EQ(getxattr((dir / "dst").c_str(), "user.kor.test", value, sizeof value), 5);
  EXPECT_EQ(std::string(value), "value");
}

TEST(FileMove, RenamesButNeverReplaces) {
  ScratchDirectory dir;
  WriteWholeFile(dir / "a", "A");
  WriteWholeFile(dir / "b", "B");
  EXPECT_EQ(FileMove((dir / "a").c_str(), (dir / "b").c_str()), ERROR_FILE_EXISTS);
  EXPECT_EQ(ReadWholeFile(dir / "b"), "B");
  // The missing source is found by lstat before any rename is tried.
  EXPECT_EQ(FileMove((dir / "missing").c_str(), (dir / "c").c_str()), ERROR_FILE_NOT_FOUND);
  // A missing target directory fails the rename itself.
  EXPECT_EQ(FileMove((dir / "a").c_str(), (dir / "nodir/c").c_str()), ERROR_PATH_NOT_FOUND);
  ASSERT_EQ(FileMove((dir / "a").c_str(), (dir / "c").c_str()), NO_ERROR);
  EXPECT_EQ(ReadWholeFile(dir / "c"), "A");
  EXPECT_EQ(dir.Names(), (Names{"b", "c"}));
}

TEST(FileDelete, DeletesFilesOnly) {
  ScratchDirectory dir;
  WriteWholeFile(dir / "a", "A");
  mkdir((dir / "sub").c_str(), 0700);
  EXPECT_EQ(FileDelete((dir / "a").c_str()), NO_ERROR);
  EXPECT_EQ(FileDelete((dir / "a").c_str()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FileDelete((dir / "nodir/a").c_str()), ERROR_PATH_NOT_FOUND);
  // lstat sees a directory, which is refused without touching it.
  EXPECT_EQ(FileDelete((dir / "sub").c_str()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(dir.Names(), (Names{"sub"}));
}

TEST(SameFile, ByIdentityOrByDirectoryEntry) {
  ScratchDirectory dir;
  WriteWholeFile(dir / "a", "A");
  WriteWholeFile(dir / "b", "A");
  mkdir((dir / "sub").c_str(), 0700);
  ASSERT_EQ(symlink((dir / "a").c_str(), (dir / "link").c_str()), 0);
  struct Row {
    std::string first;
    std::string second;
    bool same;
  };
  // Rows where a name does not exist exercise the fallback that compares last component and
  // directory.
  const std::vector<Row> rows{
      {dir / "a", dir / "a", true},
      {dir / "a", dir / "sub/../a", true},
      {dir / "a", dir / "link", true},          // a link reaches the file itself
      {dir / "a", dir / "b", false},            // same content, another file
      {dir / "new", dir / "sub/../new", true},  // neither exists: one directory entry
      {dir / "new", dir / "sub/new", false},
      {dir / "new", dir / "nodir/new", false},
      {dir / "a", dir / "new", false},
  };
  for (const Row& row : rows) {
    // The names are streamed into the failure message to show which row failed.
    EXPECT_EQ(SameFile(row.first.c_str(), row.second.c_str()), row.same) << row.first << " " << row.second;
  }
}

}  // namespace
}  // namespace kor::platform
