// Tests of searching open tables below the API front, on one small table:
// the four directions with and without a table filter, what stays current
// (with its absolute number) when a search fails, the statuses of bad modes
// and conditions, records on which the condition cannot be run, and the
// filter that fetches see after a search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "btrv/korbtrv/dlb/dlb.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/fetch/fetch.h"
#include "btrv/korbtrv/fetch/test/ordered_table.h"
#include "btrv/korbtrv/filter/filter.h"
#include "btrv/korbtrv/search/search.h"
#include "btrv/korbtrv/status/korerror.h"
#include "kor/exprcalc.h"

namespace kor {
namespace {

using testing::OrderedTableSpec;
using testing::ScratchDirectory;

constexpr USHORT kEndOfFile = 9;
enum Field : USHORT { kId, kName, kCode };

// ID (unique key 0), NAME (key 1 with duplicates), CODE a text that is a
// number in some records only.
OrderedTableSpec SearchTable() {
  return {{{"ID", 1, 8, 9, 0}, {"NAME", 0, 10, 10}, {"CODE", 0, 6, 6}}, {{{kId, false, true}}, {{kName}}}};
}

struct Row {
  const char* name;
  const char* code;
};
// Records ID 1 to 8. In NAME order: 2 4 7 (A), 1 5 (B), 3 8 (C), 6 (D).
const Row kRecords[] = {{"B", "5"}, {"A", "x"}, {"C", "12"}, {"A", "7"},
                        {"B", "x"}, {"D", "3"}, {"A", "9"},  {"C", "x"}};

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbmInitialize(0), 0);
    ASSERT_TRUE(testing::BuildOrderedTable(dir_ / "T", SearchTable()));
    ASSERT_EQ(DbmLogin(&login_, "KOR"), 0);
    ASSERT_EQ(DbmOpen(login_, &table_, (dir_ / "T").c_str(), 0), 0);
    USHORT id = 1;
    for (const Row& r : kRecords) {
      ASSERT_EQ(DbmInitField(login_, table_, 0), 0);
      ASSERT_EQ(DbmSetValue(login_, table_, kId, std::to_string(id++).c_str()), 0);
      ASSERT_EQ(DbmSetValue(login_, table_, kName, r.name), 0);
      ASSERT_EQ(DbmSetValue(login_, table_, kCode, r.code), 0);
      ASSERT_EQ(DbmInsert2(login_, table_), 0);
    }
    ASSERT_EQ(_DbmBeginTask(login_, &pLog_, table_, &pTbl_), 0);
  }
  void TearDown() override {
    if (login_ != 0) DbmLogout(login_);
    DbmTerminate();
  }

  // The ID of the record in the record buffer.
  int Id() {
    char text[64] = "";
    EXPECT_EQ(DbmGetValue(login_, table_, kId, text, nullptr), 0);
    return std::atoi(text);
  }
  USHORT Search(USHORT mode, const char* condition) { return DbmSearch(login_, table_, mode, condition); }
  USHORT Fetch(USHORT mode) { return DbmFetch(login_, table_, mode, 0); }
  // Fetches through the current order and filter up to the record with the
  // ID `id` (0: the first one).
  void MoveTo(int id) {
    for (USHORT rc = Fetch(kFetchFirst); rc == 0; rc = Fetch(kFetchNext)) {
      if (id == 0 || Id() == id) return;
    }
    FAIL() << "no record " << id << " to start from";
  }
  // The IDs that fetches from first to last deliver.
  std::vector<int> Scan() {
    std::vector<int> ids;
    for (USHORT rc = Fetch(kFetchFirst); rc == 0; rc = Fetch(kFetchNext)) ids.push_back(Id());
    return ids;
  }

  ScratchDirectory dir_;
  LHANDLE login_ = 0;
  LHANDLE table_ = 0;
  PLOG pLog_ = nullptr;
  PTBL pTbl_ = nullptr;  // the table record of table_
};

struct SearchRow {
  const char* name;
  LONG key;            // -1: physical order
  const char* filter;  // the table's filter; empty for none
  int start;           // the ID current before the search; 0 the first record
  USHORT mode;
  const char* condition;
  int found;  // 0: no record, status 9
};

class SearchDirectionTest : public SearchTest, public ::testing::WithParamInterface<SearchRow> {};

// The search finds the record, or fails with 9 and leaves the start
// current; the table's filter is the same afterwards either way.
TEST_P(SearchDirectionTest, FindsTheRecordOrKeepsTheStart) {
  const SearchRow& row = GetParam();
  ASSERT_EQ(DbmSelectIndex(login_, table_, row.key), 0);
  ASSERT_EQ(DbmSetFilter2(login_, table_, row.filter), 0);
  MoveTo(row.start);
  const int start = Id();
  const LONG absNo = pTbl_->absNo;
  const LHANDLE filter = pTbl_->hFilt1;
  ASSERT_EQ(filter != 0, row.filter[0] != '\0');

  const USHORT rc = Search(row.mode, row.condition);
  EXPECT_EQ(pTbl_->hFilt1, filter) << "the table's filter is left as it was";
  if (row.found == 0) {
    EXPECT_EQ(rc, kEndOfFile);
    EXPECT_EQ(Id(), start);
    EXPECT_EQ(pTbl_->absNo, absNo);
    return;
  }
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(Id(), row.found);
  EXPECT_EQ(pTbl_->dBflg, 0);
}

// Order of key 0: 1B5 2Ax 3C12 4A7 5Bx 6D3 7A9 8Cx (ID, NAME, CODE).
// Key 1: 2 4 7 1 5 3 8 6. $VAL of CODE x cannot be run.
constexpr const char* kAorC = "NAME = 'A' OR NAME = 'C'";    // 2 3 4 7 8, record-manager filter
constexpr const char* kFromB = "$LEFT(NAME, 1) >= 'B'";       // 1 3 5 6 8, P-code alone
constexpr const char* kOnlyA = "NAME = 'A'";                  // a key range on key 1
INSTANTIATE_TEST_SUITE_P(
    Modes, SearchDirectionTest,
    ::testing::Values(
        SearchRow{"FirstOnTheIndexField", 1, "", 0, kSearchFirst, "NAME = 'B'", 1},
        SearchRow{"LastOnTheIndexField", 1, "", 0, kSearchLast, "NAME = 'A'", 7},
        SearchRow{"NextOnTheIndexField", 1, "", 2, kSearchNext, "NAME = 'A'", 4},
        SearchRow{"PreviousOnTheIndexField", 1, "", 7, kSearchPrevious, "NAME = 'A'", 4},
        SearchRow{"FirstPhysical", -1, "", 0, kSearchFirst, "ID > 6", 7},
        SearchRow{"FirstSkipsRecordsItCannotTest", 0, "", 0, kSearchFirst, "$VAL(CODE) > 10", 3},
        SearchRow{"LastSkipsRecordsItCannotTest", 0, "", 0, kSearchLast, "$VAL(CODE) < 8", 6},
        SearchRow{"NextSkipsRecordsItCannotTest", 0, "", 1, kSearchNext, "$VAL(CODE) > 4", 3},
        SearchRow{"FirstFindsNothing", 1, "", 3, kSearchFirst, "NAME = 'E'", 0},
        SearchRow{"NextPastTheLast", 1, "", 7, kSearchNext, "NAME = 'A'", 0},
        SearchRow{"PreviousBeforeTheFirst", 1, "", 2, kSearchPrevious, "NAME = 'A'", 0},
        SearchRow{"EmptyConditionIsAFetch", 0, "", 4, kSearchNext, "", 5},
        SearchRow{"FilteredFirst", 0, kAorC, 0, kSearchFirst, "$VAL(CODE) > 8", 3},
        SearchRow{"FilteredLast", 0, kAorC, 0, kSearchLast, "$VAL(CODE) > 8", 7},
        SearchRow{"FilteredNext", 0, kAorC, 3, kSearchNext, "NAME = 'A'", 4},
        SearchRow{"FilteredPrevious", 0, kAorC, 7, kSearchPrevious, "NAME = 'C'", 3},
        SearchRow{"FilteredPreviousSkipsRecordsItCannotTest", 0, kFromB, 8, kSearchPrevious, "$VAL(CODE) > 4", 3},
        SearchRow{"KeyRangeFirst", 1, kOnlyA, 0, kSearchFirst, "ID > 2", 4},
        SearchRow{"KeyRangeLast", 1, kOnlyA, 0, kSearchLast, "ID < 7", 4},
        SearchRow{"BothFiltersExcludeEachOther", 0, kFromB, 3, kSearchFirst, "NAME = 'A'", 0},
        SearchRow{"FilteredNextPastTheLast", 0, kAorC, 4, kSearchNext, "$VAL(CODE) < 8", 0},
        SearchRow{"FilteredEmptyConditionIsAFetch", 0, kAorC, 4, kSearchNext, "", 7},
        SearchRow{"FilteredEmptyConditionFirst", 0, kFromB, 6, kSearchFirst, "", 1}),
    [](const ::testing::TestParamInfo<SearchRow>& info) { return std::string(info.param.name); });

TEST_F(SearchTest, ModesWithoutASearchCounterpartMoveNothing) {
  ASSERT_EQ(DbmSelectIndex(login_, table_, 0), 0);
  MoveTo(3);
  const LONG absNo = pTbl_->absNo;
  // A change in the record buffer that is not yet written keeps its flag.
  ASSERT_EQ(DbmSetValue(login_, table_, kName, "Z"), 0);
  for (const USHORT mode : {USHORT{0}, USHORT{5}, USHORT{6}, USHORT{7}, USHORT{0xFFFF}}) {
    EXPECT_EQ(Search(mode, "NAME = 'A'"), kErrBadFetchMode) << mode;
    EXPECT_EQ(Id(), 3);
    EXPECT_EQ(pTbl_->absNo, absNo);
    EXPECT_EQ(pTbl_->dBflg, 1);
    EXPECT_EQ(pTbl_->hFilt1, 0u);
  }
}

struct RefusedRow {
  const char* name;
  const char* filter;
  const char* condition;
  USHORT status;
};

class RefusedConditionTest : public SearchTest, public ::testing::WithParamInterface<RefusedRow> {};

// A condition that is refused moves nothing and changes no filter.
TEST_P(RefusedConditionTest, KeepsRecordAndFilter) {
  const RefusedRow& row = GetParam();
  ASSERT_EQ(DbmSelectIndex(login_, table_, 0), 0);
  ASSERT_EQ(DbmSetFilter2(login_, table_, row.filter), 0);
  const std::vector<int> before = Scan();
  MoveTo(3);
  const LONG absNo = pTbl_->absNo;
  for (const USHORT mode : {kSearchFirst, kSearchLast, kSearchPrevious, kSearchNext}) {
    EXPECT_EQ(Search(mode, row.condition), row.status) << mode;
    EXPECT_EQ(Id(), 3) << mode;
    EXPECT_EQ(pTbl_->absNo, absNo) << mode;
  }
  EXPECT_EQ(Scan(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, RefusedConditionTest,
    ::testing::Values(RefusedRow{"NumberWithFilter", kAorC, "ID + 1", kErrConditionNotLogical},
                      RefusedRow{"NumberWithoutFilter", "", "ID + 1", kErrConditionNotLogical},
                      RefusedRow{"TextWithFilter", kFromB, "NAME", kErrConditionNotLogical},
                      RefusedRow{"SyntaxWithFilter", kAorC, "NAME = ", EXPR_ERR_SYNTAX},
                      RefusedRow{"SyntaxWithoutFilter", "", "NAME = ", EXPR_ERR_SYNTAX},
                      RefusedRow{"UnknownFieldWithFilter", kAorC, "PRICE > 1", EXPR_ERR_FIELD}),
    [](const ::testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

// The absolute number that a failing search puts back is the one from
// before, also where setting and clearing the condition as the filter
// forgot it.
TEST_F(SearchTest, FailureRestoresTheAbsoluteNumber) {
  ASSERT_EQ(DbmSelectIndex(login_, table_, 1), 0);
  ASSERT_EQ(DbmFetch(login_, table_, kFetchAbsolute, 3), 0);
  ASSERT_EQ(Id(), 7);
  ASSERT_EQ(pTbl_->absNo, 3);
  EXPECT_EQ(Search(kSearchNext, "NAME = 'A'"), kEndOfFile);
  EXPECT_EQ(Id(), 7);
  EXPECT_EQ(pTbl_->absNo, 3);
  ASSERT_EQ(Fetch(kFetchNext), 0);
  EXPECT_EQ(Id(), 1) << "the order goes on from the restored record";
  EXPECT_EQ(pTbl_->absNo, 4);
}

TEST_F(SearchTest, WithoutFilterLaterFetchesAreUnfiltered) {
  ASSERT_EQ(DbmSelectIndex(login_, table_, 0), 0);
  ASSERT_EQ(Search(kSearchFirst, "NAME = 'D'"), 0);
  EXPECT_EQ(Id(), 6);
  EXPECT_EQ(pTbl_->hFilt1, 0u);
  EXPECT_EQ(pTbl_->hFilt2, 0u);
  EXPECT_EQ(pTbl_->absNo, -1) << "the number within the condition's records is not the table's";
  ASSERT_EQ(Fetch(kFetchNext), 0);
  EXPECT_EQ(Id(), 7);
  EXPECT_EQ(Scan(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(SearchTest, WithFilterTheFilterStaysInForce) {
  ASSERT_EQ(DbmSelectIndex(login_, table_, 0), 0);
  ASSERT_EQ(DbmSetFilter2(login_, table_, kAorC), 0);
  ASSERT_EQ(Search(kSearchFirst, "NAME = 'A'"), 0);
  EXPECT_EQ(Id(), 2);
  EXPECT_EQ(pTbl_->absNo, 1) << "the first record through the filter";
  ASSERT_EQ(Fetch(kFetchNext), 0);
  EXPECT_EQ(Id(), 3) << "the search condition is not left behind";
  ASSERT_EQ(Fetch(kFetchNext), 0);
  EXPECT_EQ(Id(), 4);
  ASSERT_EQ(Fetch(kFetchNext), 0);
  EXPECT_EQ(Id(), 7) << "the filter still skips 5 and 6";
  EXPECT_EQ(pTbl_->absNo, 4);
  ASSERT_EQ(Search(kSearchLast, "ID < 4"), 0);
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(pTbl_->absNo, 2) << "counted back from the last record through the filter";
}

// Conditions whose P-code is longer than any fixed block would be: the
// search compiles them to measure. Beyond what the compiler can express its
// status comes back, and nothing moves.
TEST_F(SearchTest, LongConditions) {
  const std::string term = " OR NAME = '" + std::string(1000, 'x') + "'";
  std::string condition = "ID = 6";
  USHORT size = 0;
  while (size <= 56000) {
    condition += term;
    ASSERT_EQ(_DbmExpressionLibrary()->compile(&_DbmFieldCallback, pTbl_, condition.c_str(), nullptr, &size), 0);
  }
  std::string tooLong = condition;
  USHORT refused = 0;
  while (refused == 0) {
    tooLong += term;
    refused = _DbmExpressionLibrary()->compile(&_DbmFieldCallback, pTbl_, tooLong.c_str(), nullptr, &size);
  }
  ASSERT_EQ(DbmSelectIndex(login_, table_, 0), 0);
  for (const char* filter : {"", kFromB}) {
    ASSERT_EQ(DbmSetFilter2(login_, table_, filter), 0);
    MoveTo(1);
    EXPECT_EQ(Search(kSearchNext, condition.c_str()), 0) << filter;
    EXPECT_EQ(Id(), 6) << filter;
    EXPECT_EQ(Search(kSearchFirst, tooLong.c_str()), refused) << filter;
    EXPECT_EQ(Id(), 6) << filter;
    EXPECT_EQ(pTbl_->hFilt1 != 0, filter[0] != '\0') << filter;
  }
}

// The compiled condition on its own: what is delivered for each kind of
// condition, and its test of the loaded record.
TEST_F(SearchTest, CompiledCondition) {
  ASSERT_EQ(DbmSelectIndex(login_, table_, 0), 0);
  MoveTo(2);  // A, CODE x
  struct Case {
    const char* condition;
    USHORT status;
    bool compiled;
    USHORT answer;
  };
  const Case cases[] = {{"NAME = 'A'", 0, true, 1},
                        {"NAME = 'B'", 0, true, 0},
                        {"$VAL(CODE) > 1", 0, true, 0},
                        {"", 0, false, 0},
                        {nullptr, 0, false, 0},
                        {"  ", EXPR_ERR_SYNTAX, false, 0},
                        {"ID * 2", kErrConditionNotLogical, false, 0},
                        {"NAME =", EXPR_ERR_SYNTAX, false, 0}};
  for (const Case& c : cases) {
    LHANDLE h = 0xDEAD;
    EXPECT_EQ(SqlFltSetFilter(pLog_, pTbl_, c.condition, &h), c.status) << c.condition;
    EXPECT_EQ(h != 0, c.compiled) << c.condition;
    if (h == 0) continue;
    USHORT answer = 7;
    EXPECT_EQ(SqlExecFilter(pTbl_, &answer, h), 0) << c.condition;
    EXPECT_EQ(answer, c.answer) << c.condition;
    EXPECT_EQ(DlbMfree(h), 0);
    EXPECT_EQ(SqlExecFilter(pTbl_, &answer, h), kErrUnreachableBlock) << "a freed block";
  }
  EXPECT_EQ(SqlFltSetFilter(pLog_, pTbl_, "NAME = 'A'", nullptr), kErrUnreachableBlock);
}

TEST_F(SearchTest, RefusedHandles) {
  EXPECT_EQ(DbmSearch(0, table_, kSearchFirst, "ID = 1"), kErrLoginHandleZero);
  EXPECT_EQ(DbmSearch(login_, 0, kSearchFirst, "ID = 1"), kErrBadTableNumber);
  EXPECT_EQ(DbmSearch(login_, table_ + 1, kSearchFirst, "ID = 1"), kErrBadTableNumber);
  EXPECT_EQ(DbmSearch(login_, table_, kSearchFirst, nullptr), 0) << "no condition: the first record";
  EXPECT_EQ(Id(), 1);
}

}  // namespace
}  // namespace kor
