// What an operation of the executor sees: pointers to its operand items,
// the per-execution context, and helpers that read operand items and write
// the result item into the result area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "btrv/exprcalc/limits.h"
#include "kor/exprcalc.h"

namespace kor::expr {

struct LocalDateTime {
  int year, month, day, hour, minute, second;
};
using LocalClock = LocalDateTime (*)();

// The host's local clock.
LocalDateTime SystemClock();

struct ExecContext {
  bool missing = false;  // a field value was not available in this execution
  LocalClock clock = SystemClock;
};

// The operand items in source order; operand 0 is the deepest on the stack.
struct Operands {
  const std::uint8_t* const* item;  // count pointers, at most kMaxOperands
  int count;
};

inline bool Is(const std::uint8_t* item, std::uint8_t code) { return item[0] == code; }
inline const char* TextOf(const std::uint8_t* item) {
  return reinterpret_cast<const char*>(item + 1);
}
inline double NumberOf(const std::uint8_t* item) {
  double value;
  std::memcpy(&value, item + 1, sizeof value);
  return value;
}
inline bool TrueOf(const std::uint8_t* item) { return item[1] != 0; }

inline std::uint16_t PutNumber(std::uint8_t* result, double value) {
  result[0] = EXPR_TYPE_NUMBER;
  std::memcpy(result + 1, &value, sizeof value);
  return EXPR_OK;
}
inline std::uint16_t PutLogical(std::uint8_t* result, bool value) {
  // One two-byte store: the executor moves the item on as one piece.
  const std::uint8_t item[2] = {EXPR_TYPE_LOGICAL, static_cast<std::uint8_t>(value ? 1 : 0)};
  std::memcpy(result, item, sizeof item);
  return EXPR_OK;
}

// A text item of the given code; 1004 when it does not fit the result area.
std::uint16_t PutText(std::uint8_t* result, std::uint8_t code, const char* text,
                      std::size_t length);

// A copy of a value item, a logical normalized to 0 or 1; 1003 for an item
// that is not a value, 1004 for one too long for the result area.
std::uint16_t CopyValue(std::uint8_t* result, const std::uint8_t* item);

}  // namespace kor::expr
