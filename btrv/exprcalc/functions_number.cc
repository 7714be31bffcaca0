// Number functions in plain double arithmetic: ABS, INT, the trigonometric,
// exponential and logarithm functions, ROUND and NOT.
#include <cmath>

#include "btrv/exprcalc/routines.h"

namespace kor::expr {
namespace {

template <class Function>
std::uint16_t Unary(const Operands& ops, std::uint8_t* result, Function function) {
  if (!Is(ops.item[0], EXPR_TYPE_NUMBER)) return EXPR_ERR_TYPE;
  return PutNumber(result, function(NumberOf(ops.item[0])));
}

// LOG and LOG10: 0.0 for 0, an error below 0.
std::uint16_t Logarithm(const Operands& ops, std::uint8_t* result, double (*log)(double)) {
  if (!Is(ops.item[0], EXPR_TYPE_NUMBER)) return EXPR_ERR_TYPE;
  const double x = NumberOf(ops.item[0]);
  if (x < 0.0) return EXPR_ERR_TYPE;
  return PutNumber(result, x == 0.0 ? 0.0 : log(x));
}

}  // namespace

std::uint16_t RoutineAbs(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Unary(ops, result, [](double x) { return std::fabs(x); });
}

std::uint16_t RoutineInt(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Unary(ops, result, [](double x) { return std::floor(x); });
}

std::uint16_t RoutineSin(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Unary(ops, result, [](double x) { return std::sin(x); });
}

std::uint16_t RoutineCos(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Unary(ops, result, [](double x) { return std::cos(x); });
}

std::uint16_t RoutineTan(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Unary(ops, result, [](double x) { return std::tan(x); });
}

std::uint16_t RoutineExp(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Unary(ops, result, [](double x) { return std::exp(x); });
}

std::uint16_t RoutineNot(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Unary(ops, result, [](double x) { return x == 0.0 ? 1.0 : 0.0; });
}

std::uint16_t RoutineLog(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Logarithm(ops, result, [](double x) { return std::log(x); });
}

std::uint16_t RoutineLog10(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Logarithm(ops, result, [](double x) { return std::log10(x); });
}

std::uint16_t RoutineSqrt(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_NUMBER)) return EXPR_ERR_TYPE;
  const double x = NumberOf(ops.item[0]);
  if (!(x >= 0.0)) return EXPR_ERR_TYPE;
  return PutNumber(result, std::sqrt(x));
}

// ROUND(x[, n]): to n decimals (tens and beyond for negative n), half away
// from zero, decided on the digit after the last one kept.
std::uint16_t RoutineRound(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_NUMBER) || (ops.count == 2 && !Is(ops.item[1], EXPR_TYPE_NUMBER))) {
    return EXPR_ERR_TYPE;
  }
  const double x = NumberOf(ops.item[0]);
  if (std::isnan(x)) return PutNumber(result, x);
  double n = ops.count == 2 ? std::trunc(NumberOf(ops.item[1])) : 0.0;
  if (std::isnan(n)) n = 0.0;
  const double magnitude = std::fabs(x);
  // Scale so that the deciding digit becomes the units digit: multiply by
  // 10^(n+1), or divide by 10^-(n+1), whichever is exact for whole numbers.
  const double exponent = n + 1.0;
  const double power = std::pow(10.0, std::fabs(exponent));
  double scaled = exponent >= 0.0 ? magnitude * power : magnitude / power;
  if (std::isinf(scaled) || (std::isinf(power) && exponent >= 0.0)) {
    return PutNumber(result, x);  // more decimals than a double holds
  }
  double v = std::floor(scaled);
  const double last = std::fmod(v, 10.0);
  v = v - last + (last >= 5.0 ? 10.0 : 0.0);
  const double rounded = exponent >= 0.0 ? v / power : v * power;
  return PutNumber(result, std::copysign(std::isnan(rounded) ? 0.0 : rounded, x));
}

}  // namespace kor::expr
