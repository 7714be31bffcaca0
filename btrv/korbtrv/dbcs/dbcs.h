// Byte classes of code page 932 text, the double-byte-aware comparison, and
// the conversions between the 8-byte binary-format float and IEEE 754.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kor {

int iskanji(std::uint8_t c);     // first byte of a double-byte character
int iskanji2(std::uint8_t c);    // second byte of a double-byte character
// These two take a byte as unsigned or as a signed char; other values are false.
int iskmoji(std::int32_t c);     // half-width katakana letter
int isalnmkana(std::int32_t c);  // ASCII letter or digit, or a half-width katakana letter

// 0 single-byte character, 1 first byte, 2 second byte, -1 not valid.
int _mbbtype(std::uint8_t c, std::int32_t type);
// Type of the byte at nbyte, found by walking the characters from the start
// of the string; -1 at or past the terminator.
int _mbsbtype(const std::uint8_t* string, std::size_t nbyte);
// Byte order, except that at the first difference the class of the byte
// decides first: end of text and control bytes, then single-byte characters,
// then first bytes of double-byte characters.
int _mbscmp(const std::uint8_t* string1, const std::uint8_t* string2);

// src8 and dst8 may be the same object.
// 0 done, 1 too large for the binary format (destination unchanged).
int _dieeetomsbin(const double* src8, double* dst8);
int _dmsbintoieee(const double* src8, double* dst8);

}  // namespace kor
