// The operator rows (logical, comparison and arithmetic operators) and the
// aggregate rows, which evaluate per record and leave the adding up over
// records to the caller.
#include <cmath>
#include <cstring>

#include "btrv/exprcalc/decimal.h"
#include "btrv/exprcalc/routines.h"

namespace kor::expr {
namespace {

// True only when both of the first two operands carry the given type code; the two-operand rows
// below use it to pick their case or refuse a mix of types.
bool Both(const Operands& ops, std::uint8_t code) {
  return Is(ops.item[0], code) && Is(ops.item[1], code);
}

// The comparison operator of row number.
std::uint16_t Compare(const Operands& ops, std::uint8_t* result, std::uint16_t number) {
  int order;
  // A status from _cmp, such as operands that cannot be compared, passes through unchanged, and no
  // logical result is written then.
  const std::uint16_t status = _cmp(ops.item[0], ops.item[1], &order);
  if (status != EXPR_OK) return status;
  // ComparisonHolds turns the row number and the order from _cmp into true or false, so the six
  // comparison routines differ only in the number they pass.
  return PutLogical(result, ComparisonHolds(number, order));
}

std::uint16_t Logical(const Operands& ops, std::uint8_t* result, std::uint16_t number) {
  // AND and OR take logical operands only; any other pair gives EXPR_ERR_TYPE.
  if (!Both(ops, EXPR_TYPE_LOGICAL)) return EXPR_ERR_TYPE;
  return PutLogical(result, LogicalOperation(number, TrueOf(ops.item[0]), TrueOf(ops.item[1])));
}

std::uint16_t Arithmetic(const Operands& ops, std::uint8_t* result, DecimalOp op) {
  // Both operands must be numbers; the row's DecimalOp then decides what DecimalArithmetic
  // computes.
  if (!Both(ops, EXPR_TYPE_NUMBER)) return EXPR_ERR_TYPE;
  return PutNumber(result, DecimalArithmetic(op, NumberOf(ops.item[0]), NumberOf(ops.item[1])));
}

}  // namespace

std::uint16_t RoutineAnd(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Logical(ops, result, kFunctionAnd);
}

std::uint16_t RoutineOr(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Logical(ops, result, kFunctionOr);
}

std::uint16_t RoutineEq(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Compare(ops, result, kFunctionEq);
}

std::uint16_t RoutineNe(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Compare(ops, result, kFunctionNe);
}

std::uint16_t RoutineLe(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Compare(ops, result, kFunctionLe);
}

std::uint16_t RoutineGe(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Compare(ops, result, kFunctionGe);
}

std::uint16_t RoutineLt(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Compare(ops, result, kFunctionLt);
}

std::uint16_t RoutineGt(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Compare(ops, result, kFunctionGt);
}

std::uint16_t RoutineAdd(const Operands& ops, ExecContext&, std::uint8_t* result) {
  // Two strings are joined; any other pair goes to Arithmetic, so a string with a number gives
  // EXPR_ERR_TYPE.
  if (!Both(ops, EXPR_TYPE_STRING)) return Arithmetic(ops, result, DecimalOp::kAdd);
  const char* a = TextOf(ops.item[0]);
  const char* b = TextOf(ops.item[1]);
  const std::size_t la = std::strlen(a), lb = std::strlen(b);
  // The sum of the two lengths is checked, not each length: 600 plus 424 gives 1024 and is
  // accepted, while 600 plus 425 is refused.
  if (la + lb > kMaxStringResult) return EXPR_ERR_TOO_LONG;
  result[0] = EXPR_TYPE_STRING;
  std::memcpy(result + 1, a, la);
  // Copying lb + 1 bytes also brings b's NUL, which ends the joined text.
  std::memcpy(result + 1 + la, b, lb + 1);
  return EXPR_OK;
}

std::uint16_t RoutineSub(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Arithmetic(ops, result, DecimalOp::kSub);
}

std::uint16_t RoutineMul(const Operands& ops, ExecContext&, std::uint8_t* result) {
  return Arithmetic(ops, result, DecimalOp::kMul);
}

std::uint16_t RoutineDiv(const Operands& ops, ExecContext&, std::uint8_t* result) {
  // A zero divisor gives 0.0 before DecimalArithmetic is reached; a pair that is not two numbers
  // goes on to Arithmetic and gets its type error.
  if (Both(ops, EXPR_TYPE_NUMBER) && NumberOf(ops.item[1]) == 0.0) return PutNumber(result, 0.0);
  return Arithmetic(ops, result, DecimalOp::kDiv);
}

// Like DIV, a zero divisor gives 0.0 rather than a value that is not a number.
std::uint16_t RoutineMod(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Both(ops, EXPR_TYPE_NUMBER)) return EXPR_ERR_TYPE;
  const double divisor = NumberOf(ops.item[1]);
  // std::fmod keeps the sign of the dividend, so -7 MOD 3 gives -1.
  return PutNumber(result, divisor == 0.0 ? 0.0 : std::fmod(NumberOf(ops.item[0]), divisor));
}

std::uint16_t RoutineNt(const Operands& ops, ExecContext&, std::uint8_t* result) {
  // NOT takes a single logical operand; any other type gives EXPR_ERR_TYPE.
  if (!Is(ops.item[0], EXPR_TYPE_LOGICAL)) return EXPR_ERR_TYPE;
  return PutLogical(result, !TrueOf(ops.item[0]));
}

std::uint16_t RoutineNeg(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_NUMBER)) return EXPR_ERR_TYPE;
  return PutNumber(result, -NumberOf(ops.item[0]));
}

// COUNT, SUM, AVG and their A-forms: the number itself.
std::uint16_t RoutineAggregateNumber(const Operands& ops, ExecContext&, std::uint8_t* result) {
  // An operand that is not a number gives EXPR_ERR_TYPE instead of a value.
  if (!Is(ops.item[0], EXPR_TYPE_NUMBER)) return EXPR_ERR_TYPE;
  return PutNumber(result, NumberOf(ops.item[0]));
}

// MIN, MAX and their A-forms: a copy of the value.
std::uint16_t RoutineAggregateValue(const Operands& ops, ExecContext&, std::uint8_t* result) {
  // There is no type check here, so a value of any type is copied as it is.
  return CopyValue(result, ops.item[0]);
}

}  // namespace kor::expr
