// Tests of the date, time and logical checks, the calendar arithmetic behind
// the date functions, and the reading of number texts.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "btrv/exprcalc/calendar.h"
#include "btrv/exprcalc/constcheck.h"
#include "btrv/exprcalc/numtext.h"
#include "kor/exprcalc.h"

namespace kor::expr {
namespace {

// One check case: rewritten is the text expected after the in-place rewrite, and is only read when
// status is EXPR_OK (null otherwise).
struct CheckRow {
  const char* input;
  USHORT status;
  const char* rewritten;
};

// The input is copied into a std::string because each check rewrites its argument in place through
// a writable char*.
void Expect(std::uint16_t (*check)(char*), const CheckRow& row) {
  std::string text = row.input;
  EXPECT_EQ(check(text.data()), row.status) << row.input;
  // Failing rows carry a null rewritten text, so the text is compared only on success.
  if (row.status == EXPR_OK) {
    EXPECT_STREQ(text.c_str(), row.rewritten) << row.input;
  }
}

TEST(ConstantChecks, Date) {
  // Separators '/', '-' and '.' are dropped, empty and separator-only texts pass and stay empty,
  // and day 00 passes; the day is checked against the month, so 13/31 passes but 13/32 fails. A
  // blank at either end or a one-digit field fails.
  const CheckRow rows[] = {
      {"1994/04/01", EXPR_OK, "19940401"},
      {"19940401", EXPR_OK, "19940401"},  // digits are kept at positions 4 and 7 too
      {"1994-04-01", EXPR_OK, "19940401"},
      {"1994.04.01", EXPR_OK, "19940401"},
      {"", EXPR_OK, ""},
      {"//", EXPR_OK, ""},
      {"2000/02/29", EXPR_OK, "20000229"},
      {"0000/02/29", EXPR_OK, "00000229"},
      {"1994/04/00", EXPR_OK, "19940400"},
      {"1994/13/31", EXPR_OK, "19941331"},  // the month is not checked by itself
      {"1994/13/32", EXPR_ERR_TYPE, nullptr},
      {"1900/02/29", EXPR_ERR_TYPE, nullptr},
      {"1994/04/31", EXPR_ERR_TYPE, nullptr},
      {"1994/4/1", EXPR_ERR_TYPE, nullptr},
      {"199404011", EXPR_ERR_TYPE, nullptr},
      {" 19940401", EXPR_ERR_TYPE, nullptr},
      {"1994/04/01 ", EXPR_ERR_TYPE, nullptr},
  };
  for (const CheckRow& row : rows) Expect(CheckDateConst, row);
}

TEST(ConstantChecks, Time) {
  // Unlike a date, an empty time fails; hours run to 23, minutes and seconds to 59, each as two
  // digits.
  const CheckRow rows[] = {
      {"12:30:00", EXPR_OK, "123000"}, {"123000", EXPR_OK, "123000"},
      {"12-30-00", EXPR_OK, "123000"}, {"23:59:59", EXPR_OK, "235959"},
      {"00:00:00", EXPR_OK, "000000"}, {"24:00:00", EXPR_ERR_TYPE, nullptr},
      {"12:60:00", EXPR_ERR_TYPE, nullptr}, {"12:00:60", EXPR_ERR_TYPE, nullptr},
      {"1:30:00", EXPR_ERR_TYPE, nullptr}, {"", EXPR_ERR_TYPE, nullptr},
      {"12:30:00x", EXPR_ERR_TYPE, nullptr},
  };
  for (const CheckRow& row : rows) Expect(CheckTimeConst, row);
}

TEST(ConstantChecks, Logical) {
  // Y, y and 1 become "1"; N, n and 0 become "0"; any other text, including an empty one, fails.
  const CheckRow rows[] = {
      {"Y", EXPR_OK, "1"}, {"y", EXPR_OK, "1"}, {"N", EXPR_OK, "0"}, {"n", EXPR_OK, "0"},
      {"1", EXPR_OK, "1"}, {"0", EXPR_OK, "0"}, {"", EXPR_ERR_TYPE, nullptr},
      {"YY", EXPR_ERR_TYPE, nullptr}, {"T", EXPR_ERR_TYPE, nullptr},
  };
  for (const CheckRow& row : rows) Expect(CheckBoolConst, row);
}

// Steps through every day of years 0 to 9999 in order, so each day number must be one more than
// the one before and CivilFromDays must give the date back; the start value only anchors
// continuity, not the absolute numbering.
TEST(Calendar, DayNumbersRoundTripOverYearsZeroTo9999) {
  std::int64_t expected = DaysFromCivil(0, 1, 1);
  for (int year = 0; year <= 9999; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= dayofmonth(year, month); ++day) {
        const std::int64_t days = DaysFromCivil(year, month, day);
        ASSERT_EQ(days, expected) << year << "-" << month << "-" << day;
        const CivilDate back = CivilFromDays(days);
        ASSERT_EQ(back.year, year);
        ASSERT_EQ(back.month, month);
        ASSERT_EQ(back.day, day);
        ++expected;
      }
    }
  }
  // Absolute anchors: 1970-01-01 is day 0, and day 0 of March 1994 is February 28 because 1994 is
  // not a leap year.
  EXPECT_EQ(DaysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(DaysFromCivil(1994, 3, 0), DaysFromCivil(1994, 2, 28));
}

// Zeller's congruence, an independent rule for the Gregorian weekday.
int FloorDiv(int a, int b) { return static_cast<int>(std::floor(static_cast<double>(a) / b)); }

// Independent weekday rule: January and February become months 13 and 14 of the year before; h
// counts from Saturday = 0, and (h + 6) % 7 moves it to Sunday = 0 as WeekdayOf uses, so h % 7 = 0
// gives 6.
int Zeller(int year, int month, int day) {
  if (month < 3) {
    month += 12;
    year -= 1;
  }
  // k is the year within its century and j the century, by floor division, so year -1 (January of
  // year 0) gives j = -1 and k = 99.
  const int k = year - 100 * FloorDiv(year, 100);
  const int j = FloorDiv(year, 100);
  const int h = day + 13 * (month + 1) / 5 + k + k / 4 + FloorDiv(j, 4) + 5 * j;
  // Adding 7 before the second % keeps a negative h in 0 to 6.
  const int saturdayFirst = ((h % 7) + 7) % 7;
  return (saturdayFirst + 6) % 7;
}

TEST(Calendar, WeekdayAgreesWithZeller) {
  // Fixed dates first: 1994-04-01 is expected as 5 (Friday), 2000-01-01 and 0000-01-01 as 6
  // (Saturday).
  EXPECT_EQ(WeekdayOf(DaysFromCivil(1994, 4, 1)), 5);
  EXPECT_EQ(WeekdayOf(DaysFromCivil(2000, 1, 1)), 6);
  EXPECT_EQ(WeekdayOf(DaysFromCivil(0, 1, 1)), 6);
  // The random seed is logged through SCOPED_TRACE, so a failing run names the seed it used.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int i = 0; i < 20000; ++i) {
    const int year = std::uniform_int_distribution<int>(0, 9999)(random);
    const int month = std::uniform_int_distribution<int>(1, 12)(random);
    // The day is drawn up to the month's length, so only valid dates are compared.
    const int day = std::uniform_int_distribution<int>(1, dayofmonth(year, month))(random);
    ASSERT_EQ(WeekdayOf(DaysFromCivil(year, month, day)), Zeller(year, month, day))
        << year << "-" << month << "-" << day;
  }
}

// Leading blanks and a sign are read, trailing text is ignored, and hexadecimal and "inf" give 0.
TEST(NumberText, ReadsLikeTheStandardConversion) {
  const struct {
    const char* text;
    double value;
  } rows[] = {
      {"12.5", 12.5}, {"-3", -3.0},   {"  7", 7.0},   {"+4", 4.0},    {"", 0.0},
      {"abc", 0.0},   {"1e3", 1000.0}, {"5.", 5.0},   {".5", 0.5},    {"-.5", -0.5},
      {"12abc", 12.0}, {"0x10", 0.0}, {"inf", 0.0},  {"1e-999", 0.0}, {"-", 0.0},
  };
  for (const auto& row : rows) EXPECT_EQ(ParseDouble(row.text), row.value) << row.text;
  // Overflow gives an infinity of the text's sign; 400 nines overflow too, while a 1 after 400
  // zeros underflows to 0.
  EXPECT_EQ(ParseDouble("1e999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(ParseDouble("-1e999"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(ParseDouble(std::string(400, '9').c_str()), std::numeric_limits<double>::infinity());
  EXPECT_EQ(ParseDouble(("0." + std::string(400, '0') + "1").c_str()), 0.0);
  // "0.1" must give the correctly rounded double, the same one as the literal.
  EXPECT_EQ(ParseDouble("0.1"), 0.1);
}

// Random decimal texts of every length, with and without a point, read as
// the C library reads them.
TEST(NumberText, AgreesWithStrtod) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (int i = 0; i < 200000; ++i) {
    // About one text in four is negative.
    std::string text = random() % 4 == 0 ? "-" : "";
    const int digits = 1 + static_cast<int>(random() % 20);
    // point is 0 to digits + 1; the loop only inserts the point before digit d < digits, so point
    // 0 gives a leading '.', and digits or digits + 1 gives an integer text.
    const int point = static_cast<int>(random() % (digits + 2));
    for (int d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    // ASSERT_EQ on doubles uses ==, so -0.0 and 0.0 count as equal here; the area tests below
    // compare bit patterns instead.
    ASSERT_EQ(ParseDouble(text.c_str()), std::strtod(text.c_str(), nullptr)) << text;
  }
}

// The quick reading of a field's value area gives exactly ParseDouble's
// value (sign of zero included) for every text, whatever bytes follow the
// text's terminator in the area.
class NumberArea {
 public:
  // The whole area is filled with after before the text and its terminator are copied in, so the
  // bytes past the terminator are the filler; the text must fit in area_.
  explicit NumberArea(const std::string& text, char after = '\0') {
    std::memset(area_, after, sizeof area_);
    std::memcpy(area_, text.c_str(), text.size() + 1);
  }
  ::testing::AssertionResult AgreesWithParseDouble() const {
    const double fast = ParseNumberArea(area_);
    const double general = ParseDouble(area_);
    // Comparing bit patterns separates -0.0 from 0.0, which == would treat as equal.
    if (std::bit_cast<std::uint64_t>(fast) == std::bit_cast<std::uint64_t>(general)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "\"" << area_ << "\": " << fast << " instead of " << general;
  }

 private:
  char area_[kNumberAreaSize + 8];  // room for the longer texts of the table
};

TEST(NumberText, AreaReadsLikeParseDouble) {
  // Digit-run lengths on both sides of 8, signs in every combination, blanks, tabs, points,
  // exponents, and the bytes either side of '0' to '9' ('/' and ':') plus high bytes.
  const char* const texts[] = {
      "", "0", "-0", "+0", "7", "-7", "+7", "00000000", "00000001", "000000000001",
      "12345678", "-12345678", "+99999999", "123456789", "-100000000",
      "999999999999999999", "-999999999999999999", "99999999999999999999",
      " 5", "\t5", "5 ", "-", "+", "--5", "+-5", "-+5", "- 5",
      "1.5", "-1.25", "1.23456", ".5", "5.", "-.5", "1e3", "1E3", "12e",
      "abc", "12abc", "0x10", "1/2", "9:", "/", ":", "5\x80", "\xb9", "\xff" "9", "1e999",
  };
  for (const char* text : texts) {
    // Each filler byte would extend a number if the reading went past the terminator: a digit, a
    // point, or 'e'.
    for (const char after : {'\0', '7', '.', 'e'}) {
      EXPECT_TRUE(NumberArea(text, after).AgreesWithParseDouble()) << "after '" << after << "'";
    }
  }
}

// Short texts over the bytes that matter to the reading, next to digits.
TEST(NumberText, AreaAgreesOnRandomShortTexts) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Extra '0' and '9' weight digits; '/' and ':' sit just below and above the digit range, and
  // 0x7F, 0x80 and 0xFF cover high and control bytes.
  const std::string alphabet = "0123456789000999-+. e/:\x80\xff\x7f";
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    // Texts are 0 to 11 bytes long.
    for (int n = static_cast<int>(random() % 12); n > 0; --n) {
      text += alphabet[random() % alphabet.size()];
    }
    const char after = alphabet[random() % alphabet.size()];
    ASSERT_TRUE(NumberArea(text, after).AgreesWithParseDouble());
  }
}

}  // namespace
}  // namespace kor::expr
