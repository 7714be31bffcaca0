// Key types of the record manager: which lengths each type accepts and the
// order-preserving byte form of a value, so that comparing stored keys byte
// by byte gives the order of the values (signed numbers, dates, packed
// decimals, counted and terminated strings).
#pragma once

#include <cstdint>
#include <string>

namespace kor::recmgr {

enum KeyType : std::uint8_t {
  kString = 0,
  kInteger = 1,
  kFloat = 2,
  kDate = 3,
  kTime = 4,
  kDecimal = 5,
  kMoney = 6,
  kLogical = 7,
  kNumeric = 8,
  kBfloat = 9,
  kLstring = 10,
  kZstring = 11,
  kUnsignedBinary = 14,
  kAutoIncrement = 15,
};

bool IsKeyType(std::uint8_t type);

// Whether a key segment of this type may be `length` bytes long (the type
// must be a key type).
bool IsValidTypeLength(std::uint8_t type, std::uint16_t length);

// Whether a filter field of this type may be `length` bytes long: as a key
// segment, but texts, packed and ASCII decimals and unsigned binaries of any
// length (fields are not bound by the key length).
bool IsValidFieldLength(std::uint8_t type, std::uint16_t length);

// Types whose values are texts (case folding applies to them only).
bool IsTextType(std::uint8_t type);

// Appends the ordering form of the `length` bytes at `value`. Every type has
// a fixed width for a given length, so concatenated segments stay ordered.
// Descending segments store the complement; `fold_case` compares ASCII
// letters without regard to case.
void AppendOrderingForm(std::uint8_t type, const std::uint8_t* value, std::uint16_t length, bool descending,
                        bool fold_case, std::string* out);

// Three-way comparison of two values of one type and length (used by filters).
int CompareValues(std::uint8_t type, const std::uint8_t* a, const std::uint8_t* b, std::uint16_t length,
                  bool fold_case);

}  // namespace kor::recmgr
