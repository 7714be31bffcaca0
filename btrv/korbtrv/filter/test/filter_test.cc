// The filter layer below the API: the record-manager filter descriptor of a
// condition byte for byte, the conditions that get none, the key-range
// analysis over keys of one and two segments (one of them descending, and an
// index without segments between them), setting a filter that fails, and the
// field callback. Tables are schemas in memory under a login of the engine;
// the expression library is found through KOR_MODULE_PATH.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/filter/filter.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"

namespace kor {
namespace {

struct Field {
  const char* name;
  USHORT type;
  USHORT leng;
  USHORT ldsp;
  USHORT lsyo;
};

// Record offsets: NAME 0, QTY 10, FLAG 18, DAY 19, TIME 23, NAME2 27,
// QTY2 37; NOTE is a memo behind the fixed part.
constexpr Field kFields[] = {{"NAME", 0, 10, 10, 0}, {"QTY", 1, 8, 7, 2},  {"FLAG", 2, 1, 1, 0},
                             {"DAY", 4, 4, 8, 0},    {"TIME", 3, 4, 6, 0}, {"NOTE", 5, 0, 1024, 0},
                             {"NAME2", 0, 10, 10, 0}, {"QTY2", 1, 8, 7, 2}};
constexpr USHORT kOffsets[] = {0, 10, 18, 19, 23, 27, 27, 37};

std::vector<BYTE> Bytes(const std::string& hex) {
  std::vector<BYTE> out;
  for (std::size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

std::string Hex(const BYTE* p, std::size_t n) {
  std::string out;
  char b[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", p[i]);
    out += b;
  }
  return out;
}

// A login with one table whose schema lives in memory (definition mode, no
// data file).
class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbmLogin(&login_, "KOR"), 0);
    ASSERT_EQ(DbmOpen(login_, &tno_, "", 4), 0);
    PLOG pLog = nullptr;
    ASSERT_EQ(_DbmBeginTask(login_, &pLog, tno_, &table_), 0);
    for (const Field& f : kFields) {
      USHORT fno = 0xFFFF;
      ASSERT_EQ(ScmAddField(table_->hScm, &fno, f.name), 0);
      ASSERT_EQ(ScmModifyField(table_->hScm, fno, 2, &f.type), 0);
      ASSERT_EQ(ScmModifyField(table_->hScm, fno, 3, &f.leng), 0);
      ASSERT_EQ(ScmModifyField(table_->hScm, fno, 4, &f.ldsp), 0);
      ASSERT_EQ(ScmModifyField(table_->hScm, fno, 5, &f.lsyo), 0);
    }
    for (USHORT fno = 0; fno < std::size(kFields); ++fno) {
      if (kFields[fno].type == 5) continue;
      USHORT offset = 0xFFFF;
      ASSERT_EQ(ScmQueryField(table_->hScm, &fno, 6, &offset), 0);
      ASSERT_EQ(offset, kOffsets[fno]) << kFields[fno].name;
    }
  }
  void TearDown() override { EXPECT_EQ(DbmLogout(login_), 0); }

  // The P-code flag byte of a condition.
  BYTE Flags(const char* condition) {
    const ExpressionLibrary* library = _DbmExpressionLibrary();
    EXPECT_NE(library, nullptr);
    if (library == nullptr) return 0;
    BYTE code[4096];
    USHORT size = 0;
    EXPECT_EQ(library->compile(table_->pProc, table_, condition, code, &size), 0) << condition;
    return code[1];
  }
  std::vector<BYTE> Descriptor(const char* condition, USHORT* status) {
    const LHANDLE h = _MakeBtrvFilter(table_, condition, Flags(condition), status);
    if (h == 0) return {};
    const BYTE* d = static_cast<const BYTE*>(DlbMlock(h));
    std::vector<BYTE> bytes(d, d + (d[0] | (d[1] << 8)));
    DlbMunlock(h);
    DlbMfree(h);
    return bytes;
  }
  // The key ranges of a condition's descriptor; 0xEEEE without one.
  USHORT Ranges(const char* condition, KeyRanges* ranges) {
    USHORT status = 0;
    const std::vector<BYTE> d = Descriptor(condition, &status);
    return d.empty() ? USHORT{0xEEEE} : _ChkKeySearch(table_, d.data(), Flags(condition), ranges);
  }
  void AddIndex(std::initializer_list<std::pair<USHORT, bool>> segments) {
    USHORT ino = 0xFFFF;
    ASSERT_EQ(ScmAddIndex(table_->hScm, &ino, "IDX"), 0);
    for (const auto& [field, descending] : segments) {
      USHORT kno = 0xFFFF;
      ASSERT_EQ(ScmAddKey(table_->hScm, ino, &kno, field), 0);
      const USHORT attribute = descending ? 0x08 : 0;
      ASSERT_EQ(ScmModifyKey(table_->hScm, ino, kno, 7, &attribute), 0);
    }
  }

  LHANDLE login_ = 0;
  LHANDLE tno_ = 0;
  PTBL table_ = nullptr;
};

struct GoldenRow {
  const char* name;
  const char* condition;
  const char* bytes;
};

class DescriptorTest : public FilterTest, public ::testing::WithParamInterface<GoldenRow> {};

// Header: total length, "EG", reject count 0, term count. Trailer: one
// record, one field of the read capacity 8190 (FE 1F) from offset 0. In a
// filter without OR every term against a constant carries 0x20: it may end
// a read through a key at its bound.
TEST_P(DescriptorTest, ByteForByte) {
  USHORT status = 0xEEEE;
  const std::vector<BYTE> d = Descriptor(GetParam().condition, &status);
  EXPECT_EQ(status, 0);
  const std::vector<BYTE> expected = Bytes(GetParam().bytes);
  EXPECT_EQ(Hex(d.data(), d.size()), Hex(expected.data(), expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Golden, DescriptorTest,
    ::testing::Values(
        // A text constant in the zero-filled stored form, comparison 1, last
        // term; 0x10: a standard text that fills its field drops its
        // trailing blanks.
        GoldenRow{"TextEqual", "NAME = 'abc'",
                  "21 00 45 47 00 00 01 00  0B 0A 00 00 00 31 00 61 62 63 00 00 00 00 00 00 00  "
                  "01 00 01 00 FE 1F 00 00"},
        // Mirrored by the compiler into QTY > 1; the constant as a double.
        GoldenRow{"ConstantFirst", "1 < QTY",
                  "1F 00 45 47 00 00 01 00  02 08 00 0A 00 22 00 00 00 00 00 00 00 F0 3F  01 00 01 00 FE 1F 00 00"},
        // A field term: 9 bytes, 0x40 added, the second field's offset.
        GoldenRow{"TwoFields", "NAME = NAME2",
                  "19 00 45 47 00 00 01 00  0B 0A 00 00 00 51 00 1B 00  01 00 01 00 FE 1F 00 00"},
        GoldenRow{"AndConnector", "QTY >= -2.5 AND FLAG = 1",
                  "27 00 45 47 00 00 02 00  02 08 00 0A 00 25 01 00 00 00 00 00 00 04 C0  "
                  "07 01 00 12 00 21 00 01  01 00 01 00 FE 1F 00 00"},
        GoldenRow{"OrConnector", "NAME = 'a' OR NAME <> 'b'",
                  "32 00 45 47 00 00 02 00  0B 0A 00 00 00 11 02 61 00 00 00 00 00 00 00 00 00  "
                  "0B 0A 00 00 00 14 00 62 00 00 00 00 00 00 00 00 00  01 00 01 00 FE 1F 00 00"},
        // Day, month, year; hundredths, second, minute, hour.
        GoldenRow{"Date", "DAY <= '1995/07/04'",
                  "1B 00 45 47 00 00 01 00  03 04 00 13 00 26 00 04 07 CB 07  01 00 01 00 FE 1F 00 00"},
        // The date stored as the null pattern: an empty date is below it
        // to the P-code, so <> is written as >=.
        GoldenRow{"NullPatternDate", "DAY <> '00000000'",
                  "1B 00 45 47 00 00 01 00  03 04 00 13 00 25 00 00 00 00 00  01 00 01 00 FE 1F 00 00"},
        GoldenRow{"Time", "TIME < '093000'",
                  "1B 00 45 47 00 00 01 00  04 04 00 17 00 23 00 00 00 1E 09  01 00 01 00 FE 1F 00 00"},
        // An order against a text of printable characters only.
        GoldenRow{"TextOrder", "NAME > 'K'",
                  "21 00 45 47 00 00 01 00  0B 0A 00 00 00 32 00 4B 00 00 00 00 00 00 00 00 00  "
                  "01 00 01 00 FE 1F 00 00"},
        // The two bounds of a prefix of double-byte text, as the rewriting
        // of $LIKE(NAME, 'ア%') writes them: exact as a pair.
        GoldenRow{"DoubleBytePrefixPair", "'\x83\x41' <= NAME AND NAME < '\x83\x42'",
                  "32 00 45 47 00 00 02 00  0B 0A 00 00 00 35 01 83 41 00 00 00 00 00 00 00 00  "
                  "0B 0A 00 00 00 33 00 83 42 00 00 00 00 00 00 00 00  01 00 01 00 FE 1F 00 00"},
        // A LIKE term (7): the field read as terminated text that drops its
        // trailing blanks when no zero ends it (3), the pattern's length and
        // the pattern. Never marked 0x20, while the comparison beside it is.
        GoldenRow{"Like", "$LIKE(NAME, '%77%')",
                  "1E 00 45 47 00 00 01 00  0B 0A 00 00 00 07 00 03 04 00 25 37 37 25  01 00 01 00 FE 1F 00 00"},
        GoldenRow{"LikeAndComparison", "$like(NAME, 'a_c') AND QTY > 1",
                  "2C 00 45 47 00 00 02 00  0B 0A 00 00 00 07 01 03 03 00 61 5F 63  "
                  "02 08 00 0A 00 22 00 00 00 00 00 00 00 F0 3F  01 00 01 00 FE 1F 00 00"},
        GoldenRow{"LikeOrLike", "$LIKE(NAME, '%\x83\x41%') OR $LIKE(NAME2, '5\\%%')",
                  "2C 00 45 47 00 00 02 00  0B 0A 00 00 00 07 02 03 04 00 25 83 41 25  "
                  "0B 0A 00 1B 00 07 00 03 04 00 35 5C 25 25  01 00 01 00 FE 1F 00 00"}),
    [](const ::testing::TestParamInfo<GoldenRow>& info) { return std::string(info.param.name); });

// Extended layout: CODE blank-padded text (0), DAY day number (6), T
// seconds (10), N scaled integer (14), W text padded with full-width blanks
// (18), C counted text (24).
class ExtendedDescriptorTest : public ::testing::TestWithParam<GoldenRow> {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbmLogin(&login_, "KOR"), 0);
    ASSERT_EQ(DbmOpen(login_, &tno_, "", 6), 0);
    PLOG pLog = nullptr;
    ASSERT_EQ(_DbmBeginTask(login_, &pLog, tno_, &table_), 0);
    struct ExtendedField {
      const char* name;
      USHORT type;
      USHORT leng;
      USHORT xtype;
      USHORT offset;
    };
    constexpr ExtendedField kExtended[] = {{"CODE", 0, 6, 20, 0}, {"DAY", 4, 4, 16, 6}, {"T", 3, 4, 17, 10},
                                           {"N", 1, 4, 1, 14},     {"W", 0, 6, 21, 18},  {"C", 0, 6, 10, 24}};
    for (const ExtendedField& f : kExtended) {
      USHORT fno = 0xFFFF;
      ASSERT_EQ(ScmAddField(table_->hScm, &fno, f.name), 0);
      ASSERT_EQ(ScmModifyField(table_->hScm, fno, 2, &f.type), 0);
      ASSERT_EQ(ScmModifyField(table_->hScm, fno, 3, &f.leng), 0);
      ASSERT_EQ(ScmModifyField(table_->hScm, fno, 4, &f.leng), 0);
      ASSERT_EQ(ScmModifyField(table_->hScm, fno, 10, &f.xtype), 0);
      USHORT offset = 0xFFFF;
      ASSERT_EQ(ScmQueryField(table_->hScm, &fno, 6, &offset), 0);
      ASSERT_EQ(offset, f.offset) << f.name;
    }
  }
  void TearDown() override { EXPECT_EQ(DbmLogout(login_), 0); }

  LHANDLE login_ = 0;
  LHANDLE tno_ = 0;
  PTBL table_ = nullptr;
};

// An empty expected text: no descriptor (209).
TEST_P(ExtendedDescriptorTest, TypesOfTheExtendedForms) {
  const GoldenRow& row = GetParam();
  const ExpressionLibrary* library = _DbmExpressionLibrary();
  ASSERT_NE(library, nullptr);
  BYTE code[256];
  USHORT size = 0;
  ASSERT_EQ(library->compile(table_->pProc, table_, row.condition, code, &size), 0);
  USHORT status = 0xEEEE;
  const LHANDLE h = _MakeBtrvFilter(table_, row.condition, code[1], &status);
  std::string bytes;
  if (h != 0) {
    const BYTE* d = static_cast<const BYTE*>(DlbMlock(h));
    bytes = Hex(d, d[0] | (d[1] << 8));
    DlbMunlock(h);
    DlbMfree(h);
  }
  const std::vector<BYTE> expected = Bytes(row.bytes);
  EXPECT_EQ(bytes, Hex(expected.data(), expected.size()));
  EXPECT_EQ(status, expected.empty() ? kErrConditionNotLogical : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Golden, ExtendedDescriptorTest,
    ::testing::Values(
        GoldenRow{"BlankPadded", "CODE = 'ab'",
                  "1D 00 45 47 00 00 01 00  00 06 00 00 00 21 00 61 62 20 20 20 20  01 00 01 00 FE 1F 00 00"},
        GoldenRow{"DayNumber", "DAY > '0001/01/02'",
                  "1B 00 45 47 00 00 01 00  01 04 00 06 00 22 00 02 00 00 00  01 00 01 00 FE 1F 00 00"},
        GoldenRow{"Seconds", "T >= '000001'",
                  "1B 00 45 47 00 00 01 00  01 04 00 0A 00 25 00 01 00 00 00  01 00 01 00 FE 1F 00 00"},
        GoldenRow{"FullWidthPaddedEqual", "W = 'a'",
                  "1D 00 45 47 00 00 01 00  00 06 00 12 00 21 00 61 81 40 81 40 20  01 00 01 00 FE 1F 00 00"},
        GoldenRow{"Counted", "C = 'ab'",
                  "1D 00 45 47 00 00 01 00  0A 06 00 18 00 21 00 02 61 62 00 20 20  01 00 01 00 FE 1F 00 00"},
        // LIKE terms read each text form as the P-code gets it: blanks
        // dropped (1), blanks and full-width blanks dropped (2), counted.
        GoldenRow{"LikeBlankPadded", "$LIKE(CODE, '%b')",
                  "1C 00 45 47 00 00 01 00  00 06 00 00 00 07 00 01 02 00 25 62  01 00 01 00 FE 1F 00 00"},
        GoldenRow{"LikeFullWidthPadded", "$LIKE(W, '%b')",
                  "1C 00 45 47 00 00 01 00  00 06 00 12 00 07 00 02 02 00 25 62  01 00 01 00 FE 1F 00 00"},
        GoldenRow{"LikeCounted", "$LIKE(C, '%b')",
                  "1C 00 45 47 00 00 01 00  0A 06 00 18 00 07 00 00 02 00 25 62  01 00 01 00 FE 1F 00 00"},
        // A scaled integer rounds constants it cannot hold; midnight and
        // null are one value in seconds; reading strips a trailing blank;
        // full-width padding sorts above single-byte characters.
        GoldenRow{"ScaledInteger", "N = 5", ""}, GoldenRow{"SecondsMidnight", "T = '000000'", ""},
        GoldenRow{"TrailingBlank", "CODE = 'ab '", ""}, GoldenRow{"FullWidthPaddedOrder", "W > 'a'", ""},
        // An empty padded field keeps old bytes behind its first one.
        GoldenRow{"BlankPaddedEmpty", "CODE = ''", ""}),
    [](const ::testing::TestParamInfo<GoldenRow>& info) { return std::string(info.param.name); });

struct RefusedRow {
  const char* name;
  const char* condition;
};

class RefusedDescriptorTest : public FilterTest, public ::testing::WithParamInterface<RefusedRow> {};

// Each of these compiles and filters through the P-code; the record
// manager's filter could not say it, or would judge some record otherwise.
TEST_P(RefusedDescriptorTest, LeftToThePCode) {
  USHORT status = 0xEEEE;
  EXPECT_TRUE(Descriptor(GetParam().condition, &status).empty());
  EXPECT_EQ(status, kErrConditionNotLogical);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RefusedDescriptorTest,
    ::testing::Values(RefusedRow{"AndWithOr", "NAME = 'a' AND QTY > 1 OR FLAG = 1"},
                      RefusedRow{"Arithmetic", "QTY + 1 > 2"}, RefusedRow{"Function", "$LEFT(NAME, 1) = 'a'"},
                      RefusedRow{"Memo", "NOTE = 'x'"},
                      // An empty number reads as 0 in the P-code; its null
                      // pattern is not 0 to the record manager.
                      RefusedRow{"NumberZero", "QTY = 0"}, RefusedRow{"NumberAtMostZero", "QTY <= 0"},
                      // Double-byte characters sort after every single-byte
                      // one in the P-code, by their bytes in the record manager.
                      RefusedRow{"DoubleByteOrder", "NAME < '\x82\xA0'"},
                      // Double-byte bounds that are not the two ends of one
                      // prefix: the upper one not next to the lower one, a
                      // lower bound that excludes it, an OR between them.
                      RefusedRow{"DoubleByteRange", "NAME >= '\x83\x41' AND NAME < '\x83\x43'"},
                      RefusedRow{"DoubleByteAbove", "NAME > '\x83\x41' AND NAME < '\x83\x42'"},
                      RefusedRow{"DoubleBytePairWithOr", "NAME >= '\x83\x41' OR NAME < '\x83\x42'"},
                      RefusedRow{"DoubleBytePairOnTwoFields", "NAME >= '\x83\x41' AND NAME2 < '\x83\x42'"},
                      // A constant the field cannot hold whole.
                      RefusedRow{"LongerThanTheField", "NAME = 'abcdefghijk'"},
                      RefusedRow{"FillsTheField", "NAME > 'abcdefghij'"},
                      // Null times sort after midnight in the record manager.
                      RefusedRow{"MidnightOrder", "TIME <= '000000'"}, RefusedRow{"NumberFields", "QTY = QTY2"},
                      RefusedRow{"TextFieldOrder", "NAME < NAME2"},
                      // Only $LIKE(field, 'constant') is a term, and only as a
                      // whole term.
                      RefusedRow{"LikeOfACall", "$LIKE($LEFT(NAME, 3), 'a%')"},
                      RefusedRow{"LikeOfAConstant", "$LIKE('abc', NAME)"},
                      RefusedRow{"LikeAgainstAField", "$LIKE(NAME, NAME2)"},
                      RefusedRow{"PatternOfACall", "$LIKE(NAME, $LEFT('ab%', 2))"},
                      RefusedRow{"LikeOnAMemo", "$LIKE(NOTE, '%x%')"},
                      RefusedRow{"LikeBesideAnotherCall", "$LIKE(NAME, 'a%') AND $LEFT(NAME2, 1) = 'a'"},
                      RefusedRow{"LikeComparedToATest", "$LIKE(NAME, 'a%') = (QTY > 1)"},
                      RefusedRow{"LikeWithAndAndOr", "$LIKE(NAME, 'a%') AND QTY > 1 OR FLAG = 1"}),
    [](const ::testing::TestParamInfo<RefusedRow>& info) { return std::string(info.param.name); });

TEST_F(FilterTest, DoubleByteEqualityAndNonZeroNumbersKeepTheirTerms) {
  USHORT status = 0xEEEE;
  EXPECT_FALSE(Descriptor("NAME = '\x82\xA0\x82\xA2'", &status).empty());
  EXPECT_FALSE(Descriptor("QTY < 0", &status).empty()) << "null 0 is not below 0 in either";
  EXPECT_FALSE(Descriptor("QTY > 0.5", &status).empty());
  EXPECT_FALSE(Descriptor("QTY >= 0", &status).empty());
}

struct RangeRow {
  const char* name;
  const char* condition;
  USHORT status;
  // Per key 0 (A), 1 (A, B), 2 (B descending): comparison, 0 for none,
  // and segments taken.
  USHORT comparison[3];
  USHORT segments[3];
  ULONG partial;
};

class KeyRangeTest : public FilterTest, public ::testing::WithParamInterface<RangeRow> {};

// A = QTY, B = NAME. The index without segments has no key: the key after
// it is key 2.
TEST_P(KeyRangeTest, KeysMarked) {
  const RangeRow& row = GetParam();
  AddIndex({{1, false}});
  AddIndex({{1, false}, {0, false}});
  AddIndex({});
  AddIndex({{0, true}});
  USHORT status = 0xEEEE;
  const std::vector<BYTE> d = Descriptor(row.condition, &status);
  ASSERT_FALSE(d.empty()) << status;
  KeyRanges ranges;
  EXPECT_EQ(_ChkKeySearch(table_, d.data(), Flags(row.condition), &ranges), row.status);
  for (int key = 0; key < 3; ++key) {
    SCOPED_TRACE(key);
    EXPECT_EQ(ranges.key[key], row.comparison[key] != 0 ? key : -1);
    EXPECT_EQ(ranges.comparison[key], row.comparison[key]);
    EXPECT_EQ(ranges.segments[key], row.segments[key]);
    EXPECT_EQ(ranges.descending[key], key == 2 && row.comparison[key] != 0 ? 8 : 0);
  }
  EXPECT_EQ(ranges.key[3], -1);
  EXPECT_EQ(ranges.partial, row.partial);
}

INSTANTIATE_TEST_SUITE_P(
    Conditions, KeyRangeTest,
    ::testing::Values(RangeRow{"Equal", "QTY = 5", 0, {1, 1, 0}, {1, 1, 0}, 0b010},
                      RangeRow{"NotEqual", "QTY <> 5", kErrUnreachableBlock, {0, 0, 0}, {0, 0, 0}, 0},
                      RangeRow{"EqualThenGreater", "QTY = 1 AND NAME > 'b'", 0, {1, 2, 2}, {1, 2, 1}, 0},
                      RangeRow{"GreaterThenEqual", "QTY > 1 AND NAME = 'b'", 0, {2, 0, 1}, {1, 0, 1}, 0},
                      RangeRow{"Or", "QTY = 1 OR NAME = 'b'", kErrUnreachableBlock, {0, 0, 0}, {0, 0, 0}, 0},
                      // A key of two segments serves a lone A only when A
                      // is all the filter says.
                      RangeRow{"EqualAndAnotherField", "QTY = 1 AND FLAG = 1", 0, {1, 0, 0}, {1, 0, 0}, 0},
                      // A segment bounded on both sides starts where the key
                      // meets it first: the lower bound, in a descending key
                      // the upper one.
                      RangeRow{"BoundedOnBothSides", "QTY >= 1 AND QTY < 3", 0, {5, 5, 0}, {1, 1, 0}, 0b010},
                      RangeRow{"BoundedDescending", "NAME > 'a' AND NAME <= 'c'", 0, {0, 0, 6}, {0, 0, 1}, 0},
                      RangeRow{"ThreeTermsOnOneSegment", "QTY >= 1 AND QTY < 3 AND QTY <> 2",
                               kErrUnreachableBlock, {0, 0, 0}, {0, 0, 0}, 0},
                      // A LIKE term bounds no segment: it is judged like a
                      // term on a field outside the key.
                      RangeRow{"LikeBesideAnEquality", "QTY = 1 AND $LIKE(NAME, '%b%')", 0, {1, 0, 0}, {1, 0, 0}, 0},
                      RangeRow{"LikeBesideABound", "$LIKE(NAME, '%b%') AND NAME > 'a'", 0, {0, 0, 2}, {0, 0, 1}, 0},
                      RangeRow{"LikeAlone", "$LIKE(NAME, 'b%')", kErrUnreachableBlock, {0, 0, 0}, {0, 0, 0}, 0}),
    [](const ::testing::TestParamInfo<RangeRow>& info) { return std::string(info.param.name); });

// The key image holds the bound's constant, not the bytes of a LIKE term
// on the same field.
TEST_F(FilterTest, LikeTermsLeaveTheKeyImage) {
  AddIndex({{0, false}});
  KeyRanges ranges;
  ASSERT_EQ(Ranges("NAME > 'a' AND $LIKE(NAME, '%b%')", &ranges), 0);
  EXPECT_EQ(ranges.key[0], 0);
  EXPECT_EQ(Hex(ranges.image, 10), "61 00 00 00 00 00 00 00 00 00");
}

// One field bounded on both sides, in an ascending and a descending key:
// the image holds the lower bound, so only the ascending key has a range.
TEST_F(FilterTest, BoundedFieldStartsOnlyTheKeysItsImageServes) {
  AddIndex({{0, false}});
  AddIndex({{0, true}});
  KeyRanges ranges;
  ASSERT_EQ(Ranges("NAME >= 'a' AND NAME < 'c'", &ranges), 0);
  EXPECT_EQ(ranges.key[0], 0);
  EXPECT_EQ(ranges.comparison[0], 5);
  EXPECT_EQ(ranges.key[1], -1);
  EXPECT_EQ(Hex(ranges.image, 2), "61 00");
}

TEST_F(FilterTest, KeyImageHoldsTheConstantsAtTheirFields) {
  AddIndex({{1, false}});
  KeyRanges ranges;
  ASSERT_EQ(Ranges("QTY = 2.5 AND NAME = 'xy'", &ranges), 0);
  EXPECT_EQ(Hex(ranges.image, 18), "78 79 00 00 00 00 00 00 00 00 00 00 00 00 00 00 04 40");
}

// The filter in force stays, with its key ranges, when a new condition is
// refused.
TEST_F(FilterTest, RefusedConditionKeepsThePreviousFilter) {
  AddIndex({{1, false}});
  ASSERT_EQ(DbmSetFilter2(login_, tno_, "QTY = 5"), 0);
  const LHANDLE code = table_->hFilt1;
  const LHANDLE descriptor = table_->hFilt2;
  ASSERT_NE(code, 0u);
  ASSERT_NE(descriptor, 0u);
  ASSERT_EQ(table_->sIdxNo[0], 0);
  table_->absNo = 7;
  EXPECT_EQ(DbmSetFilter2(login_, tno_, "QTY + 1"), kErrConditionNotLogical);
  EXPECT_EQ(DbmSetFilter2(login_, tno_, "QTY >"), EXPR_ERR_SYNTAX);
  EXPECT_EQ(DbmSetFilter2(login_, tno_, "NOSUCH = 1"), EXPR_ERR_FIELD);
  EXPECT_EQ(table_->hFilt1, code);
  EXPECT_EQ(table_->hFilt2, descriptor);
  EXPECT_EQ(table_->sIdxNo[0], 0);
  EXPECT_EQ(table_->sIdxOp[0], 1);
  EXPECT_EQ(table_->absNo, -1) << "every setting forgets the absolute number";

  // A condition without a descriptor keeps no key range; the empty one
  // clears the filter.
  ASSERT_EQ(DbmSetFilter2(login_, tno_, "$ABS(QTY) = 5"), 0);
  EXPECT_NE(table_->hFilt1, 0u);
  EXPECT_EQ(table_->hFilt2, 0u);
  EXPECT_EQ(table_->sIdxNo[0], -1);
  ASSERT_EQ(DbmSetFilter2(login_, tno_, ""), 0);
  EXPECT_EQ(table_->hFilt1, 0u);
  ASSERT_EQ(DbmSetFilter2(login_, tno_, "QTY = 5"), 0);
  ASSERT_EQ(DbmClearFilter(login_, tno_), 0);
  EXPECT_EQ(table_->hFilt1, 0u);
  EXPECT_EQ(table_->hFilt2, 0u);
  EXPECT_EQ(table_->sIdxNo[0], -1);
}

// A table whose definition is fixed keeps the last filter built: setting
// the same condition again installs the same P-code, descriptor and key
// ranges without building them again. Another key, or an index added since,
// builds it anew.
TEST_F(FilterTest, SameConditionAgainGivesTheSameFilter) {
  AddIndex({{0, false}});
  AddIndex({{1, false}});
  table_->scmd = kScmReadOnly;
  table_->idxcnt2 = 2;
  const auto block = [](LHANDLE h, std::size_t size) {
    const BYTE* b = static_cast<const BYTE*>(DlbMlock(h));
    const std::string bytes = b != nullptr ? Hex(b, size) : "";
    DlbMunlock(h);
    return bytes;
  };
  const auto state = [&] {
    std::string s = table_->hFilt1 != 0 ? block(table_->hFilt1, 8) : "-";
    if (table_->hFilt2 != 0) {
      const BYTE* d = static_cast<const BYTE*>(DlbMlock(table_->hFilt2));
      const std::size_t length = d[0] | (d[1] << 8);
      DlbMunlock(table_->hFilt2);
      s += " | " + block(table_->hFilt2, length);
    }
    for (std::size_t k = 0; k < 2; ++k) {
      s += " | " + std::to_string(table_->sIdxNo[k]) + "/" + std::to_string(table_->sIdxOp[k]) + "/" +
           std::to_string(table_->sIdxSeg[k]);
    }
    if (table_->hFilt != 0 && (table_->sIdxNo[0] >= 0 || table_->sIdxNo[1] >= 0)) {
      // The whole key image (read only with key ranges): every byte that is
      // not zero, with its offset.
      s += " |";
      const BYTE* image = static_cast<const BYTE*>(DlbMlock(table_->hFilt));
      for (std::size_t i = 0; i < kRecordBufferSize; ++i) {
        if (image[i] != 0) s += " " + std::to_string(i) + ":" + std::to_string(image[i]);
      }
      DlbMunlock(table_->hFilt);
    }
    return s;
  };
  for (const char* condition : {"QTY = 5", "$LIKE(NAME, 'b%')", "NAME >= 'a' AND NAME < 'c' AND QTY > 1",
                                "$ABS(QTY) = 5", "$LIKE(NAME, '%b%')"}) {
    SCOPED_TRACE(condition);
    table_->useidx = 0;
    ASSERT_EQ(DbmSetFilter2(login_, tno_, condition), 0);
    const std::string built = state();
    ASSERT_NE(table_->filterMemo, nullptr);
    ASSERT_EQ(DbmSetFilter2(login_, tno_, "QTY2 = 1"), 0);
    ASSERT_EQ(DbmSetFilter2(login_, tno_, condition), 0);
    EXPECT_EQ(state(), built);
    // Another key image, built while the definition could change (so not
    // kept): the condition is then set from what was kept over that image.
    const FilterMemo* kept_before = table_->filterMemo.get();
    table_->scmd = kScmReadWrite;
    ASSERT_EQ(DbmSetFilter2(login_, tno_, "QTY = 7 AND NAME = 'zzzz'"), 0);
    table_->scmd = kScmReadOnly;
    ASSERT_EQ(table_->filterMemo.get(), kept_before);
    ASSERT_EQ(DbmSetFilter2(login_, tno_, condition), 0);
    EXPECT_EQ(state(), built) << "after another key image";
    ASSERT_EQ(DbmClearFilter(login_, tno_), 0);
    ASSERT_EQ(DbmSetFilter2(login_, tno_, condition), 0);
    EXPECT_EQ(state(), built) << "after the filter was cleared";
    // (A memo built anew is made while the one kept still exists.)
    const FilterMemo* kept = table_->filterMemo.get();
    ASSERT_EQ(DbmSetFilter2(login_, tno_, condition), 0);
    EXPECT_EQ(table_->filterMemo.get(), kept) << "set from what was kept";
    table_->useidx = 1;
    ASSERT_EQ(DbmSetFilter2(login_, tno_, condition), 0);
    EXPECT_EQ(table_->filterMemo->useidx, 1) << "built anew for another key";
  }
  table_->useidx = 0;
  ASSERT_EQ(DbmSetFilter2(login_, tno_, "NAME2 = 'x'"), 0);
  EXPECT_EQ(table_->sIdxNo[2], -1);
  AddIndex({{6, false}});
  ASSERT_EQ(DbmSetFilter2(login_, tno_, "NAME2 = 'x'"), 0);
  EXPECT_EQ(table_->sIdxNo[2], 2) << "the index added since serves the condition";
}

// A LIKE prefix is compiled as its two bounds; the key range of the
// selected key takes the one bound that starts it.
TEST_F(FilterTest, LikePrefixGivesTheSelectedKeyItsLowerBound) {
  AddIndex({{0, false}});
  const char* condition = "$LIKE(NAME, 'ab%')";
  ASSERT_EQ(DbmSetFilter2(login_, tno_, condition), 0);
  ASSERT_NE(table_->hFilt2, 0u);
  EXPECT_EQ(static_cast<const BYTE*>(DlbMlock(table_->hFilt2))[6], 2) << "two terms";
  DlbMunlock(table_->hFilt2);
  EXPECT_EQ(table_->sIdxNo[0], 0) << "no key selected: the two bounds still give the range its start";
  EXPECT_EQ(table_->sIdxOp[0], 5);

  table_->useidx = 0;
  ASSERT_EQ(DbmSetFilter2(login_, tno_, condition), 0);
  EXPECT_EQ(table_->sIdxNo[0], 0);
  EXPECT_EQ(table_->sIdxOp[0], 5);
  const BYTE* image = static_cast<const BYTE*>(DlbMlock(table_->hFilt));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(Hex(image, 3), "61 62 00");
  DlbMunlock(table_->hFilt);
}

// P-code far beyond the login's work buffer still compiles and runs.
TEST_F(FilterTest, LongConditions) {
  const std::string text(1000, 'a');
  std::string condition = "NOTE = '" + text + "'";
  for (int i = 0; i < 12; ++i) condition += " OR NOTE = '" + text + "'";
  condition += " OR QTY > 1";
  ASSERT_EQ(DbmSetFilter2(login_, tno_, condition.c_str()), 0);
  ASSERT_NE(table_->hFilt1, 0u);
  ASSERT_EQ(DbmSetValue(login_, tno_, 1, "2"), 0);
  USHORT passes = 0;
  EXPECT_EQ(_DbmExecFilter(table_, &passes), 0);
  EXPECT_EQ(passes, 1);
  ASSERT_EQ(DbmSetValue(login_, tno_, 1, "0.5"), 0);
  EXPECT_EQ(_DbmExecFilter(table_, &passes), 0);
  EXPECT_EQ(passes, 0);
}

struct CallbackRow {
  USHORT field;
  const char* value;
  USHORT type;
  const char* delivered;  // nullptr: an 8-byte double
};

class CallbackTest : public FilterTest, public ::testing::WithParamInterface<CallbackRow> {};

// Values go out as texts, numbers whose text reads back as the same double
// as binary doubles; the field's position is kept behind its name.
TEST_P(CallbackTest, DeliversTheValueAndKeepsThePosition) {
  const CallbackRow& row = GetParam();
  ASSERT_EQ(DbmSetValue(login_, tno_, row.field, row.value), 0);
  if (row.field == 1 && std::strcmp(row.value, "1.159") == 0) {
    // Bytes the field layer would not write: more decimals than lsyo.
    const double raw = 1.159;
    std::memcpy(RecordBytes(*table_) + kOffsets[1], &raw, sizeof raw);
  }
  char name[32] = {};
  std::strcpy(name, kFields[row.field].name);
  BYTE* slot = reinterpret_cast<BYTE*>(name) + std::strlen(name) + 1;
  slot[0] = slot[1] = 0xFF;
  USHORT kind = EXPR_KIND_FILE_FIELD;
  EXPECT_EQ(_DbmFieldCallback(table_, name, nullptr, &kind), 0);
  EXPECT_EQ(kind, row.type & 0x7FFF) << "compile-time type";
  alignas(8) char value[EXPR_CALLBACK_VALUE_SIZE] = {};
  kind = EXPR_KIND_FILE_FIELD;
  EXPECT_EQ(_DbmFieldCallback(table_, name, value, &kind), 0);
  EXPECT_EQ(kind, row.type);
  if (row.delivered != nullptr) {
    EXPECT_STREQ(value, row.delivered);
  } else {
    double number = 0;
    std::memcpy(&number, value, sizeof number);
    EXPECT_EQ(number, std::stod(row.value));
  }
  EXPECT_EQ(slot[0] | (slot[1] << 8), row.field);
}

INSTANTIATE_TEST_SUITE_P(
    Values, CallbackTest,
    ::testing::Values(CallbackRow{0, "abc", EXPR_TYPE_STRING, "abc"},
                      CallbackRow{1, "12.5", EXPR_TYPE_NUMBER | EXPR_TYPE_BINARY, nullptr},
                      CallbackRow{1, "-0.07", EXPR_TYPE_NUMBER | EXPR_TYPE_BINARY, nullptr},
                      CallbackRow{1, "", EXPR_TYPE_NUMBER, ""}, CallbackRow{1, "1.159", EXPR_TYPE_NUMBER, "1.16"},
                      CallbackRow{2, "1", EXPR_TYPE_LOGICAL, "1"}, CallbackRow{3, "1995/7/4", EXPR_TYPE_DATE, "19950704"},
                      CallbackRow{4, "0930", EXPR_TYPE_TIME, "093000"}, CallbackRow{5, "memo", EXPR_TYPE_STRING, "memo"}));

TEST_F(FilterTest, CallbackRefusals) {
  char name[32] = "NOSUCH\0\xFF\xFF";
  USHORT kind = EXPR_KIND_FILE_FIELD;
  EXPECT_EQ(_DbmFieldCallback(table_, name, nullptr, &kind), kScmNotFound);
  char field[32] = "NAME\0\xFF\xFF";
  kind = EXPR_KIND_WINDOW_FIELD;
  EXPECT_EQ(_DbmFieldCallback(table_, field, nullptr, &kind), 1) << "no window fields";
  // A slot holding another field's position is not trusted.
  field[5] = 1;
  field[6] = 0;
  ASSERT_EQ(DbmSetValue(login_, tno_, 0, "right"), 0);
  char value[EXPR_CALLBACK_VALUE_SIZE] = {};
  kind = EXPR_KIND_FILE_FIELD;
  EXPECT_EQ(_DbmFieldCallback(table_, field, value, &kind), 0);
  EXPECT_STREQ(value, "right");
  EXPECT_EQ(field[5], 0);
}

}  // namespace
}  // namespace kor
