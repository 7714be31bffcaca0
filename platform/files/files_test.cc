// Opening with each action and mode, reading, writing and seeking through
// handles, the fault seam, the handle limit and the clock.
#include "platform/files/files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <ctime>

#include "platform/files/file_faults.h"
#include "platform/files/test_support.h"

namespace kor::platform {
namespace {

using testing::ReadWholeFile;
using testing::ScratchDirectory;
using testing::WriteWholeFile;

// Read-write access that denies both reading and writing to every other open. Most opens in this
// file use it, so each one is the only open allowed on its file.
constexpr std::uint32_t kReadWriteExclusive = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE;

// One row of the open table: whether a file holding "old" exists beforehand, the action bits and
// mode bits passed to FileOpen, the code FileOpen must return, and the content the file must hold
// afterwards.
struct OpenCase {
  const char* name;
  bool existsBefore;
  std::uint32_t flag;
  std::uint32_t mode;
  std::uint32_t rc;
  const char* contentAfter;  // null: the file must not exist
};

// Lets gtest name a row by its name field when a test fails, instead of printing the struct's raw
// bytes.
void PrintTo(const OpenCase& row, std::ostream* out) { *out << row.name; }

class OpenActions : public ::testing::TestWithParam<OpenCase> {};

// Each row runs in a fresh scratch directory, so no row sees a file left by another. The old file
// always holds "old", which lets the content check tell three outcomes apart: a kept file ("old"),
// a truncated or newly created one (""), and a file that was never created (null).
TEST_P(OpenActions, FollowTheActionAndModeBits) {
  const OpenCase& row = GetParam();
  ScratchDirectory dir;
  const std::string path = dir / "f";
  if (row.existsBefore) WriteWholeFile(path, "old");
  FileHandle handle = 0;
  EXPECT_EQ(FileOpen(path.c_str(), row.flag, row.mode, &handle), row.rc);
  // A successful open must give a nonzero handle and a refused one must leave it at 0. Only a
  // successful open is closed, so the content check below runs after the handle is released.
  if (row.rc == NO_ERROR) {
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(FileClose(handle), NO_ERROR);
  } else {
    EXPECT_EQ(handle, 0u);
  }
  // A null contentAfter means nothing may have been created. OpenMissing and ReplaceMissing, for
  // instance, lack the create bit and must not leave a file behind.
  if (row.contentAfter == nullptr) {
    EXPECT_FALSE(testing::Exists(path));
  } else {
    EXPECT_EQ(ReadWholeFile(path), row.contentAfter);
  }
}

// The rows try each action alone and combined, and refusals for a bad action, flag bit or mode
// bit. They also try a set of accepted flag bits that must not change the result. For example,
// ReplaceExisting truncates "old" to "", while CreateOnlyExisting is refused and keeps "old".
// Every refused row on an existing file expects "old" unchanged. The last argument makes each
// row's name its test name.
INSTANTIATE_TEST_SUITE_P(
    Rows, OpenActions,
    ::testing::Values(
        OpenCase{"OpenExisting", true, OPEN_ACTION_OPEN_IF_EXISTS, kReadWriteExclusive, 0, "old"},
        OpenCase{"OpenMissing", false, OPEN_ACTION_OPEN_IF_EXISTS, kReadWriteExclusive, 2, nullptr},
        OpenCase{"CreateNew", false, OPEN_ACTION_CREATE_IF_NEW, kReadWriteExclusive, 0, ""},
        OpenCase{"CreateOnlyExisting", true, OPEN_ACTION_CREATE_IF_NEW, kReadWriteExclusive, 80, "old"},
        OpenCase{"OpenOrCreateExisting", true, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                 kReadWriteExclusive, 0, "old"},
        OpenCase{"ReplaceExisting", true, OPEN_ACTION_REPLACE_IF_EXISTS, kReadWriteExclusive, 0, ""},
        OpenCase{"ReplaceMissing", false, OPEN_ACTION_REPLACE_IF_EXISTS, kReadWriteExclusive, 2, nullptr},
        OpenCase{"ReplaceOrCreateMissing", false, OPEN_ACTION_REPLACE_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                 kReadWriteExclusive, 0, ""},
        OpenCase{"ReplaceReadOnly", true, OPEN_ACTION_REPLACE_IF_EXISTS, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE,
                 87, "old"},
        OpenCase{"NoAction", true, 0, kReadWriteExclusive, 87, "old"},
        OpenCase{"BadExistsAction", true, 0x0003, kReadWriteExclusive, 87, "old"},
        OpenCase{"BadFlagBit", true, 0x0101, kReadWriteExclusive, 87, "old"},
        OpenCase{"NoShareMode", true, OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READWRITE, 87, "old"},
        OpenCase{"BadAccess", true, OPEN_ACTION_OPEN_IF_EXISTS, 0x0003 | OPEN_SHARE_DENYNONE, 87, "old"},
        OpenCase{"DriveOpen", true, OPEN_ACTION_OPEN_IF_EXISTS, kReadWriteExclusive | OPEN_FLAGS_DASD, 87, "old"},
        OpenCase{"UnknownModeBit", true, OPEN_ACTION_OPEN_IF_EXISTS, kReadWriteExclusive | 0x0400, 87, "old"},
        OpenCase{"AcceptedFlags", true, OPEN_ACTION_OPEN_IF_EXISTS,
                 kReadWriteExclusive | OPEN_FLAGS_NOINHERIT | OPEN_FLAGS_RANDOMSEQUENTIAL | OPEN_FLAGS_NO_CACHE |
                     OPEN_FLAGS_FAIL_ON_ERROR | OPEN_FLAGS_WRITE_THROUGH,
                 0, "old"}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// Each refusal here must leave the scratch directory empty, as the last check shows. The refused
// cases are the directory itself, a path through a directory that does not exist, a name FileOpen
// rejects as invalid, and a null name or null handle pointer.
TEST(FileOpen, RefusesDirectoriesMissingDirectoriesAndBadNames) {
  ScratchDirectory dir;
  FileHandle handle = 0;
  EXPECT_EQ(FileOpen(dir.path().c_str(), OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE,
                     &handle),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(FileOpen((dir / "nodir/f").c_str(), OPEN_ACTION_CREATE_IF_NEW, kReadWriteExclusive, &handle),
            ERROR_PATH_NOT_FOUND);
  // This name must be refused as invalid rather than created under some other spelling.
  EXPECT_EQ(FileOpen((dir / "bad\x83").c_str(), OPEN_ACTION_CREATE_IF_NEW, kReadWriteExclusive, &handle),
            ERROR_INVALID_NAME);
  EXPECT_EQ(FileOpen(nullptr, OPEN_ACTION_CREATE_IF_NEW, kReadWriteExclusive, &handle), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(FileOpen((dir / "f").c_str(), OPEN_ACTION_CREATE_IF_NEW, kReadWriteExclusive, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{});
}

// FileOpen is given code-page-932 bytes, and the directory listing must show the UTF-8 name. So
// the name is converted before it reaches the file system.
TEST(FileOpen, NamesAreCodePage932OnTheWayIn) {
  ScratchDirectory dir;
  FileHandle handle = 0;
  ASSERT_EQ(FileOpen((dir / "\x83\x65\x83\x58\x83\x67.ZBS").c_str(), OPEN_ACTION_CREATE_IF_NEW, kReadWriteExclusive,
                     &handle),
            NO_ERROR);
  EXPECT_EQ(FileClose(handle), NO_ERROR);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"テスト.ZBS"});
}

// Each test starts with a newly created, empty file opened read-write and exclusive. TearDown
// clears any injected fault before closing, so a fault that a failing test left set cannot hit the
// close. It closes only when handle_ is still nonzero, because tests that close the handle
// themselves set it to 0.
class OpenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "data";
    ASSERT_EQ(FileOpen(path_.c_str(), OPEN_ACTION_CREATE_IF_NEW, kReadWriteExclusive, &handle_), NO_ERROR);
  }
  void TearDown() override {
    ClearFileFault();
    if (handle_ != 0) FileClose(handle_);
  }

  // Reads the file through its path, not through handle_, so the check shows what the file holds.
  std::string Content() const { return ReadWholeFile(path_); }

  ScratchDirectory dir_;
  std::string path_;
  FileHandle handle_ = 0;
};

// Writing 10 bytes leaves the position at 10. Seeking -4 from FILE_END gives 10-4=6, so a 16-byte
// read stops at the end with 4 bytes, "6789". Seeking 2 from FILE_BEGIN and then 3 from
// FILE_CURRENT gives 5, and a 2-byte read returns "56". A read of zero bytes succeeds with done 0.
TEST_F(OpenFileTest, WritesReadsAndSeeks) {
  std::uint32_t done = 0;
  ASSERT_EQ(FileWrite(handle_, "0123456789", 10, &done), NO_ERROR);
  EXPECT_EQ(done, 10u);
  std::int64_t position = -1;
  ASSERT_EQ(FileSeek(handle_, -4, FILE_END, &position), NO_ERROR);
  EXPECT_EQ(position, 6);
  char buffer[16] = {};
  ASSERT_EQ(FileRead(handle_, buffer, sizeof buffer, &done), NO_ERROR);
  EXPECT_EQ(std::string(buffer, done), "6789");
  ASSERT_EQ(FileSeek(handle_, 2, FILE_BEGIN, &position), NO_ERROR);
  ASSERT_EQ(FileSeek(handle_, 3, FILE_CURRENT, &position), NO_ERROR);
  EXPECT_EQ(position, 5);
  ASSERT_EQ(FileRead(handle_, buffer, 2, &done), NO_ERROR);
  EXPECT_EQ(std::string(buffer, done), "56");
  ASSERT_EQ(FileRead(handle_, buffer, 0, &done), NO_ERROR);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(FileFlush(handle_), NO_ERROR);
  EXPECT_EQ(Content(), "0123456789");
}

// The file holds "abcdef" and the position is 2. Seeking -3 from FILE_CURRENT and -7 from FILE_END
// would both land at -1, so both are refused as negative seeks. The later targets and the unknown
// method 3 are refused as invalid. The read of 'c', the byte at offset 2, proves that the handle
// itself did not move, not only that the reported position stayed 2.
TEST_F(OpenFileTest, SeekRefusesTargetsOutOfRangeWithoutMoving) {
  ASSERT_EQ(FileWrite(handle_, "abcdef", 6, nullptr), NO_ERROR);
  std::int64_t position = 0;
  ASSERT_EQ(FileSeek(handle_, 2, FILE_BEGIN, &position), NO_ERROR);
  EXPECT_EQ(FileSeek(handle_, -3, FILE_CURRENT, &position), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(FileSeek(handle_, -7, FILE_END, &position), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(FileSeek(handle_, 100, FILE_BEGIN, &position, 99), ERROR_INVALID_PARAMETER);
  // 6 + INT64_MAX does not fit in 64 bits, so this target must be refused as invalid and not
  // reported as a negative seek.
  EXPECT_EQ(FileSeek(handle_, INT64_MAX, FILE_END, &position), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(FileSeek(handle_, 0, 3, &position), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(position, 2);
  char c = 0;
  ASSERT_EQ(FileRead(handle_, &c, 1, nullptr), NO_ERROR);
  EXPECT_EQ(c, 'c');
}

// Cutting to 2 drops "cdef", and extending to 4 pads with zero bytes. The expected string is built
// with an explicit length of 4 because a plain literal would end at the first NUL. A negative size
// is refused.
TEST_F(OpenFileTest, SetSizeCutsAndExtends) {
  ASSERT_EQ(FileWrite(handle_, "abcdef", 6, nullptr), NO_ERROR);
  ASSERT_EQ(FileSetSize(handle_, 2), NO_ERROR);
  EXPECT_EQ(Content(), "ab");
  ASSERT_EQ(FileSetSize(handle_, 4), NO_ERROR);
  EXPECT_EQ(Content(), std::string("ab\0\0", 4));
  EXPECT_EQ(FileSetSize(handle_, -1), ERROR_INVALID_PARAMETER);
}

// handle_ is zeroed after the explicit close so TearDown does not close it a second time. The loop
// then checks that every operation refuses the closed value, 0, all bits set, and the value next
// to the closed one.
TEST_F(OpenFileTest, ClosedAndMadeUpHandlesAreRefused) {
  const FileHandle closed = handle_;
  ASSERT_EQ(FileClose(handle_), NO_ERROR);
  handle_ = 0;
  char c = 0;
  for (const FileHandle bad : {closed, 0u, 0xFFFFFFFFu, closed + 1}) {
    EXPECT_EQ(FileRead(bad, &c, 1, nullptr), ERROR_INVALID_HANDLE) << bad;
    EXPECT_EQ(FileWrite(bad, &c, 1, nullptr), ERROR_INVALID_HANDLE) << bad;
    EXPECT_EQ(FileSeek(bad, 0, FILE_BEGIN, nullptr), ERROR_INVALID_HANDLE) << bad;
    EXPECT_EQ(FileFlush(bad), ERROR_INVALID_HANDLE) << bad;
    EXPECT_EQ(FileClose(bad), ERROR_INVALID_HANDLE) << bad;
  }
  // A new open in the same slot gets a different value.
  FileHandle again = 0;
  // The reopened file must get a handle different from the closed one, and the stale value must
  // still be refused. So a handle kept after its close never reaches the new open.
  ASSERT_EQ(FileOpen(path_.c_str(), OPEN_ACTION_OPEN_IF_EXISTS, kReadWriteExclusive, &again), NO_ERROR);
  EXPECT_NE(again, closed);
  EXPECT_EQ(FileRead(closed, &c, 1, nullptr), ERROR_INVALID_HANDLE);
  EXPECT_EQ(FileClose(again), NO_ERROR);
}

// Two deny-none opens of one file, both at offset 0. Each open is refused what its access lacks:
// the reader may not write or set the size, and the writer may not read. The writer's "x" replaces
// 'a', and the reader then reads 'x', so both opens see the same data through positions of their
// own.
TEST(FileAccess, EachHandleDoesOnlyWhatItsAccessAllows) {
  ScratchDirectory dir;
  const std::string path = dir / "f";
  WriteWholeFile(path, "abc");
  FileHandle reader = 0;
  FileHandle writer = 0;
  ASSERT_EQ(FileOpen(path.c_str(), OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, &reader),
            NO_ERROR);
  ASSERT_EQ(FileOpen(path.c_str(), OPEN_ACTION_OPEN_IF_EXISTS, OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, &writer),
            NO_ERROR);
  char c = 0;
  EXPECT_EQ(FileWrite(reader, "x", 1, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(FileSetSize(reader, 0), ERROR_ACCESS_DENIED);
  EXPECT_EQ(FileRead(writer, &c, 1, nullptr), ERROR_ACCESS_DENIED);
  EXPECT_EQ(FileWrite(writer, "x", 1, nullptr), NO_ERROR);
  EXPECT_EQ(FileRead(reader, &c, 1, nullptr), NO_ERROR);
  EXPECT_EQ(c, 'x');
  EXPECT_EQ(FileClose(reader), NO_ERROR);
  EXPECT_EQ(FileClose(writer), NO_ERROR);
}

// With skip 1 and count 2, the first write passes and the second and third fail with
// ERROR_DISK_FULL and done reset to 0. The fourth write passes again. FileFaultHits counts the 2
// failed calls, and since they stored nothing the content is "ab" followed by "gh".
TEST_F(OpenFileTest, WriteFaultsFailOrShortenTheHitCallsOnly) {
  FileFault fault;
  fault.kind = FileFaultKind::kWriteError;
  fault.skip = 1;
  fault.count = 2;
  fault.rc = ERROR_DISK_FULL;
  SetFileFault(fault);
  std::uint32_t done = 99;
  EXPECT_EQ(FileWrite(handle_, "ab", 2, &done), NO_ERROR);
  EXPECT_EQ(FileWrite(handle_, "cd", 2, &done), ERROR_DISK_FULL);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(FileWrite(handle_, "ef", 2, &done), ERROR_DISK_FULL);
  EXPECT_EQ(FileWrite(handle_, "gh", 2, &done), NO_ERROR);
  EXPECT_EQ(FileFaultHits(), 2u);
  EXPECT_EQ(Content(), "abgh");

  // Starting from a default FileFault keeps skip, count and rc from the first part from carrying
  // over. The short write stores only 3 of its 6 bytes, reports done 3 and still returns NO_ERROR,
  // which gives "abgh123". The read before it must not use up the fault.
  fault = FileFault{};
  fault.kind = FileFaultKind::kShortWrite;
  fault.bytes = 3;
  SetFileFault(fault);
  char unused = 0;
  EXPECT_EQ(FileRead(handle_, &unused, 1, nullptr), NO_ERROR);  // reads are not writes
  EXPECT_EQ(FileWrite(handle_, "123456", 6, &done), NO_ERROR);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(Content(), "abgh123");
  // Once the fault is cleared, a write goes through whole.
  ClearFileFault();
  EXPECT_EQ(FileWrite(handle_, "z", 1, &done), NO_ERROR);
  EXPECT_EQ(done, 1u);
}

// The write leaves the position at 6, so the seek back to 0 is needed before any bytes can be
// read. Each SetFileFault changes only kind and rc on the same struct. A short read of 2 returns
// "ab", and a read error fails the next read with done 0. A flush error fails one flush, and the
// flush after it must succeed.
TEST_F(OpenFileTest, ReadAndFlushFaults) {
  ASSERT_EQ(FileWrite(handle_, "abcdef", 6, nullptr), NO_ERROR);
  ASSERT_EQ(FileSeek(handle_, 0, FILE_BEGIN, nullptr), NO_ERROR);
  FileFault fault;
  fault.kind = FileFaultKind::kShortRead;
  fault.bytes = 2;
  SetFileFault(fault);
  char buffer[6] = {};
  std::uint32_t done = 0;
  EXPECT_EQ(FileRead(handle_, buffer, 6, &done), NO_ERROR);
  EXPECT_EQ(std::string(buffer, done), "ab");
  fault.kind = FileFaultKind::kReadError;
  fault.rc = ERROR_READ_FAULT;
  SetFileFault(fault);
  EXPECT_EQ(FileRead(handle_, buffer, 6, &done), ERROR_READ_FAULT);
  EXPECT_EQ(done, 0u);
  fault.kind = FileFaultKind::kFlushError;
  fault.rc = ERROR_WRITE_FAULT;
  SetFileFault(fault);
  EXPECT_EQ(FileFlush(handle_), ERROR_WRITE_FAULT);
  EXPECT_EQ(FileFlush(handle_), NO_ERROR);
}

// Asking for 16 must leave the soft limit where it was. Asking for 0xFFFFFFFF raises the soft
// limit to the hard limit, or to 0xFFFFFFFF if the hard limit is higher. The original limits are
// put back at the end, so later tests in the same process see the limits they started with.
TEST(SetMaxFileHandles, RaisesUpToTheHardLimitAndNeverLowers) {
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(SetMaxFileHandles(16), NO_ERROR);
  struct rlimit after;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_cur);
  EXPECT_EQ(SetMaxFileHandles(0xFFFFFFFFu), NO_ERROR);
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, std::min<rlim_t>(before.rlim_max, 0xFFFFFFFFu));
  setrlimit(RLIMIT_NOFILE, &before);
}

// The fine clock: time() may read a coarser one that is still in the
// previous second when the fine clock has passed into the next.
std::time_t FineSeconds() {
  struct timespec t {};
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec;
}

// The returned fields are turned back into seconds with mktime as local time, where tm_isdst -1
// lets mktime work out daylight saving. The result must lie between the fine-clock seconds read
// before and after the call, because both it and those readings are whole seconds. mktime also
// fills tm_wday, counted from Sunday as 0, which dayOfWeek must equal.
TEST(CurrentDateTime, IsTheLocalClock) {
  const std::time_t start = FineSeconds();
  const DateTime now = CurrentDateTime();
  const std::time_t end = FineSeconds();
  struct tm fields {};
  fields.tm_year = now.year - 1900;
  fields.tm_mon = now.month - 1;
  fields.tm_mday = now.day;
  fields.tm_hour = now.hour;
  fields.tm_min = now.minute;
  fields.tm_sec = now.second;
  fields.tm_isdst = -1;
  const std::time_t back = mktime(&fields);
  EXPECT_GE(back, start);
  EXPECT_LE(back, end);
  EXPECT_EQ(now.dayOfWeek, fields.tm_wday);
  EXPECT_LT(now.hundredths, 100);
}

}  // namespace
}  // namespace kor::platform
