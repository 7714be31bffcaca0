// The decimal package. Numbers are worked on in the unpacked form: one
// character per digit ("0" to "9"), most significant first; the first
// character also carries the sign in bit 0x10 (0x30-0x39 positive, 0x20-0x29
// negative, the digits then being the ten's complement of the magnitude).
#include "btrv/exprcalc/decimal.h"

#include <array>
#include <cmath>

#include "btrv/exprcalc/numtext.h"

namespace kor::expr {
namespace {

constexpr int kDigits = 22;      // 10^17 down to 10^-4
constexpr int kIntegerDigits = 18;
constexpr int kWideDigits = 23;  // tables of multiples: one digit more
constexpr int kMulDigits = 26;   // the product accumulator: 10^17 down to 10^-8
constexpr int kQuotientSteps = 27;  // quotient weights 10^21 down to 10^-5
constexpr std::uint8_t kPositive = 0x30;
constexpr std::uint8_t kNegative = 0x20;
constexpr char kSignBit = 0x10;

template <int N>
struct Ubcd {
  char c[N + 1];
};
using UBCD = Ubcd<kDigits>;

// Sum digit in the low nibble, carry in the high nibble, for sums 0 to 29.
constexpr std::array<std::uint8_t, 30> MakeAddTable() {
  std::array<std::uint8_t, 30> table{};
  for (int n = 0; n < 30; ++n) table[n] = static_cast<std::uint8_t>((n / 10) * 16 + n % 10);
  return table;
}
constexpr std::array<std::uint8_t, 30> addtable = MakeAddTable();

template <int N>
int Digit(const Ubcd<N>& u, int i) {
  return u.c[i] & 0x0F;
}

template <int N>
bool IsNegative(const Ubcd<N>& u) {
  return (u.c[0] & kSignBit) == 0;
}

template <int N>
Ubcd<N> Zero() {
  Ubcd<N> u;
  for (int i = 0; i < N; ++i) u.c[i] = '0';
  u.c[N] = '\0';
  return u;
}

template <int N>
Ubcd<N> OneUnit() {
  Ubcd<N> u = Zero<N>();
  u.c[N - 1] = '1';
  return u;
}

template <int N>
bool isUBCD0(const Ubcd<N>& u) {
  for (int i = 0; i < N; ++i) {
    if (Digit(u, i) != 0) return false;
  }
  return true;
}

template <int N>
int AddUBCD(Ubcd<N>* dst, const Ubcd<N>& a, const Ubcd<N>& b) {
  Ubcd<N> r;
  int carry = 0;
  for (int i = N - 1; i >= 0; --i) {
    const std::uint8_t s = addtable[Digit(a, i) + Digit(b, i) + carry];
    r.c[i] = static_cast<char>('0' + (s & 0x0F));
    carry = s >> 4;
  }
  r.c[N] = '\0';
  // The signs act as one more binary digit: the sum must not carry out of it.
  const int s = int{IsNegative(a)} + int{IsNegative(b)} + carry;
  const int h = s / 2;
  if (h != carry) return h == 0 ? kBcdTooLarge : kBcdTooSmall;
  const bool negative = s % 2 != 0;
  // Negative with all digits zero is -10^N units: one below the range, and
  // it would read back as zero.
  if (negative && isUBCD0(r)) return kBcdTooSmall;
  if (negative) r.c[0] = static_cast<char>(r.c[0] & ~kSignBit);
  *dst = r;
  return 0;
}

template <int N>
int negUBCD(Ubcd<N>* x) {
  if (isUBCD0(*x)) {
    *x = Zero<N>();
    return 0;
  }
  Ubcd<N> r;
  for (int i = 0; i < N; ++i) r.c[i] = static_cast<char>('0' + (9 - Digit(*x, i)));
  r.c[N] = '\0';
  if (!IsNegative(*x)) r.c[0] = static_cast<char>(r.c[0] & ~kSignBit);
  return AddUBCD(x, r, OneUnit<N>());
}

template <int N>
int SubUBCD(Ubcd<N>* dst, const Ubcd<N>& a, Ubcd<N> b) {
  const int status = negUBCD(&b);
  return status != 0 ? status : AddUBCD(dst, a, b);
}

template <int N>
int cmpUBCD(const Ubcd<N>& a, const Ubcd<N>& b) {
  if (IsNegative(a) != IsNegative(b)) return IsNegative(a) ? -1 : 1;
  for (int i = 0; i < N; ++i) {
    if (Digit(a, i) != Digit(b, i)) return Digit(a, i) < Digit(b, i) ? -1 : 1;
  }
  return 0;
}

template <int N>
Ubcd<N> Magnitude(Ubcd<N> x) {
  if (IsNegative(x)) negUBCD(&x);  // the negation of a value in range stays in range
  return x;
}

// x (positive) as a number one digit wider.
Ubcd<kWideDigits> Widen(const UBCD& x) {
  Ubcd<kWideDigits> w = Zero<kWideDigits>();
  for (int i = 0; i < kDigits; ++i) w.c[i + 1] = static_cast<char>('0' + Digit(x, i));
  return w;
}

// x times 0 to 9, by repeated addition.
std::array<Ubcd<kWideDigits>, 10> Multiples(const UBCD& x) {
  std::array<Ubcd<kWideDigits>, 10> table;
  table[0] = Zero<kWideDigits>();
  table[1] = Widen(x);
  for (int k = 2; k <= 9; ++k) AddUBCD(&table[k], table[k - 1], table[1]);
  return table;
}

int mulUBCD(UBCD* dst, const UBCD& a, const UBCD& b) {
  const bool negative = IsNegative(a) != IsNegative(b);
  const auto table = Multiples(Magnitude(a));
  const UBCD multiplier = Magnitude(b);
  // Accumulator digit i has weight 10^(17-i); table digit e weight 10^(18-e);
  // multiplier digit j weight 10^(17-j): their product lands at e + j - 18.
  Ubcd<kMulDigits> acc = Zero<kMulDigits>();
  for (int j = kDigits - 1; j >= 0; --j) {
    const int d = Digit(multiplier, j);
    if (d == 0) continue;
    Ubcd<kMulDigits> shifted = Zero<kMulDigits>();
    for (int e = 0; e < kWideDigits; ++e) {
      const int v = Digit(table[d], e);
      if (v == 0) continue;
      const int at = e + j - 18;
      if (at < 0) return kBcdTooLarge;
      shifted.c[at] = static_cast<char>('0' + v);
    }
    const int status = AddUBCD(&acc, acc, shifted);
    if (status != 0) return status;
  }
  UBCD r;
  for (int i = 0; i < kDigits; ++i) r.c[i] = acc.c[i];  // cut to 4 decimals
  r.c[kDigits] = '\0';
  if (negative) negUBCD(&r);
  *dst = r;
  return 0;
}

int DivUBCD(UBCD* dst, const UBCD& a, const UBCD& b) {
  if (isUBCD0(b)) return kBcdDivideByZero;
  const bool negative = IsNegative(a) != IsNegative(b);
  const UBCD dividend = Magnitude(a);
  const auto table = Multiples(Magnitude(b));
  // The remainder stays below the divisor, so one digit more than the
  // divisor holds it shifted left: a quotient digit never exceeds 9.
  Ubcd<kWideDigits> remainder = Zero<kWideDigits>();
  int quotient[kQuotientSteps];
  for (int step = 0; step < kQuotientSteps; ++step) {
    for (int i = 0; i < kWideDigits - 1; ++i) remainder.c[i] = remainder.c[i + 1];
    remainder.c[kWideDigits - 1] =
        static_cast<char>('0' + (step < kDigits ? Digit(dividend, step) : 0));
    int low = 0, high = 9;  // the largest multiple not above the remainder
    while (low < high) {
      const int middle = (low + high + 1) / 2;
      if (cmpUBCD(table[middle], remainder) <= 0) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    if (low > 0) SubUBCD(&remainder, remainder, table[low]);
    quotient[step] = low;
  }
  // Steps 0 to 3 are the weights 10^21 to 10^18, beyond the range; the last
  // step (10^-5) is cut off.
  for (int step = 0; step < kQuotientSteps - kDigits - 1; ++step) {
    if (quotient[step] != 0) return kBcdTooLarge;
  }
  UBCD r;
  for (int i = 0; i < kDigits; ++i) r.c[i] = static_cast<char>('0' + quotient[i + 4]);
  r.c[kDigits] = '\0';
  if (negative) negUBCD(&r);
  *dst = r;
  return 0;
}

UBCD unpackBCD(const BCD& packed) {
  UBCD u;
  for (int i = 0; i < kDigits; ++i) {
    const std::uint8_t byte = packed.b[1 + i / 2];
    u.c[i] = static_cast<char>('0' + (i % 2 == 0 ? byte >> 4 : byte & 0x0F));
  }
  u.c[kDigits] = '\0';
  if (packed.b[0] == kNegative) u.c[0] = static_cast<char>(u.c[0] & ~kSignBit);
  return u;
}

BCD packUBCD(const UBCD& u) {
  BCD packed;
  packed.b[0] = IsNegative(u) ? kNegative : kPositive;
  for (int i = 0; i < kDigits; i += 2) {
    packed.b[1 + i / 2] = static_cast<std::uint8_t>(Digit(u, i) << 4 | Digit(u, i + 1));
  }
  return packed;
}

template <class Operation>
int OnPacked(BCD* dst, const BCD& a, const BCD& b, Operation operation) {
  UBCD r;
  const int status = operation(&r, unpackBCD(a), unpackBCD(b));
  if (status == 0) *dst = packUBCD(r);
  return status;
}

}  // namespace

int FlttoBCD(BCD* dst, double x) {
  const double magnitude = std::fabs(x);
  if (!(magnitude < 1e18)) return kBcdTooLarge;  // NaN included
  UBCD u = Zero<kDigits>();
  if (magnitude >= 0.0001) {
    char text[32];  // at most 18 digits, the point and 4 decimals
    const std::size_t length = FormatFixed(text, sizeof text, magnitude, 4);
    const int before = static_cast<int>(length) - 5;
    if (length == 0 || before > kIntegerDigits) return kBcdTooLarge;
    for (int k = 0; k < before; ++k) u.c[kIntegerDigits - before + k] = text[k];
    for (int k = 0; k < 4; ++k) u.c[kIntegerDigits + k] = text[before + 1 + k];
  }
  if (x < 0) negUBCD(&u);
  *dst = packUBCD(u);
  return 0;
}

int BCDtoFlt(double* x, const BCD& src) {
  const UBCD u = unpackBCD(src);
  const UBCD magnitude = Magnitude(u);
  char text[kDigits + 2];
  for (int i = 0; i < kIntegerDigits; ++i) text[i] = static_cast<char>('0' + Digit(magnitude, i));
  text[kIntegerDigits] = '.';
  for (int i = kIntegerDigits; i < kDigits; ++i) {
    text[i + 1] = static_cast<char>('0' + Digit(magnitude, i));
  }
  text[kDigits + 1] = '\0';
  // The nearest double to the decimal value.
  const double value = ParseDouble(text);
  *x = IsNegative(u) ? -value : value;
  return 0;
}

int AddBCD(BCD* dst, const BCD& a, const BCD& b) {
  return OnPacked(dst, a, b, [](UBCD* r, const UBCD& x, const UBCD& y) { return AddUBCD(r, x, y); });
}

int SubBCD(BCD* dst, const BCD& a, const BCD& b) {
  return OnPacked(dst, a, b, [](UBCD* r, const UBCD& x, const UBCD& y) { return SubUBCD(r, x, y); });
}

int MulBCD(BCD* dst, const BCD& a, const BCD& b) { return OnPacked(dst, a, b, mulUBCD); }

int DivBCD(BCD* dst, const BCD& a, const BCD& b) { return OnPacked(dst, a, b, DivUBCD); }

int PexeBCD(DecimalOp op, double a, double b, double* r) {
  BCD x, y, z;
  int status = FlttoBCD(&x, a);
  if (status == 0) status = FlttoBCD(&y, b);
  if (status != 0) return status;
  switch (op) {
    case DecimalOp::kAdd:
      status = AddBCD(&z, x, y);
      break;
    case DecimalOp::kSub:
      status = SubBCD(&z, x, y);
      break;
    case DecimalOp::kMul:
      status = MulBCD(&z, x, y);
      break;
    case DecimalOp::kDiv:
      status = DivBCD(&z, x, y);
      break;
  }
  if (status != 0) return status;
  return BCDtoFlt(r, z);
}

double DecimalArithmetic(DecimalOp op, double a, double b) {
  double r;
  if (PexeBCD(op, a, b, &r) == 0) return r;
  switch (op) {
    case DecimalOp::kSub:
      return a - b;
    case DecimalOp::kMul:
      return a * b;
    case DecimalOp::kDiv:
      return a / b;
    case DecimalOp::kAdd:
      break;
  }
  return a + b;
}

}  // namespace kor::expr
