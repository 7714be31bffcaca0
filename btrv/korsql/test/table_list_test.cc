// The table-list cache on its own: capacity, completeness, reading.
#include <gtest/gtest.h>

#include <cstdio>

#include "btrv/korsql/table_list.h"

namespace kor::korsql {
namespace {

constexpr KORSTATUS kEnd = 9u * 65536u + 10u;

TBNAME Table(int n) {
  TBNAME t{};
  std::snprintf(t.tbName, sizeof t.tbName, "T%d", n);
  return t;
}

void Fill(TableList& cache, int count, KORSTATUS end = kEnd) {
  ASSERT_EQ(cache.TableListInit("B", "db", "sub", "user"), 0);
  ASSERT_EQ(cache.TableListAddStart(), 0);
  for (int i = 0; i < count; ++i) {
    const TBNAME t = Table(i);
    ASSERT_EQ(cache.TableListAdd(&t), 0) << i;
  }
  ASSERT_EQ(cache.TableListAddEnd(end), 0);
}

TEST(TableList, HoldsExactlyItsCapacity) {
  TableList cache;
  Fill(cache, TableList::kCapacity);
  const TBNAME extra = Table(TableList::kCapacity);
  EXPECT_EQ(cache.TableListAdd(&extra), TableList::kStatusFull);
  EXPECT_EQ(cache.Count(), 3700);

  TBNAME out{};
  for (int i = 0; i < TableList::kCapacity; ++i) {
    ASSERT_EQ(cache.TableListGetData(i == 0 ? 1 : 2, &out), 0u);
    ASSERT_STREQ(out.tbName, Table(i).tbName);
  }
  EXPECT_EQ(cache.TableListGetData(2, &out), kEnd);
}

TEST(TableList, RestartsReadingAfterTheEnd) {
  TableList cache;
  Fill(cache, 2);
  TBNAME out{};
  EXPECT_EQ(cache.TableListGetData(1, &out), 0u);
  EXPECT_EQ(cache.TableListGetData(2, &out), 0u);
  EXPECT_EQ(cache.TableListGetData(2, &out), kEnd);
  EXPECT_EQ(cache.TableListGetData(1, &out), 0u);
  EXPECT_STREQ(out.tbName, "T0");
}

TEST(TableList, ServesOnlyACompleteListForTheSameKey) {
  TableList cache;
  EXPECT_EQ(cache.TableListInit("B", "db", "sub", "user"), 0);  // empty: a fresh cache
  Fill(cache, 3);
  EXPECT_EQ(cache.TableListInit("B", "db", "sub", "user"), 1);
  EXPECT_EQ(cache.TableListInit("B", "db", "sub", "other"), 0);  // new key empties it
  EXPECT_EQ(cache.Count(), 0);

  // A list that ended in an error, not the end of the data, is not complete.
  Fill(cache, 3, 19u * 65536u + 8u);
  EXPECT_EQ(cache.TableListInit("B", "db", "sub", "user"), 0);

  // The backend is part of the key: another engine's list is never served.
  Fill(cache, 3);
  EXPECT_EQ(cache.TableListInit("C", "db", "sub", "user"), 0);
}

}  // namespace
}  // namespace kor::korsql
