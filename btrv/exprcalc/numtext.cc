// Number text conversions over std::from_chars and std::to_chars, which are
// exact and independent of the process locale.
#include "btrv/exprcalc/numtext.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kor::expr {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// For a text that from_chars found out of range: does its magnitude lie
// above 1 (overflow) or below (underflow)? Decided by where the first
// significant digit stands relative to the point, shifted by the exponent.
bool Overflows(const char* p, const char* end) {
  long long position = 0;  // power of ten of the first significant digit, +1
  bool seenPoint = false, seenSignificant = false;
  for (; p < end && (IsDigit(*p) || *p == '.'); ++p) {
    if (*p == '.') {
      seenPoint = true;
    } else if (!seenSignificant && *p != '0') {
      seenSignificant = true;
      if (!seenPoint) ++position;
    } else if (!seenSignificant && seenPoint) {
      --position;
    } else if (seenSignificant && !seenPoint) {
      ++position;
    }
  }
  long long exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    for (; p < end && IsDigit(*p); ++p) {
      if (exponent < 1000000) exponent = exponent * 10 + (*p - '0');
    }
    if (negative) exponent = -exponent;
  }
  return position + exponent > 0;
}

// The exact powers of ten of a double.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Plain texts of up to 15 digits with an optional point, the usual field
// values, read without the general conversion: the digits form an exact
// integer and one division by an exact power of ten rounds correctly. False
// for anything else.
bool ParseShortDecimal(const char* p, double* value) {
  std::uint64_t mantissa = 0;
  const char* start = p;
  for (unsigned d; (d = static_cast<unsigned char>(*p) - '0') < 10; ++p) mantissa = mantissa * 10 + d;
  std::size_t digits = static_cast<std::size_t>(p - start);
  std::size_t decimals = 0;
  if (*p == '.') {
    const char* fraction = ++p;
    for (unsigned d; (d = static_cast<unsigned char>(*p) - '0') < 10; ++p) {
      mantissa = mantissa * 10 + d;
    }
    decimals = static_cast<std::size_t>(p - fraction);
    digits += decimals;
  }
  // More digits than a double holds exactly, no digit at all, or an exponent:
  // the general conversion decides.
  if (digits == 0 || digits > 15 || *p == 'e' || *p == 'E') return false;
  *value = static_cast<double>(mantissa);
  if (decimals != 0) *value /= kPowersOfTen[decimals];
  return true;
}

}  // namespace

double ParseDouble(const char* text) {
  const char* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Hexadecimal and the words inf and nan are not read: a number field
  // delivers decimal digits.
  if (!IsDigit(*p) && *p != '.') return 0.0;
  double value = 0.0;
  if (ParseShortDecimal(p, &value)) return negative ? -value : value;
  const char* end = p + std::strlen(p);
  const std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    value = Overflows(p, end) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

double ParseNumberArea(const char* area) {
  const char* p = area;
  const bool negative = *p == '-';
  if (negative || *p == '+') ++p;
  // Eight bytes each less '0' (a digit's value; for a digit the exclusive or
  // is the subtraction), the first in the lowest byte. They are read one by
  // one: the callback has just written them, and a single wide load across
  // its several narrower stores would wait for them to reach the cache. The
  // empty asm keeps the compiler from fusing the byte loads into that load.
  const auto* bytes = reinterpret_cast<const unsigned char*>(p);
  const auto at = [bytes](int i) {
    std::uint64_t byte = bytes[i];
    asm("" : "+r"(byte));
    return byte << (8 * i);
  };
  const std::uint64_t word =
      (((at(0) | at(1)) | (at(2) | at(3))) | ((at(4) | at(5)) | (at(6) | at(7)))) ^
      0x3030303030303030;
  // A byte that is not a digit, 10 or more, gets its high bit set in the
  // mask; a carry only runs towards later bytes, so the first flagged byte is
  // the first non-digit.
  const std::uint64_t flags = ((word + 0x7676767676767676) | word) & 0x8080808080808080;
  const int digits = flags == 0 ? 8 : std::countr_zero(flags) / 8;
  if (digits == 0 || p[digits] != '\0') return ParseDouble(area);
  // The digits moved to the top bytes (zeros before them), then combined in
  // pairs, fours and eights.
  std::uint64_t v = word << (8 * (8 - digits));
  v = (v * (10 * 0x100 + 1)) >> 8 & 0x00FF00FF00FF00FF;
  v = (v * (100 * 0x10000 + 1)) >> 16 & 0x0000FFFF0000FFFF;
  v = (v * (10000 * 0x100000000 + 1)) >> 32;
  const double value = static_cast<double>(static_cast<std::uint32_t>(v));
  return negative ? -value : value;
}

void PutDigits(char* out, long long value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

std::size_t FormatFixed(char* out, std::size_t size, double value, int decimals) {
  const std::to_chars_result r =
      std::to_chars(out, out + size, std::fabs(value), std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return 0;
  return static_cast<std::size_t>(r.ptr - out);
}

}  // namespace kor::expr
