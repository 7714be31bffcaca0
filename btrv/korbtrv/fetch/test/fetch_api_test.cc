// Fetching, record changes, locks, transactions and filters through the Kor
// API (KORSQL loading KORBTRVD): the failing fetches and what stays current,
// key ranges at the ends of the range, counts that keep the record buffer,
// the cached count after every kind of change, deletes at the end, locks
// and transactions against another process, and filters that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "btrv/korbtrv/fetch/test/ordered_table.h"
#include "platform/files/test_support.h"

namespace kor {
namespace {

using testing::KorTableTest;
using testing::OrderedTableSpec;
using testing::Status;
using testing::Text;

constexpr KORSTATUS kEndOfData = Status(9, 10);
constexpr KORSTATUS kNoSuchKey = Status(6, 7);
constexpr KORSTATUS kDuplicateKey = Status(5, 7);
constexpr KORSTATUS kRecordLocked = Status(84, 11);
constexpr KORSTATUS kNotLogical = Status(209, 2);

enum FetchMode : USHORT { kCurrent, kFirst, kLast, kPrevious, kNext, kAbsolute, kRelative };
enum Field : USHORT { kId, kName, kQuantity, kNote };

// ID (unique key 0), NAME (key 1 with duplicates), QTY; key 2 NAME then
// QTY descending; NOTE a memo.
OrderedTableSpec EdgeTable() {
  return {{{"ID", 1, 8, 9, 0}, {"NAME", 0, 10, 10}, {"QTY", 1, 8, 7, 2}, {"NOTE", 5, 0, 1024}},
          {{{kId, false, true}}, {{kName}}, {{kName}, {kQuantity, true}}}};
}

const char* const kNames[] = {"B", "A", "C", "A", "B", "D", "A", "C", "B", "A"};

class FetchApiTest : public KorTableTest {
 protected:
  // Records ID 1..n with the names above and QTY = ID * 1.5.
  void Load(int n = 10) {
    OpenTable(EdgeTable());
    for (int id = 1; id <= n; ++id) {
      ASSERT_EQ(Insert({std::to_string(id), kNames[(id - 1) % 10], std::to_string(id * 1.5), "note"}), 0u);
    }
  }
  std::string Id() { return Get(kId); }
  // The IDs met from first to last.
  std::vector<std::string> Scan() {
    std::vector<std::string> ids;
    for (KORSTATUS s = Fetch(kFirst); s == 0; s = Fetch(kNext)) ids.push_back(Id());
    return ids;
  }
};

using Ids = std::vector<std::string>;

TEST_F(FetchApiTest, FailingFetchesKeepTheCurrentRecord) {
  Load();
  ASSERT_EQ(KorSelectIndex(login_, table_, 0), 0u);
  EXPECT_EQ(Fetch(kNext), kEndOfData) << "the record inserted last is current";
  ASSERT_EQ(Fetch(kLast), 0u);
  EXPECT_EQ(Id(), "10");
  EXPECT_EQ(Fetch(kNext), kEndOfData);
  EXPECT_EQ(Id(), "10") << "the last record stays loaded";
  EXPECT_EQ(Fetch(kAbsolute, -1), 0u);
  EXPECT_EQ(Id(), "10");
  EXPECT_EQ(Fetch(kAbsolute, 1), 0u);
  EXPECT_EQ(Id(), "1");
  EXPECT_EQ(Fetch(kAbsolute, 0), Status(212, 2));
  EXPECT_EQ(Fetch(kRelative, 0), Status(212, 2));
  EXPECT_EQ(Fetch(7), Status(211, 2));
  EXPECT_EQ(Fetch(kPrevious), kEndOfData);
  EXPECT_EQ(Fetch(kAbsolute, 11), kEndOfData);
  EXPECT_EQ(Fetch(kAbsolute, -11), kEndOfData);
  EXPECT_EQ(Fetch(kRelative, 10), kEndOfData) << "the 10th record after the first is not there";
  EXPECT_EQ(Id(), "1");
  EXPECT_EQ(Fetch(kRelative, 9), 0u);
  EXPECT_EQ(Id(), "10");
  EXPECT_EQ(Fetch(kAbsolute, -3), 0u);
  EXPECT_EQ(Id(), "8");
  EXPECT_EQ(Fetch(kRelative, -2), 0u);
  EXPECT_EQ(Id(), "6");
  EXPECT_EQ(Fetch(kCurrent), 0u);
  EXPECT_EQ(Id(), "6");
}

// Steps through the record manager's filter leave the position of the
// record they read; a failing step puts that record back, unless another
// call on the table has moved in between.
TEST_F(FetchApiTest, FailingFilteredStepsPutBackTheRightRecord) {
  Load();
  for (const LONG order : {1, -1}) {
    SCOPED_TRACE(order);
    ASSERT_EQ(KorSelectIndex(login_, table_, order), 0u);
    ASSERT_EQ(Filter("NAME = 'A'"), 0u);
    ASSERT_EQ(Fetch(kFirst), 0u);
    ULONG first = 0;
    ASSERT_EQ(KorGetCurrentPos(login_, table_, &first), 0u);
    Ids met = {Id()};
    while (Fetch(kNext) == 0) met.push_back(Id());
    EXPECT_EQ(met, (Ids{"2", "4", "7", "10"}));
    EXPECT_EQ(Id(), "10") << "the last record stays";
    EXPECT_EQ(Fetch(kNext), kEndOfData);
    ASSERT_EQ(Fetch(kPrevious), 0u);
    EXPECT_EQ(Id(), "7") << "and the handle stands on it";
    // Moved elsewhere by another call: a failing step puts back that record.
    ASSERT_EQ(Fetch(kNext), 0u);
    ASSERT_EQ(KorSetCurrentPos(login_, table_, first), 0u);
    EXPECT_EQ(Fetch(kPrevious), kEndOfData);
    EXPECT_EQ(Id(), "2");
    ULONG now = 0;
    ASSERT_EQ(KorGetCurrentPos(login_, table_, &now), 0u);
    EXPECT_EQ(now, first);
    ASSERT_EQ(Fetch(kNext), 0u);
    EXPECT_EQ(Id(), "4");
    ASSERT_EQ(KorClearFilter(login_, table_), 0u);
  }
}

TEST_F(FetchApiTest, EmptyTable) {
  OpenTable(EdgeTable());
  for (const USHORT mode : {kFirst, kLast}) EXPECT_EQ(Fetch(mode), kEndOfData) << mode;
  EXPECT_EQ(Fetch(kAbsolute, 1), kEndOfData);
  EXPECT_EQ(Count(), 0u);
  ASSERT_EQ(Filter("NAME = 'A'"), 0u);
  EXPECT_EQ(Fetch(kFirst), kEndOfData);
  EXPECT_EQ(Count(), 0u);
}

TEST_F(FetchApiTest, AKeyTheFileDoesNotHaveKeepsTheOrder) {
  Load();
  ASSERT_EQ(KorSelectIndex(login_, table_, 1), 0u);
  ASSERT_EQ(Fetch(kFirst), 0u);
  EXPECT_EQ(Id(), "2") << "the first A";
  EXPECT_EQ(KorSelectIndex(login_, table_, 3), kNoSuchKey);
  EXPECT_EQ(Id(), "2") << "the current record stays";
  ASSERT_EQ(Fetch(kNext), 0u);
  EXPECT_EQ(Id(), "4") << "still in NAME order";
  // The index number is a 16-bit value: 0xFFFF is -1, physical order.
  ASSERT_EQ(KorSelectIndex(login_, table_, 0xFFFF), 0u);
  ASSERT_EQ(Fetch(kNext), 0u);
  EXPECT_EQ(Id(), "5");
}

struct RangeRow {
  const char* name;
  LONG key;
  const char* condition;
  std::vector<std::string> ids;  // in the key's order
};

// Every way in from the ends of a key range finds the same records, in
// order, as a scan of the whole file would.
class KeyRangeFetchTest : public FetchApiTest, public ::testing::WithParamInterface<RangeRow> {
 protected:
  void ExpectRange(const Ids& ids) {
    EXPECT_EQ(Scan(), ids);
    if (ids.empty()) {
      EXPECT_EQ(Fetch(kFirst), kEndOfData) << "no record with the key is no record at all";
      EXPECT_EQ(Fetch(kLast), kEndOfData);
      return;
    }
    ASSERT_EQ(Fetch(kLast), 0u);
    EXPECT_EQ(Id(), ids.back());
    Ids backwards{Id()};
    while (Fetch(kPrevious) == 0) backwards.insert(backwards.begin(), Id());
    EXPECT_EQ(backwards, ids);
    EXPECT_EQ(Count(), ids.size());
    const auto n = static_cast<LONG>(ids.size());
    for (LONG i = 1; i <= n; ++i) {
      ASSERT_EQ(Fetch(kAbsolute, i), 0u) << i;
      EXPECT_EQ(Id(), ids[i - 1]) << i;
      ASSERT_EQ(Fetch(kAbsolute, -i), 0u) << -i;
      EXPECT_EQ(Id(), ids[n - i]) << -i;
    }
  }
};

TEST_P(KeyRangeFetchTest, EndsOfTheRange) {
  const RangeRow& row = GetParam();
  Load();
  ASSERT_EQ(KorSelectIndex(login_, table_, row.key), 0u);
  ASSERT_EQ(Filter(row.condition), 0u);
  ExpectRange(row.ids);
}

// A prefix of double-byte text is judged by the record manager as the pair
// of its bounds, which also ends a read through the key at the upper bound.
// Around the prefix ア (83 41): half-width ｱ (B1) sorts after it by bytes
// and before it for the P-code, ィ (83 42) is the upper bound itself.
TEST_F(KeyRangeFetchTest, DoubleBytePrefix) {
  OpenTable(EdgeTable());
  const char* const names[] = {"\x83\x41\x83\x43", "\xB1", "\x83\x41", "\x83\x42", "\x82\xA0",
                               "\x83\x41\x83\x41", "A", "\xB1\xB2", "\x83\x41", "\x83\x42\x83\x41"};
  for (int id = 1; id <= 10; ++id) {
    ASSERT_EQ(Insert({std::to_string(id), names[id - 1], std::to_string(id * 1.5), "note"}), 0u);
  }
  struct Case {
    LONG key;
    const char* condition;
    Ids ids;
  };
  const Case cases[] = {{1, "$LIKE(NAME, '\x83\x41%')", {"3", "9", "6", "1"}},
                        {2, "$LIKE(NAME, '\x83\x41%')", {"9", "3", "6", "1"}},
                        {-1, "$LIKE(NAME, '\x83\x41%')", {"1", "3", "6", "9"}},
                        {1, "$LIKE(NAME, '\x83\x42%')", {"4", "10"}},
                        {1, "$LIKE(NAME, '\xB1%')", {"2", "8"}},
                        {0, "$LIKE(NAME, '\x83\x41%')", {"1", "3", "6", "9"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.condition) + " key " + std::to_string(c.key));
    ASSERT_EQ(KorSelectIndex(login_, table_, c.key), 0u);
    ASSERT_EQ(Filter(c.condition), 0u);
    ExpectRange(c.ids);
  }
}

// A name that fills its field (10 bytes) with blanks has no terminator and
// reads without them; keys order it by its bytes, after the same name with
// a blank before its terminator. Every way in from the ends of a range on
// such names, through either direction of a key and in physical order,
// finds what the filter reads.
TEST_F(KeyRangeFetchTest, NamesThatFillTheField) {
  OpenTable({{{"ID", 1, 8, 9, 0}, {"NAME", 0, 10, 10}}, {{{0, false, true}}, {{1}}, {{1, true}}}});
  const char* const names[] = {"ab", "ab        ", "ab ", "abc", "a         ",
                               "a",  "b",          "ab        ", "a b", "aa"};
  for (int id = 1; id <= 10; ++id) ASSERT_EQ(Insert({std::to_string(id), names[id - 1]}), 0u);
  // By the key's bytes: a, a(blanks), a b, aa, ab, ab_, ab(blanks) twice, abc, b.
  struct Case {
    const char* condition;
    Ids ascending;
    Ids descending;
  };
  const Case cases[] = {
      {"NAME = 'ab'", {"1", "2", "8"}, {"2", "8", "1"}},
      {"$LIKE(NAME, 'ab')", {"1", "2", "8"}, {"2", "8", "1"}},
      {"NAME = 'a'", {"6", "5"}, {"5", "6"}},
      {"NAME <= 'ab'", {"6", "5", "9", "10", "1", "2", "8"}, {"2", "8", "1", "10", "9", "5", "6"}},
      {"NAME < 'ab '", {"6", "5", "9", "10", "1", "2", "8"}, {"2", "8", "1", "10", "9", "5", "6"}},
      {"NAME > 'ab'", {"3", "4", "7"}, {"7", "4", "3"}},
      {"NAME >= 'ab '", {"3", "4", "7"}, {"7", "4", "3"}},
      {"NAME <> 'ab'", {"6", "5", "9", "10", "3", "4", "7"}, {"7", "4", "3", "10", "9", "5", "6"}},
      {"$LIKE(NAME, 'a %')", {"9"}, {"9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    ASSERT_EQ(Filter(c.condition), 0u);
    ASSERT_EQ(KorSelectIndex(login_, table_, 1), 0u);
    ExpectRange(c.ascending);
    ASSERT_EQ(KorSelectIndex(login_, table_, 2), 0u);
    ExpectRange(c.descending);
    ASSERT_EQ(KorSelectIndex(login_, table_, 0xFFFF), 0u);
    Ids physical = c.ascending;
    std::sort(physical.begin(), physical.end(), [](const std::string& a, const std::string& b) {
      return std::stoi(a) < std::stoi(b);
    });
    ExpectRange(physical);
  }
}

// Names B A C A B D A C B A for IDs 1 to 10; QTY = ID * 1.5.
INSTANTIATE_TEST_SUITE_P(
    Conditions, KeyRangeFetchTest,
    ::testing::Values(RangeRow{"EqualOnOneSegment", 1, "NAME = 'A'", {"2", "4", "7", "10"}},
                      RangeRow{"EqualFindsNothing", 1, "NAME = 'E'", {}},
                      RangeRow{"LeadingPartOfTwoSegments", 2, "NAME = 'A'", {"10", "7", "4", "2"}},
                      RangeRow{"BothSegments", 2, "NAME = 'B' AND QTY > 2", {"9", "5"}},
                      RangeRow{"DescendingLastSegmentBelow", 2, "NAME = 'C' AND QTY < 11", {"3"}},
                      RangeRow{"DescendingUpTo", 2, "NAME = 'A' AND QTY <= 10.5", {"7", "4", "2"}},
                      RangeRow{"Greater", 0, "ID > 7", {"8", "9", "10"}},
                      RangeRow{"AtMost", 0, "ID <= 3", {"1", "2", "3"}},
                      RangeRow{"Below", 0, "ID < 3", {"1", "2"}},
                      RangeRow{"AtLeastOnText", 1, "NAME >= 'C'", {"3", "8", "6"}},
                      RangeRow{"LikePrefix", 1, "$LIKE(NAME, 'A%')", {"2", "4", "7", "10"}},
                      RangeRow{"LikeExact", 2, "$LIKE(NAME, 'B')", {"9", "5", "1"}}),
    [](const ::testing::TestParamInfo<RangeRow>& info) { return std::string(info.param.name); });

TEST_F(FetchApiTest, PhysicalOrderThroughTheRecordManagersFilter) {
  Load(40);
  ASSERT_EQ(KorSelectIndex(login_, table_, -1), 0u);
  ASSERT_EQ(Filter("NAME = 'A' OR NAME = 'D'"), 0u);
  // IDs whose name is A or D, in insertion order.
  Ids expected;
  for (int id = 1; id <= 40; ++id) {
    const std::string name = kNames[(id - 1) % 10];
    if (name == "A" || name == "D") expected.push_back(std::to_string(id));
  }
  EXPECT_EQ(Scan(), expected);
  EXPECT_EQ(Count(), expected.size());
  ASSERT_EQ(Fetch(kAbsolute, 7), 0u);
  EXPECT_EQ(Id(), expected[6]);
  ASSERT_EQ(Fetch(kAbsolute, 5), 0u) << "backward from the current record";
  EXPECT_EQ(Id(), expected[4]);
  ASSERT_EQ(Fetch(kAbsolute, -2), 0u);
  EXPECT_EQ(Id(), expected[expected.size() - 2]);
  ASSERT_EQ(Fetch(kRelative, -5), 0u);
  EXPECT_EQ(Id(), expected[expected.size() - 7]);
  EXPECT_EQ(Fetch(kRelative, 7), kEndOfData);
  EXPECT_EQ(Id(), expected[expected.size() - 7]);
  EXPECT_EQ(Fetch(kAbsolute, static_cast<LONG>(expected.size()) + 1), kEndOfData);
  EXPECT_EQ(Id(), expected[expected.size() - 7]);
}

// Counting through the filter puts back the current record and what the
// caller had set in the record buffer without saving it.
TEST_F(FetchApiTest, CountKeepsTheCurrentRecordAndTheBuffer) {
  Load();
  ASSERT_EQ(KorSelectIndex(login_, table_, 0), 0u);
  ASSERT_EQ(Filter("$LEFT(NAME, 1) = 'A'"), 0u);
  ASSERT_EQ(Fetch(kAbsolute, 2), 0u);
  EXPECT_EQ(Id(), "4");
  ASSERT_EQ(Set(kQuantity, "99"), 0u);
  EXPECT_EQ(Count(), 4u);
  EXPECT_EQ(Id(), "4");
  EXPECT_EQ(Get(kQuantity), "99.00");
  ASSERT_EQ(KorUpdateCurrent(login_, table_), 0u) << "the change is still there to write";
  ASSERT_EQ(Fetch(kNext), 0u);
  EXPECT_EQ(Id(), "7");
  ASSERT_EQ(Fetch(kPrevious), 0u);
  EXPECT_EQ(Get(kQuantity), "99.00");
  // A record prepared for an insert survives a count as well.
  ASSERT_EQ(KorInitField(login_, table_, 0), 0u);
  ASSERT_EQ(Set(kId, "50"), 0u);
  ASSERT_EQ(Set(kName, "AZ"), 0u);
  EXPECT_EQ(Count(), 4u);
  ASSERT_EQ(KorInsert(login_, table_), 0u);
  EXPECT_EQ(Count(), 5u);
  EXPECT_EQ(Id(), "50") << "the inserted record is current";
}

// A count may go through another key (one the filter fixes a range of) or
// the physical order; the fetching order and the current record stay.
TEST_F(FetchApiTest, CountInAnotherOrderKeepsTheFetchingOrder) {
  Load();
  ASSERT_EQ(KorSelectIndex(login_, table_, 1), 0u);
  for (const char* condition : {"ID > 6 AND ID <= 9", "ID > 6 AND ID <= 9 AND QTY > 0", "ID > 6 AND $ABS(ID) <= 9"}) {
    SCOPED_TRACE(condition);
    ASSERT_EQ(Filter(condition), 0u);
    ASSERT_EQ(Fetch(kFirst), 0u);
    EXPECT_EQ(Id(), "7");
    EXPECT_EQ(Count(), 3u);
    EXPECT_EQ(Id(), "7");
    EXPECT_EQ(Scan(), (Ids{"7", "9", "8"})) << "names A, B, C";
    ASSERT_EQ(Fetch(kAbsolute, 2), 0u);
    EXPECT_EQ(Id(), "9");
  }
}

// A count through a key whose entries answer every term (a LIKE on the
// name, in key 1 and at the head of key 2) meets the records a scan meets,
// from whatever order, and keeps that order.
TEST_F(FetchApiTest, CountsThroughEntriesAgreeWithTheScan) {
  Load();
  ASSERT_EQ(Insert({"11", "AB", "16.5", "note"}), 0u);  // a name that holds A and B
  for (const char* condition : {"$LIKE(NAME,'%A%')", "$LIKE(NAME,'B%') OR $LIKE(NAME,'%D')", "$LIKE(NAME,'_')",
                                "$LIKE(NAME,'%A%') AND ID > 3", "$LIKE(NAME,'%B') AND NAME >= 'A'"}) {
    for (const LONG order : {-1, 0, 1, 2}) {
      SCOPED_TRACE(std::string(condition) + " in order " + std::to_string(order));
      ASSERT_EQ(KorSelectIndex(login_, table_, order), 0u);
      ASSERT_EQ(Filter(condition), 0u);
      const Ids scanned = Scan();
      ASSERT_FALSE(scanned.empty());
      ASSERT_EQ(Fetch(kFirst), 0u);
      EXPECT_EQ(Count(), scanned.size());
      EXPECT_EQ(Id(), scanned.front()) << "the current record stays";
      EXPECT_EQ(Scan(), scanned) << "in the same order";
      ASSERT_EQ(KorClearFilter(login_, table_), 0u);
    }
  }
}

TEST_F(FetchApiTest, UpdateWritesOnlyAChangedRecord) {
  Load();
  ASSERT_EQ(KorSelectIndex(login_, table_, 0), 0u);
  ASSERT_EQ(Fetch(kFirst), 0u);
  EXPECT_EQ(KorUpdateCurrent(login_, table_), 0u);
  // Setting a value to what it holds changes nothing either.
  ASSERT_EQ(Set(kName, "B"), 0u);
  EXPECT_EQ(KorUpdateCurrent(login_, table_), 0u);
  ASSERT_EQ(Set(kName, "Q"), 0u);
  ASSERT_EQ(KorUpdateCurrent(login_, table_), 0u);
  ASSERT_EQ(Fetch(kCurrent), 0u);
  EXPECT_EQ(Get(kName), "Q");
  // A change fetched away is gone.
  ASSERT_EQ(Set(kName, "R"), 0u);
  ASSERT_EQ(Fetch(kCurrent), 0u);
  EXPECT_EQ(KorUpdateCurrent(login_, table_), 0u);
  ASSERT_EQ(Fetch(kCurrent), 0u);
  EXPECT_EQ(Get(kName), "Q");
}

TEST_F(FetchApiTest, DuplicateKeyLeavesTheBufferForARetry) {
  Load(3);
  ASSERT_EQ(KorInitField(login_, table_, 0), 0u);
  ASSERT_EQ(Set(kId, "2"), 0u);
  ASSERT_EQ(Set(kName, "NEW"), 0u);
  EXPECT_EQ(KorInsert(login_, table_), kDuplicateKey);
  EXPECT_EQ(Get(kName), "NEW");
  ASSERT_EQ(Set(kId, "4"), 0u);
  EXPECT_EQ(KorInsert(login_, table_), 0u);
  EXPECT_EQ(Count(), 4u);
}

TEST_F(FetchApiTest, DeleteLoadsTheFollowingRecord) {
  Load();
  ASSERT_EQ(KorSelectIndex(login_, table_, 0), 0u);
  ASSERT_EQ(Filter("NAME = 'A'"), 0u);
  ASSERT_EQ(Fetch(kAbsolute, 2), 0u);
  EXPECT_EQ(Id(), "4");
  ASSERT_EQ(KorDeleteCurrent(login_, table_), 0u);
  EXPECT_EQ(Id(), "7") << "the following record through the filter";
  ASSERT_EQ(Fetch(kAbsolute, 3), 0u) << "its number is the deleted one's";
  EXPECT_EQ(Id(), "10");
  ASSERT_EQ(KorDeleteCurrent(login_, table_), 0u);
  EXPECT_EQ(Id(), "") << "after the last record the buffer is empty";
  EXPECT_EQ(Fetch(kAbsolute, -1), 0u);
  EXPECT_EQ(Id(), "7");
  EXPECT_EQ(Count(), 2u);
  // A record outside the filter made current by position and deleted
  // leaves the count of the filter alone.
  ASSERT_EQ(Fetch(kFirst), 0u);
  ULONG position = 0;
  ASSERT_EQ(KorClearFilter(login_, table_), 0u);
  ASSERT_EQ(Fetch(kFirst), 0u);
  ASSERT_EQ(KorGetCurrentPos(login_, table_, &position), 0u);
  ASSERT_EQ(Filter("NAME = 'A'"), 0u);
  ASSERT_EQ(Fetch(kLast), 0u);
  ASSERT_EQ(KorSetCurrentPos(login_, table_, position), 0u);
  EXPECT_EQ(Id(), "1");
  ASSERT_EQ(KorDeleteCurrent(login_, table_), 0u);
  EXPECT_EQ(Id(), "2") << "the next record the filter passes";
  ASSERT_EQ(Fetch(kAbsolute, -1), 0u);
  EXPECT_EQ(Id(), "7");
  ASSERT_EQ(Fetch(kAbsolute, -2), 0u);
  EXPECT_EQ(Id(), "2");
}

// The cached count that absolute moves from the end rely on stays right
// after an insert without a recount and after an update that takes a record
// out of the filter.
TEST_F(FetchApiTest, AbsoluteFromTheEndAfterChanges) {
  Load();
  ASSERT_EQ(KorSelectIndex(login_, table_, 0), 0u);
  ASSERT_EQ(Fetch(kAbsolute, -1), 0u);
  ASSERT_EQ(Insert({"11", "A", "1", ""}), 0u) << "KorInsert2";
  ASSERT_EQ(Fetch(kAbsolute, -1), 0u);
  EXPECT_EQ(Id(), "11");
  ASSERT_EQ(Fetch(kAbsolute, 11), 0u);
  EXPECT_EQ(Id(), "11");

  ASSERT_EQ(Filter("NAME = 'A'"), 0u);
  ASSERT_EQ(Fetch(kAbsolute, -1), 0u);
  EXPECT_EQ(Id(), "11");
  ASSERT_EQ(Fetch(kAbsolute, 2), 0u);
  ASSERT_EQ(Set(kName, "Z"), 0u);
  ASSERT_EQ(KorUpdateCurrent(login_, table_), 0u);
  ASSERT_EQ(Fetch(kAbsolute, -1), 0u);
  EXPECT_EQ(Id(), "11");
  ASSERT_EQ(Fetch(kAbsolute, -4), 0u);
  EXPECT_EQ(Id(), "2");
  EXPECT_EQ(Fetch(kAbsolute, -5), kEndOfData);
  ASSERT_EQ(Insert({"12", "A", "1", ""}), 0u);
  ASSERT_EQ(Insert({"13", "B", "1", ""}), 0u);
  ASSERT_EQ(Fetch(kAbsolute, -1), 0u);
  EXPECT_EQ(Id(), "12");
  ASSERT_EQ(Fetch(kAbsolute, 5), 0u);
  EXPECT_EQ(Id(), "12");
}

TEST_F(FetchApiTest, PositionsRoundTrip) {
  Load();
  ASSERT_EQ(KorSelectIndex(login_, table_, 1), 0u);
  ASSERT_EQ(Fetch(kAbsolute, 5), 0u);
  const std::string id = Id();
  ULONG position = 0;
  ASSERT_EQ(KorGetCurrentPos(login_, table_, &position), 0u);
  ASSERT_EQ(Fetch(kFirst), 0u);
  ASSERT_EQ(KorSetCurrentPos(login_, table_, position), 0u);
  EXPECT_EQ(Id(), id);
  ASSERT_EQ(Fetch(kNext), 0u) << "and the key order goes on from there";
  ASSERT_EQ(Fetch(kAbsolute, 6), 0u);
  const std::string sixth = Id();
  ASSERT_EQ(KorSetCurrentPos(login_, table_, position), 0u);
  ASSERT_EQ(Fetch(kNext), 0u);
  EXPECT_EQ(Id(), sixth);
  EXPECT_EQ(KorSetCurrentPos(login_, table_, 0x7FFFFFF0), Status(43, 9));
  EXPECT_EQ(Id(), sixth);
  EXPECT_EQ(KorGetCurrentPos(login_, table_, nullptr), Status(221, 1));
  EXPECT_EQ(KorQueryRecordCount(login_, table_, nullptr), Status(221, 1));
}

TEST_F(FetchApiTest, RollbackRestoresTheCountsOfEveryTable) {
  Load(4);
  PHKORTABLE second = 0;
  ASSERT_EQ(KorOpen(login_, &second, Text(dir_ / "T"), 0), 0u);
  ASSERT_EQ(KorBeginWork(login_), 0u);
  ASSERT_EQ(Insert({"5", "E", "1", ""}, true), 0u);
  ASSERT_EQ(Insert({"6", "E", "1", ""}, true), 0u);
  EXPECT_EQ(Count(), 6u);
  ASSERT_EQ(KorFetch(login_, second, kAbsolute, -1), 0u);
  ASSERT_EQ(KorRollbackWork(login_), 0u);
  EXPECT_EQ(Count(), 4u);
  ASSERT_EQ(KorFetch(login_, second, kAbsolute, -1), 0u);
  char text[16];
  ASSERT_EQ(KorGetValue(login_, second, kId, reinterpret_cast<PBYTE>(text), nullptr), 0u);
  EXPECT_STREQ(text, "4");
  EXPECT_EQ(KorClose(login_, second), 0u);
}

TEST_F(FetchApiTest, CountOfATableOpenForDefinition) {
  Load(3);
  ASSERT_EQ(KorClose(login_, table_), 0u) << "a redefinition needs the data file to itself";
  PHKORTABLE definition = 0;
  ASSERT_EQ(KorOpen(login_, &definition, Text(dir_ / "T"), 3), 0u);
  ULONG count = 0;
  EXPECT_EQ(KorQueryRecordCount(login_, definition, &count), 0u);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(KorClose(login_, definition), 0u);
}

// A record locked here cannot be locked by another process until it is
// unlocked; reads inside a transaction lock as well.
TEST_F(FetchApiTest, LocksAgainstAnotherProcess) {
  Load(3);
  ASSERT_EQ(KorSelectIndex(login_, table_, 0), 0u);
  const std::string table = dir_ / "T";
  const auto lockFirst = [&table]() -> std::uint32_t {
    PHKORLOGIN h = 0;
    PHKORTABLE t = 0;
    if (KorInitialize(0) != 0 || KorLogin(&h, Text("KOR"), nullptr, nullptr, nullptr) != 0) return 1;
    if (KorOpen(h, &t, Text(table), 0) != 0 || KorSelectIndex(h, t, 0) != 0) return 1;
    if (KorFetch(h, t, kFirst, 0) != 0) return 1;
    return KorLockCurrent(h, t);
  };
  {
    platform::testing::HoldingChild child(lockFirst);
    ASSERT_TRUE(child.held());
    ASSERT_EQ(Fetch(kFirst), 0u);
    EXPECT_EQ(KorLockCurrent(login_, table_), kRecordLocked);
    ASSERT_EQ(Fetch(kNext), 0u);
    EXPECT_EQ(KorLockCurrent(login_, table_), 0u) << "another record";
    EXPECT_EQ(KorUnlock(login_, table_), 0u);
  }
  ASSERT_EQ(Fetch(kFirst), 0u);
  ASSERT_EQ(KorLockCurrent(login_, table_), 0u) << "the other process has ended";
  {
    platform::testing::HoldingChild child(lockFirst);
    EXPECT_FALSE(child.held()) << "locked here";
  }
  ASSERT_EQ(KorUnlock(login_, table_), 0u);
  {
    platform::testing::HoldingChild child(lockFirst);
    EXPECT_TRUE(child.held()) << "unlocked";
  }
  ASSERT_EQ(KorBeginWork(login_), 0u);
  ASSERT_EQ(Fetch(kFirst), 0u);
  {
    platform::testing::HoldingChild child(lockFirst);
    EXPECT_FALSE(child.held()) << "read inside a transaction";
  }
  ASSERT_EQ(KorCommitWork(login_), 0u);
  {
    platform::testing::HoldingChild child(lockFirst);
    EXPECT_TRUE(child.held()) << "the transaction has ended";
  }
}

TEST_F(FetchApiTest, FiltersThatAreRefusedOrLeftToThePCode) {
  Load();
  ASSERT_EQ(KorSelectIndex(login_, table_, 0), 0u);
  ASSERT_EQ(Filter("NAME = 'A'"), 0u);
  EXPECT_EQ(Filter("QTY + 1"), kNotLogical);
  EXPECT_EQ(Scan(), (Ids{"2", "4", "7", "10"})) << "the previous filter stays";
  EXPECT_EQ(Filter("NAME = "), Status(1001, 15));
  EXPECT_EQ(Filter("NOSUCH = 1"), Status(1005, 15));
  EXPECT_EQ(Scan(), (Ids{"2", "4", "7", "10"}));
  ASSERT_EQ(Filter("NAME = 'A' AND QTY > 5 OR NAME = 'D'"), 0u);
  EXPECT_EQ(Scan(), (Ids{"4", "6", "7", "10"}));
  ASSERT_EQ(Filter("NOTE = 'note' AND ID < 3"), 0u) << "a memo field";
  EXPECT_EQ(Scan(), (Ids{"1", "2"}));
  ASSERT_EQ(Filter("$LIKE(NAME, 'C%')"), 0u);
  EXPECT_EQ(Scan(), (Ids{"3", "8"}));
  // An empty number is 0 to a filter.
  ASSERT_EQ(Insert({"11", "E", "", ""}), 0u);
  ASSERT_EQ(Filter("QTY = 0"), 0u);
  EXPECT_EQ(Scan(), (Ids{"11"}));
  ASSERT_EQ(Filter("QTY < 3"), 0u);
  EXPECT_EQ(Scan(), (Ids{"1", "11"}));
  ASSERT_EQ(Filter(""), 0u);
  EXPECT_EQ(Scan().size(), 11u);
  ASSERT_EQ(Filter("ID > 9"), 0u);
  ASSERT_EQ(KorClearFilter(login_, table_), 0u);
  EXPECT_EQ(Count(), 11u);
}

struct NullDateRow {
  const char* name;
  const char* condition;
  Ids physical;  // in the order of insertion
  Ids keyed;     // in the order of the date key
};

class NullDateConstantTest : public KorTableTest, public ::testing::WithParamInterface<NullDateRow> {};

// '00000000' is stored as the null pattern of a date, yet an empty date is
// below it to a filter and no date equals it. The record manager's filter
// and the key range of the date key must select what the filter says, and
// counts agree.
TEST_P(NullDateConstantTest, SelectsWhatTheFilterSays) {
  const NullDateRow& row = GetParam();
  OpenTable({{{"ID", 1, 8, 9, 0}, {"DAY", 4, 4, 8}}, {{{0, false, true}}, {{1}}}});
  for (const auto& [id, day] : {std::pair{"1", ""}, {"2", "19950704"}, {"3", ""}, {"4", "20480101"}}) {
    ASSERT_EQ(Insert({id, day}), 0u);
  }
  ASSERT_EQ(Filter(row.condition), 0u);
  for (const LONG key : {-1, 1}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(KorSelectIndex(login_, table_, key), 0u);
    const Ids& expected = key < 0 ? row.physical : row.keyed;
    Ids ids;
    for (KORSTATUS s = Fetch(kFirst); s == 0; s = Fetch(kNext)) ids.push_back(Get(0));
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(Count(), expected.size());
    Ids backwards;
    for (KORSTATUS s = Fetch(kLast); s == 0; s = Fetch(kPrevious)) backwards.insert(backwards.begin(), Get(0));
    EXPECT_EQ(backwards, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Comparisons, NullDateConstantTest,
    ::testing::Values(NullDateRow{"NotEqual", "DAY <> '00000000'", {"1", "2", "3", "4"}, {"1", "3", "2", "4"}},
                      NullDateRow{"Equal", "DAY = '00000000'", {}, {}},
                      NullDateRow{"Below", "DAY < '0000/00/00'", {"1", "3"}, {"1", "3"}},
                      NullDateRow{"AtMost", "DAY <= '00000000'", {"1", "3"}, {"1", "3"}},
                      NullDateRow{"AtLeast", "DAY >= '00000000'", {"2", "4"}, {"2", "4"}},
                      NullDateRow{"Above", "DAY > '00000000'", {"2", "4"}, {"2", "4"}},
                      NullDateRow{"EmptyDate", "DAY = ''", {"1", "3"}, {"1", "3"}}),
    [](const ::testing::TestParamInfo<NullDateRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kor
