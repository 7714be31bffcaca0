// Date and time functions. Dates are 8 digits YYYYMMDD and times 6 digits
// HHMMSS; the empty text stands for a missing value, for which most of them
// give an empty or zero result instead of failing. Calendar arithmetic runs
// on day numbers of the Gregorian calendar, for the years 0 to 9999.
#include <cmath>
#include <cstring>

#include "btrv/exprcalc/calendar.h"
#include "btrv/exprcalc/constcheck.h"
#include "btrv/exprcalc/numtext.h"
#include "btrv/exprcalc/routines.h"
#include "btrv/korbtrv/dbcs/dbcs.h"

namespace kor::expr {
namespace {

constexpr int kDateLength = 8;
constexpr int kTimeLength = 6;
constexpr int kSecondsPerDay = 86400;
constexpr int kLastYear = 9999;

// The one-character weekday names, Sunday to Saturday, in code page 932:
// nichi, getsu, ka, sui, moku, kin, do.
constexpr char kWeekdayNames[] =
    "\x93\xfa\x8c\x8e\x89\xce\x90\x85\x96\xd8\x8b\xe0\x93\x79";

// The number that the first n characters of text spell, read like atoi: blanks,
// a sign, digits.
int LeadingNumber(const char* text, std::size_t n) {
  std::size_t i = 0;
  while (i < n && text[i] == ' ') ++i;
  const bool negative = i < n && text[i] == '-';
  if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
  int value = 0;
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

struct DigitField {
  std::uint8_t code;
  std::size_t length;  // of the whole value
  std::size_t from;
  std::size_t n;
  bool skipBlanks;  // leading blanks of the value are passed over first
};

constexpr DigitField kHour{EXPR_TYPE_TIME, kTimeLength, 0, 2, false};
constexpr DigitField kMinute{EXPR_TYPE_TIME, kTimeLength, 2, 2, false};
constexpr DigitField kSecond{EXPR_TYPE_TIME, kTimeLength, 4, 2, false};
constexpr DigitField kYear{EXPR_TYPE_DATE, kDateLength, 0, 4, false};
constexpr DigitField kMonth{EXPR_TYPE_DATE, kDateLength, 4, 2, true};
constexpr DigitField kDay{EXPR_TYPE_DATE, kDateLength, 6, 2, false};

// Some digits of a date or time value as a number; 0 for the empty value;
// 1003 for a value of another length.
std::uint16_t Digits(const Operands& ops, const DigitField& field, std::uint8_t* result) {
  if (!Is(ops.item[0], field.code)) return EXPR_ERR_TYPE;
  const char* text = TextOf(ops.item[0]);
  if (field.skipBlanks) {
    while (*text == ' ') ++text;
  }
  const std::size_t actual = std::strlen(text);
  if (actual == 0) return PutNumber(result, 0.0);
  if (actual != field.length) return EXPR_ERR_TYPE;
  return PutNumber(result, LeadingNumber(text + field.from, field.n));
}

// A date value that must pass the date check and lie in a month of the
// calendar; *empty for the empty date. 1001 otherwise.
std::uint16_t CalendarDate(const std::uint8_t* item, DateValue* date) {
  if (!Is(item, EXPR_TYPE_DATE)) return EXPR_ERR_TYPE;
  if (!ScanDate(TextOf(item), date)) return EXPR_ERR_SYNTAX;
  if (!date->empty && (date->month < 1 || date->month > 12)) return EXPR_ERR_SYNTAX;
  return EXPR_OK;
}

std::int64_t DayNumber(const DateValue& d) { return DaysFromCivil(d.year, d.month, d.day); }

std::uint16_t PutDate(std::uint8_t* result, std::int64_t year, int month, int day) {
  char text[kDateLength];
  PutDigits(text, year * 10000 + month * 100 + day, kDateLength);
  return PutText(result, EXPR_TYPE_DATE, text, kDateLength);
}

std::uint16_t PutTime(std::uint8_t* result, int hour, int minute, int second) {
  char text[kTimeLength];
  PutDigits(text, hour * 10000LL + minute * 100 + second, kTimeLength);
  return PutText(result, EXPR_TYPE_TIME, text, kTimeLength);
}

// The ASCII digits of a text, double-byte characters skipped whole: at most
// max + 1 are counted, so that one too many is seen.
std::size_t CollectDigits(const char* text, char* digits, std::size_t max) {
  std::size_t count = 0;
  for (std::size_t i = 0; text[i] != '\0' && count <= max; ++i) {
    const char c = text[i];
    if (kor::iskanji(static_cast<std::uint8_t>(c)) && text[i + 1] != '\0') {
      ++i;
    } else if (c >= '0' && c <= '9') {
      if (count < max) digits[count] = c;
      ++count;
    }
  }
  return count;
}

int SecondsOf(const TimeValue& t) { return t.hour * 3600 + t.minute * 60 + t.second; }

}  // namespace

std::uint16_t RoutineDtoc(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_DATE)) return EXPR_ERR_TYPE;
  const char* d = TextOf(ops.item[0]);
  const std::size_t length = std::strlen(d);
  if (length == 0) return PutText(result, EXPR_TYPE_STRING, "", 0);
  if (length != kDateLength) return EXPR_ERR_TYPE;
  const char text[] = {d[0], d[1], d[2], d[3], '/', d[4], d[5], '/', d[6], d[7]};
  return PutText(result, EXPR_TYPE_STRING, text, sizeof text);
}

std::uint16_t RoutineTtoc(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_TIME)) return EXPR_ERR_TYPE;
  const char* t = TextOf(ops.item[0]);
  const std::size_t length = std::strlen(t);
  if (length == 0) return PutText(result, EXPR_TYPE_STRING, "", 0);
  if (length != kTimeLength) return EXPR_ERR_TYPE;
  const char text[] = {t[0], t[1], ':', t[2], t[3], ':', t[4], t[5]};
  return PutText(result, EXPR_TYPE_STRING, text, sizeof text);
}

std::uint16_t RoutineCmonth(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_DATE)) return EXPR_ERR_TYPE;
  const char* d = TextOf(ops.item[0]);
  const std::size_t length = std::strlen(d);
  if (length == 0) return PutText(result, EXPR_TYPE_STRING, "", 0);
  if (length != kDateLength) return EXPR_ERR_TYPE;
  return PutText(result, EXPR_TYPE_STRING, d + 4, 2);
}

std::uint16_t RoutineHour(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Digits(ops, kHour, result);
}

std::uint16_t RoutineMint(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Digits(ops, kMinute, result);
}

std::uint16_t RoutineSec(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Digits(ops, kSecond, result);
}

std::uint16_t RoutineYear(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Digits(ops, kYear, result);
}

std::uint16_t RoutineMonth(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Digits(ops, kMonth, result);
}

std::uint16_t RoutineDay(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Digits(ops, kDay, result);
}

std::uint16_t RoutineTime(const Operands&, ExecContext& context, std::uint8_t* result) {
  const LocalDateTime now = context.clock();
  return PutTime(result, now.hour, now.minute, now.second);
}

std::uint16_t RoutineDate(const Operands&, ExecContext& context, std::uint8_t* result) {
  const LocalDateTime now = context.clock();
  return PutDate(result, now.year, now.month, now.day);
}

std::uint16_t RoutineDow(const Operands& ops, ExecContext&, std::uint8_t* result) {
  DateValue d;
  const std::uint16_t status = CalendarDate(ops.item[0], &d);
  if (status != EXPR_OK) return status;
  return PutNumber(result, d.empty ? -1.0 : WeekdayOf(DayNumber(d)));
}

std::uint16_t RoutineCdow(const Operands& ops, ExecContext&, std::uint8_t* result) {
  DateValue d;
  const std::uint16_t status = CalendarDate(ops.item[0], &d);
  if (status != EXPR_OK) return status;
  if (d.empty) return PutText(result, EXPR_TYPE_STRING, "", 0);
  return PutText(result, EXPR_TYPE_STRING, kWeekdayNames + 2 * WeekdayOf(DayNumber(d)), 2);
}

std::uint16_t RoutineCtot(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_STRING)) return EXPR_ERR_TYPE;
  const char* text = TextOf(ops.item[0]);
  if (text[0] == '\0') return PutText(result, EXPR_TYPE_TIME, "", 0);
  char digits[kTimeLength + 1] = {};
  TimeValue t;
  if (CollectDigits(text, digits, kTimeLength) != kTimeLength || !ScanTime(digits, &t)) {
    return EXPR_ERR_SYNTAX;
  }
  return PutTime(result, t.hour, t.minute, t.second);
}

std::uint16_t RoutineCtod(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_STRING)) return EXPR_ERR_TYPE;
  const char* text = TextOf(ops.item[0]);
  if (text[0] == '\0') return PutText(result, EXPR_TYPE_DATE, "", 0);
  char digits[kDateLength + 1] = {};
  DateValue d;
  if (CollectDigits(text, digits, kDateLength) != kDateLength || !ScanDate(digits, &d) ||
      d.month < 1 || d.month > 12) {
    return EXPR_ERR_SYNTAX;
  }
  return PutDate(result, d.year, d.month, d.day);
}

// ADATE(d, n): the date n days after d. A result outside the years 0 to 9999
// is refused rather than written with more or fewer than 8 digits.
std::uint16_t RoutineAdate(const Operands& ops, ExecContext&, std::uint8_t* result) {
  DateValue d;
  std::uint16_t status = CalendarDate(ops.item[0], &d);
  if (status != EXPR_OK) return status;
  if (!Is(ops.item[1], EXPR_TYPE_NUMBER)) return EXPR_ERR_TYPE;
  if (d.empty) return PutText(result, EXPR_TYPE_DATE, "", 0);
  const double n = std::trunc(NumberOf(ops.item[1]));
  constexpr double kSpan = 4'000'000.0;  // more days than the years 0 to 9999 hold
  if (!(std::fabs(n) < kSpan)) return EXPR_ERR_SYNTAX;
  const CivilDate to = CivilFromDays(DayNumber(d) + static_cast<std::int64_t>(n));
  if (to.year < 0 || to.year > kLastYear) return EXPR_ERR_SYNTAX;
  return PutDate(result, to.year, to.month, to.day);
}

std::uint16_t RoutineCdate(const Operands& ops, ExecContext&, std::uint8_t* result) {
  DateValue later, earlier;
  std::uint16_t status = CalendarDate(ops.item[0], &later);
  if (status == EXPR_OK) status = CalendarDate(ops.item[1], &earlier);
  if (status != EXPR_OK) return status;
  if (later.empty || earlier.empty) return PutNumber(result, 0.0);
  return PutNumber(result, static_cast<double>(DayNumber(later) - DayNumber(earlier)));
}

std::uint16_t RoutineAtime(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_TIME) || !Is(ops.item[1], EXPR_TYPE_NUMBER)) {
    return EXPR_ERR_TYPE;
  }
  const char* text = TextOf(ops.item[0]);
  if (text[0] == '\0') return PutText(result, EXPR_TYPE_TIME, "", 0);
  TimeValue t;
  if (!ScanTime(text, &t)) return EXPR_ERR_TYPE;
  const double n = std::trunc(NumberOf(ops.item[1]));
  if (!std::isfinite(n)) return EXPR_ERR_TYPE;
  // fmod is exact, so huge shifts still land on the right second.
  double s = std::fmod(std::fmod(n, kSecondsPerDay) + SecondsOf(t), kSecondsPerDay);
  if (s < 0) s += kSecondsPerDay;
  const int seconds = static_cast<int>(s);
  return PutTime(result, seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::uint16_t RoutineCtime(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_TIME) || !Is(ops.item[1], EXPR_TYPE_TIME) ||
      (ops.count == 3 && !Is(ops.item[2], EXPR_TYPE_NUMBER))) {
    return EXPR_ERR_TYPE;
  }
  const char* t1 = TextOf(ops.item[0]);
  const char* t2 = TextOf(ops.item[1]);
  if (t1[0] == '\0' || t2[0] == '\0') return PutNumber(result, 0.0);
  TimeValue a, b;
  if (!ScanTime(t1, &a) || !ScanTime(t2, &b)) return EXPR_ERR_TYPE;
  const double days = ops.count == 3 ? std::trunc(NumberOf(ops.item[2])) : 0.0;
  return PutNumber(result, SecondsOf(a) + days * kSecondsPerDay - SecondsOf(b));
}

}  // namespace kor::expr
