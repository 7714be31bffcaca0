// Byte classes of code page 932, the double-byte-aware comparison, and the
// 8-byte binary-format float conversions. No locale is consulted: the classes
// are fixed by the code page, not by the runtime's character tables.
#include "btrv/korbtrv/dbcs/dbcs.h"

#include <cstring>

namespace kor {
namespace {

// Callers pass plain char bytes, which are signed on this platform; a
// negative value is the byte with the same low eight bits (so EOF is 0xFF).
bool AsByte(std::int32_t c, std::uint8_t& byte) {
  if (c < -128 || c > 0xFF) return false;
  byte = static_cast<std::uint8_t>(c & 0xFF);
  return true;
}

bool IsPrintableAscii(std::uint8_t c) { return c >= 0x20 && c <= 0x7E; }
bool IsHalfWidthKana(std::uint8_t c) { return c >= 0xA0 && c <= 0xDF; }

// Type of a byte that starts a character: a single-byte character or the
// first byte of a double-byte one.
int SingleOrLeadType(std::uint8_t c) {
  if (iskanji(c)) return 1;
  return IsPrintableAscii(c) || IsHalfWidthKana(c) ? 0 : -1;
}

// Binary-format double, little-endian 64-bit view:
//   bits 0..54   fraction below the implicit leading 1
//   bit  55      sign
//   bits 56..63  exponent, bias 129 for the form 1.f (0 means the value 0)
constexpr int kMsbinBias = 129;
constexpr int kIeeeBias = 1023;
constexpr int kFractionShift = 55 - 52;
constexpr std::uint64_t kIeeeFractionMask = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t kMsbinFractionMask = (std::uint64_t{1} << 55) - 1;

std::uint64_t Bits(const double* value) {
  std::uint64_t bits;
  std::memcpy(&bits, value, sizeof bits);
  return bits;
}

void Store(double* value, std::uint64_t bits) { std::memcpy(value, &bits, sizeof bits); }

}  // namespace

int iskanji(std::uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

int iskanji2(std::uint8_t c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

int iskmoji(std::int32_t c) {
  std::uint8_t b;
  return AsByte(c, b) && ((b >= 0xA6 && b <= 0xAF) || (b >= 0xB1 && b <= 0xDD));
}

int isalnmkana(std::int32_t c) {
  std::uint8_t b;
  if (!AsByte(c, b)) return 0;
  const bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
  return alnum || iskmoji(b);
}

int _mbbtype(std::uint8_t c, std::int32_t type) {
  if (type == 1) return iskanji2(c) ? 2 : -1;
  return SingleOrLeadType(c);
}

// Walks the characters from the start of the string: a byte in the trail
// range is a second byte only when a first byte stands before it, and the
// walk never passes the terminator.
int _mbsbtype(const std::uint8_t* string, std::size_t nbyte) {
  if (string == nullptr) return -1;
  std::size_t i = 0;
  while (true) {
    const std::uint8_t c = string[i];
    if (c == 0) return -1;
    const int type = SingleOrLeadType(c);
    if (type == 1) {
      if (!iskanji2(string[i + 1])) {
        if (i == nbyte) return -1;
        ++i;
        continue;
      }
      if (i == nbyte) return 1;
      if (i + 1 == nbyte) return 2;
      i += 2;
      continue;
    }
    if (i == nbyte) return type;
    ++i;
  }
}

int _mbscmp(const std::uint8_t* string1, const std::uint8_t* string2) {
  while (*string1 != 0 && *string1 == *string2) {
    ++string1;
    ++string2;
  }
  // The terminator and control bytes share the lowest class.
  const int type1 = _mbbtype(*string1, 0);
  const int type2 = _mbbtype(*string2, 0);
  if (type1 == type2) return static_cast<int>(*string1) - static_cast<int>(*string2);
  return type1 > type2 ? 1 : -1;
}

int _dieeetomsbin(const double* src8, double* dst8) {
  const std::uint64_t ieee = Bits(src8);
  const int exponent = static_cast<int>((ieee >> 52) & 0x7FF);
  if (exponent == 0) {
    Store(dst8, 0);
    return 0;
  }
  const int msbinExponent = exponent - kIeeeBias + kMsbinBias;
  if (msbinExponent > 0xFF) return 1;
  // An exponent byte of 0 reads as the value 0; store a clean zero rather
  // than a fraction that nothing would ever see.
  if (msbinExponent <= 0) {
    Store(dst8, 0);
    return 0;
  }
  const std::uint64_t sign = ieee >> 63;
  const std::uint64_t fraction = (ieee & kIeeeFractionMask) << kFractionShift;
  Store(dst8, (static_cast<std::uint64_t>(msbinExponent) << 56) | (sign << 55) | fraction);
  return 0;
}

int _dmsbintoieee(const double* src8, double* dst8) {
  const std::uint64_t msbin = Bits(src8);
  const int msbinExponent = static_cast<int>(msbin >> 56);
  if (msbinExponent == 0) {
    Store(dst8, 0);
    return 0;
  }
  std::uint64_t exponent = static_cast<std::uint64_t>(msbinExponent - kMsbinBias + kIeeeBias);
  const std::uint64_t sign = (msbin >> 55) & 1;
  const std::uint64_t wide = msbin & kMsbinFractionMask;
  std::uint64_t fraction = wide >> kFractionShift;
  // Round to nearest, ties to even, on the three bits that do not fit.
  const std::uint64_t dropped = wide & 0x7;
  if (dropped > 0x4 || (dropped == 0x4 && (fraction & 1) != 0)) ++fraction;
  if (fraction > kIeeeFractionMask) {
    fraction = 0;
    ++exponent;
  }
  Store(dst8, (sign << 63) | (exponent << 52) | fraction);
  return 0;
}

}  // namespace kor
