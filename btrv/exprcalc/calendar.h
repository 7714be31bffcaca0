// Gregorian calendar arithmetic on day numbers, for the date functions and
// the date checks. Day numbers count from 1970-01-01 and may be negative.
#pragma once

#include <cstdint>

namespace kor::expr {

bool IsLeapYear(int year);

// Length of the month; 31 for a month outside 1 to 12.
int dayofmonth(int year, int month);

// Day number of (year, month, day) for month 1 to 12; day 0 is the last day
// of the month before.
std::int64_t DaysFromCivil(int year, int month, int day);

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};
CivilDate CivilFromDays(std::int64_t days);

// 0 Sunday to 6 Saturday.
int WeekdayOf(std::int64_t days);

}  // namespace kor::expr
