// Encoding and decoding of P-code items.
#include "btrv/exprcalc/pcode.h"

#include <cstring>

#include "btrv/exprcalc/numtext.h"
#include "btrv/exprcalc/signature.h"
#include "kor/exprcalc.h"

namespace kor::expr {

std::size_t EncodeValue(std::uint16_t type, const char* text, std::size_t length,
                        std::uint8_t* out) {
  // The code byte is the type with kBinaryValue cleared, so 0x8002 gives 0x02, a number whose text
  // holds the 8 bytes of a double.
  const auto code = static_cast<std::uint8_t>(type & 0x7FFF);
  switch (code) {
    case EXPR_TYPE_STRING:
    case EXPR_TYPE_TIME:
    case EXPR_TYPE_DATE:
      out[0] = code;
      // A text item is the code, length bytes of text and a NUL, so "ab" takes 4 bytes; out must
      // hold length + 2.
      std::memcpy(out + 1, text, length);
      out[length + 1] = '\0';
      return length + 2;
    case EXPR_TYPE_NUMBER: {
      double value;
      if (type & kBinaryValue) {
        // The text need not be aligned for a double, so its bytes are copied rather than read
        // through a cast.
        std::memcpy(&value, text, sizeof value);
      } else {
        value = ParseDouble(text);
      }
      out[0] = code;
      std::memcpy(out + 1, &value, sizeof value);
      return 9;
    }
    case EXPR_TYPE_LOGICAL:
      out[0] = code;
      // A logical is read as a number: any nonzero value gives 1 and zero gives 0.
      out[1] = ParseDouble(text) != 0.0 ? 1 : 0;
      return 2;
    default:
      return 0;
  }
}

std::size_t CnvPCodeFormat(std::uint16_t type, std::uint16_t prms, const char* text,
                           std::uint8_t* out) {
  switch (type & 0x7FFF) {
    case EXPR_TYPE_STRING:
    case EXPR_TYPE_TIME:
    case EXPR_TYPE_DATE: {
      const std::size_t length = std::strlen(text);
      // With a null out only the length is computed, and it equals what EncodeValue returns, so a
      // caller can measure first and encode afterwards.
      return out != nullptr ? EncodeValue(type, text, length, out) : length + 2;
    }
    case EXPR_TYPE_NUMBER:
      // Numbers and logicals take no length: their items have a fixed size.
      return out != nullptr ? EncodeValue(type, text, 0, out) : 9;
    case EXPR_TYPE_LOGICAL:
      return out != nullptr ? EncodeValue(type, text, 0, out) : 2;
    case EXPR_KIND_WINDOW_FIELD:
    case EXPR_KIND_FILE_FIELD: {
      const std::size_t length = std::strlen(text);
      if (out != nullptr) {
        // A field item is the code, the name with its NUL (length + 1 bytes), then two 0xFF slot
        // bytes, so "qty" takes 7 bytes.
        out[0] = static_cast<std::uint8_t>(type);
        std::memcpy(out + 1, text, length + 1);
        out[length + 2] = 0xFF;  // the slot, free until the caller uses it
        out[length + 3] = 0xFF;
      }
      return length + 4;
    }
    case EXPR_ITEM_FUNCTION: {
      // The number depends on the operand count, so MID with 3 and MID with 2 give different rows;
      // 0 means no row, and the item cannot be encoded.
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

}  // namespace kor::expr
