// Tests of the decimal package against exact integer arithmetic on values
// scaled by 10^4 (128-bit integers), with the results and operands that the
// decimal form cannot hold falling back to binary arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "btrv/exprcalc/decimal.h"

namespace kor::expr {
namespace {

using Int = __int128;

constexpr Int Pow10(int n) {
  Int v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}
constexpr Int kLimit = Pow10(22);  // 10^18 scaled by 10^4

Int Abs(Int v) { return v < 0 ? -v : v; }

std::string ToText(Int v) {
  const bool negative = v < 0;
  v = Abs(v);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  while (digits.size() < 5) digits.insert(digits.begin(), '0');
  digits.insert(digits.end() - 4, '.');
  return (negative ? "-" : "") + digits;
}

// The double nearest to a scaled value, by the C library's own conversion.
double Nearest(Int scaled) { return std::strtod(ToText(scaled).c_str(), nullptr); }

// An operand and its exact value scaled by 10^4.
struct Operand {
  double value;
  Int scaled;
};

// Either a decimal with up to four places (below 10^11, where the double
// rounds back to the same four places), or a binary value of up to 53
// significant bits that is a multiple of 1/16 (whose decimal expansion ends
// at the fourth place), up to 10^18.
Operand RandomOperand(std::mt19937_64& random) {
  const bool negative = random() % 2 != 0;
  if (random() % 2 == 0) {
    const int digits = static_cast<int>(random() % 16);
    const Int scaled = static_cast<Int>(random() % static_cast<std::uint64_t>(Pow10(digits) + 1));
    const Int signedScaled = negative ? -scaled : scaled;
    return {Nearest(signedScaled), signedScaled};
  }
  for (;;) {
    const int bits = 1 + static_cast<int>(random() % 53);
    const std::int64_t m = static_cast<std::int64_t>(random() >> (64 - bits));
    const int k = static_cast<int>(random() % 70) - 4;  // 2^-4 to 2^65
    const double value = std::ldexp(static_cast<double>(negative ? -m : m), k);
    if (std::fabs(value) >= 1e18) continue;
    const Int scaled = k >= 0 ? static_cast<Int>(m) * (Int{1} << k) * 10000
                              : static_cast<Int>(m) * 10000 / (Int{1} << -k);
    return {value, negative ? -scaled : scaled};
  }
}

// The expected result: exact when it lies in range, else the binary one.
double Expected(DecimalOp op, const Operand& a, const Operand& b) {
  Int exact = 0;
  double binary = 0.0;
  switch (op) {
    case DecimalOp::kAdd:
      exact = a.scaled + b.scaled;
      binary = a.value + b.value;
      break;
    case DecimalOp::kSub:
      exact = a.scaled - b.scaled;
      binary = a.value - b.value;
      break;
    case DecimalOp::kMul:
      exact = a.scaled * b.scaled / 10000;  // truncated toward zero
      binary = a.value * b.value;
      break;
    case DecimalOp::kDiv:
      if (b.scaled == 0) return a.value / b.value;
      exact = a.scaled * 10000 / b.scaled;
      binary = a.value / b.value;
      break;
  }
  return Abs(exact) < kLimit ? Nearest(exact) : binary;
}

bool ProductFits(const Operand& a, const Operand& b) {
  return std::fabs(static_cast<double>(a.scaled)) * std::fabs(static_cast<double>(b.scaled)) < 1e37;
}

std::uint64_t Seed() {
  if (const char* s = std::getenv("KOR_TEST_SEED")) return std::strtoull(s, nullptr, 10);
  return std::random_device{}();
}

TEST(Decimal, AgreesWithScaledIntegerArithmetic) {
  const std::uint64_t seed = Seed();
  SCOPED_TRACE("KOR_TEST_SEED=" + std::to_string(seed));
  std::mt19937_64 random(seed);
  const struct {
    DecimalOp op;
    const char* name;
  } ops[] = {{DecimalOp::kAdd, "+"}, {DecimalOp::kSub, "-"}, {DecimalOp::kMul, "*"},
             {DecimalOp::kDiv, "/"}};
  for (int i = 0; i < 200000; ++i) {
    const Operand a = RandomOperand(random);
    const Operand b = RandomOperand(random);
    for (const auto& op : ops) {
      if (op.op == DecimalOp::kMul && !ProductFits(a, b)) continue;
      const double got = DecimalArithmetic(op.op, a.value, b.value);
      const double want = Expected(op.op, a, b);
      ASSERT_TRUE(got == want || (std::isnan(got) && std::isnan(want)))
          << ToText(a.scaled) << " " << op.name << " " << ToText(b.scaled) << " gave " << got
          << ", expected " << want;
    }
  }
}

TEST(Decimal, Examples) {
  const struct {
    DecimalOp op;
    double a, b, result;
  } rows[] = {
      {DecimalOp::kAdd, 0.1, 0.2, 0.3},
      {DecimalOp::kDiv, 1, 3, 0.3333},
      {DecimalOp::kDiv, 2, 3, 0.6666},
      {DecimalOp::kDiv, -2, 3, -0.6666},
      {DecimalOp::kMul, 1.23456, 1, 1.2346},
      {DecimalOp::kAdd, 0.00004, 1, 1},
      {DecimalOp::kAdd, -0.00004, 1, 1},
      {DecimalOp::kMul, 0.0001, 0.0001, 0},
      {DecimalOp::kMul, -0.0001, 0.0001, 0},
      {DecimalOp::kSub, 1234567.8912, 0.0001, 1234567.8911},
      {DecimalOp::kMul, -1.5, 1.5, -2.25},
      {DecimalOp::kDiv, 1, -8, -0.125},
      {DecimalOp::kAdd, 999999999999999872.0, -999999999999999872.0, 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DecimalArithmetic(row.op, row.a, row.b), row.result)
        << row.a << " op" << static_cast<int>(row.op) << " " << row.b;
  }
}

// Where the decimal form cannot hold an operand, the result or the divisor,
// the binary result is delivered instead of an undefined number.
TEST(Decimal, OutOfRangeFallsBackToBinaryArithmetic) {
  double r;
  EXPECT_EQ(PexeBCD(DecimalOp::kAdd, 1e18, 1, &r), kBcdTooLarge);
  EXPECT_EQ(DecimalArithmetic(DecimalOp::kAdd, 1e18 - 1, 1), 1e18);
  EXPECT_EQ(PexeBCD(DecimalOp::kMul, 1e17, 100, &r), kBcdTooLarge);
  EXPECT_EQ(DecimalArithmetic(DecimalOp::kMul, 1e17, 100), 1e19);
  EXPECT_EQ(PexeBCD(DecimalOp::kDiv, 1e17, 0.001, &r), kBcdTooLarge);
  EXPECT_EQ(DecimalArithmetic(DecimalOp::kDiv, 1e17, 0.001), 1e20);
  EXPECT_EQ(PexeBCD(DecimalOp::kDiv, 1, 0.00001, &r), kBcdDivideByZero);
  EXPECT_EQ(DecimalArithmetic(DecimalOp::kDiv, 1, 0.00001), 1 / 0.00001);
  EXPECT_EQ(PexeBCD(DecimalOp::kAdd, 9e17, 9e17, &r), kBcdTooLarge);
  EXPECT_EQ(DecimalArithmetic(DecimalOp::kAdd, 9e17, 9e17), 1.8e18);
  EXPECT_EQ(PexeBCD(DecimalOp::kSub, -9e17, 9e17, &r), kBcdTooSmall);
  // A sum of exactly -10^18 has all digits zero in ten's complement: it is
  // out of range, not zero.
  EXPECT_EQ(PexeBCD(DecimalOp::kAdd, -999999999999999872.0, -128, &r), kBcdTooSmall);
  EXPECT_EQ(DecimalArithmetic(DecimalOp::kAdd, -999999999999999872.0, -128), -1e18);
  EXPECT_TRUE(std::isnan(DecimalArithmetic(DecimalOp::kAdd, std::nan(""), 1)));
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(DecimalArithmetic(DecimalOp::kSub, inf, 1), inf);
}

TEST(Decimal, PackedLayout) {
  BCD packed;
  ASSERT_EQ(FlttoBCD(&packed, 1.5), 0);
  const std::uint8_t positive[12] = {0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x50, 0x00};
  EXPECT_EQ(0, std::memcmp(packed.b, positive, 12));
  ASSERT_EQ(FlttoBCD(&packed, -1.5), 0);
  // 10^22 - 15000: the ten's complement of 1.5000 over 22 digits.
  const std::uint8_t negative[12] = {0x20, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99,
                                     0x99, 0x99, 0x98, 0x50, 0x00};
  EXPECT_EQ(0, std::memcmp(packed.b, negative, 12));
  double back = 0;
  ASSERT_EQ(BCDtoFlt(&back, packed), 0);
  EXPECT_EQ(back, -1.5);
}

}  // namespace
}  // namespace kor::expr
