// Values of every key type in ascending order, shared by the tests of the
// ordering forms and of keyed reads through the call entry.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "recmgr/key_types.h"

namespace kor::recmgr::testing {

using Bytes = std::vector<std::uint8_t>;

// Copies the value's bytes as they lie in memory, so the result is little-endian only on a
// little-endian host; there Little<std::int16_t>(256) is {0x00, 0x01}.
template <class T>
inline Bytes Little(T value) {
  Bytes b(sizeof value);
  std::memcpy(b.data(), &value, sizeof value);
  return b;
}

// Starts with `width` copies of `fill`, then overwrites the front with at most `width` characters
// of `s`, so long text is cut and short text padded; Text("AB", 4, ' ') is 'A', 'B', ' ', ' '.
inline Bytes Text(const std::string& s, std::size_t width, char fill = '\0') {
  Bytes b(width, static_cast<std::uint8_t>(fill));
  std::memcpy(b.data(), s.data(), std::min(s.size(), width));
  return b;
}

// Four bytes: day, month, then the year low byte first; Date(2048, 1, 1) is 01 01 00 08, while
// Date(2047, 12, 31) is 1F 0C FF 07, so only the high year byte puts them in order.
inline Bytes Date(int year, int month, int day) {
  return {static_cast<std::uint8_t>(day), static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(year & 0xFF),
          static_cast<std::uint8_t>(year >> 8)};
}

// Stored in reverse of significance, hundredths first and hour last; Time(9, 30, 0, 0) is 00 00 1E
// 09.
inline Bytes Time(int hour, int minute, int second, int hundredths) {
  return {static_cast<std::uint8_t>(hundredths), static_cast<std::uint8_t>(second), static_cast<std::uint8_t>(minute),
          static_cast<std::uint8_t>(hour)};
}

// Packed decimal of `digits` (odd count) and sign nibble.
inline Bytes Packed(const std::string& digits, std::uint8_t sign) {
  // Digits go two to a byte, the earlier one in the high nibble, and the sign fills the low nibble
  // of the last byte; Packed("00120", 0xD) is 00 12 0D. With an even digit count no byte has a
  // spare nibble, so no sign is written.
  std::string nibbles = digits;
  Bytes b;
  for (std::size_t i = 0; i < nibbles.size(); i += 2) {
    const std::uint8_t high = static_cast<std::uint8_t>(nibbles[i] - '0');
    // Only past the last digit does the sign take the low nibble.
    const std::uint8_t low = i + 1 < nibbles.size() ? static_cast<std::uint8_t>(nibbles[i + 1] - '0') : sign;
    b.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return b;
}

// Binary-format single: value = mantissa * 2^(exponent - 152) with the
// hidden bit, as the format defines it; built from a double.
inline Bytes Bfloat4(double value) {
  // Zero is spelled as four zero bytes: frexp would give exponent 0 here, which would store 128 in
  // the last byte.
  if (value == 0) return {0, 0, 0, 0};
  int exponent = 0;
  const double mantissa = std::frexp(std::fabs(value), &exponent);  // [0.5, 1)
  // Scaling by 2^24 puts the leading mantissa bit at bit 23, and the mask drops it. For 1.5, frexp
  // gives 0.75 and exponent 1, 0.75 * 2^24 is 0xC00000, masked 0x400000, so the bytes are 00 00 40
  // 81.
  const std::uint32_t bits = static_cast<std::uint32_t>(mantissa * (1u << 24)) & 0x7FFFFF;
  // The sign is the top bit of the third byte and the last byte is the frexp exponent plus 128.
  return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>((bits >> 16) | (value < 0 ? 0x80 : 0)), static_cast<std::uint8_t>(exponent + 128)};
}

// One key type at one length: `ascending` must compare in list order, and `equal` holds pairs with
// different bytes that must still compare equal.
struct OrderCase {
  const char* name;
  std::uint8_t type;
  std::uint16_t length;
  std::vector<Bytes> ascending;  // each strictly greater than the one before
  // Defaults to empty, so cases with no equal pairs list only the ascending values.
  std::vector<std::pair<Bytes, Bytes>> equal = {};
};

// Built anew on each call. In the equal pairs, an lstring compares only the bytes its first
// (length) byte counts, a zstring stops at its first zero byte, and -0.0 equals 0.0. In the
// decimal case, sign nibbles 0xD and 0xB sort below zero, and 0xC and 0xF above it.
inline std::vector<OrderCase> AllOrderCases() {
  return {

      OrderCase{"string", kString, 4, {Text("", 4), Text("A", 4), Text("AB", 4, ' '), Text("a", 4), Text("\xFF", 4)}},
      OrderCase{"integer1",
                kInteger,
                1,
                {Little<std::int8_t>(-128), Little<std::int8_t>(-1), Little<std::int8_t>(0), Little<std::int8_t>(127)}},
      OrderCase{
          "integer2",
          kInteger,
          2,
          {Little<std::int16_t>(-32768), Little<std::int16_t>(-256), Little<std::int16_t>(-1), Little<std::int16_t>(0),
           Little<std::int16_t>(1), Little<std::int16_t>(255), Little<std::int16_t>(256), Little<std::int16_t>(32767)}},
      OrderCase{"integer4",
                kInteger,
                4,
                {Little<std::int32_t>(INT32_MIN), Little<std::int32_t>(-70000), Little<std::int32_t>(-1),
                 Little<std::int32_t>(0), Little<std::int32_t>(65536), Little<std::int32_t>(INT32_MAX)}},
      OrderCase{"integer8",
                kInteger,
                8,
                {Little<std::int64_t>(INT64_MIN), Little<std::int64_t>(-1), Little<std::int64_t>(0),
                 Little<std::int64_t>(1LL << 40), Little<std::int64_t>(INT64_MAX)}},
      OrderCase{"autoincrement",
                kAutoIncrement,
                4,
                {Little<std::int32_t>(-5), Little<std::int32_t>(3), Little<std::int32_t>(7)}},
      OrderCase{"unsigned binary",
                kUnsignedBinary,
                2,
                {Little<std::uint16_t>(0), Little<std::uint16_t>(1), Little<std::uint16_t>(256),
                 Little<std::uint16_t>(65535)}},
      OrderCase{"float4",
                kFloat,
                4,
                {Little<float>(-std::numeric_limits<float>::infinity()), Little<float>(-3.5e10f), Little<float>(-1.0f),
                 Little<float>(-1e-30f), Little<float>(0.0f), Little<float>(1e-30f), Little<float>(2.5f),
                 Little<float>(std::numeric_limits<float>::infinity())},
                {{Little<float>(-0.0f), Little<float>(0.0f)}}},
      OrderCase{"float8",
                kFloat,
                8,
                {Little<double>(-1e300), Little<double>(-2.0), Little<double>(-0.5), Little<double>(0.0),
                 Little<double>(4.9e-324), Little<double>(0.5), Little<double>(1e300)},
                {{Little<double>(-0.0), Little<double>(0.0)}}},
      // Years whose high bytes differ (2047 is 07 FF, 2048 08 00, 2100 08 34).
      OrderCase{"date",
                kDate,
                4,
                {Date(1, 1, 1), Date(255, 12, 31), Date(256, 1, 1), Date(1999, 12, 31), Date(2000, 1, 1),
                 Date(2000, 1, 2), Date(2000, 2, 1), Date(2024, 2, 29), Date(2047, 12, 31), Date(2048, 1, 1),
                 Date(2100, 1, 1), Date(9999, 12, 31)}},
      OrderCase{"time",
                kTime,
                4,
                {Time(0, 0, 0, 0), Time(0, 0, 0, 99), Time(0, 0, 1, 0), Time(0, 1, 0, 0), Time(9, 30, 0, 0),
                 Time(23, 59, 59, 99)}},
      OrderCase{"decimal",
                kDecimal,
                3,
                {Packed("99999", 0xD), Packed("00120", 0xD), Packed("00001", 0xB), Packed("00000", 0xF),
                 Packed("00001", 0xC), Packed("00120", 0xF), Packed("99999", 0xF)},
                {{Packed("00000", 0xD), Packed("00000", 0xF)}, {Packed("00042", 0xC), Packed("00042", 0xF)}}},
      OrderCase{"money", kMoney, 2, {Packed("999", 0xD), Packed("000", 0xF), Packed("001", 0xF)}},
      OrderCase{"logical", kLogical, 1, {Bytes{0}, Bytes{1}}},
      OrderCase{"numeric",
                kNumeric,
                4,
                {Text("012y", 4), Text("001J", 4), Text("0000", 4), Text("000A", 4), Text("0012", 4), Text("  13", 4),
                 Text("9999", 4)},
                {{Text("001p", 4), Text("001}", 4)}, {Text("0001", 4), Text("000A", 4)}}},
      OrderCase{"bfloat",
                kBfloat,
                4,
                {Bfloat4(-1000.0), Bfloat4(-1.5), Bfloat4(-0.25), Bfloat4(0.0), Bfloat4(0.25), Bfloat4(1.5),
                 Bfloat4(1000.0)}},
      OrderCase{"lstring",
                kLstring,
                5,
                {Bytes{0, 'z', 'z', 'z', 'z'}, Bytes{1, 0, 0, 0, 0}, Bytes{2, 0, 0, 0, 0}, Bytes{1, 'a', 0, 0, 0},
                 Bytes{2, 'a', 0, 0, 0}, Bytes{2, 'a', 'b', 0, 0}, Bytes{1, 'b', 0, 0, 0}},
                {{Bytes{1, 'a', 'x', 'y', 'z'}, Bytes{1, 'a', 0, 0, 0}}}},
      OrderCase{
          "zstring",
          kZstring,
          5,
          {Text("", 5), Text("A", 5), Text("A B", 5), Text("AB", 5), Text("AB ", 5), Text("ABCDE", 5), Text("B", 5)},
          {{Bytes{'a', 0, 'x', 'y', 'z'}, Bytes{'a', 0, 0, 0, 0}}}}};
}

// Every character outside ASCII letters and digits becomes '_', so "unsigned binary" becomes
// "unsigned_binary".
inline std::string CaseName(const OrderCase& c) {
  std::string name = c.name;
  for (char& ch : name) {
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'))) ch = '_';
  }
  return name;
}

}  // namespace kor::recmgr::testing
