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

// The comparison rule: *order receives a negative number, 0 or a positive
// number; 1003 when the two items are not of one comparable code.
std::uint16_t _cmp(const std::uint8_t* a, const std::uint8_t* b, int* order);

}  // namespace kor::expr
