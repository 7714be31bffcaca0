// The behaviour of the Kor API that both backends share, from one table of
// cases run against each: definitions and values, the fetch modes, key
// order, changes with the changed-since-read rule, locks and transactions
// between two processes, a client killed inside its transaction, open modes.
// Where the backends differ on purpose the test says so (docs/pgsql.md).
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "btrv/korpgsql/test/tables_fixture.h"

namespace kor::pgtest {
namespace {

class Backends : public KorTables, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override { Start(GetParam()); }
  bool Server() const { return GetParam().server; }
};

INSTANTIATE_TEST_SUITE_P(Both, Backends,
                         ::testing::Values(Backend{"TableEngine", "Btrieve", false}, Backend{"Server", "Pg", true}),
                         [](const ::testing::TestParamInfo<Backend>& info) { return std::string(info.param.label); });

TEST_P(Backends, DefinitionsAndValuesOfEveryTypeRoundTrip) {
  Define("TYPES",
         {{"TEXT", 0, 20, 0}, {"NUM", 1, 9, 2}, {"FLAG", 2, 1, 0}, {"TIME", 3, 6, 0}, {"DATE", 4, 8, 0},
          {"MEMO", 5, 100, 0}, {"カナ", 0, 30, 0}},
         {{"BYTEXT", {{0, 0}}}, {"BYNUM", {{1, 8}, {4, 0}}}});
  PHKORTABLE t = Open("TYPES");
  // The definition reads back as it was made.
  USHORT count = 0, none = 0;
  ASSERT_EQ(KorQueryField(login_, t, &none, 0xFFFF, &count), 0u);
  EXPECT_EQ(count, 7);
  USHORT fno = 1;
  SCMPARAMS field{};
  ASSERT_EQ(KorQueryField(login_, t, &fno, 0, &field), 0u);
  EXPECT_EQ(field.type, 1);
  EXPECT_EQ(field.ldsp, 9);
  EXPECT_EQ(field.lsyo, 2);
  USHORT indexes = 0;
  ASSERT_EQ(KorQueryIndex(login_, t, &none, 0xFFFF, &indexes), 0u);
  EXPECT_EQ(indexes, 2);
  USHORT index = 1, segments = 0;
  ASSERT_EQ(KorQueryKey(login_, t, index, &none, 0xFFFF, &segments), 0u);
  EXPECT_EQ(segments, 2);

  const std::vector<std::string> values = {Cp932("日本語のテキスト"), "-1234.50", "1", "093015", "19950704",
                                           Cp932("メモ ") + std::string(80, 'x'), Cp932("ガイド")};
  ASSERT_EQ(KorInitField(login_, t, 0), 0u);
  for (USHORT f = 0; f < values.size(); ++f) ASSERT_EQ(Set(t, f, values[f]), 0u) << f;
  ASSERT_EQ(KorInsert(login_, t), 0u);
  ASSERT_EQ(KorInitField(login_, t, 0), 0u);
  ASSERT_EQ(Set(t, 0, "zzz"), 0u);
  ASSERT_EQ(KorInsert(login_, t), 0u);
  // A value its field cannot hold is refused and changes nothing.
  EXPECT_EQ(Detail(Set(t, 1, "12345678.9")), 214);
  EXPECT_EQ(Get(t, 1), "");

  ASSERT_EQ(KorFetch(login_, t, 1, 0), 0u);
  for (USHORT f = 0; f < values.size(); ++f) EXPECT_EQ(Get(t, f), values[f]) << f;
  ASSERT_EQ(KorFetch(login_, t, 4, 0), 0u);
  EXPECT_EQ(Get(t, 0), "zzz");
  // An empty record: every value empty, but a logical starts as false.
  for (USHORT f = 1; f < values.size(); ++f) EXPECT_EQ(Get(t, f), f == 2 ? "0" : "") << f;
  // A key segment that is not modifiable keeps its field as it is.
  ASSERT_EQ(Set(t, 1, "2.345"), 0u);
  EXPECT_EQ(Detail(KorUpdateCurrent(login_, t)), 10);
  ASSERT_EQ(KorFetch(login_, t, 0, 0), 0u);
  EXPECT_EQ(Get(t, 1), "");
  ASSERT_EQ(Set(t, 5, "changed"), 0u);
  EXPECT_EQ(KorUpdateCurrent(login_, t), 0u);
  // Numbers are rounded to the field's decimals on the way in.
  ASSERT_EQ(KorInitField(login_, t, 0), 0u);
  ASSERT_EQ(Set(t, 1, "2.345"), 0u);
  ASSERT_EQ(KorInsert(login_, t), 0u);
  ASSERT_EQ(KorFetch(login_, t, 0, 0), 0u);
  EXPECT_EQ(Get(t, 1), "2.34");
  KorClose(login_, t);
}

TEST_P(Backends, FetchModesFollowTheIndexOrder) {
  constexpr int kRows = 1500;
  MakeItems("SCAN", kRows);
  PHKORTABLE t = Open("SCAN");
  ULONG count = 0;
  ASSERT_EQ(KorQueryRecordCount(login_, t, &count), 0u);
  EXPECT_EQ(count, static_cast<ULONG>(kRows));
  ASSERT_EQ(KorSelectIndex(login_, t, 0), 0u);
  std::vector<std::string> names;
  for (KORSTATUS rc = KorFetch(login_, t, 1, 0); rc == 0; rc = KorFetch(login_, t, 4, 0)) names.push_back(Get(t, 0));
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kRows));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // At the end: 9, and the last record stays loaded.
  EXPECT_EQ(Detail(KorFetch(login_, t, 4, 0)), 9);
  EXPECT_EQ(Get(t, 0), names.back());
  std::vector<std::string> backwards;
  for (KORSTATUS rc = KorFetch(login_, t, 2, 0); rc == 0; rc = KorFetch(login_, t, 3, 0)) {
    backwards.push_back(Get(t, 0));
  }
  std::reverse(backwards.begin(), backwards.end());
  EXPECT_EQ(backwards, names);

  struct Case {
    USHORT mode;
    LONG pos;
    int expected;  // place in names, or -1 for a refusal
    USHORT detail;
  };
  const Case cases[] = {
      {5, 1, 0, 0},         {5, -1, kRows - 1, 0},  {5, 700, 699, 0}, {6, 5, 704, 0},  {6, -3, 701, 0},
      {0, 0, 701, 0},       {5, -10, kRows - 10, 0}, {5, 0, -1, 212},  {7, 1, -1, 211}, {5, kRows + 1, -1, 9},
      {6, -(kRows), -1, 9}, {1, 0, 0, 0},           {3, 0, -1, 9},
  };
  int current = -1;
  for (const Case& c : cases) {
    const KORSTATUS rc = KorFetch(login_, t, c.mode, c.pos);
    if (c.expected < 0) {
      EXPECT_EQ(Detail(rc), c.detail) << c.mode << " " << c.pos;
      if (current >= 0) {
        EXPECT_EQ(Get(t, 0), names[current]) << "after a refused " << c.mode << " " << c.pos;
      }
    } else {
      ASSERT_EQ(rc, 0u) << c.mode << " " << c.pos;
      EXPECT_EQ(Get(t, 0), names[c.expected]) << c.mode << " " << c.pos;
      current = c.expected;
    }
  }
  // A key the table does not have keeps the order.
  EXPECT_EQ(Detail(KorSelectIndex(login_, t, 5)), 6);
  ASSERT_EQ(KorFetch(login_, t, 5, 2), 0u);
  EXPECT_EQ(Get(t, 0), names[1]);
  // Physical order is the order of insertion; positions name records.
  ASSERT_EQ(KorSelectIndex(login_, t, -1), 0u);
  ASSERT_EQ(KorFetch(login_, t, 5, 3), 0u);
  EXPECT_EQ(Get(t, 2), "row 2");
  ULONG pos = 0;
  ASSERT_EQ(KorGetCurrentPos(login_, t, &pos), 0u);
  ASSERT_EQ(KorFetch(login_, t, 1, 0), 0u);
  ASSERT_EQ(KorSetCurrentPos(login_, t, pos), 0u);
  EXPECT_EQ(Get(t, 2), "row 2");
  ASSERT_EQ(KorFetch(login_, t, 4, 0), 0u);
  EXPECT_EQ(Get(t, 2), "row 3");
  KorClose(login_, t);
}

TEST_P(Backends, DescendingKeysKeepDuplicatesInInsertionOrder) {
  Define("DESC", {{"K", 1, 5, 0}, {"V", 0, 10, 0}}, {{"BYK", {{0, 8}}}});
  PHKORTABLE t = Open("DESC");
  const char* rows[][2] = {{"3", "a"}, {"1", "b"}, {"3", "c"}, {"2", "e"}, {"3", "f"}};
  for (const auto& row : rows) {
    KorInitField(login_, t, 0);
    Set(t, 0, row[0]);
    Set(t, 1, row[1]);
    ASSERT_EQ(KorInsert(login_, t), 0u);
  }
  ASSERT_EQ(KorSelectIndex(login_, t, 0), 0u);
  std::string order;
  for (KORSTATUS rc = KorFetch(login_, t, 1, 0); rc == 0; rc = KorFetch(login_, t, 4, 0)) order += Get(t, 1);
  EXPECT_EQ(order, "acfeb");
  std::string back;
  for (KORSTATUS rc = KorFetch(login_, t, 2, 0); rc == 0; rc = KorFetch(login_, t, 3, 0)) back += Get(t, 1);
  EXPECT_EQ(back, std::string(order.rbegin(), order.rend()));
  KorClose(login_, t);
}

TEST_P(Backends, ChangesFollowTheChangedSinceReadRule) {
  MakeItems("CHG", 5);
  PHKORTABLE mine = Open("CHG");
  Peer peer(this, "CHG");
  ASSERT_TRUE(peer.Ready());
  ASSERT_EQ(KorSelectIndex(login_, mine, 1), 0u);
  ASSERT_EQ(KorFetch(login_, mine, 1, 0), 0u);
  ASSERT_EQ(peer.Do("fetch 1 0"), 0u);
  // Without a change nothing is written.
  EXPECT_EQ(KorUpdateCurrent(login_, mine), 0u);
  ASSERT_EQ(peer.Do("set 2 theirs"), 0u);
  ASSERT_EQ(peer.Do("update"), 0u);
  ASSERT_EQ(Set(mine, 2, "mine"), 0u);
  EXPECT_EQ(Detail(KorUpdateCurrent(login_, mine)), 80);
  // Read again, then the change goes through.
  ASSERT_EQ(KorFetch(login_, mine, 0, 0), 0u);
  EXPECT_EQ(Get(mine, 2), "theirs");
  ASSERT_EQ(Set(mine, 2, "mine"), 0u);
  EXPECT_EQ(KorUpdateCurrent(login_, mine), 0u);
  // A unique key refuses a repeated value.
  ASSERT_EQ(Set(mine, 1, "1.25"), 0u);
  EXPECT_EQ(Detail(KorUpdateCurrent(login_, mine)), 5);
  ASSERT_EQ(KorFetch(login_, mine, 0, 0), 0u);
  EXPECT_EQ(Get(mine, 1), "0.25");
  // Delete loads the following record; the last leaves an empty buffer.
  ASSERT_EQ(KorDeleteCurrent(login_, mine), 0u);
  EXPECT_EQ(Get(mine, 1), "1.25");
  ASSERT_EQ(KorFetch(login_, mine, 2, 0), 0u);
  ASSERT_EQ(KorDeleteCurrent(login_, mine), 0u);
  EXPECT_EQ(Get(mine, 1), "");
  ULONG count = 0;
  ASSERT_EQ(KorQueryRecordCount(login_, mine, &count), 0u);
  EXPECT_EQ(count, 3u);
  std::string text;
  ASSERT_EQ(peer.Do("count", &text), 0u);
  EXPECT_EQ(text, "3");
  KorClose(login_, mine);
}

// Two processes adding one to the same value (its whole part), each
// reading it again when the other got there first: no increment is lost.
TEST_P(Backends, TwoProcessesLoseNoUpdate) {
  MakeItems("RACE", 1);
  Peer first(this, "RACE");
  Peer second(this, "RACE");
  ASSERT_TRUE(first.Ready());
  ASSERT_TRUE(second.Ready());
  ASSERT_EQ(first.Do("fetch 1 0"), 0u);
  ASSERT_EQ(second.Do("fetch 1 0"), 0u);
  KORSTATUS a = 1, b = 1;
  std::thread one([&] { a = first.Do("increment 1 60"); });
  std::thread two([&] { b = second.Do("increment 1 60"); });
  one.join();
  two.join();
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
  PHKORTABLE t = Open("RACE");
  ASSERT_EQ(KorFetch(login_, t, 1, 0), 0u);
  EXPECT_EQ(Get(t, 1), "120.00");
  KorClose(login_, t);
}

TEST_P(Backends, LocksAndTransactionsHoldAgainstAnotherProcess) {
  MakeItems("LCK", 4);
  PHKORTABLE mine = Open("LCK");
  Peer peer(this, "LCK");
  ASSERT_TRUE(peer.Ready());
  ASSERT_EQ(KorFetch(login_, mine, 1, 0), 0u);
  ASSERT_EQ(peer.Do("fetch 1 0"), 0u);
  ASSERT_EQ(KorLockCurrent(login_, mine), 0u);
  EXPECT_EQ(Detail(peer.Do("lock")), 84);
  ASSERT_EQ(peer.Do("set 2 x"), 0u);
  EXPECT_EQ(Detail(peer.Do("update")), 84);
  EXPECT_EQ(Detail(peer.Do("delete")), 84);
  // The holder may change its locked record.
  ASSERT_EQ(Set(mine, 2, "held"), 0u);
  EXPECT_EQ(KorUpdateCurrent(login_, mine), 0u);
  ASSERT_EQ(KorUnlock(login_, mine), 0u);
  ASSERT_EQ(peer.Do("fetch 0 0"), 0u);
  EXPECT_EQ(peer.Do("lock"), 0u);
  ASSERT_EQ(peer.Do("unlock"), 0u);

  // A transaction's reads lock what they read until it ends; a rollback
  // undoes its changes.
  ASSERT_EQ(KorBeginWork(login_), 0u);
  EXPECT_EQ(Detail(KorBeginWork(login_)), 37);
  ASSERT_EQ(KorFetch(login_, mine, 5, 2), 0u);
  ASSERT_EQ(peer.Do("fetch 5 2"), 0u);
  EXPECT_EQ(Detail(peer.Do("lock")), 84);
  KorInitField(login_, mine, 0);
  Set(mine, 0, "NEW");
  Set(mine, 1, "99");
  ASSERT_EQ(KorInsert(login_, mine), 0u);
  ULONG count = 0;
  ASSERT_EQ(KorQueryRecordCount(login_, mine, &count), 0u);
  EXPECT_EQ(count, 5u);
  ASSERT_EQ(KorRollbackWork(login_), 0u);
  ASSERT_EQ(KorQueryRecordCount(login_, mine, &count), 0u);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(peer.Do("lock"), 0u);
  EXPECT_EQ(Detail(KorCommitWork(login_)), 39);
  KorClose(login_, mine);
}

TEST_P(Backends, AKilledClientsTransactionIsRolledBackAndItsLocksGo) {
  MakeItems("KILL", 3);
  {
    Peer peer(this, "KILL");
    ASSERT_TRUE(peer.Ready());
    ASSERT_EQ(peer.Do("fetch 1 0"), 0u);
    ASSERT_EQ(peer.Do("lock"), 0u);
    ASSERT_EQ(peer.Do("begin"), 0u);
    ASSERT_EQ(peer.Do("set 0 GHOST"), 0u);
    ASSERT_EQ(peer.Do("set 1 77"), 0u);
    ASSERT_EQ(peer.Do("insert"), 0u);
    peer.Kill();
  }
  PHKORTABLE t = Open("KILL");
  ASSERT_EQ(KorFetch(login_, t, 1, 0), 0u);
  // The server notices the lost connection at once; allow it a moment.
  KORSTATUS locked = 1;
  for (int i = 0; i < 100 && locked != 0; ++i) {
    locked = KorLockCurrent(login_, t);
    if (locked != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(locked, 0u);
  ULONG count = 0;
  ASSERT_EQ(KorQueryRecordCount(login_, t, &count), 0u);
  EXPECT_EQ(count, 3u);
  KorClose(login_, t);
}

TEST_P(Backends, OpenModesShareAndExclude) {
  MakeItems("MODES", 1);
  PHKORTABLE shared = Open("MODES");
  {
    // Another process cannot have it alone while it is open here.
    Peer reader(this, "MODES");
    ASSERT_TRUE(reader.Ready());
  }
  PHKORTABLE exclusive = 0;
  std::string name = Name("MODES");
  ASSERT_EQ(KorClose(login_, shared), 0u);
  ASSERT_EQ(KorOpen(login_, &exclusive, name.data(), 1), 0u);
  {
    Peer blocked(this, "MODES");
    EXPECT_FALSE(blocked.Ready());
  }
  ASSERT_EQ(KorClose(login_, exclusive), 0u);
  PHKORTABLE reader = Open("MODES", login_, 2);
  ASSERT_EQ(KorFetch(login_, reader, 1, 0), 0u);
  ASSERT_EQ(Set(reader, 2, "no"), 0u);
  EXPECT_EQ(Detail(KorUpdateCurrent(login_, reader)), 46);
  // A table that does not exist.
  PHKORTABLE missing = 0;
  std::string none = Name("NOSUCH");
  EXPECT_EQ(Detail(KorOpen(login_, &missing, none.data(), 0)), 602);
}

}  // namespace
}  // namespace kor::pgtest
