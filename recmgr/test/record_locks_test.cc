// The shared record-lock table under load and under failure: handles of one
// process against a model of who holds what (with enough locks for the
// table to grow and be rebuilt), the locks of another process seen and gone
// with it when it is killed (at random moments, and in the middle of a
// change of the table with its mutex held), a waiter freed by the death of
// the holder, a process that may not write the data file, and a table left
// beside a file that has since been replaced. The random tests print their
// seed; RECMGR_SEED runs them again.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "btr_test_util.h"
#include "process_util.h"
#include "recmgr/lock_table.h"
#include "recmgr/record_locks.h"

namespace kor::recmgr {
namespace {

using testing::Btr;
using testing::Child;
using testing::IntKey;
using testing::Pipe;

constexpr std::uint16_t kRecordLength = 12;
constexpr int kChildTimeoutMs = 60000;

std::string Record(int id, int value) { return testing::IdValueRecord(kRecordLength, id, value); }

// A file of records 1..count (key 0 the id), inserted in one transaction.
void MakeFile(const std::string& path, int count) {
  ASSERT_EQ(testing::Create(path, testing::CreateBuffer(kRecordLength, 1, {{1, 4, 0, kInteger}})), 0);
  Btr f;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(testing::Call(BTR_OP_BEGIN_TRANSACTION), 0);
  for (int id = 1; id <= count; ++id) ASSERT_EQ(f.Insert(Record(id, 0)), 0);
  ASSERT_EQ(testing::Call(BTR_OP_END_TRANSACTION), 0);
}

// Reads record `id` by key with lock bias `bias` (0: the transaction's default).
std::int16_t Read(Btr& f, int id, int bias = 0) { return f.ReadKey(BTR_OP_GET_EQUAL + bias, IntKey(id)); }

// The records of 1..count that a handle of its own finds locked by others.
std::set<int> LockedRecords(const std::string& path, int count) {
  std::set<int> locked;
  Btr probe;
  EXPECT_EQ(probe.Open(path), 0);
  for (int id = 1; id <= count; ++id) {
    const int st = Read(probe, id, BTR_BIAS_SINGLE_NO_WAIT);
    if (st == BTR_STATUS_RECORD_LOCKED) {
      locked.insert(id);
    } else {
      EXPECT_EQ(st, 0) << "record " << id;
    }
  }
  EXPECT_EQ(probe.Op(BTR_OP_UNLOCK), 0);
  return locked;
}

bool TableFileExists(const std::string& path) { return std::filesystem::exists(RecordLocks::PathFor(path)); }

// Who holds which record, as every handle must find it.
class LockModel {
 public:
  static constexpr int kHandles = 3;

  // The status of a lock of `id` by handle `h`; the lock is taken when it is 0.
  int Lock(int h, int id, bool single) {
    Holder& me = holders_[h];
    if (single ? !me.multiple.empty() : me.single.has_value()) return BTR_STATUS_INCOMPATIBLE_LOCK;
    if (single ? me.single == id : me.multiple.count(id) > 0) return 0;
    if (const int holder = HolderOf(id); holder >= 0 && holder != h) return BTR_STATUS_RECORD_LOCKED;
    if (single) {
      me.single = id;
    } else {
      me.multiple.insert(id);
    }
    if (transaction_) taken_inside_.emplace_back(h, id);
    return 0;
  }
  // An update of `id` through `h`: refused while another handle holds it;
  // done, it releases h's single lock on it.
  int Update(int h, int id) {
    if (const int holder = HolderOf(id); holder >= 0 && holder != h) return BTR_STATUS_RECORD_LOCKED;
    if (holders_[h].single == id) holders_[h].single.reset();
    return 0;
  }
  void UnlockOne(int h, int id) { holders_[h].multiple.erase(id); }
  void UnlockAll(int h) { holders_[h].multiple.clear(); }
  void UnlockSingle(int h) { holders_[h].single.reset(); }
  void Close(int h) {
    holders_[h] = Holder{};
    std::erase_if(taken_inside_, [&](const auto& lock) { return lock.first == h; });
  }
  void Begin() { transaction_ = true; }
  // The locks taken inside the transaction go with it.
  void End() {
    for (const auto& [h, id] : taken_inside_) {
      if (holders_[h].single == id) holders_[h].single.reset();
      holders_[h].multiple.erase(id);
    }
    taken_inside_.clear();
    transaction_ = false;
  }
  bool transaction() const { return transaction_; }
  std::set<int> Locked() const {
    std::set<int> all;
    for (const Holder& holder : holders_) {
      if (holder.single) all.insert(*holder.single);
      all.insert(holder.multiple.begin(), holder.multiple.end());
    }
    return all;
  }
  const std::set<int>& multiple(int h) const { return holders_[h].multiple; }

 private:
  struct Holder {
    std::optional<int> single;
    std::set<int> multiple;
  };
  int HolderOf(int id) const {
    for (int h = 0; h < kHandles; ++h) {
      if (holders_[h].single == id || holders_[h].multiple.count(id) > 0) return h;
    }
    return -1;
  }

  std::array<Holder, kHandles> holders_;
  std::vector<std::pair<int, int>> taken_inside_;
  bool transaction_ = false;
};

// Random locks, releases, updates, closes and transactions (whose reads
// lock by default) of three handles, with runs of thousands of locks so
// that the table grows, crowds with removed entries and is rebuilt; every
// status must be the model's, and now and then a fourth handle finds
// exactly the model's records locked.
TEST(RecordLocksModel, HandlesOfOneProcessMatchTheModel) {
  const std::uint32_t seed = testing::SeedFromEnvironment();
  SCOPED_TRACE("RECMGR_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  constexpr int kRecords = 9000;
  testing::ScratchDir dir;
  const std::string path = dir.File("model.dat");
  ASSERT_NO_FATAL_FAILURE(MakeFile(path, kRecords));
  std::array<Btr, LockModel::kHandles> handles;
  for (Btr& f : handles) ASSERT_EQ(f.Open(path), 0);
  LockModel model;
  auto any_record = [&] { return static_cast<int>(random() % kRecords) + 1; };
  for (int step = 0; step < 1500; ++step) {
    const int h = static_cast<int>(random() % LockModel::kHandles);
    Btr& f = handles[h];
    const int id = any_record();
    SCOPED_TRACE("step " + std::to_string(step) + ", handle " + std::to_string(h) + ", record " + std::to_string(id));
    switch (random() % 9) {
      case 0:
      case 1: {
        const bool single = random() % 2 == 0;
        ASSERT_EQ(Read(f, id, single ? BTR_BIAS_SINGLE_NO_WAIT : BTR_BIAS_MULTIPLE_NO_WAIT), model.Lock(h, id, single));
        break;
      }
      case 2: {
        const int length = 200 + static_cast<int>(random() % 3000);
        for (int run = id; run < id + length && run <= kRecords; ++run) {
          ASSERT_EQ(Read(f, run, BTR_BIAS_MULTIPLE_NO_WAIT), model.Lock(h, run, false)) << "run at " << run;
        }
        break;
      }
      case 3: {
        const auto& mine = model.multiple(h);
        std::uint32_t one = mine.empty() ? static_cast<std::uint32_t>(id) : *std::next(mine.begin(), random() % mine.size());
        f.data.assign(4, 0);
        StoreU32(f.data.data(), one);
        ASSERT_EQ(f.Op(BTR_OP_UNLOCK, BTR_UNLOCK_ONE_MULTIPLE), 0);
        model.UnlockOne(h, static_cast<int>(one));
        break;
      }
      case 4:
        if (random() % 2 == 0) {
          ASSERT_EQ(f.Op(BTR_OP_UNLOCK, BTR_UNLOCK_ALL_MULTIPLE), 0);
          model.UnlockAll(h);
        } else {
          ASSERT_EQ(f.Op(BTR_OP_UNLOCK), 0);
          model.UnlockSingle(h);
        }
        break;
      case 5:
        // A read outside a transaction locks nothing.
        if (model.transaction()) break;
        ASSERT_EQ(Read(f, id), 0);
        ASSERT_EQ(f.Update(Record(id, step)), model.Update(h, id));
        break;
      case 6:
        if (random() % 4 != 0) break;
        ASSERT_EQ(f.Close(), 0);
        ASSERT_EQ(f.Open(path), 0);
        model.Close(h);
        break;
      case 7:
        if (model.transaction()) {
          ASSERT_EQ(testing::Call(BTR_OP_END_TRANSACTION), 0);
          model.End();
        } else {
          ASSERT_EQ(testing::Call(BTR_OP_BEGIN_TRANSACTION + BTR_BIAS_MULTIPLE_NO_WAIT), 0);
          model.Begin();
        }
        break;
      case 8:
        // Inside a transaction a plain read takes a multiple lock.
        if (!model.transaction()) break;
        for (int run = id; run < id + 300 && run <= kRecords; ++run) {
          ASSERT_EQ(Read(f, run), model.Lock(h, run, false)) << "read at " << run;
        }
        break;
    }
    if (step % 100 == 99) {
      ASSERT_EQ(LockedRecords(path, kRecords), model.Locked());
    }
  }
  if (model.transaction()) {
    ASSERT_EQ(testing::Call(BTR_OP_END_TRANSACTION), 0);
  }
  for (Btr& f : handles) ASSERT_EQ(f.Close(), 0);
  EXPECT_TRUE(LockedRecords(path, kRecords).empty());
  EXPECT_FALSE(TableFileExists(path)) << "the table goes with the last close";
}

class RecordLocksAcrossProcesses : public ::testing::Test {
 protected:
  // A failed test must not leave its transaction to the next.
  void TearDown() override { testing::Call(BTR_OP_ABORT_TRANSACTION); }
  testing::ScratchDir dir_;
};

// A transaction of another process that locks most of 20,000 records: this
// process finds exactly those locked and may neither lock nor update them;
// once that process is killed none is locked any more.
TEST_F(RecordLocksAcrossProcesses, ManyLocksAreSeenAndGoWithTheirKilledProcess) {
  constexpr int kRecords = 20000;
  const std::string path = dir_.File("many.dat");
  ASSERT_NO_FATAL_FAILURE(MakeFile(path, kRecords));
  auto held = [](int id) { return id % 7 != 0; };
  Pipe ready;
  Child holder([&]() -> int {
    ready.CloseRead();
    Btr f;
    if (f.Open(path) != 0 || testing::Call(BTR_OP_BEGIN_TRANSACTION + BTR_BIAS_MULTIPLE_NO_WAIT) != 0) return 1;
    for (int id = 1; id <= kRecords; ++id) {
      if (held(id) && Read(f, id) != 0) return 2;
    }
    ready.Send(0);
    for (;;) ::pause();
  });
  ready.CloseWrite();
  std::uint32_t message = 0;
  ASSERT_TRUE(ready.ReceiveWithin(&message, kChildTimeoutMs)) << "the holder could not lock: " << holder.Wait();
  std::set<int> expected;
  for (int id = 1; id <= kRecords; ++id) {
    if (held(id)) expected.insert(id);
  }
  EXPECT_EQ(LockedRecords(path, kRecords), expected);
  Btr f;
  ASSERT_EQ(f.Open(path), 0);
  for (const int id : {1, 6999, kRecords - 2}) {
    ASSERT_EQ(Read(f, id), 0);
    EXPECT_EQ(f.Update(Record(id, 1)), BTR_STATUS_RECORD_LOCKED) << "record " << id;
    EXPECT_EQ(f.Op(BTR_OP_DELETE), BTR_STATUS_RECORD_LOCKED) << "record " << id;
    EXPECT_EQ(Read(f, id, BTR_BIAS_MULTIPLE_NO_WAIT), BTR_STATUS_RECORD_LOCKED) << "record " << id;
  }
  ASSERT_EQ(Read(f, 7), 0);
  EXPECT_EQ(f.Update(Record(7, 1)), 0) << "a record the other process does not hold";
  holder.Kill();
  EXPECT_EQ(holder.Wait(), 1000 + SIGKILL);
  EXPECT_TRUE(LockedRecords(path, kRecords).empty());
  ASSERT_EQ(testing::Call(BTR_OP_BEGIN_TRANSACTION + BTR_BIAS_MULTIPLE_NO_WAIT), 0);
  for (int id = 1; id <= kRecords; ++id) ASSERT_EQ(Read(f, id), 0) << "record " << id;
  ASSERT_EQ(testing::Call(BTR_OP_END_TRANSACTION), 0);
  ASSERT_EQ(f.Close(), 0);
  EXPECT_FALSE(TableFileExists(path)) << "the last close removes the table the killed process left";
}

// Written by the change seam of the child below: tells the parent that the
// table's mutex is held with a change half made, then waits to be killed.
int inside_change_fd = -1;
void StopInsideChange() {
  const std::uint32_t message = 1;
  const ssize_t ignored = ::write(inside_change_fd, &message, sizeof message);
  (void)ignored;
  for (;;) ::pause();
}

TEST_F(RecordLocksAcrossProcesses, KilledWhileHoldingTheTableMutexLeavesItWholeAndUnlocked) {
  constexpr int kRecords = 50;
  const std::string path = dir_.File("mutex.dat");
  ASSERT_NO_FATAL_FAILURE(MakeFile(path, kRecords));
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Child holder([&]() -> int {
    Btr f;
    if (f.Open(path) != 0) return 1;
    for (int id = 1; id <= 10; ++id) {
      if (Read(f, id, BTR_BIAS_MULTIPLE_NO_WAIT) != 0) return 2;
    }
    inside_change_fd = fds[1];
    lock_table::SetChangeHook(&StopInsideChange);
    Read(f, 11, BTR_BIAS_MULTIPLE_NO_WAIT);
    return 3;
  });
  ::close(fds[1]);
  pollfd stopped{fds[0], POLLIN, 0};
  const bool holding = ::poll(&stopped, 1, kChildTimeoutMs) == 1;
  ::close(fds[0]);
  ASSERT_TRUE(holding) << "the holder never reached the change: " << holder.Wait();
  holder.Kill();
  EXPECT_EQ(holder.Wait(), 1000 + SIGKILL);
  // The next use of the table finds its mutex's holder dead and goes on.
  EXPECT_TRUE(LockedRecords(path, kRecords).empty());
  Btr a;
  Btr b;
  ASSERT_EQ(a.Open(path), 0);
  ASSERT_EQ(b.Open(path), 0);
  for (int id = 1; id <= kRecords; ++id) ASSERT_EQ(Read(a, id, BTR_BIAS_MULTIPLE_NO_WAIT), 0) << "record " << id;
  for (int id = 1; id <= kRecords; ++id) {
    ASSERT_EQ(Read(b, id, BTR_BIAS_SINGLE_NO_WAIT), BTR_STATUS_RECORD_LOCKED) << "record " << id;
  }
  ASSERT_EQ(a.Op(BTR_OP_UNLOCK, BTR_UNLOCK_ALL_MULTIPLE), 0);
  EXPECT_EQ(Read(b, 11, BTR_BIAS_SINGLE_NO_WAIT), 0);
}

// A child locking and releasing runs of records through two handles, in
// and out of transactions, killed at a random moment (now and then while
// it changes the table): afterwards nothing is locked, and the table serves
// the next processes.
TEST_F(RecordLocksAcrossProcesses, ProcessKilledAtRandomLeavesNothingLocked) {
  const std::uint32_t seed = testing::SeedFromEnvironment();
  SCOPED_TRACE("RECMGR_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  constexpr int kRecords = 4000;
  const std::string path = dir_.File("killed.dat");
  ASSERT_NO_FATAL_FAILURE(MakeFile(path, kRecords));
  Btr watcher;  // keeps the table in place between the rounds
  ASSERT_EQ(watcher.Open(path), 0);
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::uint32_t child_seed = static_cast<std::uint32_t>(random());
    Pipe started;
    Child worker([&]() -> int {
      started.CloseRead();
      std::mt19937 work(child_seed);
      std::array<Btr, 2> handles;
      for (Btr& f : handles) {
        if (f.Open(path) != 0) return 1;
      }
      for (bool first = true;; first = false) {
        Btr& f = handles[work() % 2];
        const int from = static_cast<int>(work() % kRecords) + 1;
        const int length = static_cast<int>(work() % 2500);
        const bool transaction = work() % 2 == 0;
        if (transaction && testing::Call(BTR_OP_BEGIN_TRANSACTION + BTR_BIAS_MULTIPLE_NO_WAIT) != 0) return 2;
        for (int id = from; id < from + length && id <= kRecords; ++id) {
          const int st = Read(f, id, transaction ? 0 : BTR_BIAS_MULTIPLE_NO_WAIT);
          if (st != 0 && st != BTR_STATUS_RECORD_LOCKED) return 3;
        }
        if (transaction && testing::Call(BTR_OP_END_TRANSACTION) != 0) return 4;
        if (!transaction && work() % 2 == 0 && f.Op(BTR_OP_UNLOCK, BTR_UNLOCK_ALL_MULTIPLE) != 0) return 5;
        if (first) started.Send(0);
      }
    });
    started.CloseWrite();
    std::uint32_t message = 0;
    ASSERT_TRUE(started.ReceiveWithin(&message, kChildTimeoutMs)) << "the worker failed: " << worker.Wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + random() % 60));
    worker.Kill();
    ASSERT_EQ(worker.Wait(), 1000 + SIGKILL);
    ASSERT_TRUE(LockedRecords(path, kRecords).empty());
  }
  Btr f;
  ASSERT_EQ(f.Open(path), 0);
  ASSERT_EQ(testing::Call(BTR_OP_BEGIN_TRANSACTION + BTR_BIAS_MULTIPLE_NO_WAIT), 0);
  for (int id = 1; id <= kRecords; ++id) ASSERT_EQ(Read(f, id), 0) << "record " << id;
  EXPECT_EQ(Read(watcher, kRecords, BTR_BIAS_SINGLE_NO_WAIT), BTR_STATUS_RECORD_LOCKED);
  ASSERT_EQ(testing::Call(BTR_OP_END_TRANSACTION), 0);
  ASSERT_EQ(f.Close(), 0);
  ASSERT_EQ(watcher.Close(), 0);
  EXPECT_FALSE(TableFileExists(path));
}

TEST_F(RecordLocksAcrossProcesses, WaiterGoesOnWhenTheHolderDies) {
  const std::string path = dir_.File("wait.dat");
  ASSERT_NO_FATAL_FAILURE(MakeFile(path, 10));
  Pipe holding;
  Child holder([&]() -> int {
    holding.CloseRead();
    Btr f;
    if (f.Open(path) != 0 || Read(f, 5, BTR_BIAS_SINGLE_NO_WAIT) != 0) return 1;
    holding.Send(0);
    for (;;) ::pause();
  });
  holding.CloseWrite();
  std::uint32_t message = 0;
  ASSERT_TRUE(holding.ReceiveWithin(&message, kChildTimeoutMs)) << "the holder failed: " << holder.Wait();
  Pipe done;
  Child waiter([&]() -> int {
    done.CloseRead();
    Btr f;
    if (f.Open(path) != 0) return 1;
    done.Send(static_cast<std::uint32_t>(Read(f, 5, BTR_BIAS_SINGLE_WAIT)));
    return 0;
  });
  done.CloseWrite();
  std::uint32_t status = 99;
  EXPECT_FALSE(done.ReceiveWithin(&status, 300)) << "the waiter waits while the holder lives";
  holder.Kill();
  EXPECT_EQ(holder.Wait(), 1000 + SIGKILL);
  ASSERT_TRUE(done.ReceiveWithin(&status, kChildTimeoutMs)) << "the waiter still waits";
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(waiter.Wait(), 0);
}

// A process that may not write the data file takes no locks but sees those
// of others, also through a table made after it opened the file.
TEST_F(RecordLocksAcrossProcesses, ProcessThatMayNotWriteTheFileSeesLocksAndTakesNone) {
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  const std::string path = dir_.File("read_only.dat");
  ASSERT_NO_FATAL_FAILURE(MakeFile(path, 10));
  std::filesystem::permissions(path, std::filesystem::perms(0444));
  Pipe opened;
  Pipe locked;
  Child reader([&]() -> int {
    opened.CloseRead();
    locked.CloseWrite();
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      return 1;
    }
    Btr f;
    Btr g;
    if (f.Open(path) != 0 || g.Open(path) != 0 || Read(f, 1) != 0 || Read(g, 2) != 0) return 2;
    opened.Send(0);
    std::uint32_t message = 0;
    if (!locked.ReceiveWithin(&message, kChildTimeoutMs)) return 3;
    if (f.Update(Record(1, 1)) != BTR_STATUS_RECORD_LOCKED) return 4;
    if (g.Update(Record(2, 1)) != BTR_STATUS_ACCESS_DENIED) return 5;
    if (Read(g, 3, BTR_BIAS_SINGLE_NO_WAIT) != BTR_STATUS_ACCESS_DENIED) return 6;
    if (Read(g, 1) != 0) return 7;
    return 0;
  });
  opened.CloseWrite();
  locked.CloseRead();
  std::uint32_t message = 0;
  ASSERT_TRUE(opened.ReceiveWithin(&message, kChildTimeoutMs)) << "the reader failed: " << reader.Wait();
  EXPECT_FALSE(TableFileExists(path)) << "a process that may not write the file makes no table";
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  Btr owner;
  ASSERT_EQ(owner.Open(path), 0);
  ASSERT_EQ(Read(owner, 1, BTR_BIAS_SINGLE_NO_WAIT), 0);
  locked.Send(0);
  EXPECT_EQ(reader.Wait(), 0);
}

// A table left by a killed process beside a data file that is then
// replaced (as the table engine's copy and rename do) describes the old
// file: the next open replaces it instead of inheriting its locks.
TEST_F(RecordLocksAcrossProcesses, TableOfAReplacedFileIsNotInherited) {
  const std::string path = dir_.File("replaced.dat");
  const std::string other = dir_.File("other.dat");
  ASSERT_NO_FATAL_FAILURE(MakeFile(path, 10));
  ASSERT_NO_FATAL_FAILURE(MakeFile(other, 10));
  Pipe ready;
  Child holder([&]() -> int {
    ready.CloseRead();
    Btr f;
    if (f.Open(path) != 0 || testing::Call(BTR_OP_BEGIN_TRANSACTION + BTR_BIAS_MULTIPLE_NO_WAIT) != 0) return 1;
    for (int id = 1; id <= 10; ++id) {
      if (Read(f, id) != 0) return 2;
    }
    ready.Send(0);
    for (;;) ::pause();
  });
  ready.CloseWrite();
  std::uint32_t message = 0;
  ASSERT_TRUE(ready.ReceiveWithin(&message, kChildTimeoutMs)) << "the holder failed: " << holder.Wait();
  holder.Kill();
  EXPECT_EQ(holder.Wait(), 1000 + SIGKILL);
  ASSERT_TRUE(TableFileExists(path));
  std::filesystem::rename(other, path);
  EXPECT_TRUE(LockedRecords(path, 10).empty());
  Btr a;
  Btr b;
  ASSERT_EQ(a.Open(path), 0);
  ASSERT_EQ(b.Open(path), 0);
  ASSERT_EQ(Read(a, 4, BTR_BIAS_SINGLE_NO_WAIT), 0);
  EXPECT_EQ(Read(b, 4, BTR_BIAS_SINGLE_NO_WAIT), BTR_STATUS_RECORD_LOCKED);
  ASSERT_EQ(a.Close(), 0);
  ASSERT_EQ(b.Close(), 0);
  EXPECT_FALSE(TableFileExists(path));
}

}  // namespace
}  // namespace kor::recmgr
