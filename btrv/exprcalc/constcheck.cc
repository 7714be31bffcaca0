// Date, time and logical text checks shared by the compiler's constant
// conversion and the date and time functions.
#include "btrv/exprcalc/constcheck.h"

#include <cstddef>

#include "btrv/exprcalc/calendar.h"
#include "btrv/exprcalc/numtext.h"
#include "kor/exprcalc.h"

namespace kor::expr {
namespace {

struct DigitScan {
  int value[8];
  int count;  // digits seen; only the first 8 are kept
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Separators may stand anywhere, so "20240230" and "2024/02/30" give the same eight digits, and
// the skip positions accept any byte there, so "2024-02-30" passes as a date too.
bool ScanDigits(const char* text, char separator, std::size_t skip1, std::size_t skip2,
                DigitScan* scan) {
  scan->count = 0;
  for (std::size_t i = 0; text[i] != '\0'; ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      if (scan->count < 8) scan->value[scan->count] = c - '0';
      // The count stops at 9, one past the kept digits, so a text with too many digits still fails
      // the exact-count checks without the count growing further.
      if (scan->count <= 8) ++scan->count;
    } else if (c != separator && i != skip1 && i != skip2) {
      return false;
    }
  }
  return true;
}

int Number(const DigitScan& scan, int from, int digits) {
  int n = 0;
  for (int i = from; i < from + digits; ++i) n = n * 10 + scan.value[i];
  return n;
}

}  // namespace

bool ScanDate(const char* text, DateValue* date) {
  DigitScan scan;
  if (!ScanDigits(text, '/', 4, 7, &scan)) return false;
  // A text with no digits, such as "" or "/", is the empty date; ScanTime has no such case and
  // rejects it.
  if (scan.count == 0) {
    *date = DateValue{true, 0, 0, 0};
    return true;
  }
  if (scan.count != 8) return false;
  // The digits 20240230 give year 2024, month 2, day 30, which is rejected when dayofmonth(2024,
  // 2) is below 30.
  const DateValue d{false, Number(scan, 0, 4), Number(scan, 4, 2), Number(scan, 6, 2)};
  if (d.day > dayofmonth(d.year, d.month)) return false;
  *date = d;
  return true;
}

bool ScanTime(const char* text, TimeValue* time) {
  DigitScan scan;
  if (!ScanDigits(text, ':', 2, 5, &scan) || scan.count != 6) return false;
  const TimeValue t{Number(scan, 0, 2), Number(scan, 2, 2), Number(scan, 4, 2)};
  // Digits cannot make a negative value, so only the upper bounds need checking.
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return false;
  *time = t;
  return true;
}

std::uint16_t CheckDateConst(char* text) {
  DateValue d;
  if (!ScanDate(text, &d)) return EXPR_ERR_TYPE;
  if (d.empty) {
    // The empty date is kept as an empty text.
    text[0] = '\0';
  } else {
    // Eight digits never need more room than the text that held them.
    PutDigits(text, d.year * 10000LL + d.month * 100 + d.day, 8);
    text[8] = '\0';
  }
  return EXPR_OK;
}

std::uint16_t CheckTimeConst(char* text) {
  TimeValue t;
  if (!ScanTime(text, &t)) return EXPR_ERR_TYPE;
  PutDigits(text, t.hour * 10000LL + t.minute * 100 + t.second, 6);
  text[6] = '\0';
  return EXPR_OK;
}

std::uint16_t CheckBoolConst(char* text) {
  // Only a single character is accepted, so "yes" and "" both fail.
  if (text[0] == '\0' || text[1] != '\0') return EXPR_ERR_TYPE;
  switch (text[0]) {
    case 'Y':
    case 'y':
      text[0] = '1';
      return EXPR_OK;
    case 'N':
    case 'n':
      text[0] = '0';
      return EXPR_OK;
    case '1':
    case '0':
      return EXPR_OK;
    default:
      return EXPR_ERR_TYPE;
  }
}

}  // namespace kor::expr
