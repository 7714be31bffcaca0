// Lookup in the signature table: rows by name and operand count for the
// compiler, and by function number for the executor.
#pragma once

#include <cstdint>

#include "btrv/exprcalc/limits.h"

namespace kor::expr {

inline constexpr int kFunctionRows = 78;

struct FD {
  char name[12];
  std::uint16_t number;  // position in the table, from 1
  std::uint16_t pchk;    // operand check mode 0 to 3
  std::uint16_t prms;    // operand count
  std::uint16_t type[8]; // word 0 the result type, words 1 to prms the parameter types
};

// Row 1 to 78, or null.
const FD* RowByNumber(std::uint16_t number);

// The first row named like name (any case) and, when count is not 0, with
// that operand count; with a null name, count itself when it is a row
// number. 0 when there is no such row.
std::uint16_t GetFuncNo(const char* name, std::uint16_t count);

// The first row named like name with exactly count operands (0 included);
// null when there is none. Selects among overloads by argument count.
const FD* RowByArity(const char* name, std::uint16_t count);

}  // namespace kor::expr
