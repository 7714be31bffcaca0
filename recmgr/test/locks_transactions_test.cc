// Record locks between handles (each open is a lock owner of its own, as
// another process would be), the conflict status of a stale update, and
// the process-wide transaction over several files.
#include <gtest/gtest.h>

#include "btr_test_util.h"
#include "recmgr/os.h"

namespace kor::recmgr {
namespace {

using testing::Btr;
using testing::IntKey;

// Records are 16 bytes: an integer id in the first 4 bytes, which is the file's one key, then a
// 32-bit value at offset 4.
constexpr std::uint16_t kRecordLength = 16;

std::string Record(std::int32_t id, std::int32_t value) { return testing::IdValueRecord(kRecordLength, id, value); }

// Reads the 32-bit value at byte offset 4 of the handle's data buffer, so after SetUp record 2
// gives 200.
std::int32_t ValueOf(const Btr& f) { return static_cast<std::int32_t>(LoadU32(f.data.data() + 4)); }

class Locks : public ::testing::Test {
 protected:
  // Creates a.dat and b.dat with one integer key over bytes 1 to 4, fills a.dat with ids 1 to 3
  // and values 100, 200, 300 through a temporary handle, then opens a_ and b_ on a.dat as two
  // separate lock owners. b.dat starts empty.
  void SetUp() override {
    for (const char* name : {"a.dat", "b.dat"}) {
      ASSERT_EQ(testing::Create(dir_.File(name), testing::CreateBuffer(kRecordLength, 1, {{1, 4, 0, kInteger}})), 0);
    }
    Btr f;
    ASSERT_EQ(f.Open(dir_.File("a.dat")), 0);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(f.Insert(Record(i, i * 100)), 0);
    ASSERT_EQ(a_.Open(dir_.File("a.dat")), 0);
    ASSERT_EQ(b_.Open(dir_.File("a.dat")), 0);
  }
  // Aborts any transaction a failed test left open so that it cannot carry into the next test; the
  // status is ignored because usually none is active.
  void TearDown() override {
    std::uint16_t none = 0;
    BTRCALL(BTR_OP_ABORT_TRANSACTION, nullptr, nullptr, &none, nullptr, 0, 0);
  }
  // Issues a transaction operation with no position block, data or key and a zero data length.
  static std::int16_t Transaction(int operation) {
    std::uint16_t none = 0;
    return BTRCALL(static_cast<std::uint16_t>(operation), nullptr, nullptr, &none, nullptr, 0, 0);
  }
  // Counts records by physical steps from first to next, stopping at the first nonzero status,
  // whether that is end of file or an error.
  std::int32_t Count(Btr& f) {
    std::int32_t n = 0;
    for (int st = f.Read(BTR_OP_STEP_FIRST); st == 0; st = f.Read(BTR_OP_STEP_NEXT)) ++n;
    return n;
  }

  testing::ScratchDir dir_;
  Btr a_;
  Btr b_;
};

// No-wait single locks: while a_ holds record 1, b_ is refused a single or multiple lock, its
// update and its delete.
TEST_F(Locks, SingleLockExcludesOthersUntilReleased) {
  ASSERT_EQ(a_.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_SINGLE_NO_WAIT, IntKey(1)), 0);
  EXPECT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_SINGLE_NO_WAIT, IntKey(1)), BTR_STATUS_RECORD_LOCKED);
  EXPECT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_MULTIPLE_NO_WAIT, IntKey(1)), BTR_STATUS_RECORD_LOCKED);
  ASSERT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL, IntKey(1)), 0) << "a plain read is not held up";
  EXPECT_EQ(b_.Update(Record(1, 7)), BTR_STATUS_RECORD_LOCKED);
  EXPECT_EQ(b_.Op(BTR_OP_DELETE), BTR_STATUS_RECORD_LOCKED);
  // The next single-locked read moves the lock.
  ASSERT_EQ(a_.Read(BTR_OP_GET_NEXT + BTR_BIAS_SINGLE_NO_WAIT), 0);
  // a_'s lock has moved to record 2, so record 1 is free for b_.
  EXPECT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_SINGLE_NO_WAIT, IntKey(1)), 0);
  EXPECT_EQ(b_.Op(BTR_OP_UNLOCK), 0);
  // The holder's own update releases the single lock.
  ASSERT_EQ(a_.Update(Record(2, 222)), 0);
  // b_ can now lock record 2 and sees the value a_ wrote.
  EXPECT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_SINGLE_NO_WAIT, IntKey(2)), 0);
  EXPECT_EQ(ValueOf(b_), 222);
}

// a_ takes multiple locks on records 1, 2 and 3. A single-lock read from the same handle is then
// refused as incompatible, and b_ cannot lock any of the three.
TEST_F(Locks, MultipleLocksAccumulateAndUnlockOneOrAll) {
  ASSERT_EQ(a_.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_MULTIPLE_NO_WAIT, IntKey(1)), 0);
  ASSERT_EQ(a_.Read(BTR_OP_GET_NEXT + BTR_BIAS_MULTIPLE_NO_WAIT), 0);
  ASSERT_EQ(a_.Read(BTR_OP_GET_NEXT + BTR_BIAS_MULTIPLE_NO_WAIT), 0);
  EXPECT_EQ(a_.Read(BTR_OP_GET_FIRST + BTR_BIAS_SINGLE_NO_WAIT), BTR_STATUS_INCOMPATIBLE_LOCK);
  for (int id = 1; id <= 3; ++id) {
    EXPECT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_MULTIPLE_NO_WAIT, IntKey(id)), BTR_STATUS_RECORD_LOCKED);
  }
  // b_ reads record 1 without locking to learn its position. That position goes into a_'s data
  // buffer as 4 bytes, which names the one lock that unlock-one-multiple releases.
  ASSERT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL, IntKey(1)), 0);
  std::uint32_t position = 0;
  ASSERT_EQ(b_.Position(&position), 0);
  a_.data.assign(4, 0);
  StoreU32(a_.data.data(), position);
  ASSERT_EQ(a_.Op(BTR_OP_UNLOCK, BTR_UNLOCK_ONE_MULTIPLE), 0);
  // Only record 1 was released, so record 2 still refuses b_.
  EXPECT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_MULTIPLE_NO_WAIT, IntKey(1)), 0);
  EXPECT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_MULTIPLE_NO_WAIT, IntKey(2)), BTR_STATUS_RECORD_LOCKED);
  // Unlocking all multiple locks frees records 2 and 3.
  ASSERT_EQ(a_.Op(BTR_OP_UNLOCK, BTR_UNLOCK_ALL_MULTIPLE), 0);
  EXPECT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_MULTIPLE_NO_WAIT, IntKey(2)), 0);
  EXPECT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_MULTIPLE_NO_WAIT, IntKey(3)), 0);
  // Closing a handle releases its locks.
  ASSERT_EQ(b_.Close(), 0);
  EXPECT_EQ(a_.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_MULTIPLE_NO_WAIT, IntKey(3)), 0);
}

// A locked direct read of record 2 through an 8-byte buffer, shorter than the 16-byte record,
// fails with the data buffer length status and reports length 8. The lock is still taken, so b_
// cannot lock record 2.
TEST_F(Locks, LockTakenThroughAShortBufferHolds) {
  ASSERT_EQ(a_.ReadKey(BTR_OP_GET_EQUAL, IntKey(2)), 0);
  std::uint32_t position = 0;
  ASSERT_EQ(a_.Position(&position), 0);
  a_.data.assign(8, 0);
  StoreU32(a_.data.data(), position);
  ASSERT_EQ(a_.Op(BTR_OP_GET_DIRECT + BTR_BIAS_MULTIPLE_NO_WAIT), BTR_STATUS_DATA_BUFFER_LENGTH);
  EXPECT_EQ(a_.length, 8);
  EXPECT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_SINGLE_NO_WAIT, IntKey(2)), BTR_STATUS_RECORD_LOCKED);
}

// a_ and b_ both read record 1, then b_ updates it, so a_'s update and delete are stale and return
// a conflict until a_ reads again. a_'s later updates make b_ stale in turn; after b_ re-reads and
// deletes, a_'s update conflicts because the record is gone.
TEST_F(Locks, StaleUpdateOrDeleteIsAConflict) {
  ASSERT_EQ(a_.ReadKey(BTR_OP_GET_EQUAL, IntKey(1)), 0);
  ASSERT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL, IntKey(1)), 0);
  ASSERT_EQ(b_.Update(Record(1, 111)), 0);
  EXPECT_EQ(a_.Update(Record(1, 999)), BTR_STATUS_CONFLICT);
  EXPECT_EQ(a_.Op(BTR_OP_DELETE), BTR_STATUS_CONFLICT);
  ASSERT_EQ(a_.ReadKey(BTR_OP_GET_EQUAL, IntKey(1)), 0);
  EXPECT_EQ(ValueOf(a_), 111);
  EXPECT_EQ(a_.Update(Record(1, 999)), 0) << "after reading again";
  EXPECT_EQ(a_.Update(Record(1, 998)), 0) << "its own update keeps the handle current";
  ASSERT_EQ(b_.Op(BTR_OP_DELETE), BTR_STATUS_CONFLICT);
  ASSERT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL, IntKey(1)), 0);
  ASSERT_EQ(b_.Op(BTR_OP_DELETE), 0);
  EXPECT_EQ(a_.Update(Record(1, 5)), BTR_STATUS_CONFLICT) << "deleted by another";
}

// Ending or aborting with no transaction gives no-transaction, and a second begin gives
// transaction-active. Creating an index inside a transaction is not allowed. A concurrent begin
// with a lock bias succeeds, but ending with the concurrent bias is an invalid operation.
TEST_F(Locks, TransactionStatuses) {
  EXPECT_EQ(Transaction(BTR_OP_END_TRANSACTION), BTR_STATUS_NO_TRANSACTION);
  EXPECT_EQ(Transaction(BTR_OP_ABORT_TRANSACTION), BTR_STATUS_NO_TRANSACTION);
  ASSERT_EQ(Transaction(BTR_OP_BEGIN_TRANSACTION), 0);
  EXPECT_EQ(Transaction(BTR_OP_BEGIN_TRANSACTION), BTR_STATUS_TRANSACTION_ACTIVE);
  // A duplicates integer key segment over bytes 5 to 8, the value field.
  auto key = testing::SegmentBlocks({{5, 4, kKeyDuplicates, kInteger}});
  std::uint16_t length = static_cast<std::uint16_t>(key.size());
  EXPECT_EQ(BTRCALL(BTR_OP_CREATE_INDEX, a_.position_block, key.data(), &length, a_.key, 255, 0),
            BTR_STATUS_OPERATION_NOT_ALLOWED);
  EXPECT_EQ(Transaction(BTR_OP_END_TRANSACTION), 0);
  EXPECT_EQ(Transaction(BTR_OP_BEGIN_TRANSACTION + BTR_BIAS_CONCURRENT_TRANSACTION + BTR_BIAS_MULTIPLE_NO_WAIT), 0);
  EXPECT_EQ(Transaction(BTR_OP_ABORT_TRANSACTION), 0);
  EXPECT_EQ(Transaction(BTR_OP_END_TRANSACTION + BTR_BIAS_CONCURRENT_TRANSACTION), BTR_STATUS_INVALID_OPERATION);
}

// Round 0 aborts and round 1 commits the same changes: insert id 10, update id 2, delete id 3 in
// a.dat, and insert id 7 in b.dat. Round 1 starts from the state round 0's abort restored.
TEST_F(Locks, AbortUndoesEveryFileAndEndKeepsEveryFile) {
  Btr other;
  ASSERT_EQ(other.Open(dir_.File("b.dat")), 0);
  for (int round = 0; round < 2; ++round) {
    const bool commit = round == 1;
    ASSERT_EQ(Transaction(BTR_OP_BEGIN_TRANSACTION), 0);
    ASSERT_EQ(a_.Insert(Record(10, 1)), 0);
    ASSERT_EQ(a_.ReadKey(BTR_OP_GET_EQUAL, IntKey(2)), 0);
    ASSERT_EQ(a_.Update(Record(2, 20 + round)), 0);
    ASSERT_EQ(a_.ReadKey(BTR_OP_GET_EQUAL, IntKey(3)), 0);
    ASSERT_EQ(a_.Op(BTR_OP_DELETE), 0);
    ASSERT_EQ(other.Insert(Record(7, 7)), 0);
    // The process sees its own changes through every handle.
    EXPECT_EQ(Count(b_), 3);
    ASSERT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL, IntKey(2)), 0);
    EXPECT_EQ(ValueOf(b_), 20 + round);
    ASSERT_EQ(Transaction(commit ? BTR_OP_END_TRANSACTION : BTR_OP_ABORT_TRANSACTION), 0);
    // The count is 3 either way: the abort restores ids 1, 2 and 3, and the commit leaves ids 1, 2
    // and 10.
    EXPECT_EQ(Count(b_), 3);
    ASSERT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL, IntKey(3)), commit ? BTR_STATUS_KEY_NOT_FOUND : 0);
    ASSERT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL, IntKey(2)), 0);
    EXPECT_EQ(ValueOf(b_), commit ? 21 : 200);
    EXPECT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL, IntKey(10)), commit ? 0 : BTR_STATUS_KEY_NOT_FOUND);
    EXPECT_EQ(Count(other), commit ? 1 : 0);
  }
  // Neither commit nor abort leaves a redo log behind.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("a.dat-redo")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("b.dat-redo")));
}

// A transaction over three files writes a redo log beside each file but the
// first and makes it durable (written, synced, its directory synced)
// before the first file commits, which decides the transaction. A failure
// of any step of either log must therefore leave every file as it was.
TEST_F(Locks, EveryRedoLogIsDurableBeforeTheCommitIsDecided) {
  // b and c are handles on b.dat and c.dat; b_ stays on a.dat and is used only to check a.dat.
  ASSERT_EQ(testing::Create(dir_.File("c.dat"), testing::CreateBuffer(kRecordLength, 1, {{1, 4, 0, kInteger}})), 0);
  Btr b;
  Btr c;
  ASSERT_EQ(b.Open(dir_.File("b.dat")), 0);
  ASSERT_EQ(c.Open(dir_.File("c.dat")), 0);
  // Updates a.dat record 1 first, then inserts id equal to value into b.dat and c.dat, and returns
  // the end-transaction status.
  auto commitOverThreeFiles = [&](std::int32_t value) -> std::int16_t {
    EXPECT_EQ(Transaction(BTR_OP_BEGIN_TRANSACTION), 0);
    EXPECT_EQ(a_.ReadKey(BTR_OP_GET_EQUAL, IntKey(1)), 0);
    EXPECT_EQ(a_.Update(Record(1, value)), 0);  // a.dat first: it decides
    EXPECT_EQ(b.Insert(Record(value, value)), 0);
    EXPECT_EQ(c.Insert(Record(value, value)), 0);
    return Transaction(BTR_OP_END_TRANSACTION);
  };
  // Checks the state every failed commit must keep: a.dat record 1 still holds 100, b.dat and
  // c.dat are empty, and no redo log is left.
  auto expectUnchanged = [&](const std::string& trace) {
    ASSERT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL, IntKey(1)), 0) << trace;
    EXPECT_EQ(ValueOf(b_), 100) << trace;
    EXPECT_EQ(Count(b), 0) << trace;
    EXPECT_EQ(Count(c), 0) << trace;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("b.dat-redo"))) << trace;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("c.dat-redo"))) << trace;
  };
  struct Step {
    const char* name;
    os::DurableStep step;
  };
  const Step steps[] = {{"write", os::DurableStep::kWrite},
                        {"sync", os::DurableStep::kSyncFile},
                        {"directory sync", os::DurableStep::kSyncDirectory}};
  // Each commit uses the next value, so every insert gets a new id.
  std::int32_t value = 1000;
  for (const Step& s : steps) {
    for (std::uint32_t log = 0; log < 2; ++log) {
      const std::string trace = std::string(s.name) + " of log " + std::to_string(log + 1);
      // The second field names the log that fails, counted from 0.
      os::SetDurableFault({s.step, log, 1, BTR_STATUS_DISK_FULL});
      EXPECT_NE(commitOverThreeFiles(++value), 0) << trace;
      // The count of steps of the faulted kind stops at the failing one. Failing log 1 therefore
      // counts 2.
      EXPECT_EQ(os::DurableSteps(), log + 1) << trace << ": no step after the failed one";
      os::ClearDurableFault();
      expectUnchanged(trace);
    }
    // Unhindered, the step is taken once for each of the two logs.
    os::SetDurableFault({s.step, 100, 1, BTR_STATUS_DISK_FULL});
    EXPECT_EQ(commitOverThreeFiles(++value), 0) << s.name;
    EXPECT_EQ(os::DurableSteps(), 2u) << s.name;
    os::ClearDurableFault();
    // After the commit, a.dat record 1 holds the value and b.dat and c.dat each hold one record.
    ASSERT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL, IntKey(1)), 0);
    EXPECT_EQ(ValueOf(b_), value) << s.name;
    EXPECT_EQ(Count(b), 1);
    EXPECT_EQ(Count(c), 1);
    // Back to the state the failures must keep.
    ASSERT_EQ(a_.ReadKey(BTR_OP_GET_EQUAL, IntKey(1)), 0);
    // These resets run outside any transaction, so they commit at once.
    ASSERT_EQ(a_.Update(Record(1, 100)), 0);
    ASSERT_EQ(b.Read(BTR_OP_STEP_FIRST), 0);
    ASSERT_EQ(b.Op(BTR_OP_DELETE), 0);
    ASSERT_EQ(c.Read(BTR_OP_STEP_FIRST), 0);
    ASSERT_EQ(c.Op(BTR_OP_DELETE), 0);
  }
}

// a.dat gets ids 4 to 40. a_ steps by key to id 3, then sees b_'s committed change to id 4 despite
// reading ahead. Inside the process's transaction a_ sees b_'s change to id 7, and after the abort
// it sees the old value again.
TEST_F(Locks, SequentialReadsSeeOwnTransactionAndOtherHandles) {
  for (int i = 4; i <= 40; ++i) ASSERT_EQ(a_.Insert(Record(i, i)), 0);
  // Read to record 3: records 4 to 10 are read ahead.
  ASSERT_EQ(a_.Read(BTR_OP_GET_FIRST), 0);
  for (int i = 2; i <= 3; ++i) ASSERT_EQ(a_.Read(BTR_OP_GET_NEXT), 0);
  ASSERT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL, IntKey(4)), 0);
  ASSERT_EQ(b_.Update(Record(4, -4)), 0);
  ASSERT_EQ(a_.Read(BTR_OP_GET_NEXT), 0);
  EXPECT_EQ(ValueOf(a_), -4) << "committed by another handle";
  ASSERT_EQ(a_.Read(BTR_OP_GET_NEXT), 0);
  ASSERT_EQ(Transaction(BTR_OP_BEGIN_TRANSACTION), 0);
  ASSERT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL, IntKey(7)), 0);
  ASSERT_EQ(b_.Update(Record(7, -7)), 0);
  for (int i = 6; i <= 7; ++i) ASSERT_EQ(a_.Read(BTR_OP_GET_NEXT), 0);
  EXPECT_EQ(ValueOf(a_), -7) << "changed inside the process's transaction";
  ASSERT_EQ(Transaction(BTR_OP_ABORT_TRANSACTION), 0);
  // Stepping back to id 6 and forward again rereads id 7 after the abort.
  ASSERT_EQ(a_.Read(BTR_OP_GET_PREVIOUS), 0);
  ASSERT_EQ(a_.Read(BTR_OP_GET_NEXT), 0);
  EXPECT_EQ(ValueOf(a_), 7) << "the abort undid it";
}

// A begin with the multiple no-wait bias makes a_'s plain reads lock ids 1 and 2 against b_ until
// the transaction ends.
TEST_F(Locks, TransactionLockBiasLocksReadsUntilItEnds) {
  ASSERT_EQ(Transaction(BTR_OP_BEGIN_TRANSACTION + BTR_BIAS_MULTIPLE_NO_WAIT), 0);
  ASSERT_EQ(a_.ReadKey(BTR_OP_GET_EQUAL, IntKey(1)), 0);
  ASSERT_EQ(a_.Read(BTR_OP_GET_NEXT), 0);
  EXPECT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_SINGLE_NO_WAIT, IntKey(1)), BTR_STATUS_RECORD_LOCKED);
  EXPECT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_SINGLE_NO_WAIT, IntKey(2)), BTR_STATUS_RECORD_LOCKED);
  ASSERT_EQ(Transaction(BTR_OP_END_TRANSACTION), 0);
  EXPECT_EQ(b_.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_SINGLE_NO_WAIT, IntKey(1)), 0);
}

// A b.dat handle is opened, used for an insert and goes out of scope inside the transaction. The
// commit still keeps that insert, so b.dat has 1 record and a.dat has 4 (ids 1 to 3 plus 6).
TEST_F(Locks, FileClosedInsideATransactionStillCommits) {
  ASSERT_EQ(Transaction(BTR_OP_BEGIN_TRANSACTION), 0);
  {
    Btr temporary;
    ASSERT_EQ(temporary.Open(dir_.File("b.dat")), 0);
    ASSERT_EQ(temporary.Insert(Record(5, 5)), 0);
  }
  ASSERT_EQ(a_.Insert(Record(6, 6)), 0);
  ASSERT_EQ(Transaction(BTR_OP_END_TRANSACTION), 0);
  Btr check;
  ASSERT_EQ(check.Open(dir_.File("b.dat")), 0);
  EXPECT_EQ(Count(check), 1);
  EXPECT_EQ(Count(a_), 4);
}

}  // namespace
}  // namespace kor::recmgr
