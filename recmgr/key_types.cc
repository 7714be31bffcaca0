// Ordering forms of the key types. Each form is a fixed-width byte string
// whose byte order is the value order the type defines: integers by signed
// value, floats by numeric value with -0 equal to +0, dates by year, month,
// day, packed and ASCII decimals by value, texts by bytes.
#include "recmgr/key_types.h"

#include <algorithm>
#include <cstring>

#include "recmgr/bytes.h"

namespace kor::recmgr {
namespace {

bool LengthIsOneOf(std::uint16_t length, std::initializer_list<std::uint16_t> allowed) {
  return std::find(allowed.begin(), allowed.end(), length) != allowed.end();
}

// Only ASCII a-z is folded, and bytes from 0x80 up stay as they are.
std::uint8_t FoldCase(std::uint8_t b) { return (b >= 'a' && b <= 'z') ? b - ('a' - 'A') : b; }

// Little-endian bytes to big-endian, optionally flipping the sign bit.
void AppendReversed(const std::uint8_t* value, std::uint16_t length, bool flip_sign, std::string* out) {
  // A 2-byte -1, stored FF FF, becomes 7F FF. A +1, stored 01 00, becomes 80 01. So -1 sorts
  // first.
  const std::size_t start = out->size();
  for (std::uint16_t i = 0; i < length; ++i) out->push_back(static_cast<char>(value[length - 1 - i]));
  if (flip_sign && length > 0) (*out)[start] = static_cast<char>((*out)[start] ^ 0x80);
}

void AppendFloat(const std::uint8_t* value, std::uint16_t length, std::string* out) {
  std::uint8_t bytes[8];
  std::memcpy(bytes, value, length);
  const std::uint8_t sign = bytes[length - 1] & 0x80;
  bool negative_zero = sign != 0;
  // Negative zero means the last byte is exactly 0x80 and every other byte is 0. It is cleared to
  // positive zero.
  for (std::uint16_t i = 0; i + 1 < length && negative_zero; ++i) negative_zero = bytes[i] == 0;
  if (negative_zero && bytes[length - 1] == 0x80) bytes[length - 1] = 0;
  const bool negative = (bytes[length - 1] & 0x80) != 0;
  // Positives get the top bit set so they sort above all negatives. Negatives are complemented so
  // that a larger magnitude sorts lower. Bytes 00 00 80 3F become BF 80 00 00.
  for (std::uint16_t i = 0; i < length; ++i) {
    std::uint8_t b = bytes[length - 1 - i];
    if (negative) {
      b = static_cast<std::uint8_t>(~b);
    } else if (i == 0) {
      b |= 0x80;
    }
    out->push_back(static_cast<char>(b));
  }
}

// Packed decimal: digits high nibble first, sign in the low nibble of the
// last byte (D or B negative). Form: a sign byte, then the digit bytes, the
// sign nibble cleared, complemented for negatives.
void AppendDecimal(const std::uint8_t* value, std::uint16_t length, std::string* out) {
  const std::uint8_t sign_nibble = value[length - 1] & 0x0F;
  bool negative = sign_nibble == 0x0D || sign_nibble == 0x0B;
  // Zero of either sign is treated as positive, so -0 and +0 give the same form.
  bool all_zero = (value[length - 1] & 0xF0) == 0;
  for (std::uint16_t i = 0; i + 1 < length && all_zero; ++i) all_zero = value[i] == 0;
  if (all_zero) negative = false;
  out->push_back(negative ? 0 : 1);
  for (std::uint16_t i = 0; i < length; ++i) {
    std::uint8_t b = value[i];
    // Clearing the sign nibble makes every positive sign nibble compare equal. 12 3C gives 01 12
    // 30, and 12 3D gives 00 ED CF.
    if (i + 1 == length) b &= 0xF0;
    out->push_back(static_cast<char>(negative ? static_cast<std::uint8_t>(~b) : b));
  }
}

// ASCII digits whose last byte carries the sign: '0'-'9', '{', 'A'-'I'
// positive; '}', 'J'-'R', 'p'-'y' negative. Leading blanks count as zeros.
void AppendNumeric(const std::uint8_t* value, std::uint16_t length, std::string* out) {
  // Each input byte becomes one digit, so the form is 1 + length bytes. "12}" gives digits 1, 2,
  // 0, negative, and then the form 00 08 07 09.
  bool negative = false;
  std::string digits;
  for (std::uint16_t i = 0; i < length; ++i) {
    std::uint8_t b = value[i];
    int digit = 0;
    if (b >= '0' && b <= '9') {
      digit = b - '0';
    } else if (i + 1 == length && b == '{') {
      digit = 0;
    } else if (i + 1 == length && b >= 'A' && b <= 'I') {
      digit = b - 'A' + 1;
    } else if (i + 1 == length && b == '}') {
      negative = true;
    } else if (i + 1 == length && b >= 'J' && b <= 'R') {
      negative = true;
      digit = b - 'J' + 1;
    } else if (i + 1 == length && b >= 'p' && b <= 'y') {
      negative = true;
      digit = b - 'p';
    } else if (b == '-') {
      negative = true;
    } else if (b != ' ' && b != '+') {
      // Any other byte contributes its low nibble, capped at 9, so '?' (0x3F) counts as 9.
      digit = std::min(b & 0x0F, 9);
    }
    digits.push_back(static_cast<char>(digit));
  }
  if (std::all_of(digits.begin(), digits.end(), [](char d) { return d == 0; })) negative = false;
  out->push_back(negative ? 0 : 1);
  for (char d : digits) out->push_back(static_cast<char>(negative ? 9 - d : d));
}

// Binary-format floats: mantissa little-endian with the sign in the top bit
// of the byte before the exponent, the exponent in the last byte (0 = zero).
void AppendBfloat(const std::uint8_t* value, std::uint16_t length, std::string* out) {
  const std::uint8_t exponent = value[length - 1];
  // Zero gets tag 1, between negatives (0) and positives (2). The form stays 1 + length bytes
  // wide.
  if (exponent == 0) {
    out->push_back(1);
    out->append(length, '\0');
    return;
  }
  const bool negative = (value[length - 2] & 0x80) != 0;
  out->push_back(negative ? 0 : 2);
  std::uint8_t magnitude[8];
  // The exponent leads, then the mantissa from its most significant byte with the sign bit
  // cleared, so the bytes compare by exponent first.
  magnitude[0] = exponent;
  magnitude[1] = value[length - 2] & 0x7F;
  for (std::uint16_t i = 2; i < length; ++i) magnitude[i] = value[length - 1 - i];
  for (std::uint16_t i = 0; i < length; ++i) {
    out->push_back(static_cast<char>(negative ? static_cast<std::uint8_t>(~magnitude[i]) : magnitude[i]));
  }
}

// The copy is padded with zeros up to `width`, so forms keep a fixed width. Folding touches only
// the copied bytes.
void AppendText(const std::uint8_t* value, std::uint16_t count, std::uint16_t width, bool fold_case, std::string* out) {
  const std::size_t at = out->size();
  out->append(reinterpret_cast<const char*>(value), count);
  if (fold_case) {
    for (std::size_t i = at; i < at + count; ++i) {
      (*out)[i] = static_cast<char>(FoldCase(static_cast<std::uint8_t>((*out)[i])));
    }
  }
  out->append(width - count, '\0');
}

}  // namespace

bool IsKeyType(std::uint8_t type) { return type <= kZstring || type == kUnsignedBinary || type == kAutoIncrement; }

bool IsTextType(std::uint8_t type) { return type == kString || type == kLstring || type == kZstring; }

// Every type is limited to 1..255 bytes, and then the per-type sizes apply.
bool IsValidTypeLength(std::uint8_t type, std::uint16_t length) {
  if (length == 0 || length > 255) return false;
  switch (type) {
    case kInteger:
      return LengthIsOneOf(length, {1, 2, 4, 8});
    case kAutoIncrement:
      return LengthIsOneOf(length, {2, 4, 8});
    case kFloat:
    case kBfloat:
      return LengthIsOneOf(length, {4, 8});
    case kDate:
    case kTime:
      return length == 4;
    case kLogical:
      return LengthIsOneOf(length, {1, 2});
    case kMoney:
    case kDecimal:
      return length <= 254;
    case kNumeric:
      return length <= 254;
    default:
      return true;
  }
}

// Text, decimal and unsigned binary fields accept any positive length, with no 255 cap. Other
// types follow the key rules.
bool IsValidFieldLength(std::uint8_t type, std::uint16_t length) {
  switch (type) {
    case kString:
    case kLstring:
    case kZstring:
    case kDecimal:
    case kMoney:
    case kNumeric:
    case kUnsignedBinary:
      return length > 0;
    default:
      return IsValidTypeLength(type, length);
  }
}

void AppendOrderingForm(std::uint8_t type, const std::uint8_t* value, std::uint16_t length, bool descending,
                        bool fold_case, std::string* out) {
  const std::size_t start = out->size();
  // Folding applies only to the three text types.
  fold_case = fold_case && IsTextType(type);
  switch (type) {
    case kInteger:
    case kAutoIncrement:
      AppendReversed(value, length, true, out);
      break;
    case kUnsignedBinary:
    case kLogical:
      AppendReversed(value, length, false, out);
      break;
    case kFloat:
      AppendFloat(value, length, out);
      break;
    case kDate: {
      // The four stored bytes are taken last byte first.
      const std::uint8_t form[4] = {value[3], value[2], value[1], value[0]};
      out->append(reinterpret_cast<const char*>(form), 4);
      break;
    }
    case kTime:
      AppendReversed(value, 4, false, out);
      break;
    case kDecimal:
    case kMoney:
      AppendDecimal(value, length, out);
      break;
    case kNumeric:
      AppendNumeric(value, length, out);
      break;
    case kBfloat:
      AppendBfloat(value, length, out);
      break;
    case kLstring: {
      // The count byte is capped at length - 1. It is appended after the padded text, so "AB" with
      // count 2 sorts before "AB\0" with count 3.
      const std::uint16_t count = std::min<std::uint16_t>(value[0], length - 1);
      AppendText(value + 1, count, length - 1, fold_case, out);
      out->push_back(static_cast<char>(count));
      break;
    }
    case kZstring: {
      // The text runs to the first zero byte, or fills the whole length when there is none.
      const auto* end = static_cast<const std::uint8_t*>(std::memchr(value, 0, length));
      AppendText(value, end ? static_cast<std::uint16_t>(end - value) : length, length, fold_case, out);
      break;
    }
    default:
      AppendText(value, length, length, fold_case, out);
      break;
  }
  if (descending) {
    // Only this segment's bytes, from `start`, are complemented, so one segment can descend while
    // the others ascend.
    for (std::size_t i = start; i < out->size(); ++i) (*out)[i] = static_cast<char>(~(*out)[i]);
  }
}

int CompareValues(std::uint8_t type, const std::uint8_t* a, const std::uint8_t* b, std::uint16_t length,
                  bool fold_case) {
  std::string form_a;
  std::string form_b;
  // Descending is not applied here, and the result is the sign of the byte comparison of the two
  // forms.
  AppendOrderingForm(type, a, length, false, fold_case, &form_a);
  AppendOrderingForm(type, b, length, false, fold_case, &form_b);
  return form_a.compare(form_b);
}

}  // namespace kor::recmgr
