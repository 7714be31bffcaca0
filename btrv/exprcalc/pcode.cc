// Encoding and decoding of P-code items.
#include "btrv/exprcalc/pcode.h"

#include <cstring>

#include "btrv/exprcalc/numtext.h"
#include "btrv/exprcalc/signature.h"
#include "kor/exprcalc.h"

namespace kor::expr {
namespace {

constexpr std::uint8_t kSlotFree[2] = {0xFF, 0xFF};

std::size_t Text(std::uint8_t code, const char* text, std::uint8_t* out, bool slot) {
  const std::size_t length = std::strlen(text);
  if (out != nullptr) {
    out[0] = code;
    std::memcpy(out + 1, text, length + 1);
    if (slot) std::memcpy(out + length + 2, kSlotFree, sizeof kSlotFree);
  }
  return length + (slot ? 4 : 2);
}

}  // namespace

bool IsValueType(std::uint16_t type) {
  return type == EXPR_TYPE_STRING || type == EXPR_TYPE_NUMBER || type == EXPR_TYPE_LOGICAL ||
         type == EXPR_TYPE_TIME || type == EXPR_TYPE_DATE;
}

std::size_t CnvPCodeFormat(std::uint16_t type, std::uint16_t prms, const char* text,
                           std::uint8_t* out) {
  switch (type & 0x7FFF) {
    case EXPR_TYPE_STRING:
      return Text(EXPR_TYPE_STRING, text, out, false);
    case EXPR_TYPE_TIME:
      return Text(EXPR_TYPE_TIME, text, out, false);
    case EXPR_TYPE_DATE:
      return Text(EXPR_TYPE_DATE, text, out, false);
    case EXPR_KIND_WINDOW_FIELD:
      return Text(EXPR_KIND_WINDOW_FIELD, text, out, true);
    case EXPR_KIND_FILE_FIELD:
      return Text(EXPR_KIND_FILE_FIELD, text, out, true);
    case EXPR_TYPE_NUMBER:
      if (out != nullptr) {
        double value;
        if (type & kBinaryValue) {
          std::memcpy(&value, text, sizeof value);
        } else {
          value = ParseDouble(text);
        }
        out[0] = EXPR_TYPE_NUMBER;
        std::memcpy(out + 1, &value, sizeof value);
      }
      return 9;
    case EXPR_TYPE_LOGICAL:
      if (out != nullptr) {
        out[0] = EXPR_TYPE_LOGICAL;
        out[1] = ParseDouble(text) != 0.0 ? 1 : 0;
      }
      return 2;
    case EXPR_ITEM_FUNCTION: {
      const std::uint16_t no = GetFuncNo(text, prms);
      if (no == 0) return 0;
      if (out != nullptr) {
        out[0] = EXPR_ITEM_FUNCTION;
        out[1] = static_cast<std::uint8_t>(no);
      }
      return 2;
    }
    default:
      return 0;
  }
}

std::size_t GetPCodeLength(const std::uint8_t* item) {
  const char* text = reinterpret_cast<const char*>(item + 1);
  switch (item[0]) {
    case EXPR_TYPE_STRING:
    case EXPR_TYPE_TIME:
    case EXPR_TYPE_DATE:
      return std::strlen(text) + 2;
    case EXPR_TYPE_NUMBER:
      return 9;
    case EXPR_TYPE_LOGICAL:
      return 2;
    case EXPR_KIND_WINDOW_FIELD:
    case EXPR_KIND_FILE_FIELD:
      return std::strlen(text) + 4;
    case EXPR_ITEM_FUNCTION:
      return 2;
    default:
      return 0;
  }
}

std::uint8_t GetPCodeType(const std::uint8_t* item, std::uint16_t* no) {
  switch (item[0]) {
    case EXPR_TYPE_STRING:
    case EXPR_TYPE_NUMBER:
    case EXPR_TYPE_LOGICAL:
    case EXPR_TYPE_TIME:
    case EXPR_TYPE_DATE:
    case EXPR_KIND_WINDOW_FIELD:
    case EXPR_KIND_FILE_FIELD:
      return item[0];
    case EXPR_ITEM_FUNCTION:
      *no = item[1];
      return item[0];
    default:
      return 0;
  }
}

}  // namespace kor::expr
