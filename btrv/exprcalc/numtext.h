// Number texts: reading a decimal text as a double the way the standard text
// conversion does, and writing fixed-width digits and fixed-point texts. No
// locale is consulted: the decimal point is always ".".
#pragma once

#include <cstddef>

namespace kor::expr {

// Reads the longest number at the start of text: leading blanks, an optional
// sign, digits with an optional point, an optional exponent. 0.0 when there
// is none; an out-of-range magnitude gives infinity or zero.
double ParseDouble(const char* text);

// Bytes that ParseNumberArea may read from the start of its area, also past
// the text's NUL; they must all be initialised.
inline constexpr std::size_t kNumberAreaSize = 16;

// ParseDouble of the text at the start of area, faster for the commonest
// field value: an optional sign and 1 to 8 digits. The same value as
// ParseDouble for every text.
double ParseNumberArea(const char* area);

// value (0 or more) as exactly width digits, zero-padded, no terminator.
void PutDigits(char* out, long long value, int width);

// |value| with the given number of decimals, rounded; the length written, or
// 0 when size is too small. No sign, no terminator.
std::size_t FormatFixed(char* out, std::size_t size, double value, int decimals);

}  // namespace kor::expr
