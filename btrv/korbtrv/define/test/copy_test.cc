// Copying field values between two versions of a table: the text
// adjustments between types, and matching fields by name or by position.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "btrv/korbtrv/define/test/define_fixture.h"

namespace kor::testing {
namespace {

struct ConvertRow {
  USHORT from, to;
  const char* text;
  const char* want;
};

class DataConvertTest : public ::testing::TestWithParam<ConvertRow> {};

TEST_P(DataConvertTest, AdjustsWhereTheTypesReadTextsDifferently) {
  char text[32];
  std::strcpy(text, GetParam().text);
  _DataConvert(GetParam().from, GetParam().to, text);
  EXPECT_STREQ(text, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, DataConvertTest,
    ::testing::Values(ConvertRow{2, 0, "1", "Y"}, ConvertRow{2, 5, "0", "N"}, ConvertRow{2, 6, "1", "Y"},
                      ConvertRow{2, 0, "10", "Y"}, ConvertRow{2, 3, "1", ""}, ConvertRow{2, 4, "0", ""},
                      ConvertRow{3, 2, "093000", ""}, ConvertRow{3, 4, "093000", ""}, ConvertRow{4, 2, "20240229", ""},
                      ConvertRow{4, 3, "20240229", ""},
                      // Every other pair is left to the field layer.
                      ConvertRow{3, 3, "093000", "093000"}, ConvertRow{4, 4, "20240229", "20240229"},
                      ConvertRow{2, 2, "1", "1"}, ConvertRow{2, 1, "1", "1"}, ConvertRow{0, 2, "Y", "Y"},
                      ConvertRow{1, 0, "1.50", "1.50"}, ConvertRow{4, 0, "20240229", "20240229"},
                      ConvertRow{0, 4, "1995/7/4", "1995/7/4"}));

class CopyFieldTest : public DefineTest {
 protected:
  void SetUp() override {
    DefineTest::SetUp();
    CreateTable(Table("SRC"), {{"A", 0, 10}, {"B", 2}, {"C", 4}, {"D", 1, 7, 2}, {"E", 3}, {"M", 5}}, {});
    Insert(Table("SRC"), {{"abc", "1", "20240229", "17.25", "093000", "memo text"}});
    source_ = Open(Table("SRC"), 0);
    ASSERT_EQ(DbmFetch(hLog_, source_, kFetchFirst, 0), 0);
  }
  std::vector<std::string> Values(LHANDLE Tno) {
    std::vector<std::string> values;
    USHORT count = 0;
    EXPECT_EQ(DbmQueryField(hLog_, Tno, nullptr, kScmModeCount, &count), 0);
    for (USHORT f = 0; f < count; ++f) {
      char text[1100] = {};
      EXPECT_EQ(DbmGetValue(hLog_, Tno, f, text, nullptr), 0);
      values.push_back(text);
    }
    return values;
  }
  LHANDLE source_ = 0;
};

TEST_F(CopyFieldTest, ByNameFollowsTheNamesAndAdjustsTheTypes) {
  CreateTable(Table("DST"), {{"C", 3}, {"B", 0, 5}, {"X", 0, 4}, {"A", 0, 10}, {"D", 1, 3}, {"E", 4}, {"N", 1, 2}}, {});
  const LHANDLE dest = Open(Table("DST"), 0);
  ASSERT_EQ(DbmInitField(hLog_, dest, 0), 0);
  ASSERT_EQ(DbmSetValue(hLog_, dest, 2, "keep"), 0);
  ASSERT_EQ(DbmSetValue(hLog_, dest, 6, "42"), 0);
  BYTE work[kCopyValueSize];
  EXPECT_EQ(DbmCopyField(hLog_, dest, source_, 0, 0, work), 5) << "A to E match, M has no field";
  // A date in a time field and a time in a date field are empty; the
  // logical reads "Y" in a text; fields without a source keep their value.
  EXPECT_EQ(Values(dest), (std::vector<std::string>{"", "Y", "keep", "abc", "17", "", "42"}));
  // Emptied first, the fields without a source are empty too.
  EXPECT_EQ(DbmCopyField(hLog_, dest, source_, 0, 1, work), 5);
  EXPECT_EQ(Values(dest), (std::vector<std::string>{"", "Y", "", "abc", "17", "", ""}));
  EXPECT_EQ(DbmClose(hLog_, dest), 0);
}

TEST_F(CopyFieldTest, ByPositionIgnoresTheNames) {
  CreateTable(Table("DST"), {{"P", 0, 10}, {"Q", 2}, {"R", 4}, {"S", 1, 7, 1}, {"T", 3}, {"U", 5}}, {});
  const LHANDLE dest = Open(Table("DST"), 0);
  BYTE work[kCopyValueSize];
  EXPECT_EQ(DbmCopyField(hLog_, dest, source_, 1, 1, work), 0) << "nothing matched by name";
  EXPECT_EQ(Values(dest), (std::vector<std::string>{"abc", "1", "20240229", "17.2", "093000", "memo text"}));
  EXPECT_EQ(DbmClose(hLog_, dest), 0);
}

TEST_F(CopyFieldTest, ValueTheDestinationCannotTakeLeavesItAsItWas) {
  CreateTable(Table("DST"), {{"D", 1, 1}, {"A", 0, 2}}, {});
  const LHANDLE dest = Open(Table("DST"), 0);
  ASSERT_EQ(DbmInitField(hLog_, dest, 0), 0);
  ASSERT_EQ(DbmSetValue(hLog_, dest, 0, "9"), 0);
  BYTE work[kCopyValueSize];
  EXPECT_EQ(DbmCopyField(hLog_, dest, source_, 0, 0, work), 2);
  // 17.25 has more digits than D shows; "abc" is cut to the field.
  EXPECT_EQ(Values(dest), (std::vector<std::string>{"9", "ab"}));
  EXPECT_EQ(DbmCopyField(hLog_, dest, source_, 0, 0, nullptr), 0) << "no work block, nothing copied";
  EXPECT_EQ(DbmClose(hLog_, dest), 0);
}

TEST_F(CopyFieldTest, AppendRecordCopiesEveryRecordInTheSourcesOrder) {
  Insert(Table("SRC"), {{"def", "0", "", "", "", ""}, {"ghi", "1", "", "1", "", ""}});
  CreateTable(Table("DST"), {{"A", 0, 10}, {"B", 0, 1}}, {{"BYA", {{0}}}});
  const LHANDLE dest = Open(Table("DST"), 0);
  EXPECT_EQ(DbmAppendRecord(hLog_, dest, source_, 0), 0);
  EXPECT_EQ(DbmClose(hLog_, dest), 0);
  EXPECT_EQ(Rows(Table("DST")), (std::vector<Row>{{"abc", "Y"}, {"def", "N"}, {"ghi", "Y"}}));
  // A key the destination refuses ends the copy with the insert's status.
  CreateTable(Table("ONE"), {{"B", 2}}, {{"UNIQUE", {{0, kSegmentUnique}}}});
  const LHANDLE one = Open(Table("ONE"), 0);
  EXPECT_EQ(DbmAppendRecord(hLog_, one, source_, 0), 5);
  EXPECT_EQ(DbmClose(hLog_, one), 0);
  EXPECT_EQ(Rows(Table("ONE")), (std::vector<Row>{{"0"}, {"1"}}));
}

}  // namespace
}  // namespace kor::testing
