// The executor's state lives on the caller's stack for one execution: the
// value stack, the work buffer in which computed and fetched values are
// stacked in step with it, and the result area. Nothing is allocated per
// record, and executions in different threads do not meet.
#include "btrv/exprcalc/executor.h"

#include <cstring>

#include "btrv/exprcalc/numtext.h"
#include "btrv/exprcalc/pcode.h"
#include "btrv/exprcalc/routines.h"
#include "btrv/exprcalc/signature.h"

namespace kor::expr {
namespace {

// Function number - 1 -> routine and operand count.
struct RoutineEntry {
  Routine routine;
  int prms;
};
#define KOR_EXPR_ROUTINE_ENTRY(no, name, routine, prms, ...) RoutineEntry{&Routine##routine, prms},
constexpr RoutineEntry kRoutines[] = {KOR_EXPR_SIGNATURES(KOR_EXPR_ROUTINE_ENTRY)};
#undef KOR_EXPR_ROUTINE_ENTRY
static_assert(sizeof kRoutines / sizeof kRoutines[0] == kFunctionRows);
static_assert(kRoutines[kFunctionAnd - 1].routine == &RoutineAnd &&
              kRoutines[kFunctionOr - 1].routine == &RoutineOr &&
              kRoutines[kFunctionEq - 1].routine == &RoutineEq &&
              kRoutines[kFunctionNe - 1].routine == &RoutineNe &&
              kRoutines[kFunctionLe - 1].routine == &RoutineLe &&
              kRoutines[kFunctionGe - 1].routine == &RoutineGe &&
              kRoutines[kFunctionLt - 1].routine == &RoutineLt &&
              kRoutines[kFunctionGt - 1].routine == &RoutineGt);

// Copies a value item in the pieces in which it was stored (a logical as two
// bytes, a number as code byte and double), so that each load is served
// straight from the store that wrote it instead of waiting for the cache.
void CopyItem(std::uint8_t* to, const std::uint8_t* from, std::size_t length) {
  switch (from[0]) {
    case EXPR_TYPE_LOGICAL:
      std::memcpy(to, from, 2);
      break;
    case EXPR_TYPE_NUMBER:
      to[0] = from[0];
      std::memcpy(to + 1, from + 1, sizeof(double));
      break;
    default:
      std::memcpy(to, from, length);
      break;
  }
}

// The text delivered for a field whose value is not available, padded to
// the bytes that a number text is read with.
constexpr char kMissingValue[kNumberAreaSize] = "99999999";

class Executor {
 public:
  Executor(FieldCallback callback, LocalClock clock) : callback_(callback) {
    context_.clock = clock;
  }

  std::uint16_t Run(std::uint8_t* code, std::uint8_t* result);

 private:
  std::uint16_t Push(const std::uint8_t* item, std::size_t owned);
  void Pop(int operands);
  std::uint16_t PushResult(int operands);
  std::uint16_t PushLogical(int operands, bool value);
  std::uint16_t FetchField(std::uint8_t* item, std::uint8_t kind);
  std::uint16_t CallRoutine(std::uint16_t number);
  std::uint16_t Finish(std::uint8_t* result);

  FieldCallback callback_;
  ExecContext context_;
  // The value stack, levels 1 to kCalcLevels, as two parallel arrays so that
  // an operation's operands are a slice of the pointer array: each value item
  // (in the P-code or in WrkBuf), and where in WrkBuf the bytes that the level
  // and the levels above it own begin (WrkEnd before the level was pushed).
  const std::uint8_t* CalPtr[kCalcLevels + 1];
  std::size_t CalOff[kCalcLevels + 1];
  int CalLvl = 0;
  std::uint8_t WrkBuf[kWorkBufferSize];
  std::size_t WrkEnd = 0;
  // The callback's value area starts kCallbackValueOffset bytes into the
  // result area; the offset of 6 puts it on an 8-byte boundary, so that a
  // callback may store a binary double there directly.
  alignas(8) std::uint8_t resultStorage_[kResultAreaSize + 6];
  std::uint8_t* const bResult = resultStorage_ + 6;
};

inline std::uint16_t Executor::Push(const std::uint8_t* item, std::size_t owned) {
  if (CalLvl >= kCalcLevels) return EXPR_ERR_STACK_FULL;
  ++CalLvl;
  CalPtr[CalLvl] = item;
  CalOff[CalLvl] = WrkEnd;
  WrkEnd += owned;
  return EXPR_OK;
}

std::uint16_t Executor::FetchField(std::uint8_t* item, std::uint8_t kind) {
  if (callback_.proc == nullptr) return EXPR_ERR_FIELD;
  char* buffer = reinterpret_cast<char*>(bResult + kCallbackValueOffset);
  // A terminator in the last byte: if it is still there afterwards, the
  // value ends within the area without a search. The first bytes are
  // cleared, so that a number text is read from them whole.
  buffer[kCallbackValueSize - 1] = '\0';
  std::memset(buffer, 0, kNumberAreaSize);
  USHORT word = kind;
  const USHORT answer =
      callback_.proc(callback_.context, reinterpret_cast<PSZ>(item + 1), buffer, &word);
  const std::uint16_t type = word & 0x7FFF;
  bool binary = false;
  const char* text = buffer;
  if (answer == EXPR_NO_VALUE) {
    context_.missing = true;
    text = kMissingValue;
  } else if (answer != 0) {
    return EXPR_ERR_FIELD;
  } else if ((word & kBinaryValue) != 0 && type == EXPR_TYPE_NUMBER) {
    binary = true;
  } else if (buffer[kCallbackValueSize - 1] != '\0' &&
             std::memchr(buffer, '\0', kCallbackValueSize) == nullptr) {
    return EXPR_ERR_FIELD;  // a value longer than the area it was given
  }
  std::size_t textLength = 0;
  std::size_t length;
  switch (type) {
    case EXPR_TYPE_NUMBER:
      length = 1 + sizeof(double);
      break;
    case EXPR_TYPE_LOGICAL:
      length = 2;
      break;
    case EXPR_TYPE_STRING:
    case EXPR_TYPE_TIME:
    case EXPR_TYPE_DATE:
      textLength = std::strlen(text);
      length = textLength + 2;
      break;
    default:
      return EXPR_ERR_FIELD;
  }
  if (CalLvl >= kCalcLevels || WrkEnd + length >= kWorkBufferSize) return EXPR_ERR_STACK_FULL;
  std::uint8_t* to = WrkBuf + WrkEnd;
  if (type == EXPR_TYPE_NUMBER) {
    double number;
    if (binary) {
      std::memcpy(&number, buffer, sizeof number);
    } else {
      number = ParseNumberArea(text);  // the area, or the missing value padded like it
    }
    PutNumber(to, number);
  } else {
    EncodeValue(type, text, textLength, to);
  }
  return Push(to, length);
}

std::uint16_t Executor::CallRoutine(std::uint16_t number) {
  if (number < 1 || number > kFunctionRows) return EXPR_ERR_FUNCTION;
  const RoutineEntry& entry = kRoutines[number - 1];
  const int n = entry.prms;
  if (CalLvl < n) return EXPR_ERR_CODE;
  const Operands ops{CalPtr + CalLvl - n + 1, n};
  // AND and OR of two logicals and the comparisons of two numbers, the
  // operations of a typical filter, are worked out here and their result
  // stacked directly; every other case goes to the routine.
  if (number <= kFunctionGt) {
    const std::uint8_t* a = ops.item[0];
    const std::uint8_t* b = ops.item[1];
    const std::uint8_t takes = number >= kFunctionEq ? EXPR_TYPE_NUMBER : EXPR_TYPE_LOGICAL;
    if (Is(a, takes) && Is(b, takes)) {
      const bool value =
          takes == EXPR_TYPE_NUMBER
              ? ComparisonHolds(number, NumberOrder(NumberOf(a), NumberOf(b)))
              : LogicalOperation(number, TrueOf(a), TrueOf(b));
      return PushLogical(n, value);
    }
  }
  const std::uint16_t status = entry.routine(ops, context_, bResult);
  if (status != EXPR_OK) return status;
  return PushResult(n);
}

// Takes the top operands off the stack, and their bytes out of WrkBuf.
inline void Executor::Pop(int operands) {
  if (operands > 0) {
    CalLvl -= operands;
    WrkEnd = CalOff[CalLvl + 1];
  }
}

// The operands give their place back first; the result then takes it.
std::uint16_t Executor::PushResult(int operands) {
  Pop(operands);
  const std::size_t length = GetPCodeLength(bResult);
  if (length == 0) return EXPR_ERR_CODE;
  if (CalLvl >= kCalcLevels || WrkEnd + length >= kWorkBufferSize) return EXPR_ERR_STACK_FULL;
  std::uint8_t* to = WrkBuf + WrkEnd;
  CopyItem(to, bResult, length);
  return Push(to, length);
}

// PushResult of a logical that was not built in the result area.
inline std::uint16_t Executor::PushLogical(int operands, bool value) {
  Pop(operands);
  constexpr std::size_t kLength = 2;
  if (CalLvl >= kCalcLevels || WrkEnd + kLength >= kWorkBufferSize) return EXPR_ERR_STACK_FULL;
  std::uint8_t* to = WrkBuf + WrkEnd;
  PutLogical(to, value);
  return Push(to, kLength);
}

// One dispatch on the item code both runs the item and steps over it; any
// code that is not an item ends the program, as the end byte does.
std::uint16_t Executor::Run(std::uint8_t* code, std::uint8_t* result) {
  for (std::uint8_t* p = code + 2;;) {
    std::uint16_t status;
    switch (p[0]) {
      case EXPR_ITEM_FUNCTION:
        status = CallRoutine(p[1]);
        p += 2;
        break;
      case EXPR_KIND_FILE_FIELD:
      case EXPR_KIND_WINDOW_FIELD:
        status = FetchField(p, p[0]);
        p += GetPCodeLength(p);
        break;
      case EXPR_TYPE_NUMBER:
        status = Push(p, 0);
        p += 1 + sizeof(double);
        break;
      case EXPR_TYPE_LOGICAL:
        status = Push(p, 0);
        p += 2;
        break;
      case EXPR_TYPE_STRING:
      case EXPR_TYPE_TIME:
      case EXPR_TYPE_DATE:
        status = Push(p, 0);
        p += GetPCodeLength(p);
        break;
      default:
        return Finish(result);
    }
    if (status != EXPR_OK) return status;
  }
}

// The one value left on the stack is the result.
std::uint16_t Executor::Finish(std::uint8_t* result) {
  if (CalLvl != 1) return EXPR_ERR_CODE;
  const std::size_t length = GetPCodeLength(CalPtr[1]);
  if (length > kResultAreaSize) return EXPR_ERR_TOO_LONG;
  CopyItem(result, CalPtr[1], length);
  return EXPR_OK;
}

}  // namespace

std::uint16_t Execute(FieldCallback callback, LocalClock clock, std::uint8_t* code,
                      std::uint8_t* result) {
  Executor executor(callback, clock);
  return executor.Run(code, result);
}

}  // namespace kor::expr
