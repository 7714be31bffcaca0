// The item format shared by P-code, the converted stream and the executor's
// values: encoding an item from a text, and stepping through items.
//
// Item layouts (code byte first; numbers little-endian, nothing aligned):
//   0x01 string, 0x08 time, 0x10 date   text, NUL              length text + 2
//   0x02 number                         8-byte IEEE double     9
//   0x04 logical                        1 byte, 1 or 0         2
//   0x20 window field, 0x40 file field  name, NUL, 2 slot bytes length name + 4
//   0x80 operator or function           function number 1-78   2
// P-code: value type, flag byte, items, 0x00. Stored by callers: do not change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kor/exprcalc.h"

namespace kor::expr {

inline constexpr std::uint16_t kBinaryValue = 0x8000;  // the text is an 8-byte double

// One of the five value types (string, number, logical, time, date).
inline bool IsValueType(std::uint16_t type) {
  return type == EXPR_TYPE_STRING || type == EXPR_TYPE_NUMBER || type == EXPR_TYPE_LOGICAL ||
         type == EXPR_TYPE_TIME || type == EXPR_TYPE_DATE;
}

// Encodes a value item of the given type at out from text, whose length is
// given for the text types (string, time, date): a decimal text, or with
// kBinaryValue the 8 bytes of a double, for a number. Returns the item's
// length, 0 for a type that is not a value type.
std::size_t EncodeValue(std::uint16_t type, const char* text, std::size_t length,
                        std::uint8_t* out);

// Encodes one item of the given type at out (unless out is null) from text:
// a value as EncodeValue does; a field name for 0x20 and 0x40; the
// function's name for 0x80, whose number is looked up with prms operands.
// Returns the item's length, 0 when it cannot be encoded.
std::size_t CnvPCodeFormat(std::uint16_t type, std::uint16_t prms, const char* text,
                           std::uint8_t* out);

// Length of the item at item, 0 for an unknown code.
inline std::size_t GetPCodeLength(const std::uint8_t* item) {
  switch (item[0]) {
    case EXPR_TYPE_STRING:
    case EXPR_TYPE_TIME:
    case EXPR_TYPE_DATE:
      return std::strlen(reinterpret_cast<const char*>(item + 1)) + 2;
    case EXPR_TYPE_NUMBER:
      return 9;
    case EXPR_TYPE_LOGICAL:
    case EXPR_ITEM_FUNCTION:
      return 2;
    case EXPR_KIND_WINDOW_FIELD:
    case EXPR_KIND_FILE_FIELD:
      return std::strlen(reinterpret_cast<const char*>(item + 1)) + 4;
    default:
      return 0;
  }
}

}  // namespace kor::expr
