// The executor's state lives on the caller's stack for one execution: the
// value stack, the work buffer in which computed and fetched values are
// stacked in step with it, and the result area. Nothing is allocated per
// record, and executions in different threads do not meet.
#include "btrv/exprcalc/executor.h"

#include <array>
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
static_assert([] {
  for (int row = kFunctionAnd; row <= kFunctionGt; ++row) {
    if (kRoutines[row - 1].prms != 2) return false;
  }
  return true;
}());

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

// What Run does with an item, by its code byte: one table look-up and one
// jump instead of a chain of comparisons.
enum class ItemKind : std::uint8_t { kEnd, kFunction, kField, kNumber, kLogical, kText };

constexpr std::array<ItemKind, 256> MakeItemKinds() {
  std::array<ItemKind, 256> kinds{};  // kEnd
  kinds[EXPR_ITEM_FUNCTION] = ItemKind::kFunction;
  kinds[EXPR_KIND_FILE_FIELD] = ItemKind::kField;
  kinds[EXPR_KIND_WINDOW_FIELD] = ItemKind::kField;
  kinds[EXPR_TYPE_NUMBER] = ItemKind::kNumber;
  kinds[EXPR_TYPE_LOGICAL] = ItemKind::kLogical;
  kinds[EXPR_TYPE_STRING] = ItemKind::kText;
  kinds[EXPR_TYPE_TIME] = ItemKind::kText;
  kinds[EXPR_TYPE_DATE] = ItemKind::kText;
  return kinds;
}
constexpr std::array<ItemKind, 256> kItemKinds = MakeItemKinds();

// The text delivered for a field whose value is not available, padded to
// the bytes that a number text is read with.
constexpr char kMissingValue[kNumberAreaSize] = "99999999";

// The areas of one execution. The routines and the callback are handed
// addresses in them; the executor's own counters stay apart, so that they
// can live in registers across those calls.
struct ExecutionAreas {
  ExecContext context;
  // The value stack, levels 1 to kCalcLevels, as two parallel arrays so that
  // an operation's operands are a slice of the pointer array: each value item
  // (in the P-code or in the work buffer), and where in the work buffer the
  // bytes that the level and the levels above it own begin.
  const std::uint8_t* values[kCalcLevels + 1];
  std::size_t offsets[kCalcLevels + 1];
  std::uint8_t work[kWorkBufferSize];
  // The callback's value area starts kCallbackValueOffset bytes into the
  // result area; the offset of 6 puts it on an 8-byte boundary, so that a
  // callback may store a binary double there directly.
  alignas(8) std::uint8_t result[kResultAreaSize + 6];
};

class Executor {
 public:
  Executor(FieldCallback callback, LocalClock clock, ExecutionAreas& areas)
      : callback_(callback),
        context_(areas.context),
        CalPtr(areas.values),
        CalOff(areas.offsets),
        WrkBuf(areas.work),
        bResult(areas.result + 6) {
    context_.clock = clock;
    // A number text is read from the callback's area kNumberAreaSize bytes
    // at a time; cleared once here, the bytes past any text the callback
    // writes hold something it or an operation wrote before.
    std::memset(bResult + kCallbackValueOffset, 0, kNumberAreaSize);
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
  ExecContext& context_;
  const std::uint8_t** const CalPtr;  // the value stack
  std::size_t* const CalOff;          // WrkEnd before each level was pushed
  int CalLvl = 0;
  std::uint8_t* const WrkBuf;
  std::size_t WrkEnd = 0;
  std::uint8_t* const bResult;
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
  // value ends within the area without a search.
  buffer[kCallbackValueSize - 1] = '\0';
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
  std::size_t length = 1 + sizeof(double);  // a number, the commonest field
  if (type != EXPR_TYPE_NUMBER) {
    switch (type) {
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
  // AND and OR of two logicals and the comparisons of two numbers, the
  // operations of a typical filter, are worked out here and their result
  // stacked directly; every other case goes to the routine.
  if (number - 1u < kFunctionGt && CalLvl >= 2) {
    const std::uint8_t* a = CalPtr[CalLvl - 1];
    const std::uint8_t* b = CalPtr[CalLvl];
    const std::uint8_t takes = number >= kFunctionEq ? EXPR_TYPE_NUMBER : EXPR_TYPE_LOGICAL;
    if (Is(a, takes) && Is(b, takes)) {
      const bool value =
          takes == EXPR_TYPE_NUMBER
              ? ComparisonHolds(number, NumberOrder(NumberOf(a), NumberOf(b)))
              : LogicalOperation(number, TrueOf(a), TrueOf(b));
      return PushLogical(2, value);
    }
  }
  if (number < 1 || number > kFunctionRows) return EXPR_ERR_FUNCTION;
  const RoutineEntry& entry = kRoutines[number - 1];
  const int n = entry.prms;
  if (CalLvl < n) return EXPR_ERR_CODE;
  const Operands ops{CalPtr + CalLvl - n + 1, n};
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
    switch (kItemKinds[p[0]]) {
      case ItemKind::kFunction:
        status = CallRoutine(p[1]);
        p += 2;
        break;
      case ItemKind::kField:
        status = FetchField(p, p[0]);
        p += GetPCodeLength(p);
        break;
      case ItemKind::kNumber:
        status = Push(p, 0);
        p += 1 + sizeof(double);
        break;
      case ItemKind::kLogical:
        status = Push(p, 0);
        p += 2;
        break;
      case ItemKind::kText:
        status = Push(p, 0);
        p += GetPCodeLength(p);
        break;
      case ItemKind::kEnd:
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
  ExecutionAreas areas;
  Executor executor(callback, clock, areas);
  return executor.Run(code, result);
}

}  // namespace kor::expr
