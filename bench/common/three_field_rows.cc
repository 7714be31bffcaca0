// The rows of the three-field table that bench_kor and bench_pgsql fill.
#include "bench/common/three_field_rows.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace kor::bench {

namespace {

// Mix is deterministic: the same input gives the same bits on every call, so the generated rows
// are the same in every run.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

std::string Name(long i) {
  std::string name(20, ' ');
  std::uint64_t bits = Mix(static_cast<std::uint64_t>(i));
  // Twelve base-26 digits of the mixed bits become the letters A to Z.
  for (int c = 0; c < 12; ++c, bits /= 26) name[c] = static_cast<char>('A' + bits % 26);
  char digits[24];
  // The row's number modulo 100,000,000 in eight digits, e.g. row 42 gives "00000042". replace
  // writes only those eight characters, not the terminating null.
  std::snprintf(digits, sizeof digits, "%08ld", i % 100'000'000);
  name.replace(12, 8, digits, 8);
  return name;
}

// The offset makes this draw differ from Name's draw for the same i. The % 20,000 keeps the result
// between 0 and 19,999 cents.
long QuantityCents(long i) { return static_cast<long>(Mix(static_cast<std::uint64_t>(i) + 1'000'000'007) % 20'000); }

std::string QuantityText(long cents) {
  char text[48];
  // For example, 12345 gives "123.45" and 7 gives "0.07".
  std::snprintf(text, sizeof text, "%ld.%02ld", cents / 100, cents % 100);
  return text;
}

std::string Note(long i) {
  std::string note(1, static_cast<char>('A' + Mix(static_cast<std::uint64_t>(i) + 2'000'000'011) % 26));
  note += " note of row " + std::to_string(i) + ":";
  while (note.size() < 120) note += " all work and no play";
  note.resize(120);
  return note;
}

std::int64_t NameNumber(const char* name) {
  const std::size_t length = std::strlen(name);
  // The last eight characters are read as a number, e.g. a name ending in "00000042" gives 42.
  return length >= 8 ? std::strtoll(name + length - 8, nullptr, 10) : -1;
}

std::int64_t Cents(const char* text) {
  // Quantities come back as plain decimals ("123.45", "7.5", "12"), read
  // here digit by digit, since this check runs on every row of a measured
  // scan; any other form goes through strtod.
  const char* p = text;
  while (*p == ' ') ++p;
  const bool negative = *p == '-';
  if (negative) ++p;
  std::int64_t cents = 0;
  int digits = 0;
  // At most 15 integer digits are read. A longer number leaves p on a digit, which sends it to
  // strtod below.
  for (; *p >= '0' && *p <= '9' && digits < 15; ++p, ++digits) cents = cents * 10 + (*p - '0');
  int places = 0;
  if (*p == '.') {
    for (++p; *p >= '0' && *p <= '9' && places < 2; ++p, ++places) cents = cents * 10 + (*p - '0');
  }
  // Any text not consumed in full falls back to strtod: no digits at all, a third decimal, or
  // trailing text. For example, "1.234" gives llround(123.4) = 123.
  if ((digits == 0 && places == 0) || *p != '\0') return std::llround(std::strtod(text, nullptr) * 100);
  // The result is scaled to cents. For example, "7.5" is read as 75 and becomes 750, and "12"
  // becomes 1200.
  for (; places < 2; ++places) cents *= 10;
  return negative ? -cents : cents;
}

std::vector<long> AbsolutePositions(long rows) {
  // The seed is fixed, so both benchmarks fetch the same positions for the same row count.
  std::mt19937 random(4242);
  std::uniform_int_distribution<long> position(1, rows);
  std::vector<long> positions(kAbsoluteFetches);
  for (long& p : positions) p = position(random);
  return positions;
}

}  // namespace kor::bench
