// String functions: byte-counting cuts (LEFT, RIGHT), MID with its care for
// double-byte characters, searches, repetition, and the conversions between
// numbers and texts (ASC, CHR, VAL, STR).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "btrv/exprcalc/numtext.h"
#include "btrv/exprcalc/routines.h"
#include "btrv/korbtrv/dbcs/dbcs.h"

namespace kor::expr {
namespace {

// A count or position operand: truncated toward zero, negative as 0, and
// held in 16 bits; larger values saturate (no text is that long).
std::size_t Count16(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 65535.0) return 65535;
  return static_cast<std::size_t>(value);
}

bool IsDoubleByte(const char* s, std::size_t i) {
  return kor::iskanji(static_cast<std::uint8_t>(s[i])) &&
         kor::iskanji2(static_cast<std::uint8_t>(s[i + 1]));
}

bool IsNumberText(const char* s) {
  bool point = false;
  for (std::size_t i = 0; s[i] != '\0'; ++i) {
    const char c = s[i];
    if (c == '-' && i == 0) continue;
    if (c == '.' && i > 0 && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether a text of n repetitions would stay within the string limit; NaN
// counts as too long.
bool WithinStringLimit(double length) {
  const double t = std::trunc(length);
  return t >= 0.0 && t <= static_cast<double>(kMaxStringResult);
}

}  // namespace

std::uint16_t RoutineLeft(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_STRING) || !Is(ops.item[1], EXPR_TYPE_NUMBER)) {
    return EXPR_ERR_TYPE;
  }
  const char* s = TextOf(ops.item[0]);
  const std::size_t n = std::min(Count16(NumberOf(ops.item[1])), std::strlen(s));
  return PutText(result, EXPR_TYPE_STRING, s, n);
}

std::uint16_t RoutineRight(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_STRING) || !Is(ops.item[1], EXPR_TYPE_NUMBER)) {
    return EXPR_ERR_TYPE;
  }
  const char* s = TextOf(ops.item[0]);
  const std::size_t length = std::strlen(s);
  const std::size_t n = std::min(Count16(NumberOf(ops.item[1])), length);
  return PutText(result, EXPR_TYPE_STRING, s + length - n, n);
}

std::uint16_t RoutineAsc(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_STRING)) return EXPR_ERR_TYPE;
  return PutNumber(result, static_cast<std::uint8_t>(TextOf(ops.item[0])[0]));
}

std::uint16_t RoutineChr(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_NUMBER)) return EXPR_ERR_TYPE;
  const double n = NumberOf(ops.item[0]);
  char c = 0;
  if (n >= 0.0 && n <= 255.0) c = static_cast<char>(static_cast<int>(n));
  const auto byte = static_cast<std::uint8_t>(c);
  const bool usable = byte >= 0x20 && byte != 0x7F && !kor::iskanji(byte);
  return PutText(result, EXPR_TYPE_STRING, &c, usable ? 1 : 0);
}

std::uint16_t RoutineVal(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_STRING)) return EXPR_ERR_TYPE;
  const char* s = TextOf(ops.item[0]);
  if (!IsNumberText(s)) return EXPR_ERR_SYNTAX;
  return PutNumber(result, ParseDouble(s));
}

std::uint16_t RoutineAt(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_STRING) || !Is(ops.item[1], EXPR_TYPE_STRING)) {
    return EXPR_ERR_TYPE;
  }
  const std::string_view s = TextOf(ops.item[0]);
  const std::string_view sub = TextOf(ops.item[1]);
  const std::size_t at = sub.empty() ? std::string_view::npos : s.find(sub);
  return PutNumber(result, at == std::string_view::npos ? 0.0 : static_cast<double>(at + 1));
}

std::uint16_t RoutineLen(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_STRING)) return EXPR_ERR_TYPE;
  return PutNumber(result, static_cast<double>(std::strlen(TextOf(ops.item[0]))));
}

std::uint16_t RoutineReplicate(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_STRING) || !Is(ops.item[1], EXPR_TYPE_NUMBER)) {
    return EXPR_ERR_TYPE;
  }
  const char* s = TextOf(ops.item[0]);
  const std::size_t length = std::strlen(s);
  const double n = NumberOf(ops.item[1]);
  if (!WithinStringLimit(static_cast<double>(length) * n)) return EXPR_ERR_TOO_LONG;
  // length * trunc(n) <= trunc(length * n): the result stays within the limit.
  const std::size_t k = length == 0 ? 0 : Count16(n);
  result[0] = EXPR_TYPE_STRING;
  for (std::size_t i = 0; i < k; ++i) std::memcpy(result + 1 + i * length, s, length);
  result[1 + k * length] = '\0';
  return EXPR_OK;
}

std::uint16_t RoutineSpace(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_NUMBER)) return EXPR_ERR_TYPE;
  const double n = NumberOf(ops.item[0]);
  if (!WithinStringLimit(n)) return EXPR_ERR_TOO_LONG;
  const std::size_t k = Count16(n);
  result[0] = EXPR_TYPE_STRING;
  std::memset(result + 1, ' ', k);
  result[1 + k] = '\0';
  return EXPR_OK;
}

// MID(s, p[, n]) takes n bytes from byte p (1-based) but never half of a
// double-byte character: a half at either end becomes a space.
std::uint16_t RoutineMid(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_STRING) || !Is(ops.item[1], EXPR_TYPE_NUMBER) ||
      (ops.count == 3 && !Is(ops.item[2], EXPR_TYPE_NUMBER))) {
    return EXPR_ERR_TYPE;
  }
  const char* s = TextOf(ops.item[0]);
  const std::size_t length = std::strlen(s);
  const std::size_t p = Count16(NumberOf(ops.item[1]));
  if (p == 0 || p > length) return PutText(result, EXPR_TYPE_STRING, "", 0);
  std::size_t take = length - (p - 1);
  if (ops.count == 3) take = std::min(take, Count16(NumberOf(ops.item[2])));
  if (take + 2 > kResultAreaSize) return EXPR_ERR_TOO_LONG;

  // Find the character boundary at or after the start, walking from the
  // first byte.
  const std::size_t start = p - 1;
  std::size_t boundary = 0;
  while (boundary < start) boundary += IsDoubleByte(s, boundary) ? 2 : 1;
  char* out = reinterpret_cast<char*>(result + 1);
  std::size_t written = 0, i = start;
  if (boundary > start) {  // the start is the second byte of a character
    out[written++] = ' ';
    ++i;
    --take;
  }
  while (take > 0 && s[i] != '\0') {
    if (!IsDoubleByte(s, i)) {
      out[written++] = s[i++];
      --take;
    } else if (take >= 2) {
      out[written++] = s[i++];
      out[written++] = s[i++];
      take -= 2;
    } else {
      out[written++] = ' ';
      take = 0;
    }
  }
  out[written] = '\0';
  result[0] = EXPR_TYPE_STRING;
  return EXPR_OK;
}

// STR(x, w[, d]): x with d decimals (cut, not rounded, at decimal d), its
// leading characters dropped when the part before the point is wider than
// w - d; no padding.
std::uint16_t RoutineStr(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[1], EXPR_TYPE_NUMBER) || (ops.count == 3 && !Is(ops.item[2], EXPR_TYPE_NUMBER))) {
    return EXPR_ERR_TYPE;
  }
  const double d = ops.count == 3 ? std::trunc(NumberOf(ops.item[2])) : 0.0;
  const double w = NumberOf(ops.item[1]);
  if (d < 0.0) return EXPR_ERR_SYNTAX;
  if (!(w > 0.0)) return EXPR_ERR_TYPE;
  // Not a number (nor a finite one): the empty string, not an error.
  if (!Is(ops.item[0], EXPR_TYPE_NUMBER) || !std::isfinite(NumberOf(ops.item[0]))) {
    return PutText(result, EXPR_TYPE_STRING, "", 0);
  }
  const double room = std::trunc(w) - d;  // characters before the point
  if (room < 1.0) return EXPR_ERR_SYNTAX;
  if (!(d <= static_cast<double>(kMaxStringResult))) return EXPR_ERR_TOO_LONG;
  const int decimals = static_cast<int>(d);
  const double x = NumberOf(ops.item[0]);

  // The sign, then the digits with one decimal more than asked, which is then
  // cut off (with the point when no decimal is asked).
  char text[1 + 309 + 1 + kMaxStringResult + 2];
  std::size_t length = 0;
  const bool negative = x < 0.0;
  if (negative) text[length++] = '-';
  const std::size_t digits = FormatFixed(text + length, sizeof text - length, x, decimals + 1);
  if (digits == 0) return EXPR_ERR_TOO_LONG;
  length += digits - (decimals == 0 ? 2 : 1);

  std::size_t before = 0;
  while (before < length && text[before] != '.') ++before;
  char* begin = text;
  if (static_cast<double>(before) > room) {
    begin += before - static_cast<std::size_t>(room);
    if (negative) *--begin = '-';
  }
  const std::size_t size = static_cast<std::size_t>(text + length - begin);
  if (size > kMaxStringResult) return EXPR_ERR_TOO_LONG;
  return PutText(result, EXPR_TYPE_STRING, begin, size);
}

}  // namespace kor::expr
