// Locks, conflicts and transactions between this process and a child of
// fork, through the layer and the real record manager: no-wait record
// locks, a lock on a record longer than the work buffer, a stale update,
// and transactions over several files.
#include <gtest/gtest.h>

#include <functional>

#include "btrv/korbtrv/reclinkd/test/test_support.h"

namespace kor::reclinkd {
namespace {

using testing::Buffer;
using testing::IdKey;
using testing::IdOf;
using testing::Record;

// Each test starts with a.dat open in h_, holding ids 1 and 2 with values 100 and 200.
class LocksTest : public testing::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    h_ = CreateTestFile("a.dat", {Record(1, "a", 100), Record(2, "b", 200)});
  }

  // Runs `body` in a child that starts its own binding and opens a.dat;
  // true when the body answers 0.
  bool InChild(const std::function<std::uint32_t(LHANDLE)>& body) {
    const std::string path = Path("a.dat");
    platform::testing::HoldingChild child([&]() -> std::uint32_t {
      std::string name = path;
      LHANDLE own = kNoHandle;
      // The child answers 1 when its own binding or open fails, so the bodies use codes from 2 for
      // their own failures.
      if (layer_.BtrInitialize() != 0 || layer_.BtrOpen(&own, testing::Bytes(name), nullptr, 0) != 0) return 1;
      return body(own);
    });
    return child.held();
  }
  // Positions on the record with the given id and reads it with get-equal, adding wLock as the
  // lock bias. It returns the status.
  USHORT ReadId(LHANDLE h, std::int32_t id, USHORT wLock = 0) {
    SetKey(h, IdKey(id));
    Buffer b(64);
    return layer_.BtrGetEQU(h, b.get(), wLock);
  }

  LHANDLE h_ = kNoHandle;
};

TEST_F(LocksTest, LockedRecordIsRefusedToAnotherProcessAtOnce) {
  ASSERT_EQ(ReadId(h_, 1), 0);
  // The parent reads record 1 and then locks it without waiting.
  ASSERT_EQ(layer_.BtrLock(h_, BTR_LOCK_NO_WAIT), 0);
  EXPECT_TRUE(InChild([&](LHANDLE own) -> std::uint32_t {
    // In the child, a plain read still works. The lock, a locking read and an update are each
    // refused at once with record-locked. The final no-wait read of record 2 must answer 0.
    if (ReadId(own, 1) != 0) return 2;
    if (layer_.BtrLock(own, BTR_LOCK_NO_WAIT) != BTR_STATUS_RECORD_LOCKED) return 3;
    if (ReadId(own, 1, BTR_LOCK_NO_WAIT) != BTR_STATUS_RECORD_LOCKED) return 4;
    Buffer changed = Buffer::Of(Record(1, "a", 7));
    if (layer_.BtrUpdate(own, changed.get()) != BTR_STATUS_RECORD_LOCKED) return 5;
    return ReadId(own, 2, BTR_LOCK_NO_WAIT);  // other records stay free
  }));
  // After the unlock, the child can read and lock record 1.
  ASSERT_EQ(layer_.BtrUnlock(h_), 0);
  EXPECT_TRUE(InChild([&](LHANDLE own) -> std::uint32_t {
    return ReadId(own, 1) != 0 ? 2 : layer_.BtrLock(own, BTR_LOCK_NO_WAIT);
  }));
}

TEST_F(LocksTest, RecordLongerThanTheWorkBufferIsLockedWhole) {
  ASSERT_EQ(Create("v.dat", testing::CreateBuffer(testing::kReclen, testing::kTestKeys, testing::kVariableLength)), 0);
  LHANDLE h = kNoHandle;
  ASSERT_EQ(Open("v.dat", &h), 0);
  // The inserted record carries a 6000-byte tail past its fixed part. The child reads all 6032
  // bytes with an 8000-byte buffer and then finds the record locked.
  Buffer r = Buffer::Of(Record(1, "a") + std::string(6000, 't'));
  ASSERT_EQ(layer_.BtrInsert(h, r.get()), 0);
  ASSERT_EQ(layer_.BtrLock(h, BTR_LOCK_NO_WAIT), 0) << "the fixed part came, the tail did not fit";
  const std::string path = Path("v.dat");
  platform::testing::HoldingChild child([&]() -> std::uint32_t {
    std::string name = path;
    LHANDLE own = kNoHandle;
    if (layer_.BtrInitialize() != 0 || layer_.BtrOpen(&own, testing::Bytes(name), nullptr, 0) != 0) return 1;
    Buffer b(8000);
    if (layer_.BtrStepFirst(own, b.get(), 0) != 0 || b.length() != 6032) return 2;
    return layer_.BtrLock(own, BTR_LOCK_NO_WAIT) == BTR_STATUS_RECORD_LOCKED ? 0 : 3;
  });
  EXPECT_TRUE(child.held());
}

TEST_F(LocksTest, UpdateOfARecordChangedByAnotherProcessConflicts) {
  // The parent reads record 1 first, then the child changes its value to 111. The parent's update,
  // based on the older read, then gets a conflict.
  ASSERT_EQ(ReadId(h_, 1), 0);
  ASSERT_TRUE(InChild([&](LHANDLE own) -> std::uint32_t {
    if (ReadId(own, 1) != 0) return 2;
    Buffer changed = Buffer::Of(Record(1, "a", 111));
    return layer_.BtrUpdate(own, changed.get());
  }));
  Buffer mine = Buffer::Of(Record(1, "a", 999));
  EXPECT_EQ(layer_.BtrUpdate(h_, mine.get()), BTR_STATUS_CONFLICT);
  Buffer b(64);
  SetKey(h_, IdKey(1));
  ASSERT_EQ(layer_.BtrGetEQU(h_, b.get(), 0), 0);
  EXPECT_EQ(testing::ValueOf(b.record()), 111) << "the other process's change stays";
}

TEST_F(LocksTest, TransactionSpansFilesAndRollsBack) {
  const LHANDLE other = CreateTestFile("b.dat");
  // A second begin while one is running is refused. Rollback undoes the inserts in both files,
  // commit keeps them, and a commit without a transaction is refused.
  ASSERT_EQ(layer_.BtrBeginWork(0), 0);
  EXPECT_EQ(layer_.BtrBeginWork(0), BTR_STATUS_TRANSACTION_ACTIVE);
  Buffer r = Buffer::Of(Record(3, "c"));
  ASSERT_EQ(layer_.BtrInsert(h_, r.get()), 0);
  ASSERT_EQ(layer_.BtrInsert(other, r.get()), 0);
  ASSERT_EQ(layer_.BtrRollbackWork(), 0);
  EXPECT_EQ(RecordCount(h_), 2u);
  EXPECT_EQ(RecordCount(other), 0u);
  ASSERT_EQ(layer_.BtrBeginWork(0), 0);
  ASSERT_EQ(layer_.BtrInsert(h_, r.get()), 0);
  ASSERT_EQ(layer_.BtrInsert(other, r.get()), 0);
  ASSERT_EQ(layer_.BtrCommitWork(), 0);
  EXPECT_EQ(RecordCount(h_), 3u);
  EXPECT_EQ(RecordCount(other), 1u);
  EXPECT_EQ(layer_.BtrCommitWork(), BTR_STATUS_NO_TRANSACTION);
}

TEST_F(LocksTest, ReadsInsideANoWaitTransactionLockTheirRecords) {
  // In a no-wait transaction, even a plain read of record 2 locks it against the child, and the
  // commit releases it.
  ASSERT_EQ(layer_.BtrBeginWork(BTR_LOCK_NO_WAIT), 0);
  ASSERT_EQ(ReadId(h_, 2), 0);
  EXPECT_TRUE(InChild([&](LHANDLE own) -> std::uint32_t {
    return ReadId(own, 2) == 0 && layer_.BtrLock(own, BTR_LOCK_NO_WAIT) == BTR_STATUS_RECORD_LOCKED ? 0 : 2;
  }));
  ASSERT_EQ(layer_.BtrCommitWork(), 0);
  EXPECT_TRUE(InChild([&](LHANDLE own) -> std::uint32_t {
    return ReadId(own, 2) != 0 ? 2 : layer_.BtrLock(own, BTR_LOCK_NO_WAIT);
  })) << "the end of the transaction releases them";
}

TEST_F(LocksTest, FileInATransactionOfAnotherProcessRefusesWritesNotReads) {
  // While the parent's transaction has updated record 1, the child can still read record 2, but
  // its update is refused with file-locked. After the commit, the same update answers 0.
  ASSERT_EQ(layer_.BtrBeginWork(0), 0);
  ASSERT_EQ(ReadId(h_, 1), 0);
  Buffer mine = Buffer::Of(Record(1, "a", 5));
  ASSERT_EQ(layer_.BtrUpdate(h_, mine.get()), 0);
  EXPECT_TRUE(InChild([&](LHANDLE own) -> std::uint32_t {
    if (ReadId(own, 2) != 0) return 2;
    Buffer theirs = Buffer::Of(Record(2, "b", 6));
    // The file-locked status of a write is passed on as it is.
    return layer_.BtrUpdate(own, theirs.get()) == BTR_STATUS_FILE_LOCKED ? 0 : 3;
  }));
  ASSERT_EQ(layer_.BtrCommitWork(), 0);
  EXPECT_TRUE(InChild([&](LHANDLE own) -> std::uint32_t {
    if (ReadId(own, 2) != 0) return 2;
    Buffer theirs = Buffer::Of(Record(2, "b", 6));
    return layer_.BtrUpdate(own, theirs.get());
  }));
}

TEST_F(LocksTest, TerminateEndsTheRunningTransaction) {
  // Terminate with a transaction running keeps its insert, so there are 3 records afterwards, and
  // no transaction is left to commit.
  ASSERT_EQ(layer_.BtrBeginWork(0), 0);
  Buffer r = Buffer::Of(Record(3, "c"));
  ASSERT_EQ(layer_.BtrInsert(h_, r.get()), 0);
  ASSERT_EQ(layer_.BtrTerminate(), 0);
  ASSERT_EQ(layer_.BtrInitialize(), 0);
  ASSERT_EQ(Open("a.dat", &h_), 0);
  EXPECT_EQ(RecordCount(h_), 3u) << "ended, not abandoned";
  EXPECT_EQ(layer_.BtrCommitWork(), BTR_STATUS_NO_TRANSACTION);
}

}  // namespace
}  // namespace kor::reclinkd
