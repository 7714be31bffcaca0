// The routines of the executor, one per row of the signature table (rows of
// one name with different operand counts share a routine). Each reads its
// operand items and writes one result item into the result area, or
// returns a nonzero status and writes nothing that counts.
#pragma once

#include <cstdint>

#include "btrv/exprcalc/signature_table.h"
#include "btrv/exprcalc/value.h"

namespace kor::expr {

using Routine = std::uint16_t (*)(const Operands& ops, ExecContext& context,
                                  std::uint8_t* result);

#define KOR_EXPR_DECLARE_ROUTINE(no, name, routine, ...) \
  std::uint16_t Routine##routine(const Operands& ops, ExecContext& context, std::uint8_t* result);
KOR_EXPR_SIGNATURES(KOR_EXPR_DECLARE_ROUTINE)
#undef KOR_EXPR_DECLARE_ROUTINE

// The rows of the logical and comparison operators: AND, OR, then EQ, NE,
// LE, GE, LT and GT.
inline constexpr std::uint16_t kFunctionAnd = 1;
inline constexpr std::uint16_t kFunctionOr = 2;
inline constexpr std::uint16_t kFunctionEq = 3;
inline constexpr std::uint16_t kFunctionNe = 4;
inline constexpr std::uint16_t kFunctionLe = 5;
inline constexpr std::uint16_t kFunctionGe = 6;
inline constexpr std::uint16_t kFunctionLt = 7;
inline constexpr std::uint16_t kFunctionGt = 8;

// AND (kFunctionAnd) or OR (kFunctionOr) of two truth values.
inline bool LogicalOperation(std::uint16_t number, bool a, bool b) {
  // Both operands are already evaluated; no branch on a value that varies
  // from record to record.
  const int count = int{a} + int{b};
  return number == kFunctionAnd ? count == 2 : count != 0;
}

// The order of two numbers, -1, 0 or 1; values that are not ordered are equal.
inline int NumberOrder(double x, double y) { return int{x > y} - int{x < y}; }

// Whether the comparison operator of row number (kFunctionEq to kFunctionGt)
// holds for an order, any negative number, 0 or any positive number (a text
// comparison gives more than -1 and 1): bit sign + 1 of the row's mask of
// accepted orders.
inline bool ComparisonHolds(std::uint16_t number, int order) {
  //                                       EQ     NE     LE     GE     LT     GT
  constexpr std::uint8_t kAccepted[] = {0b010, 0b101, 0b011, 0b110, 0b001, 0b100};
  const int sign = int{order > 0} - int{order < 0};
  return (kAccepted[number - kFunctionEq] >> (sign + 1) & 1) != 0;
}

// The comparison rule: *order receives a negative number, 0 or a positive
// number; 1003 when the two items are not of one comparable code.
std::uint16_t _cmp(const std::uint8_t* a, const std::uint8_t* b, int* order);

}  // namespace kor::expr
