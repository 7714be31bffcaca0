// Orderings of the key types: for each type, a table of values in ascending
// order; their ordering forms must sort the same way, ascending and
// descending, and equal values must have equal forms.
#include "recmgr/key_types.h"

#include <gtest/gtest.h>

#include <string>

#include "type_values.h"

namespace kor::recmgr {
namespace {

using testing::Bytes;
using testing::OrderCase;
using testing::Text;

// Builds the ordering form of one value for the case's type and length into a fresh string; the
// boolean just before the output pointer is passed as false everywhere in this file.
std::string Form(const OrderCase& c, const Bytes& v, bool descending) {
  std::string out;
  AppendOrderingForm(c.type, v.data(), c.length, descending, false, &out);
  return out;
}

class KeyOrder : public ::testing::TestWithParam<OrderCase> {};

// Each adjacent pair of the ascending table is checked three ways: ascending forms must rise
// strictly, descending forms must fall strictly, and CompareValues must put the earlier value
// first. A table of three values gives two pairs.
TEST_P(KeyOrder, FormsSortAsTheValues) {
  const OrderCase& c = GetParam();
  ASSERT_TRUE(IsKeyType(c.type));
  ASSERT_TRUE(IsValidTypeLength(c.type, c.length));
  for (std::size_t i = 1; i < c.ascending.size(); ++i) {
    EXPECT_LT(Form(c, c.ascending[i - 1], false), Form(c, c.ascending[i], false)) << "ascending, value " << i;
    EXPECT_GT(Form(c, c.ascending[i - 1], true), Form(c, c.ascending[i], true)) << "descending, value " << i;
    EXPECT_LT(CompareValues(c.type, c.ascending[i - 1].data(), c.ascending[i].data(), c.length, false), 0);
  }
  // Values listed as equal must produce byte-identical forms and must compare as 0, so either
  // check alone would miss a case where only one of the two paths treats them as equal.
  for (const auto& [a, b] : c.equal) {
    EXPECT_EQ(Form(c, a, false), Form(c, b, false));
    EXPECT_EQ(CompareValues(c.type, a.data(), b.data(), c.length, false), 0);
  }
  // The first value's form sets the width, and every ascending value must match it.
  const std::size_t width = Form(c, c.ascending.front(), false).size();
  for (const Bytes& v : c.ascending) EXPECT_EQ(Form(c, v, false).size(), width) << "forms have one width";
}

// One instance per case from AllOrderCases, named by CaseName so a failure names its type.
INSTANTIATE_TEST_SUITE_P(AllTypes, KeyOrder, ::testing::ValuesIn(testing::AllOrderCases()),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return testing::CaseName(info.param); });
TEST(KeyTypes, LengthsEachTypeAccepts) {
  struct Row {
    std::uint8_t type;
    std::uint16_t length;
    bool valid;
  };
  // Each row pairs a type and length with the expected verdict. Integer accepts 8 but not 3,
  // string accepts 255 but not 256, logical accepts 2 but not 4, and zstring rejects length 0.
  const Row rows[] = {{kInteger, 3, false},       {kInteger, 8, true},  {kFloat, 6, false},    {kDate, 2, false},
                      {kTime, 4, true},           {kLogical, 2, true},  {kLogical, 4, false},  {kBfloat, 8, true},
                      {kAutoIncrement, 1, false}, {kString, 255, true}, {kString, 256, false}, {kZstring, 0, false}};
  for (const Row& r : rows) {
    EXPECT_EQ(IsValidTypeLength(r.type, r.length), r.valid) << "type " << int(r.type) << " length " << r.length;
  }
  // These type codes must be rejected as key types.
  EXPECT_FALSE(IsKeyType(12));
  EXPECT_FALSE(IsKeyType(13));
  EXPECT_FALSE(IsKeyType(16));
}

// With the last CompareValues argument true, "abc" and "ABC" compare equal as kString but stay
// unequal as kUnsignedBinary; with it false they differ even as kString.
TEST(KeyTypes, FoldedCaseMakesLettersEqualOnlyForTexts) {
  const Bytes lower = Text("abc", 4);
  const Bytes upper = Text("ABC", 4);
  EXPECT_EQ(CompareValues(kString, lower.data(), upper.data(), 4, true), 0);
  EXPECT_NE(CompareValues(kString, lower.data(), upper.data(), 4, false), 0);
  EXPECT_NE(CompareValues(kUnsignedBinary, lower.data(), upper.data(), 4, true), 0);
}

}  // namespace
}  // namespace kor::recmgr
