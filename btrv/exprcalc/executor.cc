// The executor's state lives on the caller's stack for one execution: the
// value stack, the work buffer in which computed and fetched values are
// stacked in step with it, and the result area. Nothing is allocated, so a
// filtered scan costs no memory traffic per record.
#include "btrv/exprcalc/executor.h"

#include <cstring>

#include "btrv/exprcalc/pcode.h"
#include "btrv/exprcalc/routines.h"
#include "btrv/exprcalc/signature.h"

namespace kor::expr {
namespace {

#define KOR_EXPR_ROUTINE_ENTRY(no, name, routine, ...) &Routine##routine,
constexpr Routine kRoutines[] = {KOR_EXPR_SIGNATURES(KOR_EXPR_ROUTINE_ENTRY)};
#undef KOR_EXPR_ROUTINE_ENTRY
static_assert(sizeof kRoutines / sizeof kRoutines[0] == kFunctionRows);

// The text delivered for a field whose value is not available.
constexpr char kMissingValue[] = "99999999";

class Executor {
 public:
  Executor(FieldCallback callback, LocalClock clock) : callback_(callback) {
    context_.clock = clock;
  }

  std::uint16_t Run(std::uint8_t* code, std::uint8_t* result);

 private:
  struct CALSTK {
    const std::uint8_t* ptr;  // the value item: in the P-code or in WrkBuf
    std::size_t len;          // WrkBuf bytes that the entry owns
  };

  std::uint16_t Push(const std::uint8_t* item, std::size_t owned);
  std::uint16_t FetchField(std::uint8_t* item, std::uint8_t kind);
  std::uint16_t CallRoutine(std::uint16_t number);

  FieldCallback callback_;
  ExecContext context_;
  CALSTK CalStk[kCalcLevels + 1];  // level 0 unused
  int CalLvl = 0;
  std::uint8_t WrkBuf[kWorkBufferSize];
  std::size_t WrkEnd = 0;
  // The callback's value area starts kCallbackValueOffset bytes into the
  // result area; the offset of 6 puts it on an 8-byte boundary, so that a
  // callback may store a binary double there directly.
  alignas(8) std::uint8_t resultStorage_[kResultAreaSize + 6];
  std::uint8_t* const bResult = resultStorage_ + 6;
};

std::uint16_t Executor::Push(const std::uint8_t* item, std::size_t owned) {
  if (CalLvl >= kCalcLevels) return EXPR_ERR_STACK_FULL;
  CalStk[++CalLvl] = CALSTK{item, owned};
  WrkEnd += owned;
  return EXPR_OK;
}

std::uint16_t Executor::FetchField(std::uint8_t* item, std::uint8_t kind) {
  if (callback_.proc == nullptr) return EXPR_ERR_FIELD;
  char* buffer = reinterpret_cast<char*>(bResult + kCallbackValueOffset);
  USHORT word = kind;
  const USHORT answer =
      callback_.proc(callback_.context, reinterpret_cast<PSZ>(item + 1), buffer, &word);
  const std::uint16_t type = word & 0x7FFF;
  std::uint16_t encoding = type;
  const char* text = buffer;
  if (answer == EXPR_NO_VALUE) {
    context_.missing = true;
    text = kMissingValue;
  } else if (answer != 0) {
    return EXPR_ERR_FIELD;
  } else if ((word & kBinaryValue) != 0 && type == EXPR_TYPE_NUMBER) {
    encoding |= kBinaryValue;
  } else if (std::memchr(buffer, '\0', kCallbackValueSize) == nullptr) {
    return EXPR_ERR_FIELD;  // a value longer than the area it was given
  }
  if (!IsValueType(type)) return EXPR_ERR_FIELD;
  const std::size_t length = CnvPCodeFormat(encoding, 0, text, nullptr);
  if (CalLvl >= kCalcLevels || WrkEnd + length >= kWorkBufferSize) return EXPR_ERR_STACK_FULL;
  CnvPCodeFormat(encoding, 0, text, WrkBuf + WrkEnd);
  return Push(WrkBuf + WrkEnd, length);
}

std::uint16_t Executor::CallRoutine(std::uint16_t number) {
  const FD* row = RowByNumber(number);
  if (row == nullptr) return EXPR_ERR_FUNCTION;
  const int n = row->prms;
  if (CalLvl < n) return EXPR_ERR_CODE;
  Operands ops;
  ops.count = n;
  for (int i = 0; i < n; ++i) ops.item[i] = CalStk[CalLvl - n + 1 + i].ptr;
  const std::uint16_t status = kRoutines[number - 1](ops, context_, bResult);
  if (status != EXPR_OK) return status;
  // The operands give their place back first; the result then takes it.
  for (int i = 0; i < n; ++i) WrkEnd -= CalStk[CalLvl--].len;
  const std::size_t length = GetPCodeLength(bResult);
  if (length == 0) return EXPR_ERR_CODE;
  if (CalLvl >= kCalcLevels || WrkEnd + length >= kWorkBufferSize) return EXPR_ERR_STACK_FULL;
  std::memcpy(WrkBuf + WrkEnd, bResult, length);
  return Push(WrkBuf + WrkEnd, length);
}

std::uint16_t Executor::Run(std::uint8_t* code, std::uint8_t* result) {
  for (std::uint8_t* p = code + 2;; p += GetPCodeLength(p)) {
    std::uint16_t number = 0;
    const std::uint8_t type = GetPCodeType(p, &number);
    if (type == 0) break;
    std::uint16_t status;
    if (type == EXPR_ITEM_FUNCTION) {
      status = CallRoutine(number);
    } else if (type == EXPR_KIND_FILE_FIELD || type == EXPR_KIND_WINDOW_FIELD) {
      status = FetchField(p, type);
    } else {
      status = Push(p, 0);
    }
    if (status != EXPR_OK) return status;
  }
  if (CalLvl != 1) return EXPR_ERR_CODE;
  const std::size_t length = GetPCodeLength(CalStk[1].ptr);
  if (length > kResultAreaSize) return EXPR_ERR_TOO_LONG;
  std::memcpy(result, CalStk[1].ptr, length);
  return EXPR_OK;
}

}  // namespace

std::uint16_t Execute(FieldCallback callback, LocalClock clock, std::uint8_t* code,
                      std::uint8_t* result) {
  Executor executor(callback, clock);
  return executor.Run(code, result);
}

}  // namespace kor::expr
