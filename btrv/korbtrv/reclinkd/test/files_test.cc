// Files through the layer and the real record manager: the handle table
// and its checks, open modes, owners and retries, the file description,
// keys added and dropped, names, re-creation, and what a child of fork,
// stop and reset leave of the handles.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "btrv/korbtrv/reclinkd/test/test_support.h"
#include "platform/text/cp932.h"

namespace kor::reclinkd {
namespace {

using testing::Buffer;
using testing::Bytes;
using testing::Record;

// The fixture adds nothing to LayerTest: tests use its layer_, dir_ and helpers such as
// CreateTestFile, Open, Create and Path.
class FilesTest : public testing::LayerTest {};

TEST_F(FilesTest, HandleTableHolds256FilesAndChecksEveryHandle) {
  // The first handle a fresh binding hands out is 1, and 256 opens of the same file fill the table
  // up to handle 256.
  const LHANDLE first = CreateTestFile("a.dat");
  ASSERT_EQ(first, 1u);
  std::vector<LHANDLE> handles{first};
  for (int i = 1; i < 256; ++i) {
    LHANDLE h = kNoHandle;
    ASSERT_EQ(Open("a.dat", &h), 0) << i;
    handles.push_back(h);
  }
  EXPECT_EQ(handles.back(), 256u);
  LHANDLE h = 0;
  // The 257th open fails with table-full and writes kNoHandle over the 0 that h held before.
  EXPECT_EQ(Open("a.dat", &h), BTR_STATUS_HANDLE_TABLE_FULL);
  EXPECT_EQ(h, kNoHandle);
  // handles[99] is handle 100. Once it is closed, the next open takes the lowest free number,
  // which is 100 again.
  ASSERT_EQ(layer_.BtrClose(handles[99]), 0);
  EXPECT_EQ(Open("a.dat", &h), 0);
  EXPECT_EQ(h, 100u) << "the freed number is the first free";
  USHORT key = 0;
  // Zero, one past the table and the all-ones value are each answered with file-not-open, by a
  // query and by a close alike.
  for (LHANDLE bad : {LHANDLE{0}, LHANDLE{257}, LHANDLE{0xFFFFFFFF}}) {
    EXPECT_EQ(layer_.BtrQueryIndex(bad, &key), BTR_STATUS_FILE_NOT_OPEN) << bad;
    EXPECT_EQ(layer_.BtrClose(bad), BTR_STATUS_FILE_NOT_OPEN) << bad;
  }
  ASSERT_EQ(layer_.BtrClose(h), 0);
  Buffer b(64);
  EXPECT_EQ(layer_.BtrGetFirst(h, b.get(), 0), BTR_STATUS_FILE_NOT_OPEN) << "a closed handle";
  EXPECT_EQ(layer_.BtrClose(h), BTR_STATUS_FILE_NOT_OPEN);
  // A handle number taken before terminate is not valid after a new initialize, even though the
  // same number may come round again.
  layer_.BtrTerminate();
  ASSERT_EQ(layer_.BtrInitialize(), 0);
  EXPECT_EQ(layer_.BtrGetFirst(first, b.get(), 0), BTR_STATUS_FILE_NOT_OPEN) << "a handle of an ended binding";
}

TEST_F(FilesTest, OwnerAndOpenModesAreTheRecordManagers) {
  const LHANDLE h = CreateTestFile("a.dat", {Record(1, "a")});
  std::string owner = "KOR";
  // The owner is set on the open handle and then binds later opens of the file.
  ASSERT_EQ(layer_.BtrSetOwner(h, Bytes(owner), 0), 0);
  ASSERT_EQ(layer_.BtrClose(h), 0);
  LHANDLE other = kNoHandle;
  // A wrong owner name is refused, and the output handle stays kNoHandle.
  EXPECT_EQ(Open("a.dat", &other, 0, "NOBODY"), BTR_STATUS_INVALID_OWNER);
  EXPECT_EQ(other, kNoHandle);
  LHANDLE owned = kNoHandle;
  ASSERT_EQ(Open("a.dat", &owned, 0, "KOR"), 0);
  // An exclusive open is refused with file-locked while the owned handle is still open.
  EXPECT_EQ(Open("a.dat", &other, BTR_MODE_EXCLUSIVE, "KOR"), BTR_STATUS_FILE_LOCKED) << "the file is in use";
  ASSERT_EQ(layer_.BtrClearOwner(owned), 0);
  ASSERT_EQ(layer_.BtrClose(owned), 0);
  // After the owner is cleared and the file closed, a read-only open needs no owner, and an insert
  // through that handle is denied.
  ASSERT_EQ(Open("a.dat", &other, BTR_MODE_READ_ONLY), 0);
  Buffer b = Buffer::Of(Record(2, "b"));
  EXPECT_EQ(layer_.BtrInsert(other, b.get()), BTR_STATUS_ACCESS_DENIED);
  // A 300-byte owner name is refused as an invalid owner by both BtrOpen2 and BtrSetOwner.
  std::string tooLong(300, 'o');
  std::string path = Path("a.dat");
  EXPECT_EQ(layer_.BtrOpen2(&owned, Bytes(path), Bytes(tooLong), 0), BTR_STATUS_INVALID_OWNER);
  EXPECT_EQ(layer_.BtrSetOwner(other, Bytes(tooLong), 0), BTR_STATUS_INVALID_OWNER);
}

TEST_F(FilesTest, OpenRetriesOutlastAnotherProcessHoldingTheFile) {
  // The file is created and closed first, so the child can open it exclusively.
  ASSERT_EQ(layer_.BtrClose(CreateTestFile("a.dat")), 0);
  const std::string path = Path("a.dat");
  // This runs in a child of fork. It starts its own binding and opens exclusively, returning 1 if
  // the binding fails and otherwise the open's status.
  auto holdExclusively = [&]() -> std::uint32_t {
    std::string name = path;
    LHANDLE h = kNoHandle;
    if (layer_.BtrInitialize() != 0) return 1;
    return layer_.BtrOpen2(&h, Bytes(name), nullptr, static_cast<USHORT>(BTR_MODE_EXCLUSIVE));
  };
  {
    platform::testing::HoldingChild child(holdExclusively);
    ASSERT_TRUE(child.held());
    LHANDLE h = kNoHandle;
    // With the default retry setting, the open still ends in file-locked, but only after at least
    // 20 ms of attempts.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Open("a.dat", &h), BTR_STATUS_FILE_LOCKED);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20)) << "three spaced attempts";
  }
  // A retry count of 100 lets the open outlast the hold, which another thread releases after 60 ms
  // while Open is still retrying.
  testing::UseConfiguration(dir_.path(), testing::RetryCountIni(100));
  platform::testing::HoldingChild child(holdExclusively);
  ASSERT_TRUE(child.held());
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    child.Release();
  });
  LHANDLE h = kNoHandle;
  EXPECT_EQ(Open("a.dat", &h), 0) << "the open waits out a brief hold";
  // Joined after Open returns, so the release thread never outlives the child object it uses.
  release.join();
}

TEST_F(FilesTest, FileInfoFollowsKeysAddedAndDropped) {
  // Three records over the test keys. Query results are checked against the two keys of kTestKeys
  // and key 0's length of 4.
  const LHANDLE h = CreateTestFile("a.dat", {Record(1, "a", 5), Record(2, "b", 5), Record(3, "c", 6)});
  USHORT reclen = 0;
  ULONG reccnt = 0;
  USHORT idxlen = 0;
  USHORT idxcnt = 0;
  ASSERT_EQ(layer_.BtrQueryFileInfo(h, &reclen, &reccnt, &idxlen, &idxcnt), 0);
  EXPECT_EQ(reclen, testing::kReclen);
  EXPECT_EQ(reccnt, 3u);
  EXPECT_EQ(idxlen, 4);
  EXPECT_EQ(idxcnt, 2);
  ASSERT_EQ(layer_.BtrSelectIndex(h, 1), 0);
  // A null pointer skips a field, and idxlen follows the currently selected key: 20 for key 1.
  ASSERT_EQ(layer_.BtrQueryFileInfo(h, nullptr, nullptr, &idxlen, nullptr), 0);
  EXPECT_EQ(idxlen, 20) << "the length of the current key";

  // The new key has two 4-byte integer segments at offsets 25 and 1, with duplicates allowed. It
  // becomes key number 2.
  std::vector<BYTE> key = testing::KeyBuffer(
      {{25, 4, testing::kInteger, testing::kDuplicates}, {1, 4, testing::kInteger, testing::kDuplicates}});
  ASSERT_EQ(layer_.BtrAddIndex(h, key.data(), static_cast<USHORT>(key.size())), 0);
  ASSERT_EQ(layer_.BtrQueryFileInfo(h, nullptr, nullptr, nullptr, &idxcnt), 0);
  EXPECT_EQ(idxcnt, 3);
  ASSERT_EQ(layer_.BtrSelectIndex(h, 2), 0);
  ASSERT_EQ(layer_.BtrQueryFileInfo(h, nullptr, nullptr, &idxlen, nullptr), 0);
  // Both segments count: 4 + 4 = 8.
  EXPECT_EQ(idxlen, 8) << "the sum of both segments";
  Buffer b(64);
  ASSERT_EQ(layer_.BtrGetLast(h, b.get(), 0), 0);
  EXPECT_EQ(testing::IdOf(b.record()), 3);

  // Key 0 is selected before key 2 is dropped. After the drop the count is back to 2, and
  // selecting key 2 fails with invalid key number.
  ASSERT_EQ(layer_.BtrSelectIndex(h, 0), 0);
  ASSERT_EQ(layer_.BtrDropIndex(h, 2), 0);
  ASSERT_EQ(layer_.BtrQueryFileInfo(h, nullptr, nullptr, nullptr, &idxcnt), 0);
  EXPECT_EQ(idxcnt, 2);
  EXPECT_EQ(layer_.BtrSelectIndex(h, 2), BTR_STATUS_INVALID_KEY_NUMBER);

  BYTE info[40];
  USHORT size = sizeof info;
  // A 40-byte buffer and a null buffer both give the data-buffer-length status.
  EXPECT_EQ(layer_.BtrStatus(h, info, &size), BTR_STATUS_DATA_BUFFER_LENGTH) << "three blocks do not fit 40 bytes";
  EXPECT_EQ(layer_.BtrStatus(h, nullptr, &size), BTR_STATUS_DATA_BUFFER_LENGTH);
}

TEST_F(FilesTest, KeysBeyondTheBlocksTwentyFourAreCountedButNotSelected) {
  std::vector<testing::KeySpec> keys;
  // Thirty one-byte string keys at offsets 1 to 30, each allowing duplicates.
  for (USHORT k = 0; k < 30; ++k)
    keys.push_back({{static_cast<USHORT>(k + 1), 1, testing::kString, testing::kDuplicates}});
  ASSERT_EQ(Create("many.dat", testing::CreateBuffer(64, keys)), 0);
  LHANDLE h = kNoHandle;
  ASSERT_EQ(Open("many.dat", &h), 0);
  USHORT idxcnt = 0;
  ASSERT_EQ(layer_.BtrQueryFileInfo(h, nullptr, nullptr, nullptr, &idxcnt), 0);
  EXPECT_EQ(idxcnt, 30);
  // All 30 keys are counted, but only numbers up to 23 can be selected. A refused selection leaves
  // the current key at 23.
  EXPECT_EQ(layer_.BtrSelectIndex(h, 23), 0);
  EXPECT_EQ(layer_.BtrSelectIndex(h, 24), BTR_STATUS_INVALID_KEY_NUMBER);
  USHORT key = 0;
  ASSERT_EQ(layer_.BtrQueryIndex(h, &key), 0);
  EXPECT_EQ(key, 23);
}

TEST_F(FilesTest, NamesAreCodePage932AndBounded) {
  // The layer takes CP932 names, while the file appears under its UTF-8 name on disk.
  const platform::TextConversion name = platform::Utf8ToCp932(Path("カタログ.dat"));
  ASSERT_TRUE(name.ok);
  std::string cp932 = name.text;
  std::vector<BYTE> spec = testing::CreateBuffer(testing::kReclen, testing::kTestKeys);
  ASSERT_EQ(layer_.BtrCreate(Bytes(cp932), spec.data(), static_cast<USHORT>(spec.size()), 0), 0);
  EXPECT_TRUE(platform::testing::Exists(Path("カタログ.dat"))) << "the system's name is UTF-8";
  LHANDLE h = kNoHandle;
  EXPECT_EQ(layer_.BtrOpen(&h, Bytes(cp932), nullptr, 0), 0);

  // A 300-character name is refused for both create and open, as is a null name.
  std::string longName = Path(std::string(300, 'n'));
  EXPECT_EQ(layer_.BtrCreate(Bytes(longName), spec.data(), static_cast<USHORT>(spec.size()), 0),
            BTR_STATUS_INVALID_FILE_NAME);
  EXPECT_EQ(layer_.BtrOpen(&h, Bytes(longName), nullptr, 0), BTR_STATUS_INVALID_FILE_NAME);
  EXPECT_EQ(layer_.BtrOpen(&h, nullptr, nullptr, 0), BTR_STATUS_INVALID_FILE_NAME);
  // A trailing 0x82 lead byte with no trail byte is refused.
  std::string badCp932 = Path("x") + "\x82";
  EXPECT_EQ(layer_.BtrOpen(&h, Bytes(badCp932), nullptr, 0), BTR_STATUS_INVALID_FILE_NAME) << "a cut character";
  // Two-byte characters take three bytes in the system's name: 100 of them
  // fit the caller's limit but not the record manager's.
  std::string wide = Path("");
  for (int i = 0; i < 100; ++i) wide += "\x83\x4a";
  EXPECT_EQ(layer_.BtrOpen(&h, Bytes(wide), nullptr, 0), BTR_STATUS_INVALID_FILE_NAME);
  // A null handle pointer gets file-not-open even though the name is valid.
  EXPECT_EQ(layer_.BtrOpen(nullptr, Bytes(cp932), nullptr, 0), BTR_STATUS_FILE_NOT_OPEN);
}

TEST_F(FilesTest, CreateReplacesAFileAndRecreateEmptiesIt) {
  LHANDLE h = CreateTestFile("a.dat", {Record(1, "a"), Record(2, "b")});
  ASSERT_EQ(layer_.BtrClose(h), 0);
  // Records of 64 bytes with one 8-byte string key at offset 1; word 14 of the spec is set to 7.
  std::vector<BYTE> spec = testing::CreateBuffer(64, {{{1, 8, testing::kString}}});
  testing::PutU16(spec.data() + 14, 7);
  std::string path = Path("a.dat");
  ASSERT_EQ(layer_.BtrCreate(Bytes(path), spec.data(), static_cast<USHORT>(spec.size()), 0), 0);
  // The create writes 0 back into word 14 of the caller's spec buffer.
  EXPECT_EQ(testing::Word(spec.data() + 14), 0) << "no preallocated pages";
  ASSERT_EQ(Open("a.dat", &h), 0);
  USHORT reclen = 0;
  // reccnt starts at 9 so that the expected 0 proves it was written.
  ULONG reccnt = 9;
  ASSERT_EQ(layer_.BtrQueryFileInfo(h, &reclen, &reccnt, nullptr, nullptr), 0);
  EXPECT_EQ(reclen, 64);
  EXPECT_EQ(reccnt, 0u);
  ASSERT_EQ(layer_.BtrClose(h), 0);

  h = CreateTestFile("b.dat", {Record(1, "a"), Record(2, "b")});
  ASSERT_EQ(layer_.BtrClose(h), 0);
  std::string b = Path("b.dat");
  std::string owner = "KOR";
  // The recreated file keeps the record length and both keys but no records, and it carries the
  // owner given to BtrRecreate.
  ASSERT_EQ(layer_.BtrRecreate(Bytes(b), Bytes(owner), 0), 0);
  EXPECT_EQ(Open("b.dat", &h), BTR_STATUS_INVALID_OWNER) << "the new file carries the owner";
  ASSERT_EQ(Open("b.dat", &h, 0, "KOR"), 0);
  USHORT idxcnt = 0;
  ASSERT_EQ(layer_.BtrQueryFileInfo(h, &reclen, &reccnt, nullptr, &idxcnt), 0);
  EXPECT_EQ(reclen, testing::kReclen);
  EXPECT_EQ(reccnt, 0u);
  EXPECT_EQ(idxcnt, 2);
  ASSERT_EQ(layer_.BtrSelectIndex(h, 1), 0);
}

TEST_F(FilesTest, VersionAndDirectory) {
  USHORT major = 0;
  USHORT minor = 9;
  USHORT type = 0;
  // Only a major version of at least 1 and a nonzero type are checked.
  ASSERT_EQ(layer_.BtrVersion(&major, &minor, &type), 0);
  EXPECT_GE(major, 1);
  EXPECT_NE(type, 0);
  // The directory name goes in as CP932. BtrGetDirectory returns the same bytes as a terminated
  // string, and a relative create lands inside the directory.
  const platform::TextConversion dir = platform::Utf8ToCp932(Path("データ"));
  ASSERT_TRUE(std::filesystem::create_directory(Path("データ")));
  std::string cp932 = dir.text;
  ASSERT_EQ(layer_.BtrSetDirectory(Bytes(cp932)), 0);
  BYTE current[kKeyBufferSize];
  ASSERT_EQ(layer_.BtrGetDirectory(current, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(current)), cp932);
  std::vector<BYTE> spec = testing::CreateBuffer(testing::kReclen, testing::kTestKeys);
  std::string relative = "rel.dat";
  ASSERT_EQ(layer_.BtrCreate(Bytes(relative), spec.data(), static_cast<USHORT>(spec.size()), 0), 0);
  EXPECT_TRUE(platform::testing::Exists(Path("データ/rel.dat")));
  std::string missing = Path("none");
  // Setting a directory that does not exist gives a nonzero status.
  EXPECT_NE(layer_.BtrSetDirectory(Bytes(missing)), 0);
}

TEST_F(FilesTest, ChildOfForkOpensItsOwnFilesOnly) {
  const LHANDLE h = CreateTestFile("a.dat", {Record(1, "a")});
  const std::string path = Path("a.dat");
  // In the child, each check that fails returns its own code from 1 to 5. The parent's handle
  // number answers file-not-open until the child starts its own binding, and even afterwards.
  platform::testing::HoldingChild child([&]() -> std::uint32_t {
    USHORT key = 0;
    if (layer_.BtrQueryIndex(h, &key) != BTR_STATUS_FILE_NOT_OPEN) return 1;
    if (layer_.BtrInitialize() != 0) return 2;
    std::string name = path;
    LHANDLE own = kNoHandle;
    // The child's own open must yield a number other than the parent's h.
    if (layer_.BtrOpen(&own, Bytes(name), nullptr, 0) != 0 || own == h) return 3;
    Buffer b(64);
    if (layer_.BtrGetFirst(own, b.get(), 0) != 0 || testing::IdOf(b.record()) != 1) return 4;
    if (layer_.BtrGetFirst(h, b.get(), 0) != BTR_STATUS_FILE_NOT_OPEN) return 5;
    return layer_.BtrTerminate();
  });
  EXPECT_TRUE(child.held());
  child.Release();
  Buffer b(64);
  // The child's binding and terminate leave the parent's handle usable.
  EXPECT_EQ(layer_.BtrGetFirst(h, b.get(), 0), 0) << "the parent's handle is untouched";
}

TEST_F(FilesTest, StopAndResetLeaveNoHandles) {
  LHANDLE h = CreateTestFile("a.dat", {Record(1, "a")});
  // Stop closes the files, so the old handle answers file-not-open and numbering starts again at
  // 1.
  ASSERT_EQ(layer_.BtrStop(), 0);
  Buffer b(64);
  EXPECT_EQ(layer_.BtrGetFirst(h, b.get(), 0), BTR_STATUS_FILE_NOT_OPEN);
  ASSERT_EQ(Open("a.dat", &h), 0);
  EXPECT_EQ(h, 1u) << "the stopped file's number is free again";
  // Reset also ends the binding: opens give kStatusNotStarted until BtrInitialize runs again.
  ASSERT_EQ(layer_.BtrReset(), 0);
  EXPECT_EQ(layer_.BtrGetFirst(h, b.get(), 0), BTR_STATUS_FILE_NOT_OPEN);
  EXPECT_EQ(Open("a.dat", &h), kStatusNotStarted) << "reset ends the binding";
  ASSERT_EQ(layer_.BtrInitialize(), 0);
  EXPECT_EQ(Open("a.dat", &h), 0);
}

}  // namespace
}  // namespace kor::reclinkd
