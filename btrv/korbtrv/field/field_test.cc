// Field values type by type: one table of (type, extended type, length,
// decimals, text) -> (stored bytes, text read back) through the set and get
// cores of a one-field table, and the rounding, fixed-point, date, time and
// key-extreme routines beside it.
#include "btrv/korbtrv/field/field.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "btrv/korbtrv/schema/schema.h"

namespace kor {
namespace {

// Reads two hex digits at a time, skipping blanks, until the text ends or a non-hex character
// comes. %n gives how far each scan went, so "61 62" becomes {0x61, 0x62}.
std::vector<BYTE> Hex(const char* text) {
  std::vector<BYTE> bytes;
  unsigned value = 0;
  int consumed = 0;
  while (std::sscanf(text, " %2x%n", &value, &consumed) == 1) {
    bytes.push_back(static_cast<BYTE>(value));
    text += consumed;
  }
  return bytes;
}

// Writes upper-case two-digit bytes separated by single blanks, the same form the rows use. A
// mismatch then prints both sides in one readable form.
std::string HexOf(const BYTE* p, std::size_t n) {
  std::string text;
  char byte[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", p[i]);
    text += byte;
  }
  return text;
}

constexpr USHORT S = kStandardXtype;

// Each row holds the field's attributes, the text given to set, the status set must return, the
// bytes expected at the start of the record and the text read back afterwards.
struct ValueCase {
  const char* name;
  USHORT type, xtype, leng, ldsp, lsyo;
  const char* input;
  USHORT status;
  const char* stored;  // the field's bytes afterwards; nullptr: not compared
  const char* text;    // read back
  // Rows use null mode 0 unless they ask for 1, and each case puts the mode back to 0 at its end.
  USHORT nullMode = 0;
};
// Makes failure messages show the row name instead of the struct's raw bytes.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

// kLong is longer than the 128-byte LONG field, and kLongCut is the 127 characters that the
// LongTextCut row reads back.
const std::string kLong(200, 'x');
const std::string kLongCut(127, 'x');
// The 1025 characters are one more than the Memo rows' ldsp of 1024, and the MemoTooLong row
// expects kErrMemoTooLong for them.
const std::string kTooLongMemo(1025, 'm');

// clang-format off
const ValueCase kValueCases[] = {
  // Texts, standard form: NUL-terminated, blank fill, cut at the field end.
  {"TextShort", 0, S, 10, 10, 0, "abc", 0, "61 62 63 00 20 20 20 20 20 20", "abc"},
  {"TextFillsField", 0, S, 10, 10, 0, "abcdefghij", 0, "61 62 63 64 65 66 67 68 69 6A", "abcdefghij"},
  {"TextCut", 0, S, 10, 10, 0, "abcdefghijkl", 0, "61 62 63 64 65 66 67 68 69 6A", "abcdefghij"},
  {"TextDoubleByteFitsExactly", 0, S, 10, 10, 0, "abcdefgh\x82\x9F", 0, "61 62 63 64 65 66 67 68 82 9F",
   "abcdefgh\x82\x9F"},
  {"TextDoubleByteCutAtEnd", 0, S, 10, 10, 0, "abcdefghi\x82\xA0", 0, "61 62 63 64 65 66 67 68 69 00", "abcdefghi"},
  {"TextBlanksBeforeTerminator", 0, S, 10, 10, 0, "ab  ", 0, "61 62 20 20 00 20 20 20 20 20", "ab  "},
  {"TextBlanksAtFieldEnd", 0, S, 10, 10, 0, "abcdefgh  ", 0, "61 62 63 64 65 66 67 68 20 20", "abcdefgh"},
  {"TextEmpty", 0, S, 10, 10, 0, "", 0, "00 00 00 00 00 00 00 00 00 00", ""},
  {"ZstringShort", 0, 11, 6, 6, 0, "ab", 0, "61 62 00 00 00 00", "ab"},
  {"ZstringCut", 0, 11, 6, 6, 0, "abcdefgh", 0, "61 62 63 64 65 66", "abcdef"},
  {"ZstringDoubleByteCut", 0, 11, 6, 6, 0, "abcde\x82\xA0", 0, "61 62 63 64 65 00", "abcde"},
  {"LstringShort", 0, 10, 6, 6, 0, "ab", 0, "02 61 62 00 20 20", "ab"},
  {"LstringCut", 0, 10, 6, 6, 0, "abcdefgh", 0, "05 61 62 63 64 65", "abcde"},
  {"LstringEmpty", 0, 10, 6, 6, 0, "", 0, "00 00 00 00 00 00", ""},
  {"BlankPadded", 0, 20, 6, 6, 0, "ab", 0, "61 62 20 20 20 20", "ab"},
  {"BlankPaddedCut", 0, 20, 6, 6, 0, "abcdefgh", 0, "61 62 63 64 65 66", "abcdef"},
  {"WidePadded", 0, 21, 6, 6, 0, "\x82\xA0", 0, "82 A0 81 40 81 40", "\x82\xA0"},
  {"WidePaddedOddLength", 0, 21, 5, 5, 0, "ab", 0, "61 62 81 40 20", "ab"},
  {"WidePaddedCutBetweenCharacters", 0, 21, 5, 5, 0, "\x82\xA0\x82\xA2\x82\xA4", 0, "82 A0 82 A2 20",
   "\x82\xA0\x82\xA2"},
  {"WidePaddedKeepsTrailByteThatLooksLikeFill", 0, 21, 4, 4, 0, "\x88\x81@", 0, "88 81 40 20", "\x88\x81@"},

  // Numbers, standard form: NumRound, then an IEEE double.
  {"NumberKept", 1, S, 8, 5, 2, "999.99", 0, "52 B8 1E 85 EB 3F 8F 40", "999.99"},
  {"NumberBeyondDigitsRefused", 1, S, 8, 5, 2, "1000", kErrValueOutOfRange, "80 00 00 00 00 00 00 00", ""},
  {"NumberTruncated", 1, S, 8, 5, 2, "1.159", 0, "66 66 66 66 66 66 F2 3F", "1.15"},
  {"NumberNegativeTruncated", 1, S, 8, 5, 2, "-1.159", 0, "66 66 66 66 66 66 F2 BF", "-1.15"},
  {"NumberExactDecimalStays", 1, S, 8, 5, 2, "1.15", 0, "66 66 66 66 66 66 F2 3F", "1.15"},
  {"NumberZero", 1, S, 8, 5, 2, "0", 0, "00 00 00 00 00 00 00 00", "0.00"},
  {"NumberNegativeZero", 1, S, 8, 5, 2, "-0.001", 0, "00 00 00 00 00 00 00 00", "0.00"},
  {"NumberNotANumber", 1, S, 8, 5, 2, "abc", 0, "00 00 00 00 00 00 00 00", "0.00"},
  {"NumberNoDecimals", 1, S, 8, 15, 0, "12", 0, "00 00 00 00 00 00 28 40", "12"},
  {"NumberLeadingPoint", 1, S, 8, 5, 2, ".5", 0, "00 00 00 00 00 00 E0 3F", "0.50"},
  {"NumberExponent", 1, S, 8, 5, 2, "1.5e2", 0, "00 00 00 00 00 C0 62 40", "150.00"},
  {"NumberSignAndBlanks", 1, S, 8, 5, 2, "  +2", 0, "00 00 00 00 00 00 00 40", "2.00"},
  {"NumberWordIsNoNumber", 1, S, 8, 5, 2, "inf", 0, "00 00 00 00 00 00 00 00", "0.00"},
  {"NumberNull", 1, S, 8, 5, 2, "", 0, "80 00 00 00 00 00 00 00", ""},
  {"NumberNullMode1", 1, S, 8, 5, 2, "", 0, "FF FF FF FF FF FF F7 7F", "", 1},
  {"NumberOtherFourBytes", 1, 15, 4, 10, 0, "1234", 0, "D2 04 00 00", "1234"},
  {"NumberOtherNull", 1, 15, 4, 10, 0, "", 0, "80 00 00 00", ""},
  {"NumberOtherNullMode1", 1, 15, 4, 10, 0, "", 0, "00 00 00 80", "", 1},
  {"NumberOtherValueLikeNull", 1, 15, 4, 10, 0, "128", kErrValueOutOfRange, "80 00 00 00", ""},
  {"NumberOtherTwoBytesUnsigned", 1, 14, 2, 5, 0, "65535", 0, "FF FF", "65535"},
  {"NumberOtherTwoBytesNegative", 1, 14, 2, 5, 0, "-1", kErrValueOutOfRange, "80 00", ""},

  // Scaled integers.
  {"IntegerScaled", 1, 1, 4, 9, 2, "12.34", 0, "D2 04 00 00", "12.34"},
  {"IntegerNegative", 1, 1, 4, 9, 2, "-1.5", 0, "6A FF FF FF", "-1.50"},
  {"IntegerExactScale", 1, 1, 4, 9, 2, "1.15", 0, "73 00 00 00", "1.15"},
  {"IntegerBelowOne", 1, 1, 4, 9, 2, "-.5", 0, "CE FF FF FF", "-0.50"},
  {"IntegerBeyondRange", 1, 1, 4, 15, 2, "21474836.48", kErrValueOutOfRange, "00 00 00 80", ""},
  {"IntegerNull", 1, 1, 4, 9, 2, "", 0, "00 00 00 80", ""},
  {"IntegerTwoBytes", 1, 1, 2, 5, 0, "-3", 0, "FD FF", "-3"},
  {"IntegerTwoBytesBeyondRange", 1, 1, 2, 5, 0, "32768", kErrValueOutOfRange, "00 80", ""},

  // IEEE and binary-format floats.
  {"SingleFloat", 1, 2, 4, 9, 2, "1.5", 0, "00 00 C0 3F", "1.50"},
  {"SingleFloatNull", 1, 2, 4, 9, 2, "", 0, "FF FF BF 7F", ""},
  {"DoubleFloat", 1, 2, 8, 9, 0, "2", 0, "00 00 00 00 00 00 00 40", "2"},
  {"DoubleFloatNull", 1, 2, 8, 9, 0, "", 0, "FF FF FF FF FF FF F7 7F", ""},
  {"BinaryDouble", 1, 9, 8, 9, 0, "1", 0, "00 00 00 00 00 00 00 81", "1"},
  {"BinarySingle", 1, 9, 4, 9, 0, "1", 0, "00 00 00 81", "1"},
  {"BinarySingleNegative", 1, 9, 4, 9, 1, "-2.5", 0, "00 00 A0 82", "-2.5"},
  {"BinaryDoubleNull", 1, 9, 8, 9, 0, "", 0, "FF FF FF FF FF FF 3F FF", ""},
  {"BinarySingleNull", 1, 9, 4, 9, 0, "", 0, "FF FF 3F FF", ""},

  // Packed decimals and ASCII digits.
  {"Packed", 1, 5, 3, 9, 2, "12.34", 0, "01 23 4F", "12.34"},
  {"PackedNegative", 1, 5, 3, 9, 2, "-12.34", 0, "01 23 4D", "-12.34"},
  {"PackedTooManyDigits", 1, 5, 3, 9, 2, "1234.5", kErrValueOutOfRange, "00 00 00", ""},
  {"PackedNull", 1, 5, 3, 9, 2, "", 0, "00 00 00", ""},
  {"Money", 1, 6, 3, 9, 2, "0.05", 0, "00 00 5F", "0.05"},
  {"Numeric", 1, 8, 5, 9, 1, "12.3", 0, "30 30 31 32 33", "12.3"},
  {"NumericNegative", 1, 8, 5, 9, 1, "-12.3", 0, "30 30 31 32 73", "-12.3"},
  {"NumericTooManyDigits", 1, 8, 5, 9, 1, "12345.6", kErrValueOutOfRange, "00 00 00 00 00", ""},
  {"NumericNull", 1, 8, 5, 9, 1, "", 0, "00 00 00 00 00", ""},

  // Logical: never null.
  {"LogicalY", 2, S, 1, 1, 0, "Y", 0, "01", "1"},
  {"LogicalNo", 2, S, 1, 1, 0, "no", 0, "00", "0"},
  {"LogicalTwo", 2, S, 1, 1, 0, "2", 0, "01", "1"},
  {"LogicalMinusFive", 2, S, 1, 1, 0, "-5", 0, "01", "1"},
  {"LogicalWord", 2, S, 1, 1, 0, "abc", 0, "00", "0"},
  {"LogicalEmpty", 2, S, 1, 1, 0, "", 0, "00", "0"},

  // Times.
  {"TimeFourDigits", 3, S, 4, 6, 0, "0930", 0, "00 00 1E 09", "093000"},
  {"TimeSeparated", 3, S, 4, 6, 0, "9:30:15", 0, "00 0F 1E 09", "093015"},
  {"TimeMidnight", 3, S, 4, 6, 0, "000000", 0, "00 00 00 00", "000000"},
  {"TimeNull", 3, S, 4, 6, 0, "", 0, "FF 00 00 00", ""},
  {"Seconds", 3, 17, 4, 6, 0, "093000", 0, "98 85 00 00", "093000"},
  {"SecondsSeparated", 3, 17, 4, 6, 0, "23:59:59", 0, "7F 51 01 00", "235959"},
  {"SecondsNull", 3, 17, 4, 6, 0, "", 0, "00 00 00 00", ""},

  // Dates.
  {"DateSeparated", 4, S, 4, 8, 0, "1995/7/4", 0, "04 07 CB 07", "19950704"},
  {"DateDigits", 4, S, 4, 8, 0, "19950704", 0, "04 07 CB 07", "19950704"},
  {"DateNotChecked", 4, S, 4, 8, 0, "1995/13/45", 0, "2D 0D CB 07", "19951345"},
  {"DateNull", 4, S, 4, 8, 0, "", 0, "00 00 00 00", ""},
  {"DayNumberFirst", 4, 16, 4, 8, 0, "00010101", 0, "01 00 00 00", "00010101"},
  {"DayNumberSecondYear", 4, 16, 4, 8, 0, "00020101", 0, "6E 01 00 00", "00020101"},
  {"DayNumber", 4, 16, 4, 8, 0, "1995/7/4", 0, "9E 1D 0B 00", "19950704"},
  {"DayNumberLast", 4, 16, 4, 8, 0, "99991231", 0, "DB B9 37 00", "99991231"},
  {"DayNumberNoSuchDay", 4, 16, 4, 8, 0, "19950229", kErrValueOutOfRange, "00 00 00 00", ""},
  {"DayNumberNoSuchMonth", 4, 16, 4, 8, 0, "19951345", kErrValueOutOfRange, "00 00 00 00", ""},
  {"DayNumberZeroDate", 4, 16, 4, 8, 0, "00000000", 0, "00 00 00 00", ""},
  {"DayNumberNull", 4, 16, 4, 8, 0, "", 0, "00 00 00 00", ""},

  // Memo and long text.
  {"Memo", 5, S, 0, 1024, 0, "memo text", 0, "6D 65 6D 6F 20 74 65 78 74 00", "memo text"},
  {"MemoTooLong", 5, S, 0, 1024, 0, kTooLongMemo.c_str(), kErrMemoTooLong, "00", ""},
  {"MemoLoneLeadByteCut", 5, S, 0, 1024, 0, "ab\x82", 0, "61 62 00", "ab"},
  {"LongTextCut", 6, S, 128, 128, 0, kLong.c_str(), 0, nullptr, kLongCut.c_str()},
  {"LongTextLoneLeadByteCut", 6, S, 128, 128, 0, "ab\x82", 0, "61 62 00", "ab"},
  {"LongTextNull", 6, S, 128, 128, 0, "", 0, "00", ""},
};
// clang-format on

class FieldValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(FieldValueTest, StoresAndReadsBack) {
  const ValueCase& c = GetParam();
  SetNumberNullMode(c.nullMode);
  LHANDLE h = 0;
  // A non-standard xtype needs the schema opened with the last argument set to 1, and attribute 10
  // then sets it.
  const bool extended = c.xtype != S;
  ASSERT_EQ(ScmOpen(&h, nullptr, kScmNoFile, extended ? 1 : 0), 0);
  USHORT fno = 0;
  ASSERT_EQ(ScmAddField(h, &fno, "F"), 0);
  // Attributes 2 to 5 and 10 take type, leng, ldsp, lsyo and xtype.
  const USHORT values[][2] = {{2, c.type}, {3, c.leng}, {4, c.ldsp}, {5, c.lsyo}, {10, c.xtype}};
  for (const auto& v : values) ASSERT_EQ(ScmModifyField(h, 0, v[0], &v[1]), 0);

  auto table = std::make_unique<BTBL>();
  table->hScm = h;
  // Init runs first, so a refused set leaves the field's null pattern. That pattern is what rows
  // with an error status list in stored and text.
  ASSERT_EQ(_DbmInitRecord(table.get(), 0), 0);
  EXPECT_EQ(_DbmSetValue(table.get(), 0, c.input), c.status);
  // Only as many bytes as the row lists are compared, counted from the first record byte, which is
  // where this one field's data begins.
  if (c.stored != nullptr) {
    const std::vector<BYTE> want = Hex(c.stored);
    EXPECT_EQ(HexOf(RecordBytes(*table), want.size()), HexOf(want.data(), want.size()));
  }
  char text[2048];
  USHORT type = 99;
  // The get must succeed even after a refused set. type must report the row's base type, not its
  // xtype.
  ASSERT_EQ(_GetValue(table.get(), 0, text, sizeof text, &type), 0);
  EXPECT_EQ(std::string(text), c.text);
  EXPECT_EQ(type, c.type);
  SetNumberNullMode(0);
  ScmClose(h);
}

// The row names become the test names, so each one must be unique and made only of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Rows, FieldValueTest, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NumRoundTest, TruncatesAfterTheNudge) {
  const struct {
    double num;
    USHORT len, syo;
    double want;
  } rows[] = {
      {1.159, 5, 2, 1.15},   {-1.159, 5, 2, -1.15}, {1.15, 5, 2, 1.15},       {999.99, 5, 2, 999.99},
      {999.999, 5, 2, 999.99}, {1000, 5, 2, 0},     {-1000, 5, 2, 0},         {0.0049, 5, 2, 0},
      {2.675, 15, 2, 2.67},  {12345, 5, 0, 12345},  {123456, 5, 0, 0},        {0.1, 15, 14, 0.1},
  };
  // NumRound keeps ldsp - lsyo whole digits and cuts, not rounds, to lsyo decimals after a small
  // nudge. So 999.999 with 5,2 gives 999.99 and 1.159 gives 1.15, while 1.15, held as a double
  // just below it, stays 1.15. 2.675 is held further below and still falls to 2.67. A value that
  // needs more whole digits, such as 1000 with 5,2 or 123456 with 5,0, gives 0.
  for (const auto& r : rows) EXPECT_DOUBLE_EQ(NumRound(r.num, r.len, r.syo), r.want) << r.num;
}

TEST(DtoaTest, FixedPointTexts) {
  char buf[32];
  const struct {
    double value;
    USHORT syo;
    const char* text;
  } rows[] = {{0.05, 2, "0.05"}, {-0.004, 2, "0.00"}, {-0.0, 0, "0"},       {1234.5, 0, "1234"},
              {-1.5, 1, "-1.5"}, {1e15, 0, "1000000000000000"}, {2.5, 3, "2.500"}};
  for (const auto& r : rows) {
    // dtoa rounds to syo decimals; the tie 1234.5 with no decimals gives "1234". A result made
    // only of zeros loses its sign, so -0.004 gives "0.00".
    ASSERT_TRUE(dtoa(buf, sizeof buf, r.value, r.syo)) << r.value;
    EXPECT_STREQ(buf, r.text);
  }
  // "123.46" needs 7 bytes with its terminator. With 5, dtoa returns false and leaves an empty
  // string.
  EXPECT_FALSE(dtoa(buf, 5, 123.456, 2));
  EXPECT_STREQ(buf, "");
  EXPECT_TRUE(dtoa(buf, 7, 123.456, 2));
  EXPECT_STREQ(buf, "123.46");

  // UserMakeNum pads with zeros up to the width, or keeps only the last digits of the whole part.
  // 42 at width 5 gives "00042" and 123456.7 at width 3 gives "456". A 3-byte buffer cannot hold 5
  // digits and a terminator.
  ASSERT_TRUE(UserMakeNum(buf, sizeof buf, 42, 5));
  EXPECT_STREQ(buf, "00042");
  ASSERT_TRUE(UserMakeNum(buf, sizeof buf, 123456.7, 3));
  EXPECT_STREQ(buf, "456");
  EXPECT_FALSE(UserMakeNum(buf, 3, 1, 5));
}

TEST(DateTest, DayNumbersRoundTripOverEveryDayOfTheCalendar) {
  char text[16];
  char previous[16] = "00000000";
  LONG day = 0;
  // 3652059 is the day number of 9999-12-31, as the check after the loop confirms. Each day must
  // convert to text and back to itself, and the texts must rise strictly, so no two days share a
  // text.
  for (LONG n = 1; n <= 3652059; ++n) {
    _DbmMdateToStr(text, n);
    ASSERT_TRUE(_DbmStrToMdate(text, &day)) << text;
    ASSERT_EQ(day, n) << text;
    ASSERT_LT(std::string(previous), std::string(text));
    std::memcpy(previous, text, sizeof text);
  }
  EXPECT_STREQ(text, "99991231");
  // Year 1 has 365 days, so day 366 is 1 January of year 2.
  _DbmMdateToStr(text, 366);
  EXPECT_STREQ(text, "00020101");
  // Numbers below 1 give the first day, 00010101.
  for (LONG below : {0, -5}) {
    _DbmMdateToStr(text, below);
    EXPECT_STREQ(text, "00010101");
  }
  // Refused are year 0, day 0, 29 February of a common year, month 13, an empty text and a short
  // text. CheckDateConst, by contrast, accepts year 0.
  for (const char* bad : {"00000000", "00001231", "20010229", "20011301", "20010100", "", "2001"}) {
    EXPECT_FALSE(_DbmStrToMdate(bad, &day)) << bad;
  }
}

TEST(DateTest, MonthLengthsAndDateConstants) {
  // dayofmonth follows the Gregorian leap rule: 2000 and 2004 are leap years, 1900 is not.
  EXPECT_EQ(dayofmonth(2000, 2), 29);
  EXPECT_EQ(dayofmonth(1900, 2), 28);
  EXPECT_EQ(dayofmonth(2004, 2), 29);
  EXPECT_EQ(dayofmonth(2001, 4), 30);
  // Month 13 is not refused; it gets 31 days.
  EXPECT_EQ(dayofmonth(2001, 13), 31);
  // CheckDateConst needs eight digits and a day within dayofmonth, so 20011331 passes and 20011332
  // does not.
  EXPECT_TRUE(CheckDateConst("20000229"));
  EXPECT_FALSE(CheckDateConst("19000229"));
  EXPECT_TRUE(CheckDateConst("00000229")) << "year 0 counts as a leap year";
  EXPECT_TRUE(CheckDateConst("20011331")) << "a month outside 1..12 has 31 days";
  EXPECT_FALSE(CheckDateConst("20011332"));
  EXPECT_FALSE(CheckDateConst("2001013"));
  EXPECT_FALSE(CheckDateConst(nullptr));
}

TEST(TimeTest, SecondsFromAndToTexts) {
  // Text is read as hours, minutes and seconds: "093015" is 9*3600 + 30*60 + 15 = 34215. Missing
  // parts count as 0, so "12" gives 43200.
  EXPECT_EQ(_DbmStrToMtime("093015"), 34215);
  EXPECT_EQ(_DbmStrToMtime("9:30"), 34200);
  EXPECT_EQ(_DbmStrToMtime(""), 0);
  EXPECT_EQ(_DbmStrToMtime("12"), 43200);
  char text[8];
  // Seconds outside one day wrap around: -1 gives 235959, and 86400 + 61 gives 000101.
  _DbmMtimeToStr(text, -1);
  EXPECT_STREQ(text, "235959");
  _DbmMtimeToStr(text, 86400 + 61);
  EXPECT_STREQ(text, "000101");
}

// Each row gives a field's type, xtype and length, plus the key bytes expected for its largest and
// its smallest value.
struct ExtremeCase {
  const char* name;
  USHORT type, xtype, len;
  const char* largest;
  const char* smallest;
};
void PrintTo(const ExtremeCase& c, std::ostream* os) { *os << c.name; }

// clang-format off
const ExtremeCase kExtremes[] = {
  {"Text", 0, S, 3, "FF FF FF", "00 00 00"},
  {"CountedText", 0, 10, 4, "03 FF FF FF", "00 00 00 00"},
  {"Double", 1, S, 8, "FF FF FF FF FF FF EF 7F", "FF FF FF FF FF FF EF FF"},
  {"Single", 1, 2, 4, "FF FF 7F 7F", "FF FF 7F FF"},
  {"Integer4", 1, 1, 4, "FF FF FF 7F", "00 00 00 80"},
  {"Integer2", 1, 1, 2, "FF 7F", "00 80"},
  {"OtherInteger4", 1, 15, 4, "FF FF FF 7F", "00 00 00 80"},
  {"Unsigned2", 1, 14, 2, "FF FF", "00 00"},
  {"BinaryDouble", 1, 9, 8, "FF FF FF FF FF FF 7F FF", "FF FF FF FF FF FF FF FF"},
  {"Packed", 1, 5, 3, "99 99 9F", "99 99 9D"},
  {"Numeric", 1, 8, 3, "39 39 39", "39 39 79"},
  {"Logical", 2, S, 1, "01", "00"},
  {"LogicalWord", 2, S, 2, "01 00", "00 00"},
  {"Time", 3, S, 4, "FF FF FF FF", "00 00 00 00"},
  {"DayNumber", 4, 16, 4, "FF FF FF 7F", "00 00 00 00"},
};
// clang-format on

class ExtremeTest : public ::testing::TestWithParam<ExtremeCase> {};

TEST_P(ExtremeTest, LargestAndSmallestKeyBytes) {
  const ExtremeCase& c = GetParam();
  BYTE key[8];
  // The fifth argument is the number of decimals, 0 here. The last argument chooses the largest
  // value (1) or the smallest (0).
  _DbmMaxMinToDbm(key, c.type, c.xtype, c.len, 0, 1);
  EXPECT_EQ(HexOf(key, c.len), c.largest);
  _DbmMaxMinToDbm(key, c.type, c.xtype, c.len, 0, 0);
  EXPECT_EQ(HexOf(key, c.len), c.smallest);
}

INSTANTIATE_TEST_SUITE_P(Rows, ExtremeTest, ::testing::ValuesIn(kExtremes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExtremeTest, BoundEveryStoredValue) {
  // The extremes of the decimal forms read as the widest values they can hold.
  char text[32];
  BYTE key[3];
  // A 3-byte packed field with 2 decimals must read back as 999.99 at its largest. A 3-byte
  // numeric field with 1 decimal must read back as -99.9 at its smallest.
  _DbmMaxMinToDbm(key, 1, 5, 3, 2, 1);
  ASSERT_EQ(_DbmDbmToStr(key, 1, 5, 3, 2, text, sizeof text), 0);
  EXPECT_STREQ(text, "999.99");
  _DbmMaxMinToDbm(key, 1, 8, 3, 1, 0);
  ASSERT_EQ(_DbmDbmToStr(key, 1, 8, 3, 1, text, sizeof text), 0);
  EXPECT_STREQ(text, "-99.9");
}

// A number stored as a double reads as the exact decimal value of its
// bytes rounded to the field's decimals (ties to even), with no "-" on a
// value that rounds to zero: held against that conversion over values of
// every size, values on and beside the decimals' grid, and exact ties.
TEST(DbmToStrTest, DoublesReadAsTheirExactValueRounded) {
  // std::to_chars in fixed form with a precision gives the exact decimal value rounded to that
  // many places. The sign is then dropped when only zeros and the point follow it, so -0.004 at 2
  // decimals becomes "0.00".
  const auto expected = [](double value, USHORT decimals) {
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    std::string s(text, result.ptr);
    if (s[0] == '-' && s.find_first_not_of("0.", 1) == std::string::npos) s.erase(0, 1);
    return s;
  };
  // The fixed seed makes every run check the same values.
  std::mt19937_64 random(20261213);
  std::vector<double> values = {0.0, -0.0, 0.125, -0.125, 0.5, 1.5, 2.5, -2.5, 0.005, 0.015, 1.005, 99.995,
                                123.45, -123.45, 1e-9, -1e-9, 1099511627775.0, 1099511627776.0, 4503599627370497.0,
                                1e300, -1e300, 5e-324};
  for (int i = 0; i < 20000; ++i) {
    // Powers of ten from 1 to 10^7 decide where the decimal point falls.
    const double grid = std::pow(10.0, static_cast<int>(random() % 8));
    // The whole numbers range from -10^12 to 10^12.
    const double whole = static_cast<double>(static_cast<std::int64_t>(random() % 2000000000001) - 1000000000000);
    values.push_back(whole / grid);  // on a decimal grid, and beside it
    // Each is shifted by up to ±0.0005, which moves it off the grid.
    values.push_back(whole / grid + (static_cast<double>(random() % 1000) - 500) / 1e6);
    // These values are k + 0.5 over a power of ten. Some of them are exact ties at the matching
    // decimals, such as 12.5 at 0 decimals, or 12.5/100 = 0.125 at 2.
    values.push_back((static_cast<double>(random() % 2001) + 0.5) / std::pow(10.0, static_cast<int>(random() % 4)));
    // Random bit patterns reach exponents the decimal values above do not. NaN and infinities are
    // left out.
    std::uint64_t bits = random();
    double any = 0;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
  }
  // The largest finite double has 309 whole digits, so with sign, point, 13 decimals and
  // terminator, 325 bytes suffice.
  char text[400];
  for (const double value : values) {
    BYTE field[8];
    std::memcpy(field, &value, sizeof field);
    for (USHORT decimals = 0; decimals <= 13; ++decimals) {
      ASSERT_EQ(_DbmDbmToStr(field, 1, S, 8, decimals, text, sizeof text), 0);
      ASSERT_EQ(text, expected(value, decimals)) << value << " with " << decimals << " decimals";
    }
  }
}

// changed reports whether the bytes written differ from those already in the field: the second
// "ab" leaves it false.
TEST(StrToDbmTest, ReportsChangesAndRefusesUnknownTypes) {
  BYTE field[8] = {};
  bool changed = false;
  ASSERT_EQ(_DbmStrToDbm(field, "ab", 0, 11, 4, 0, &changed), 0);
  EXPECT_TRUE(changed);
  ASSERT_EQ(_DbmStrToDbm(field, "ab", 0, 11, 4, 0, &changed), 0);
  EXPECT_FALSE(changed);
  // The low seven bits are the type.
  ASSERT_EQ(_DbmStrToDbm(field, "", 0x80, 11, 4, 0, &changed), 0);
  EXPECT_TRUE(changed);
  // Type 7 matches no type in either direction, and both calls return kErrUnreachableBlock.
  EXPECT_EQ(_DbmStrToDbm(field, "1", 7, S, 4, 0, &changed), kErrUnreachableBlock);
  char text[4];
  EXPECT_EQ(_DbmDbmToStr(field, 7, S, 4, 0, text, sizeof text), kErrUnreachableBlock);
}

}  // namespace
}  // namespace kor
