// Fixed-point decimal arithmetic behind ADD, SUB, MUL and DIV: each operand
// becomes a 22-digit decimal with 4 decimal places (10^17 down to 10^-4) in
// ten's complement, the operation runs digit by digit, and the result comes
// back as the nearest double. Money-like values thus add up exactly.
#pragma once

#include <cstdint>

namespace kor::expr {

enum class DecimalOp { kAdd = 1, kSub = 2, kMul = 3, kDiv = 4 };

// Statuses of the package.
inline constexpr int kBcdTooLarge = -102;     // operand or result of 10^18 or more
inline constexpr int kBcdTooSmall = -103;     // the same, negative side
inline constexpr int kBcdDivideByZero = -104; // also a divisor below 0.0001 in magnitude

// Packed form, 12 bytes: byte 0 the sign (0x30 zero or positive, 0x20
// negative); bytes 1-11 the 22 digits, two per byte, high nibble first, most
// significant first; ten's complement digits for a negative value.
struct BCD {
  std::uint8_t b[12];
};

int FlttoBCD(BCD* dst, double x);
int BCDtoFlt(double* x, const BCD& src);
int AddBCD(BCD* dst, const BCD& a, const BCD& b);
int SubBCD(BCD* dst, const BCD& a, const BCD& b);
int MulBCD(BCD* dst, const BCD& a, const BCD& b);
int DivBCD(BCD* dst, const BCD& a, const BCD& b);

// a op b in decimal into *r; the package's status, 0 when *r was written.
int PexeBCD(DecimalOp op, double a, double b, double* r);

// What the arithmetic operators deliver: the decimal result, or, where an
// operand, the result or the divisor lies outside what the decimal form
// holds, the result of binary floating-point arithmetic.
double DecimalArithmetic(DecimalOp op, double a, double b);

}  // namespace kor::expr
