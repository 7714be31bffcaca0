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

namespace kor::expr {

inline constexpr std::uint16_t kBinaryValue = 0x8000;  // the text is an 8-byte double

// One of the five value types (string, number, logical, time, date).
bool IsValueType(std::uint16_t type);

// Encodes one item of the given type at out (unless out is null) from text:
// a decimal text, or with kBinaryValue the 8 bytes of a double, for a
// number; the function's name for 0x80, whose number is looked up with
// prms operands. Returns the item's length, 0 when it cannot be encoded.
std::size_t CnvPCodeFormat(std::uint16_t type, std::uint16_t prms, const char* text,
                           std::uint8_t* out);

// Length of the item at item, 0 for an unknown code.
std::size_t GetPCodeLength(const std::uint8_t* item);

// The item code, 0 for any other byte (the end byte included); for 0x80 also
// the function number in *no.
std::uint8_t GetPCodeType(const std::uint8_t* item, std::uint16_t* no);

}  // namespace kor::expr
