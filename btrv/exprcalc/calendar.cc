// Day-number conversions of the proleptic Gregorian calendar (400-year eras,
// years counted from March so that the leap day ends the year).
#include "btrv/exprcalc/calendar.h"

namespace kor::expr {
namespace {

// Days of each month of a common year, indexed by month - 1; dayofmonth adds the leap day to
// February's 28.
constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::int64_t kDaysPerEra = 146097;
constexpr std::int64_t kEpochShift = 719468;  // day number of 1970-03-01 counted from 0000-03-01

// Division that rounds toward minus infinity for a positive b, where C++ truncates toward zero:
// FloorDiv(-1, 400) is (-1 - 400 + 1) / 400 = -1, while -1 / 400 is 0. Years and days before the
// era start need this.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return (a >= 0 ? a : a - b + 1) / b; }

}  // namespace

// 2000 is a leap year (divisible by 400), 1900 is not (divisible by 100 only), 1996 is.
bool IsLeapYear(int year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

int dayofmonth(int year, int month) {
  // An out-of-range month returns 31 rather than indexing outside kMonthDays.
  if (month < 1 || month > 12) return 31;
  return kMonthDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

std::int64_t DaysFromCivil(int year, int month, int day) {
  // January and February count as the last two months of the year before, so the leap day is the
  // last day of a March-based year and no day before it depends on leap years.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t shiftedMonth = month > 2 ? month - 3 : month + 9;
  // (153 * m + 2) / 5 is the number of days before March-based month m: m = 0 (March) gives 0, m =
  // 1 (April) gives 31, m = 11 (February) gives 1685 / 5 = 337. day - 1 makes the first of the
  // month day 0, so day 0 lands on the last day of the month before.
  const std::int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
  // yearOfEra is 0 to 399, so the /4 and /100 terms count the leap days before it; the 400-year
  // leap day is the era's last day and needs no term. Worked example for 1970-01-01: y = 1969, era
  // = 4, yearOfEra = 369, dayOfYear = 306, dayOfEra = 134685 + 92 - 3 + 306 = 135080.
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Continuing 1970-01-01: 4 * 146097 + 135080 = 719468 = kEpochShift, giving day 0.
  return era * kDaysPerEra + dayOfEra - kEpochShift;
}

CivilDate CivilFromDays(std::int64_t days) {
  const std::int64_t z = days + kEpochShift;
  const std::int64_t era = FloorDiv(z, kDaysPerEra);
  const std::int64_t dayOfEra = z - era * kDaysPerEra;
  // Removes the leap days before dividing by 365: /1460 counts 4-year cycles, /36524 centuries,
  // and /146096 only reaches 1 on the era's last day (146096), keeping yearOfEra at 399 instead of
  // 400.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverse of the (153 * m + 2) / 5 step in DaysFromCivil, giving the March-based month 0 to 11.
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  // Months 0 to 9 are March to December; 10 and 11 are January and February.
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  // January and February belong to the next civil year, undoing the shift in DaysFromCivil.
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{year, month, day};
}

int WeekdayOf(std::int64_t days) {
  // 1970-01-01 was a Thursday.
  const std::int64_t w = (days + 4) % 7;
  // C++ % keeps the dividend's sign, so a negative remainder is moved into 0 to 6: days = -5 gives
  // (-1) % 7 = -1, then 6, Saturday.
  return static_cast<int>(w < 0 ? w + 7 : w);
}

}  // namespace kor::expr
