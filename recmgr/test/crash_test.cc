// Crashes: a child inserts, updates and deletes records, some of them in
// transactions over two files, and reports each change after it returned;
// it is killed with SIGKILL at a random moment. Afterwards the files open,
// every reported change is there, every record is intact, every key agrees
// with the records, the two files agree about every transaction, and
// nothing stays locked. The seed is printed; RECMGR_SEED runs it again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "btr_test_util.h"
#include "process_util.h"

namespace kor::recmgr {
namespace {

using testing::Btr;
using testing::Child;
using testing::Pipe;

// Record: id (key 0), group (key 1, duplicates), version, check, a flag
// (written by a transaction over both files) and payload derived from id
// and version.
constexpr std::uint16_t kRecordLength = 64;

enum Change : std::uint32_t { kInserted = 1, kUpdated = 2, kDeleting = 3, kDeleted = 4, kBoth = 5 };

std::uint32_t Check(const std::string& record) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (i >= 12 && i < 16) continue;
    h = (h ^ static_cast<std::uint8_t>(record[i])) * 16777619u;
  }
  return h;
}

std::string Record(std::uint32_t id, std::uint32_t version, bool both = false) {
  std::string r(kRecordLength, '\0');
  StoreU32(r.data(), id);
  StoreU32(r.data() + 4, id % 7);
  StoreU32(r.data() + 8, version);
  r[16] = both ? 1 : 0;
  for (int i = 17; i < kRecordLength; ++i) r[i] = static_cast<char>((id * 31 + version * 17 + i) & 0xFF);
  StoreU32(r.data() + 12, Check(r));
  return r;
}

std::string IntKey(std::uint32_t v) { return testing::IntKey(static_cast<std::int32_t>(v)); }

// The child's endless work; reports (change, id, version) after each success
// (and a delete also before it).
int Work(const std::string& main, const std::string& mirror, std::uint32_t first_id, std::uint32_t seed,
         const Pipe& report) {
  std::mt19937 random(seed);
  Btr f;
  Btr m;
  if (f.Open(main) != 0 || m.Open(mirror) != 0) return 1;
  std::uint16_t none = 0;
  std::vector<std::uint32_t> ids;
  for (std::uint32_t next = first_id;;) {
    const int choice = static_cast<int>(random() % 100);
    if (choice < 50 || ids.empty()) {
      if (f.Insert(Record(next, 1)) != 0) return 2;
      report.Send(kInserted), report.Send(next), report.Send(1);
      ids.push_back(next++);
    } else if (choice < 75) {
      const std::uint32_t id = ids[random() % ids.size()];
      if (f.ReadKey(BTR_OP_GET_EQUAL, IntKey(id)) != 0) continue;  // deleted meanwhile
      const std::uint32_t version = LoadU32(f.data.data() + 8) + 1;
      if (f.Update(Record(id, version)) != 0) return 3;
      report.Send(kUpdated), report.Send(id), report.Send(version);
    } else if (choice < 85) {
      const std::uint32_t id = ids[random() % ids.size()];
      if (f.ReadKey(BTR_OP_GET_EQUAL, IntKey(id)) != 0) continue;
      // Announced first: killed after the delete but before the report, the
      // record may be gone without the parent knowing.
      report.Send(kDeleting), report.Send(id), report.Send(0);
      if (f.Op(BTR_OP_DELETE) != 0) return 4;
      report.Send(kDeleted), report.Send(id), report.Send(0);
    } else {
      // The same record into both files, or into neither.
      if (BTRCALL(BTR_OP_BEGIN_TRANSACTION, nullptr, nullptr, &none, nullptr, 0, 0) != 0) return 5;
      if (f.Insert(Record(next, 1, true)) != 0 || m.Insert(Record(next, 1, true)) != 0) return 6;
      if (BTRCALL(BTR_OP_END_TRANSACTION, nullptr, nullptr, &none, nullptr, 0, 0) != 0) return 7;
      report.Send(kBoth), report.Send(next), report.Send(1);
      ++next;  // left alone afterwards, so that both files keep it
    }
  }
}

struct Found {
  std::map<std::uint32_t, std::uint32_t> versions;  // id -> version
  std::set<std::uint32_t> both;                     // ids written with the other file
};

// Reads every record of a file by each key and in physical order; fails the
// test when they disagree or a record is damaged.
Found Verify(const std::string& path) {
  Btr f;
  EXPECT_EQ(f.Open(path, BTR_MODE_EXCLUSIVE), 0) << "nothing stays open or locked";
  Found found;
  std::map<std::uint32_t, std::uint32_t>& physical = found.versions;
  for (int st = f.Read(BTR_OP_STEP_FIRST); st == 0; st = f.Read(BTR_OP_STEP_NEXT)) {
    const std::string r = f.record();
    EXPECT_EQ(r.size(), kRecordLength);
    EXPECT_EQ(LoadU32(r.data() + 12), Check(r)) << "record " << LoadU32(r.data()) << " is intact";
    physical[LoadU32(r.data())] = LoadU32(r.data() + 8);
    if (r[16]) found.both.insert(LoadU32(r.data()));
  }
  for (int key = 0; key < 2; ++key) {
    std::map<std::uint32_t, std::uint32_t> keyed;
    std::pair<std::uint32_t, std::uint32_t> previous{0, 0};
    for (int st = f.Read(BTR_OP_GET_FIRST, key); st == 0; st = f.Read(BTR_OP_GET_NEXT, key)) {
      const std::uint32_t id = LoadU32(f.data.data());
      const std::pair<std::uint32_t, std::uint32_t> order{key == 0 ? id : id % 7, key == 0 ? 0 : id};
      EXPECT_TRUE(keyed.empty() || previous < order) << "key " << key << " in order";
      previous = order;
      keyed[id] = LoadU32(f.data.data() + 8);
    }
    EXPECT_EQ(keyed, physical) << "key " << key << " agrees with the records";
  }
  std::vector<std::uint8_t> stat(16 * 3);
  std::uint16_t length = static_cast<std::uint16_t>(stat.size());
  EXPECT_EQ(BTRCALL(BTR_OP_STAT, f.position_block, stat.data(), &length, nullptr, 0, 0), 0);
  EXPECT_EQ(LoadU32(&stat[6]), physical.size()) << "the count agrees";
  // No lock survives its owner.
  int st = f.Read(BTR_OP_STEP_FIRST + BTR_BIAS_MULTIPLE_NO_WAIT);
  while (st == 0) st = f.Read(BTR_OP_STEP_NEXT + BTR_BIAS_MULTIPLE_NO_WAIT);
  EXPECT_EQ(st, BTR_STATUS_END_OF_FILE);
  return found;
}

TEST(Crash, KilledWriterLosesNothingCommittedAndLeavesNothingHeld) {
  const std::uint32_t seed = testing::SeedFromEnvironment();
  SCOPED_TRACE("RECMGR_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  testing::ScratchDir dir;
  const std::string main = dir.File("main.dat");
  const std::string mirror = dir.File("mirror.dat");
  for (const std::string& path : {main, mirror}) {
    ASSERT_EQ(testing::Create(path, testing::CreateBuffer(kRecordLength, 2,
                                                          {{1, 4, kKeyModifiable, kInteger},
                                                           {5, 4, kKeyDuplicates | kKeyModifiable, kInteger}})),
              0);
  }
  std::map<std::uint32_t, std::uint32_t> expected;  // committed: id -> lowest version it may have
  std::set<std::uint32_t> deleted;
  std::set<std::uint32_t> in_both;
  std::uint32_t next_id = 1;
  int changes = 0;
  int logs_left = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Pipe report;
    const std::uint32_t child_seed = static_cast<std::uint32_t>(random());
    Child child([&] { return Work(main, mirror, next_id, child_seed, report); });
    report.CloseWrite();
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 150));
    child.Kill();
    EXPECT_EQ(child.Wait(), 1000 + SIGKILL) << "the child worked until killed";
    std::uint32_t change = 0;
    std::uint32_t id = 0;
    std::uint32_t version = 0;
    std::set<std::uint32_t> maybe_deleted;
    while (report.Receive(&change) && report.Receive(&id) && report.Receive(&version)) {
      next_id = std::max(next_id, id + 1);
      if (change == kDeleting) {
        maybe_deleted.insert(id);
        continue;
      }
      maybe_deleted.erase(id);
      if (change == kDeleted) {
        expected.erase(id);
        deleted.insert(id);
      } else {
        expected[id] = version;
      }
      if (change == kBoth) in_both.insert(id);
      ++changes;
    }
    if (std::filesystem::exists(mirror + "-redo")) ++logs_left;
    const Found found = Verify(main);
    for (const auto& [committed, least] : expected) {
      if (maybe_deleted.count(committed)) continue;
      const auto it = found.versions.find(committed);
      ASSERT_NE(it, found.versions.end()) << "committed record " << committed << " is there";
      EXPECT_GE(it->second, least) << "record " << committed << " has its committed update";
    }
    for (std::uint32_t gone : deleted) {
      EXPECT_EQ(found.versions.count(gone), 0u) << "deleted record " << gone << " stays gone";
    }
    // Changes the child made but had not reported yet may be there too.
    if (!found.versions.empty()) next_id = std::max(next_id, found.versions.rbegin()->first + 1);
    expected = found.versions;
    const Found mirrored = Verify(mirror);
    for (std::uint32_t both : in_both) EXPECT_EQ(mirrored.versions.count(both), 1u) << "transaction " << both;
    EXPECT_EQ(std::set<std::uint32_t>(found.both), mirrored.both) << "each transaction is in both files or neither";
    in_both = mirrored.both;
  }
  EXPECT_FALSE(std::filesystem::exists(mirror + "-redo")) << "recovery finished every transaction";
  std::cout << changes << " changes reported, " << in_both.size() << " transactions over both files, " << logs_left
            << " kills left a log to recover\n";
}

}  // namespace
}  // namespace kor::recmgr
