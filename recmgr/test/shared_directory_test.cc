// A table in a directory its readers may not write (a shared installation):
// a reader opens and reads it without a place for the storage engine's lock
// area while the owner keeps changing it, sees every record whole (or, while
// the owner is inside a transaction, the file-locked status at once) and,
// once the owner is done, the owner's last changes; it cannot change the
// table.
#include <grp.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "btr_test_util.h"
#include "process_util.h"

namespace kor::recmgr {
namespace {

using testing::Btr;

constexpr std::uint16_t kRecordLength = 100;
constexpr std::uint32_t kRecords = 300;
constexpr uid_t kNobody = 65534;

std::string Record(std::uint32_t id, std::uint32_t version) {
  std::string r(kRecordLength, '\0');
  StoreU32(r.data(), id);
  StoreU32(r.data() + 4, version);
  for (int i = 8; i < kRecordLength; ++i) r[i] = static_cast<char>((id * 7 + version * 13 + i) & 0xFF);
  return r;
}

bool Whole(const std::string& r) { return r.size() == kRecordLength && r == Record(LoadU32(r.data()), LoadU32(r.data() + 4)); }

// Reads every record; 0 when each is whole (and, with `version`, at it).
// `seen` counts the records read, also when a status stopped the walk.
int ReadAll(Btr& f, std::int64_t version = -1, std::uint64_t* seen = nullptr) {
  std::uint32_t count = 0;
  int st = f.Read(BTR_OP_STEP_FIRST);
  for (; st == 0; st = f.Read(BTR_OP_STEP_NEXT)) {
    const std::string r = f.record();
    if (!Whole(r)) return 50;
    if (version >= 0 && LoadU32(r.data() + 4) != version) return 51;
    ++count;
    if (seen != nullptr) ++*seen;
  }
  if (st != BTR_STATUS_END_OF_FILE) return 60 + st;
  return count == kRecords ? 0 : 52;
}

TEST(SharedDirectory, ReadersThatMayNotWriteTheDirectoryReadWhileTheOwnerWrites) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to read as a user the directory refuses";
  testing::ScratchDir scratch;
  std::filesystem::permissions(scratch.path(), std::filesystem::perms(0755));
  const std::string dir = scratch.File("shared");
  std::filesystem::create_directory(dir);
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
  const std::string table = dir + "/T.DAT";
  ASSERT_EQ(testing::Create(table, testing::CreateBuffer(kRecordLength, 1, {{1, 4, 0, kUnsignedBinary}})), 0);
  Btr owner;
  ASSERT_EQ(owner.Open(table), 0);
  for (std::uint32_t id = 0; id < kRecords; ++id) ASSERT_EQ(owner.Insert(Record(id, 0)), 0);

  testing::Pipe opened;
  testing::Pipe done;
  testing::Child reader([&] {
    done.CloseWrite();
    opened.CloseRead();
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 1;
    Btr f;
    if (const int st = f.Open(table); st != 0) return 100 + st;
    opened.Send(1);
    if (f.Insert(Record(kRecords, 0)) != BTR_STATUS_ACCESS_DENIED) return 2;
    Btr exclusive;
    if (exclusive.Open(table, BTR_MODE_EXCLUSIVE) != BTR_STATUS_ACCESS_DENIED) return 3;
    // Reads while the owner writes: every record whole.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::uint64_t seen = 0;
    while (std::chrono::steady_clock::now() < until) {
      const int st = ReadAll(f, -1, &seen);
      if (st != 0 && st != 60 + BTR_STATUS_FILE_LOCKED) return st;
    }
    if (seen == 0) return 4;
    std::uint32_t last = 0;
    if (!done.Receive(&last)) return 5;
    return ReadAll(f, last);
  });
  done.CloseRead();
  opened.CloseWrite();
  ::signal(SIGPIPE, SIG_IGN);  // a reader that failed early has closed its end
  std::uint32_t ignored = 0;
  ASSERT_TRUE(opened.Receive(&ignored)) << "the reader could not open the table: " << reader.Wait();
  std::uint32_t version = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  while (std::chrono::steady_clock::now() < until) {
    ++version;
    const bool in_transaction = version % 5 == 0;
    if (in_transaction) {
      ASSERT_EQ(testing::Call(BTR_OP_BEGIN_TRANSACTION), 0);
    }
    for (std::uint32_t id = 0; id < kRecords; id += 7) {
      ASSERT_EQ(owner.ReadKey(BTR_OP_GET_EQUAL, testing::IntKey(static_cast<std::int32_t>(id))), 0);
      ASSERT_EQ(owner.Update(Record(id, version)), 0);
    }
    if (in_transaction) {
      ASSERT_EQ(testing::Call(BTR_OP_END_TRANSACTION), 0);
    }
  }
  ++version;
  ASSERT_EQ(testing::Call(BTR_OP_BEGIN_TRANSACTION), 0);
  for (std::uint32_t id = 0; id < kRecords; ++id) {
    ASSERT_EQ(owner.ReadKey(BTR_OP_GET_EQUAL, testing::IntKey(static_cast<std::int32_t>(id))), 0);
    ASSERT_EQ(owner.Update(Record(id, version)), 0);
  }
  ASSERT_EQ(testing::Call(BTR_OP_END_TRANSACTION), 0);
  done.Send(version);
  EXPECT_EQ(reader.Wait(), 0);
}

}  // namespace
}  // namespace kor::recmgr
