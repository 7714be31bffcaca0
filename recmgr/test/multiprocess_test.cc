// Sharing between processes: exclusive opens, record locks (no-wait and
// waiting), a stale update, a writer inside a transaction against another
// process's writes, a dead process's locks, and a child of fork that must
// not use or keep alive its parent's files.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "btr_test_util.h"
#include "process_util.h"

namespace kor::recmgr {
namespace {

using testing::Btr;
using testing::Child;
using testing::IntKey;
using testing::Pipe;

// Checks how separate processes share one data file: each test starts from a file of 12-byte
// records with one integer key, holding ids 1 to 3 whose value equals the id. The second party
// runs in a Child whose lambda returns the status it saw, and Wait hands that number back to the
// parent. Pipes set the order: the side holding an open or a lock sends once it holds it, and the
// other side blocks in Receive before probing. A child that must keep its state loops in pause
// until it is killed or the test ends.
constexpr std::uint16_t kRecordLength = 12;

// The id sits in the first four bytes and the value in the next four; the tests read them back
// with LoadU32 at offsets 0 and 4.
std::string Record(std::int32_t id, std::int32_t value) { return testing::IdValueRecord(kRecordLength, id, value); }

class Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("shared.dat");
    // Segment positions are 1-based, so position 1 with length 4 is the id at offsets 0 to 3.
    ASSERT_EQ(testing::Create(path_, testing::CreateBuffer(kRecordLength, 1, {{1, 4, 0, kInteger}})), 0);
    Btr f;
    ASSERT_EQ(f.Open(path_), 0);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(f.Insert(Record(i, i)), 0);
  }
  testing::ScratchDir dir_;
  std::string path_;
};

TEST_F(Processes, ExclusiveOpenRefusesOthersBothWays) {
  {
    Btr exclusive;
    ASSERT_EQ(exclusive.Open(path_, BTR_MODE_EXCLUSIVE), 0);
    // The child opens with a fresh handle and returns that open's status, so Wait reports whether
    // another process may join an exclusive open.
    Child other([&] { return Btr().Open(path_); });
    EXPECT_EQ(other.Wait(), BTR_STATUS_FILE_LOCKED);
    Child reader([&] { return Btr().Open(path_, BTR_MODE_READ_ONLY); });
    EXPECT_EQ(reader.Wait(), BTR_STATUS_FILE_LOCKED);
  }
  Pipe ready;
  Pipe release;
  Child holder([&] {
    Btr f;
    // The open status travels through the pipe so the parent can check it before probing; the
    // child then blocks until released, keeping its open alive meanwhile.
    ready.Send(static_cast<std::uint32_t>(f.Open(path_)));
    std::uint32_t message = 0;
    release.Receive(&message);
    return 0;
  });
  // 99 is neither 0 nor a status the checks expect, so a Receive that fills nothing cannot pass as
  // a successful open.
  std::uint32_t opened = 99;
  ASSERT_TRUE(ready.Receive(&opened));
  ASSERT_EQ(opened, 0u);
  Btr exclusive;
  EXPECT_EQ(exclusive.Open(path_, BTR_MODE_EXCLUSIVE), BTR_STATUS_FILE_LOCKED);
  release.Send(1);
  EXPECT_EQ(holder.Wait(), 0);
  // The same handle that was refused is used again, so a refused exclusive open leaves the handle
  // free for a later Open.
  EXPECT_EQ(exclusive.Open(path_, BTR_MODE_EXCLUSIVE), 0) << "free once the other process closed it";
}

TEST_F(Processes, RecordLocksAreNoWaitAndDieWithTheirProcess) {
  Pipe ready;
  Child holder([&]() -> int {
    Btr f;
    // Any failure returns 1, which differs from the 1000 + SIGKILL that Wait reports for a killed
    // child, so a setup failure cannot pass as the kill.
    if (f.Open(path_) != 0 || f.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_MULTIPLE_NO_WAIT, IntKey(1)) != 0 ||
        f.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_MULTIPLE_NO_WAIT, IntKey(2)) != 0) {
      return 1;
    }
    ready.Send(0);
    // The child never returns on its own; its locks on records 1 and 2 and its open must stay in
    // place until Kill.
    for (;;) ::pause();
  });
  std::uint32_t message = 0;
  ASSERT_TRUE(ready.Receive(&message));
  Btr f;
  ASSERT_EQ(f.Open(path_), 0);
  EXPECT_EQ(f.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_SINGLE_NO_WAIT, IntKey(1)), BTR_STATUS_RECORD_LOCKED);
  // Multiple locks taken by different processes still exclude each other: asking for a multiple
  // lock on record 2 is refused too, while record 3, which the holder never locked, is granted.
  EXPECT_EQ(f.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_MULTIPLE_NO_WAIT, IntKey(2)), BTR_STATUS_RECORD_LOCKED);
  EXPECT_EQ(f.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_SINGLE_NO_WAIT, IntKey(3)), 0);
  // A plain read without a lock bias succeeds on a locked record, but updating or deleting the
  // record it positioned on is refused.
  ASSERT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, IntKey(1)), 0);
  EXPECT_EQ(f.Update(Record(1, 10)), BTR_STATUS_RECORD_LOCKED);
  EXPECT_EQ(f.Op(BTR_OP_DELETE), BTR_STATUS_RECORD_LOCKED);
  holder.Kill();
  EXPECT_EQ(holder.Wait(), 1000 + SIGKILL);
  EXPECT_EQ(f.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_SINGLE_NO_WAIT, IntKey(1)), 0) << "the dead process's locks went";
  // Record 1 was just locked by this handle in the line above, so the update goes through.
  EXPECT_EQ(f.Update(Record(1, 10)), 0);
  Btr exclusive;
  // This handle's own open would also stop an exclusive open, so it is closed first; the exclusive
  // open then shows the dead process's open no longer counts.
  ASSERT_EQ(f.Close(), 0);
  EXPECT_EQ(exclusive.Open(path_, BTR_MODE_EXCLUSIVE), 0) << "and so did its open";
}

TEST_F(Processes, WaitingLockIsGrantedWhenReleased) {
  Pipe ready;
  Child holder([&] {
    Btr f;
    if (f.Open(path_) != 0 || f.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_SINGLE_NO_WAIT, IntKey(2)) != 0) return 1;
    ready.Send(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The unlock comes about 300 ms after the signal, and its status becomes the child's result.
    return static_cast<int>(f.Op(BTR_OP_UNLOCK));
  });
  std::uint32_t message = 0;
  ASSERT_TRUE(ready.Receive(&message));
  Btr f;
  ASSERT_EQ(f.Open(path_), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(f.ReadKey(BTR_OP_GET_EQUAL + BTR_BIAS_SINGLE_WAIT, IntKey(2)), 0);
  // The 200 ms floor stays below the child's 300 ms sleep, leaving room for the time between the
  // child's Send and the parent starting its clock.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(holder.Wait(), 0);
}

TEST_F(Processes, UpdateOfARecordChangedElsewhereIsAConflict) {
  Btr f;
  ASSERT_EQ(f.Open(path_), 0);
  // This read takes no lock, so nothing stops the child from changing record 2 between it and the
  // parent's update.
  ASSERT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, IntKey(2)), 0);
  Child other([&] {
    Btr g;
    if (g.Open(path_) != 0 || g.ReadKey(BTR_OP_GET_EQUAL, IntKey(2)) != 0) return 1;
    return static_cast<int>(g.Update(Record(2, 200)));
  });
  ASSERT_EQ(other.Wait(), 0);
  // The parent's update is based on a read made before the child's write, so it is refused rather
  // than overwriting value 200.
  EXPECT_EQ(f.Update(Record(2, 201)), BTR_STATUS_CONFLICT);
  ASSERT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, IntKey(2)), 0);
  EXPECT_EQ(LoadU32(f.data.data() + 4), 200u);
  // After reading again the handle is current, and the same update is accepted.
  EXPECT_EQ(f.Update(Record(2, 201)), 0);
}

TEST_F(Processes, WriterInATransactionHoldsOffOtherWritersNotReaders) {
  std::uint16_t none = 0;
  Btr f;
  ASSERT_EQ(f.Open(path_), 0);
  // Transactions are started through the raw call with no position block, no data and a zero
  // length.
  ASSERT_EQ(BTRCALL(BTR_OP_BEGIN_TRANSACTION, nullptr, nullptr, &none, nullptr, 0, 0), 0);
  ASSERT_EQ(f.Insert(Record(10, 10)), 0);
  // Another process: writing is refused at once, reading sees the committed state.
  Child other([&] {
    Btr g;
    if (g.Open(path_) != 0) return 1;
    if (g.Insert(Record(11, 11)) != BTR_STATUS_FILE_LOCKED) return 2;
    // Record 10 was inserted inside the uncommitted transaction, so the other process must not
    // find it yet.
    if (g.ReadKey(BTR_OP_GET_EQUAL, IntKey(10)) != BTR_STATUS_KEY_NOT_FOUND) return 3;
    if (g.ReadKey(BTR_OP_GET_EQUAL, IntKey(3)) != 0 || g.Update(Record(3, 30)) != BTR_STATUS_FILE_LOCKED) return 4;
    return 0;
  });
  EXPECT_EQ(other.Wait(), 0);
  // Ending the transaction commits record 10 and frees the file for the next child's writes.
  ASSERT_EQ(BTRCALL(BTR_OP_END_TRANSACTION, nullptr, nullptr, &none, nullptr, 0, 0), 0);
  Child after([&] {
    Btr g;
    if (g.Open(path_) != 0 || g.ReadKey(BTR_OP_GET_EQUAL, IntKey(10)) != 0) return 1;
    return static_cast<int>(g.Insert(Record(11, 11)));
  });
  EXPECT_EQ(after.Wait(), 0);
  // The parent finds the child's record 11, so the parent's handle sees another process's insert
  // as well.
  EXPECT_EQ(f.ReadKey(BTR_OP_GET_EQUAL, IntKey(11)), 0);
}

TEST_F(Processes, SequentialReadsSeeChangesCommittedMeanwhile) {
  Btr f;
  ASSERT_EQ(f.Open(path_), 0);
  // Ids 4 to 40 give enough records for the reads to go on well past record 8.
  for (int i = 4; i <= 40; ++i) ASSERT_EQ(f.Insert(Record(i, i)), 0);
  // The same check runs once in key order and once in physical order.
  for (const int operation : {BTR_OP_GET_NEXT, BTR_OP_STEP_NEXT}) {
    ASSERT_EQ(f.Read(operation == BTR_OP_GET_NEXT ? BTR_OP_GET_FIRST : BTR_OP_STEP_FIRST), 0);
    for (int i = 2; i <= 5; ++i) ASSERT_EQ(f.Read(operation), 0);  // reading ahead by now
    Child writer([&] {
      Btr g;
      if (g.Open(path_) != 0 || g.ReadKey(BTR_OP_GET_EQUAL, IntKey(8)) != 0) return 1;
      // The value written is the operation code, so each pass leaves a different value and the
      // check below cannot be met by the first pass's write.
      return static_cast<int>(g.Update(Record(8, operation)));
    });
    ASSERT_EQ(writer.Wait(), 0);
    for (int i = 6; i <= 8; ++i) ASSERT_EQ(f.Read(operation), 0);
    EXPECT_EQ(LoadU32(f.data.data()), 8u);
    // The parent had already read up to record 5 before the child wrote, yet reaching record 8
    // returns the child's value.
    EXPECT_EQ(LoadU32(f.data.data() + 4), static_cast<std::uint32_t>(operation)) << "not a copy from before";
  }
}

TEST_F(Processes, ChildOfForkStartsWithoutItsParentsFiles) {
  Btr f;
  ASSERT_EQ(f.Open(path_), 0);
  ASSERT_EQ(f.Read(BTR_OP_GET_FIRST), 0);
  Child child([&] {
    // The inherited position block names nothing in the child.
    if (f.Read(BTR_OP_GET_NEXT) != BTR_STATUS_FILE_NOT_OPEN) return 1;
    Btr own;
    if (own.Open(path_) != 0 || own.Read(BTR_OP_GET_LAST) != 0) return 2;
    // Returns 0 only when the exclusive open is refused, because the parent's open still counts
    // while the child runs.
    return static_cast<int>(Btr().Open(path_, BTR_MODE_EXCLUSIVE) == BTR_STATUS_FILE_LOCKED ? 0 : 3);
  });
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(f.Read(BTR_OP_GET_NEXT), 0) << "the parent's handle is untouched";
  // A child that lives on without using the record manager does not keep
  // the parent's open alive.
  Pipe started;
  Child sleeper([&]() -> int {
    started.Send(0);
    // The sleeper never calls the record manager, so the exclusive open below succeeding shows the
    // fork did not keep the parent's open alive.
    for (;;) ::pause();
  });
  std::uint32_t message = 0;
  ASSERT_TRUE(started.Receive(&message));
  ASSERT_EQ(f.Close(), 0);
  Btr exclusive;
  EXPECT_EQ(exclusive.Open(path_, BTR_MODE_EXCLUSIVE), 0);
}

}  // namespace
}  // namespace kor::recmgr
