// Pieces shared by the sources of the field layer: a bounded text writer,
// decimal number texts, and the stored forms of numbers, texts, dates and
// times, each as a pair of encoder (text -> bytes) and decoder (bytes ->
// text).
#pragma once

#include <cstddef>
#include <string_view>

#include "btrv/korbtrv/field/field.h"

namespace kor::field_internal {

// Writes a text into a caller's buffer of fixed size; once something does
// not fit, the buffer ends up holding the empty text and Finish says 214.
class TextOut {
 public:
  TextOut(char* buffer, std::size_t size) : buffer_(buffer), size_(buffer != nullptr ? size : 0) {}
  void Put(char c) { Put(std::string_view(&c, 1)); }
  void Put(std::string_view text);
  // Direct writing: the free bytes (the terminator's byte excluded), then
  // Commit of what was written there, or Overflow when it did not fit.
  char* Free();
  std::size_t FreeSize() const;
  void Commit(std::size_t n) { length_ += n; }
  void Overflow() { overflow_ = true; }
  USHORT Finish();

 private:
  char* buffer_;
  std::size_t size_;
  std::size_t length_ = 0;
  bool overflow_ = false;
};

// Fixed-point text of the integer `digits` (most significant first, leading
// zeros allowed) divided by 10^decimals; no "-" for zero.
void PutFixed(TextOut& out, bool negative, std::string_view digits, USHORT decimals);

// A decimal number text scaled by 10^decimals to an integer, as digits
// without leading zeros (none for zero). Texts that are no number give 0.
inline constexpr std::size_t kMaxScaledDigits = 4096;
struct ScaledNumber {
  bool negative = false;
  std::size_t count = 0;
  char digits[kMaxScaledDigits];
};
enum class Rounding { kTruncate, kNearest };
// false when the integer would have more than kMaxScaledDigits digits.
bool ScaleDecimal(const char* text, USHORT decimals, Rounding rounding, ScaledNumber* out);

// The value of a number text: 0 when it is no number; false when it is
// beyond the range of a double.
bool ParseDouble(const char* text, double* value);

// Number stored forms. EncodeNumber builds the bytes of a non-empty text
// into out (leng bytes); *stored false when the form has no bytes for this
// length (nothing is to change).
USHORT EncodeNumber(PBYTE out, const char* text, USHORT xtype, USHORT leng, USHORT lsyo, bool* stored);
void DecodeNumber(const BYTE* in, USHORT xtype, USHORT leng, USHORT lsyo, TextOut& out);

// Text forms (type 0). EncodeText builds the new field image into out and
// tells how many leading bytes carry the value (a field whose first
// `significant` bytes already match keeps its other bytes).
void EncodeText(PBYTE out, const char* text, USHORT xtype, USHORT leng, std::size_t* significant);
void DecodeText(const BYTE* in, USHORT xtype, USHORT leng, TextOut& out);

// Bytes of text that fit room bytes without splitting a double-byte
// character; a lead byte without its second byte counts as one character.
std::size_t CutLength(const BYTE* text, std::size_t length, std::size_t room);
// The length of text without a lead byte left alone at its end.
std::size_t WithoutLoneLead(const BYTE* text, std::size_t length);

// Time (type 3) and date (type 4) forms, leng >= 4.
void EncodeTime(PBYTE out, const char* text, USHORT xtype);
void DecodeTime(const BYTE* in, USHORT xtype, TextOut& out);
USHORT EncodeDate(PBYTE out, const char* text, USHORT xtype);
void DecodeDate(const BYTE* in, USHORT xtype, TextOut& out);

std::uint32_t LoadUnsigned(const BYTE* in, std::size_t size);
void StoreUnsigned(PBYTE out, std::uint32_t value, std::size_t size);

}  // namespace kor::field_internal
