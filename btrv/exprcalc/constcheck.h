// Checks of date, time and logical texts: the compiler rewrites constants
// with them, and the date and time functions validate values with the same
// rules.
#pragma once

#include <cstdint>

namespace kor::expr {

struct DateValue {
  bool empty;  // no digit at all: the empty date
  int year;
  int month;   // not checked by itself: 0 and 13 to 99 allow days up to 31
  int day;     // 0 to the length of the month
};

struct TimeValue {
  int hour;
  int minute;
  int second;
};

// Digits are kept wherever they stand; "/" (dates) or ":" (times) anywhere and
// any other byte at positions 4 and 7 (dates) or 2 and 5 (times) are skipped;
// any other byte makes the text invalid.
bool ScanDate(const char* text, DateValue* date);
bool ScanTime(const char* text, TimeValue* time);

// 0, with the text rewritten in place to YYYYMMDD (or empty), HHMMSS, or
// "1"/"0"; 1003 when the text is not valid.
std::uint16_t CheckDateConst(char* text);
std::uint16_t CheckTimeConst(char* text);
std::uint16_t CheckBoolConst(char* text);

}  // namespace kor::expr
