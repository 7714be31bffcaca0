// The file and memory library: short reads and writes, seeking, retried
// opens against another process, searches, whole-file operations and
// memory handles.
#include "btrv/korbtrv/dlb/dlb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/files/file_faults.h"
#include "platform/files/test_support.h"

namespace kor {
namespace {

namespace pf = platform;
using pf::testing::HoldingChild;
using pf::testing::ScratchDirectory;
using pf::testing::WriteWholeFile;

// Opens an existing file only; no file of the name gives 602.
constexpr ULONG kOpenExisting = pf::OPEN_ACTION_OPEN_IF_EXISTS;
constexpr ULONG kExclusive = pf::OPEN_ACCESS_READWRITE | pf::OPEN_SHARE_DENYREADWRITE;

// Every test gets its own KORSQL.INI and no configuration of the user.
class DlbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOR_PROFILE_PATH", dir_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir_ / "system").c_str(), 1);
    setenv("KOR_USER_PROFILE", (dir_ / "user.ini").c_str(), 1);
    // Each test starts at three attempts, so a file that stays held costs two 10 ms pauses unless
    // the test writes another count.
    SetRetryCount(3);
  }
  // Clears any fault a test left set, so an injected failure cannot reach a later test's file
  // calls.
  void TearDown() override { pf::ClearFileFault(); }

  void SetRetryCount(int count) {
    // DlbOpenAttempts reads the profile on every DlbOpen, so a count written in the middle of a
    // test applies to the next open.
    WriteWholeFile(dir_ / "KORSQL.INI", "[リトライ回数]\nファイルオープン=" + std::to_string(count) + "\n");
  }

  // A file of `size` bytes 0, 1, 2, ... open read-write.
  HFILE OpenSample(const std::string& name, std::size_t size) {
    std::string content(size, '\0');
    // Byte i holds i mod 256, so a read from offset 960 starts with 960 % 256 = 192.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i);
    WriteWholeFile(dir_ / name, content);
    HFILE handle = 0;
    EXPECT_EQ(DlbOpen(&handle, (dir_ / name).c_str(), kOpenExisting, kExclusive), 0);
    return handle;
  }

  // Run in a child: creates the file and keeps it open exclusively.
  static std::uint32_t HoldExclusively(const std::string& path) {
    HFILE handle = 0;
    // The handle is never closed: the child keeps the file until it is released.
    return DlbOpen(&handle, path.c_str(), pf::OPEN_ACTION_CREATE_IF_NEW, kExclusive);
  }

  ScratchDirectory dir_;
};

TEST_F(DlbTest, ReadPastTheEndIsShortOnlyWithoutACount) {
  const HFILE file = OpenSample("f", 1000);
  unsigned char buffer[100] = {};
  LONG position = 0;
  // Seeking 40 before the end of the 1000-byte file gives 1000 - 40 = 960.
  ASSERT_EQ(DlbSeek(file, -40, pf::FILE_END, &position), 0);
  EXPECT_EQ(position, 960);
  EXPECT_EQ(DlbRead(file, buffer, 100, nullptr), kDlbShortRead);
  // The short read moved the position to the end, so the second read must seek back to 960.
  ASSERT_EQ(DlbSeek(file, 960, pf::FILE_BEGIN, nullptr), 0);
  USHORT got = 0;
  EXPECT_EQ(DlbRead(file, buffer, 100, &got), 0);
  EXPECT_EQ(got, 40);
  EXPECT_EQ(buffer[0], 960 % 256);
  // At the end of the file, zero bytes with a count pointer is still success.
  EXPECT_EQ(DlbRead(file, buffer, 100, &got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(DlbClose(file), 0);
}

TEST_F(DlbTest, FailingAndShortWritesFromTheFaultSeam) {
  const HFILE file = OpenSample("f", 0);
  const char data[100] = {};
  pf::FileFault fault;
  fault.kind = pf::FileFaultKind::kShortWrite;
  fault.bytes = 10;
  // The short-write fault covers two writes: the one without a count pointer and the one with one.
  fault.count = 2;
  pf::SetFileFault(fault);
  EXPECT_EQ(DlbWrite(file, data, 100, nullptr), kDlbShortWrite);
  USHORT written = 0;
  EXPECT_EQ(DlbWrite(file, data, 100, &written), 0);
  EXPECT_EQ(written, 10);
  fault.kind = pf::FileFaultKind::kWriteError;
  fault.rc = pf::ERROR_DISK_FULL;
  pf::SetFileFault(fault);
  // 600 + 112 = 712; the count is still stored, as 0, before the error returns.
  EXPECT_EQ(DlbWrite(file, data, 100, &written), kDlbErrorBase + 112);
  EXPECT_EQ(written, 0);
  fault.kind = pf::FileFaultKind::kFlushError;
  fault.rc = pf::ERROR_WRITE_FAULT;
  pf::SetFileFault(fault);
  EXPECT_EQ(DlbFlush(file), kDlbShortWrite);  // 600 + write fault is the same number
  pf::ClearFileFault();
  EXPECT_EQ(DlbWrite(file, data, 100, nullptr), 0);
  EXPECT_EQ(DlbFlush(file), 0);
  EXPECT_EQ(DlbClose(file), 0);
}

TEST_F(DlbTest, SeekGivesTheNewPositionAndRefusesWhatDoesNotFit) {
  const HFILE file = OpenSample("f", 100);
  LONG position = -1;
  ASSERT_EQ(DlbSeek(file, 10, pf::FILE_BEGIN, &position), 0);
  ASSERT_EQ(DlbSeek(file, 5, pf::FILE_CURRENT, &position), 0);
  EXPECT_EQ(position, 15);
  // 15 - 16 would be -1, before the start of the file.
  EXPECT_EQ(DlbSeek(file, -16, pf::FILE_CURRENT, &position), kDlbErrorBase + 131);
  ASSERT_EQ(DlbSeek(file, INT32_MAX - 10, pf::FILE_BEGIN, &position), 0);
  // INT32_MAX - 10 + 11 does not fit 31 bits; the refusal leaves *plApos at the old position.
  EXPECT_EQ(DlbSeek(file, 11, pf::FILE_CURRENT, &position), kDlbErrorBase + 87);
  EXPECT_EQ(position, INT32_MAX - 10);
  // 7 is not FILE_BEGIN, FILE_CURRENT or FILE_END.
  EXPECT_EQ(DlbSeek(file, 0, 7, &position), kDlbErrorBase + 87);
  EXPECT_EQ(DlbClose(file), 0);
  // Closing the same handle twice gives 606, and so does any use of the closed handle.
  EXPECT_EQ(DlbClose(file), kDlbErrorBase + 6);
  EXPECT_EQ(DlbSeek(file, 0, pf::FILE_BEGIN, &position), kDlbErrorBase + 6);
}

TEST_F(DlbTest, OpenErrorsAreOffsetBy600) {
  HFILE handle = 0;
  EXPECT_EQ(DlbOpen(&handle, (dir_ / "missing").c_str(), kOpenExisting, kExclusive), 602);
  // A missing directory gives 603, not 602.
  EXPECT_EQ(DlbOpen(&handle, (dir_ / "nodir/f").c_str(), pf::OPEN_ACTION_CREATE_IF_NEW, kExclusive), 603);
  EXPECT_EQ(DlbOpen(&handle, (dir_ / "f").c_str(), pf::OPEN_ACTION_CREATE_IF_NEW, 0), 687);
}

TEST_F(DlbTest, ANullHandlePointerOnlyTestsTheOpen) {
  WriteWholeFile(dir_ / "f", "x");
  EXPECT_EQ(DlbOpen(nullptr, (dir_ / "f").c_str(), kOpenExisting, kExclusive), 0);
  HFILE handle = 0;
  // This exclusive open succeeds only because the first one closed its handle again.
  ASSERT_EQ(DlbOpen(&handle, (dir_ / "f").c_str(), kOpenExisting, kExclusive), 0);
  EXPECT_EQ(DlbClose(handle), 0);
}

// Runs DlbOpen against a file another process holds exclusively; the time
// it took goes to *elapsed.
USHORT OpenHeldFile(const std::string& path, std::chrono::milliseconds* elapsed) {
  const auto start = std::chrono::steady_clock::now();
  HFILE handle = 0;
  // A read-only, deny-none open is still refused, because the holder denies reading and writing.
  const USHORT rc = DlbOpen(&handle, path.c_str(), kOpenExisting, pf::OPEN_ACCESS_READONLY | pf::OPEN_SHARE_DENYNONE);
  *elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // The handle is closed only when the open succeeded.
  if (rc == 0) DlbClose(handle);
  return rc;
}

TEST_F(DlbTest, AnExclusiveHoldElsewhereGives632AfterTheConfiguredAttempts) {
  const std::string path = dir_ / "f";
  HoldingChild child([&] { return HoldExclusively(path); });
  ASSERT_TRUE(child.held());
  std::chrono::milliseconds elapsed{};
  // Six attempts are one immediate attempt and five more, each after a 10 ms pause: at least 50
  // ms.
  SetRetryCount(6);  // five pauses of 10 ms
  EXPECT_EQ(OpenHeldFile(path, &elapsed), 632);
  EXPECT_GE(elapsed.count(), 50);
  // DlbOpenAttempts raises 0 to one attempt, so no pause is taken.
  SetRetryCount(0);  // one attempt
  EXPECT_EQ(OpenHeldFile(path, &elapsed), 632);
  EXPECT_LT(elapsed.count(), 50);
  child.Release();
  // The count is still 0, so this open succeeds at its single attempt.
  EXPECT_EQ(OpenHeldFile(path, &elapsed), 0);
}

TEST_F(DlbTest, RetriesRideOutAShortHold) {
  const std::string path = dir_ / "f";
  HoldingChild child([&] { return HoldExclusively(path); });
  ASSERT_TRUE(child.held());
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    child.Release();
  });
  // A hundred attempts span about 990 ms of pauses, far longer than the 100 ms hold; 90 ms leaves
  // slack for the clock.
  SetRetryCount(100);
  std::chrono::milliseconds elapsed{};
  EXPECT_EQ(OpenHeldFile(path, &elapsed), 0);
  EXPECT_GE(elapsed.count(), 90);
  releaser.join();
}

TEST_F(DlbTest, SearchesEndThemselves) {
  for (const char* name : {"A.ZBS", "B.ZBS", "C.ZBD"}) WriteWholeFile(dir_ / name, "");
  // With a null handle the search only tells whether a match exists.
  EXPECT_EQ(DlbFindFirst((dir_ / "A.ZBS").c_str(), pf::FILE_NORMAL, nullptr), 0);
  EXPECT_EQ(DlbFindFirst((dir_ / "D.ZBS").c_str(), pf::FILE_NORMAL, nullptr), 618);
  EXPECT_EQ(DlbFindFirst((dir_ / "nodir/*").c_str(), pf::FILE_NORMAL, nullptr), 603);
  HDIR search = 0;
  // The pattern matches A.ZBS and B.ZBS only; C.ZBD has another extension.
  ASSERT_EQ(DlbFindFirst((dir_ / "*.ZBS").c_str(), pf::FILE_NORMAL, &search), 0);
  const HDIR first = search;
  EXPECT_EQ(DlbFindNext(&search), 0);
  // The 618 ends the search and zeroes the handle, so closing the old value afterwards finds no
  // search.
  EXPECT_EQ(DlbFindNext(&search), 618);
  EXPECT_EQ(search, 0u);
  EXPECT_EQ(DlbFindClose(first), 606);  // already ended
  ASSERT_EQ(DlbFindFirst((dir_ / "*").c_str(), pf::FILE_NORMAL, &search), 0);
  // A search left before its end is ended by DlbFindClose.
  EXPECT_EQ(DlbFindClose(search), 0);
}

TEST_F(DlbTest, WholeFileOperationsReturnTheSystemCodeItself) {
  WriteWholeFile(dir_ / "a", "A");
  WriteWholeFile(dir_ / "b", "B");
  // 2 for a missing file, not 602.
  EXPECT_EQ(DlbUnlink((dir_ / "missing").c_str()), 2);
  // Renaming onto an existing file gives 80.
  EXPECT_EQ(DlbRename((dir_ / "a").c_str(), (dir_ / "b").c_str()), 80);
  EXPECT_EQ(DlbCopy((dir_ / "missing").c_str(), (dir_ / "c").c_str()), 2);
  // The copy replaces b's content with a's.
  EXPECT_EQ(DlbCopy((dir_ / "a").c_str(), (dir_ / "b").c_str()), 0);
  EXPECT_EQ(pf::testing::ReadWholeFile(dir_ / "b"), "A");
  EXPECT_EQ(DlbRename((dir_ / "a").c_str(), (dir_ / "c").c_str()), 0);
  EXPECT_EQ(DlbUnlink((dir_ / "c").c_str()), 0);
  EXPECT_FALSE(pf::testing::Exists(dir_ / "c"));
}

TEST_F(DlbTest, ClockAndSettings) {
  // Out-of-range starting values show that each field was written.
  BYTE hour = 99, minute = 99, second = 99, hundredths = 199;
  DlbGetTime(&hour, &minute, &second, &hundredths);
  EXPECT_LT(hour, 24);
  EXPECT_LT(minute, 60);
  // 60 is allowed for a leap second.
  EXPECT_LT(second, 61);
  EXPECT_LT(hundredths, 100);
  USHORT year = 0;
  BYTE month = 0, day = 0, weekday = 9;
  DlbGetDate(&year, &month, &day, &weekday);
  EXPECT_GE(year, 2024);
  EXPECT_GE(month, 1);
  EXPECT_LE(month, 12);
  EXPECT_GE(day, 1);
  EXPECT_LT(weekday, 7);
  DlbGetTime(nullptr, nullptr, nullptr, nullptr);
  DlbGetDate(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(DlbSetErrorMode(1), 0);
  // The limit is only ever raised, so a small number succeeds.
  EXPECT_EQ(DlbSetHandleCount(20), 0);
}

TEST(DlbMemory, HandlesLockToTheirAddressAndBack) {
  void* address = nullptr;
  const LHANDLE handle = DlbMalloc(&address, 100);
  ASSERT_NE(handle, 0u);
  ASSERT_NE(address, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(address);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(DlbMlock(handle), address);
  EXPECT_EQ(DlbMunlock(handle), 0);
  EXPECT_EQ(DlbMhandle(address), handle);
  // Only the exact start address maps back; an address inside the object gives 0.
  EXPECT_EQ(DlbMhandle(bytes + 1), 0u);
  EXPECT_EQ(DlbMhandle(nullptr), 0u);
  EXPECT_EQ(DlbMfree(handle), 0);
}

TEST(DlbMemory, ResizeStaysWithinTheObjectsPages) {
  void* address = nullptr;
  // 8194 bytes round up to three pages, 12288 bytes.
  const LHANDLE handle = DlbMalloc(&address, 8194);  // three pages
  ASSERT_NE(handle, 0u);
  auto* bytes = static_cast<unsigned char*>(address);
  for (int i = 0; i < 8194; ++i) ASSERT_EQ(bytes[i], 0) << i;
  std::memset(address, 0xCD, 8194);
  void* moved = nullptr;
  // Shrinking stays in place and stores the same address through ppAddr.
  EXPECT_EQ(DlbMrealloc(&moved, 1024, handle), address);
  EXPECT_EQ(moved, address);
  // Growing clears only the bytes past the 8194 ever handed out, so the 0xCD bytes stay and 8194
  // to 12287 read as zeros.
  EXPECT_EQ(DlbMrealloc(nullptr, 3 * 4096, handle), address);
  // Grown again: what was written stays, the pages' rest reads as zeros.
  for (int i = 0; i < 8194; ++i) ASSERT_EQ(bytes[i], 0xCD) << i;
  for (int i = 8194; i < 3 * 4096; ++i) ASSERT_EQ(bytes[i], 0) << i;
  // 12289 bytes exceed the three pages and are refused.
  EXPECT_EQ(DlbMrealloc(&moved, 3 * 4096 + 1, handle), nullptr);
  EXPECT_EQ(DlbMrealloc(&moved, 0, handle), nullptr);
  // After growing to the full pages every byte is writable.
  std::memset(address, 0xAB, 3 * 4096);
  EXPECT_EQ(DlbMfree(handle), 0);
  // A freed handle cannot be resized.
  EXPECT_EQ(DlbMrealloc(&moved, 100, handle), nullptr);
}

TEST(DlbMemory, StaleHandlesAndRefusedRequests) {
  void* address = nullptr;
  const LHANDLE handle = DlbMalloc(&address, 64);
  ASSERT_NE(handle, 0u);
  ASSERT_EQ(DlbMfree(handle), 0);
  void* again = nullptr;
  const LHANDLE reused = DlbMalloc(&again, 64);  // likely the same slot
  ASSERT_NE(reused, 0u);
  // Even if the slot is reused, the new handle must differ, so a stale handle never reaches the
  // new object.
  EXPECT_NE(reused, handle);
  EXPECT_EQ(DlbMlock(handle), nullptr);
  EXPECT_EQ(DlbMunlock(handle), kDlbInvalidAddress);
  EXPECT_EQ(DlbMfree(handle), kDlbInvalidAddress);
  EXPECT_EQ(DlbMlock(reused), again);
  EXPECT_EQ(DlbMfree(reused), 0);
  // Handle 0 is never a live object.
  EXPECT_EQ(DlbMfree(0), kDlbInvalidAddress);
  EXPECT_EQ(DlbMalloc(nullptr, 64), 0u);
  // A non-null value shows that DlbMalloc clears *ppAddr even when it allocates nothing.
  address = &address;
  EXPECT_EQ(DlbMalloc(&address, 0), 0u);
  EXPECT_EQ(address, nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__; Clang is asked through __has_feature.
#define KOR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOR_ASAN 1
#endif
#endif

#ifdef KOR_ASAN
TEST(DlbMemoryDeathTest, WritingPastTheSizeIsCaught) {
  void* address = nullptr;
  const LHANDLE handle = DlbMalloc(&address, 100);
  ASSERT_NE(handle, 0u);
  // volatile keeps the stores from being removed, so the poisoned byte is really touched.
  volatile char* bytes = static_cast<char*>(address);
  bytes[99] = 1;
  // Byte 100 lies past the 100-byte size but inside the page, and it is poisoned.
  EXPECT_DEATH(bytes[100] = 1, "use-after-poison");
  ASSERT_NE(DlbMrealloc(nullptr, 200, handle), nullptr);
  // After growing to 200 bytes, byte 199 is unpoisoned.
  bytes[199] = 1;
  EXPECT_EQ(DlbMfree(handle), 0);
}
#endif

}  // namespace
}  // namespace kor
