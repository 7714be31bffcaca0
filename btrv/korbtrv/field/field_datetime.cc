// Dates and times: the record forms (day, month, year; hundredths, second,
// minute, hour), day numbers from 0001-01-01 and seconds since midnight, and
// the grouped digit texts they are read from.
#include <charconv>
#include <cstdio>

#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/field/field_internal.h"

namespace kor {
namespace {

using field_internal::LoadUnsigned;
using field_internal::StoreUnsigned;
using field_internal::TextOut;

// Converts date and time texts to and from the field forms of types 3 and 4. Extended type 16
// keeps a day number and type 17 keeps a count of seconds, each as four little-endian bytes; the
// other forms keep one byte per part. Texts are split into digit groups by ReadGroups. Day numbers
// come from the 1970-based civil arithmetic shifted by kUnixEpochDay. The decoders write
// fixed-width digits into the caller's TextOut.
constexpr USHORT kDayNumberXtype = 16;
constexpr USHORT kSecondsXtype = 17;
constexpr LONG kSecondsPerDay = 86400;
constexpr LONG kLastDayNumber = 3652059;  // 9999-12-31
// Day number of 1970-01-01, the origin of the civil-date arithmetic below.
constexpr LONG kUnixEpochDay = 719163;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads up to three groups of at most widths[g] digits. A non-digit that
// ends a group early belongs to that group, and one non-digit between groups
// is skipped.
void ReadGroups(const char* text, const int (&widths)[3], int (&values)[3]) {
  const char* p = text != nullptr ? text : "";
  for (int g = 0; g < 3; ++g) {
    int value = 0;
    int digits = 0;
    for (; digits < widths[g] && IsDigit(*p); ++digits, ++p) value = value * 10 + (*p - '0');
    // Example "1995/7/4" with widths 4, 2, 2: the month group stops at '/' after one digit and is
    // skipped here, so the values are 1995, 7, 4.
    if (digits < widths[g] && *p != '\0' && !IsDigit(*p)) ++p;
    // After a full-width group, such as "1995" in "1995/07/04", the separator is skipped here
    // instead.
    if (*p != '\0' && !IsDigit(*p)) ++p;
    values[g] = value;
  }
}

bool IsLeap(int year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

// Days from 1970-01-01 to a proleptic Gregorian date, and back.
LONG DaysFromCivil(int y, int m, int d) {
  // Years count from March, so the leap day ends a year, and each era is a 400-year cycle of
  // 146097 days. Example: 1970-01-01 becomes year 1969, doy 306, and the result is 0.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(LONG z, int* y, int* m, int* d) {
  z += 719468;
  const LONG era = (z >= 0 ? z : z - 146096) / 146097;
  const LONG doe = z - era * 146097;
  const LONG yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const LONG doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const LONG mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

// A value with more digits than width prints in full; the width only pads.
void PutDigits(TextOut& out, unsigned value, int width) {
  char text[12];
  const int length = std::snprintf(text, sizeof text, "%0*u", width, value);
  out.Put(std::string_view(text, static_cast<std::size_t>(length)));
}

}  // namespace

int dayofmonth(int year, int month) noexcept {
  static constexpr char kLengths[] = "312831303130313130313031";
  if (month < 1 || month > 12) return 31;
  if (month == 2 && IsLeap(year)) return 29;
  return (kLengths[2 * (month - 1)] - '0') * 10 + (kLengths[2 * (month - 1) + 1] - '0');
}

bool CheckDateConst(const char* psz) noexcept {
  if (psz == nullptr) return false;
  for (int i = 0; i < 8; ++i) {
    if (!IsDigit(psz[i])) return false;
  }
  // Fixed positions YYYYMMDD; only the day is tested, so "20230229" fails with 29 > 28.
  const int year = (psz[0] - '0') * 1000 + (psz[1] - '0') * 100 + (psz[2] - '0') * 10 + (psz[3] - '0');
  const int month = (psz[4] - '0') * 10 + (psz[5] - '0');
  const int day = (psz[6] - '0') * 10 + (psz[7] - '0');
  return day <= dayofmonth(year, month);
}

bool _DbmStrToMdate(const char* psz, LONG* pday) noexcept {
  int v[3];
  ReadGroups(psz, {4, 2, 2}, v);
  // A year from 1 through 9999 gives day numbers 1 through kLastDayNumber; "19700101" gives 0 +
  // 719163.
  if (v[0] < 1 || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > dayofmonth(v[0], v[1])) return false;
  *pday = DaysFromCivil(v[0], v[1], v[2]) + kUnixEpochDay;
  return true;
}

void _DbmMdateToStr(char (&buf)[16], LONG day) noexcept {
  int y = 1;
  int m = 1;
  int d = 1;
  // A day number below 1 keeps the defaults and prints "00010101".
  if (day >= 1) CivilFromDays(day - kUnixEpochDay, &y, &m, &d);
  // Month and day are 1..12 and 1..31; the bounds only tell the compiler.
  std::snprintf(buf, sizeof buf, "%04u%02u%02u", static_cast<unsigned>(y) % 10000000u,
                static_cast<unsigned>(m) % 100u, static_cast<unsigned>(d) % 100u);
}

LONG _DbmStrToMtime(const char* psz) noexcept {
  int v[3];
  ReadGroups(psz, {2, 2, 2}, v);
  // Example: "09:30" gives 9*3600 + 30*60 = 34200.
  return v[0] * 3600 + v[1] * 60 + v[2];
}

void _DbmMtimeToStr(char (&buf)[8], LONG seconds) noexcept {
  // A negative remainder is moved into 0..86399, so -1 prints "235959" and 90061 prints "010101".
  LONG rest = seconds % kSecondsPerDay;
  if (rest < 0) rest += kSecondsPerDay;
  std::snprintf(buf, sizeof buf, "%02d%02d%02d", static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
}

namespace field_internal {

void EncodeTime(PBYTE out, const char* text, USHORT xtype) {
  if (xtype == kSecondsXtype) {
    StoreUnsigned(out, static_cast<std::uint32_t>(_DbmStrToMtime(text)), 4);
    return;
  }
  int v[3];
  ReadGroups(text, {2, 2, 2}, v);
  out[0] = 0;
  out[1] = static_cast<BYTE>(v[2]);
  out[2] = static_cast<BYTE>(v[1]);
  out[3] = static_cast<BYTE>(v[0]);
}

void DecodeTime(const BYTE* in, USHORT xtype, TextOut& out) {
  if (xtype == kSecondsXtype) {
    char text[8];
    _DbmMtimeToStr(text, static_cast<std::int32_t>(LoadUnsigned(in, 4)));
    out.Put(text);
    return;
  }
  PutDigits(out, in[3], 2);
  PutDigits(out, in[2], 2);
  PutDigits(out, in[1], 2);
}

USHORT EncodeDate(PBYTE out, const char* text, USHORT xtype) {
  if (xtype == kDayNumberXtype) {
    LONG day = 0;
    // "00000000" is how the other date forms write no date.
    if (std::string_view(text).substr(0, 8) != "00000000" && !_DbmStrToMdate(text, &day)) return kErrValueOutOfRange;
    // "00000000" stores day number 0; any other text that is no day of 0001..9999 returns 214
    // before out is written.
    StoreUnsigned(out, static_cast<std::uint32_t>(day), 4);
    return 0;
  }
  int v[3];
  ReadGroups(text, {4, 2, 2}, v);
  out[0] = static_cast<BYTE>(v[2]);
  out[1] = static_cast<BYTE>(v[1]);
  // Example: "19950704" gives 04 07 CB 07, day and month one byte each and the year two
  // little-endian bytes.
  StoreUnsigned(out + 2, static_cast<std::uint32_t>(v[0]), 2);
  return 0;
}

void DecodeDate(const BYTE* in, USHORT xtype, TextOut& out) {
  if (xtype == kDayNumberXtype) {
    const auto day = static_cast<std::int32_t>(LoadUnsigned(in, 4));
    // No eight-digit text exists past 9999-12-31, so the writer is marked overflowed and its
    // Finish gives 214 with the empty text.
    if (day > kLastDayNumber) {
      out.Overflow();
      return;
    }
    char text[16];
    _DbmMdateToStr(text, day);
    out.Put(text);
    return;
  }
  PutDigits(out, LoadUnsigned(in + 2, 2), 4);
  PutDigits(out, in[1], 2);
  PutDigits(out, in[0], 2);
}

}  // namespace field_internal
}  // namespace kor
