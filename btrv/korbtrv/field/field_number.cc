// Numbers: rounding and fixed-point texts, decimal texts scaled exactly to
// integers, and the stored forms of number fields (IEEE and binary-format
// floats, scaled integers, packed decimals, ASCII digits).
#include <algorithm>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>

#include "btrv/korbtrv/dbcs/dbcs.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/field/field_internal.h"

namespace kor {
namespace field_internal {
namespace {

// Moves number values between texts and stored bytes. Encoders first cut the text into sign,
// digits and exponent with ScanDecimal. The integer, packed and ASCII forms then scale it exactly
// into a digit string with ScaleDecimal. The float forms parse it into a double with ParseDouble.
// Decoders write through TextOut, using PutInteger for scaled integers, PutDouble for floats and
// PutFixed for digit strings. TextOut holds a length and an overflow flag: any text past the room
// sets the flag, and Finish then leaves the empty text and returns 214.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The parts of a number text: blanks, sign, digits, point, digits, exponent.
struct DecimalText {
  bool negative = false;
  // Views into the caller's text without sign or point. A successful scan leaves at least one of
  // them non-empty.
  std::string_view integer;
  std::string_view fraction;
  // Clamped to 100000 in magnitude while it is read, so long exponents cannot overflow.
  long exponent = 0;
  const char* begin = nullptr;  // from the minus sign or the first digit
  // Past the mantissa, or past the exponent when digits follow the 'e'. ParseDouble passes
  // begin..end to from_chars.
  const char* end = nullptr;
};

// Example " -12.5e3x": negative, integer "12", fraction "5", exponent 3, end at 'x'. Returns false
// when there is no digit on either side of the point ("-", ".", "abc").
bool ScanDecimal(const char* text, DecimalText* d) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  d->begin = p;
  if (*p == '+' || *p == '-') {
    d->negative = *p == '-';
    ++p;
    // std::from_chars refuses a leading '+', so begin moves past it; a '-' stays inside.
    if (!d->negative) d->begin = p;
  }
  const char* digits = p;
  while (IsDigit(*p)) ++p;
  d->integer = std::string_view(digits, static_cast<std::size_t>(p - digits));
  if (*p == '.') {
    digits = ++p;
    while (IsDigit(*p)) ++p;
    d->fraction = std::string_view(digits, static_cast<std::size_t>(p - digits));
  }
  if (d->integer.empty() && d->fraction.empty()) return false;
  d->end = p;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    const bool negativeExponent = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    // An 'e' without digits ("1e", "1e+") is not an exponent, and end stays before it.
    if (IsDigit(*q)) {
      long exponent = 0;
      for (; IsDigit(*q); ++q) exponent = std::min(exponent * 10 + (*q - '0'), 100000L);
      d->exponent = negativeExponent ? -exponent : exponent;
      d->end = q;
    }
  }
  return true;
}

// Adds one to a digit string in place; may grow it by a leading 1.
bool Increment(ScaledNumber* n) {
  // Example: "199" becomes "200". "99" runs out of digits and grows to "100" below. Zero (count 0)
  // becomes "1".
  for (std::size_t i = n->count; i-- > 0;) {
    if (n->digits[i] != '9') {
      ++n->digits[i];
      return true;
    }
    n->digits[i] = '0';
  }
  if (n->count == kMaxScaledDigits) return false;
  std::memmove(n->digits + 1, n->digits, n->count);
  n->digits[0] = '1';
  ++n->count;
  return true;
}

// The integer value of up to 18 digits; nullopt beyond.
std::optional<std::int64_t> SmallInteger(const ScaledNumber& n) {
  // Up to 18 digits stay below 10^18, so they always fit an int64.
  if (n.count > 18) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = 0; i < n.count; ++i) value = value * 10 + (n.digits[i] - '0');
  return n.negative ? -value : value;
}

void PutInteger(TextOut& out, std::int64_t value, USHORT decimals) {
  // Unsigned negation keeps INT64_MIN representable.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // Written from the last digit back, the point after `decimals` of them:
  // the text PutFixed makes of the digits, in one piece.
  char text[64];
  // Beyond 32 decimals, 20 digits, the point, the padding and a sign could exceed text[64].
  if (decimals > 32) {
    const auto result = std::to_chars(text, text + sizeof text, magnitude);
    PutFixed(out, value < 0, std::string_view(text, static_cast<std::size_t>(result.ptr - text)), decimals);
    return;
  }
  char* const end = text + sizeof text;
  char* p = end;
  if (decimals > 0) {
    // Example: value -1234 with 2 decimals gives "-12.34". Value 5 with 3 decimals gives "005",
    // then ".", then "0", which reads "0.005".
    for (USHORT i = 0; i < decimals; ++i, magnitude /= 10) *--p = static_cast<char>('0' + magnitude % 10);
    *--p = '.';
  }
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  out.Put(std::string_view(p, static_cast<std::size_t>(end - p)));
}

// Fixed-point text of a double into out; non-finite values have no text.
void PutDouble(TextOut& out, double value, USHORT decimals) {
  // Nothing is written, so Finish gives the empty text with status 0.
  if (!std::isfinite(value)) return;
  // Most values lie within 0.49 of a whole number of their last decimal
  // place, below 2^40 of them: the product by an exact power of ten is then
  // off by at most 2^-13, so that number is what the exact conversion below
  // rounds to, and it is written as an integer at once.
  constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};
  if (decimals < std::size(kPowersOfTen)) {
    const double scaled = value * kPowersOfTen[decimals];
    if (std::fabs(scaled) < 0x1p40) {
      const long long whole = std::llround(scaled);
      // Near halves go to the exact conversion instead: 0.125 with 2 decimals scales to 12.5,
      // which is 0.5 from 13.
      if (std::fabs(scaled - static_cast<double>(whole)) < 0.49) {
        PutInteger(out, whole, decimals);
        return;
      }
    }
  }
  // to_chars writes straight into the free room. When it does not fit (value_too_large), the
  // writer is marked overflowed.
  char* first = out.Free();
  char* last = first + out.FreeSize();
  const auto result = std::to_chars(first, last, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) {
    out.Overflow();
    return;
  }
  std::size_t length = static_cast<std::size_t>(result.ptr - first);
  // A negative value that prints as zero, such as -0.001 with 2 decimals giving "-0.00", loses its
  // minus.
  if (first[0] == '-' && std::all_of(first + 1, first + length, [](char c) { return c == '0' || c == '.'; })) {
    std::memmove(first, first + 1, --length);
  }
  out.Commit(length);
}

bool ToMsbin(double value, USHORT leng, PBYTE out) {
  double msbin = 0;
  // A non-zero return counts as failure and becomes 214 in EncodeNumber.
  if (_dieeetomsbin(&value, &msbin) != 0) return false;
  BYTE bytes[8];
  std::memcpy(bytes, &msbin, sizeof bytes);
  // The single form is the upper half of the double form.
  std::memcpy(out, leng == 8 ? bytes : bytes + 4, leng);
  return true;
}

double FromMsbin(const BYTE* in, USHORT leng) {
  BYTE bytes[8] = {};
  // The four-byte form fills the upper half, and the lower half stays zero.
  std::memcpy(leng == 8 ? bytes : bytes + 4, in, leng);
  double msbin = 0;
  double value = 0;
  std::memcpy(&msbin, bytes, sizeof msbin);
  _dmsbintoieee(&msbin, &value);
  return value;
}

USHORT EncodeInteger(PBYTE out, const char* text, USHORT leng, USHORT decimals, std::int64_t lowest,
                     std::int64_t highest) {
  ScaledNumber n;
  // Truncation: "12.349" with 2 decimals stores 1234. The range test comes before the store, so
  // out is untouched on 214.
  if (!ScaleDecimal(text, decimals, Rounding::kTruncate, &n)) return kErrValueOutOfRange;
  const std::optional<std::int64_t> value = SmallInteger(n);
  if (!value || *value < lowest || *value > highest) return kErrValueOutOfRange;
  StoreUnsigned(out, static_cast<std::uint32_t>(*value), leng);
  return 0;
}

// Packed decimal: 2 * leng - 1 digits, high nibble first, then the sign
// nibble (F positive, D negative).
USHORT EncodePacked(PBYTE out, const char* text, USHORT leng, USHORT decimals) {
  // Example: leng 3 holds 5 digits. "-12.3" with 1 decimal gives digits "123" and the bytes 00 12
  // 3D.
  ScaledNumber n;
  const std::size_t places = 2 * std::size_t{leng} - 1;
  if (!ScaleDecimal(text, decimals, Rounding::kNearest, &n) || n.count > places) return kErrValueOutOfRange;
  std::memset(out, 0, leng);
  for (std::size_t i = 0; i < places; ++i) {
    const std::size_t from = i + n.count;  // digit i of the zero-padded number
    const BYTE digit = from >= places ? static_cast<BYTE>(n.digits[from - places] - '0') : 0;
    out[i / 2] = static_cast<BYTE>(out[i / 2] | (i % 2 == 0 ? digit << 4 : digit));
  }
  out[leng - 1] = static_cast<BYTE>(out[leng - 1] | (n.negative ? 0x0D : 0x0F));
  return 0;
}

void DecodePacked(const BYTE* in, USHORT leng, USHORT decimals, TextOut& out) {
  char digits[2 * 1024];
  std::size_t count = 0;
  for (std::size_t i = 0; i < 2 * std::size_t{leng} && count < sizeof digits; ++i) {
    const BYTE nibble = i % 2 == 0 ? in[i / 2] >> 4 : in[i / 2] & 0x0F;
    // The sign nibble (above 9) ends the digits, so the loop stops there.
    if (nibble > 9) break;
    digits[count++] = static_cast<char>('0' + nibble);
  }
  // Only D reads as negative; F or any other sign nibble reads positive.
  PutFixed(out, (in[leng - 1] & 0x0F) == 0x0D, std::string_view(digits, count), decimals);
}

// ASCII digits; a negative value has 0x40 added to its last digit.
USHORT EncodeAscii(PBYTE out, const char* text, USHORT leng, USHORT decimals) {
  ScaledNumber n;
  // Example: leng 4, "-12", 0 decimals gives "0012", and the last byte becomes '2' + 0x40 = 0x72.
  if (!ScaleDecimal(text, decimals, Rounding::kNearest, &n) || n.count > leng) return kErrValueOutOfRange;
  std::memset(out, '0', leng);
  std::memcpy(out + leng - n.count, n.digits, n.count);
  if (n.negative) out[leng - 1] = static_cast<BYTE>(out[leng - 1] + 0x40);
  return 0;
}

void DecodeAscii(const BYTE* in, USHORT leng, USHORT decimals, TextOut& out) {
  char digits[1024 * 4];
  std::size_t count = 0;
  bool negative = false;
  for (USHORT i = 0; i < leng && count < sizeof digits; ++i) {
    BYTE c = in[i];
    // A last byte of 0x70 or above is a digit marked negative by EncodeAscii.
    if (i + 1 == leng && c >= 0x70) {
      c = static_cast<BYTE>(c - 0x40);
      negative = true;
    }
    if (c < '0' || c > '9') break;
    digits[count++] = static_cast<char>(c);
  }
  PutFixed(out, negative, std::string_view(digits, count), decimals);
}

}  // namespace

void TextOut::Put(std::string_view text) {
  // One byte is kept for the terminator, so length_ stays at most size_ - 1. After an overflow
  // later texts are dropped too, so a partial text never shows.
  if (overflow_ || size_ == 0 || text.size() > size_ - 1 - length_) {
    overflow_ = true;
    return;
  }
  std::memcpy(buffer_ + length_, text.data(), text.size());
  length_ += text.size();
}

char* TextOut::Free() { return buffer_ + length_; }

// Zero after an overflow, so a direct writer gets no room and fails into Overflow.
std::size_t TextOut::FreeSize() const { return overflow_ || size_ == 0 ? 0 : size_ - 1 - length_; }

USHORT TextOut::Finish() {
  // With no buffer or size 0 there is no byte even for the terminator.
  if (size_ == 0) return kErrValueOutOfRange;
  if (overflow_) {
    buffer_[0] = '\0';
    return kErrValueOutOfRange;
  }
  buffer_[length_] = '\0';
  return 0;
}

// Example: digits "00123", 4 decimals, negative gives "-0.0123". All zeros give no minus and "0"
// followed by the decimals as zeros.
void PutFixed(TextOut& out, bool negative, std::string_view digits, USHORT decimals) {
  while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
  if (negative && !digits.empty()) out.Put('-');
  if (digits.size() > decimals) {
    out.Put(digits.substr(0, digits.size() - decimals));
  } else {
    out.Put('0');
  }
  if (decimals == 0) return;
  out.Put('.');
  for (std::size_t i = digits.size(); i < decimals; ++i) out.Put('0');
  out.Put(digits.size() > decimals ? digits.substr(digits.size() - decimals) : digits);
}

bool ScaleDecimal(const char* text, USHORT decimals, Rounding rounding, ScaledNumber* out) {
  out->negative = false;
  out->count = 0;
  DecimalText d;
  // A null text or a text with no number is the value zero: no digits, not negative, true.
  if (text == nullptr || !ScanDecimal(text, &d)) return true;
  for (std::string_view part : {d.integer, d.fraction}) {
    for (char c : part) {
      // Leading zeros are dropped across both parts: "0.05" keeps only "5".
      if (out->count == 0 && c == '0') continue;
      if (out->count == kMaxScaledDigits) return false;
      out->digits[out->count++] = c;
    }
  }
  // Digits skipped as leading zeros still stand for their places.
  const long shift = d.exponent - static_cast<long>(d.fraction.size()) + decimals;
  if (out->count > 0 && shift >= 0) {
    if (static_cast<std::size_t>(shift) > kMaxScaledDigits - out->count) return false;
    std::memset(out->digits + out->count, '0', static_cast<std::size_t>(shift));
    out->count += static_cast<std::size_t>(shift);
  } else if (shift < 0) {
    const std::size_t drop = static_cast<std::size_t>(-shift);
    // Only the first dropped digit decides rounding. When every digit and more are dropped, as for
    // "0.09" with 0 decimals, it counts as '0' and the result is zero.
    const char first = drop <= out->count ? out->digits[out->count - drop] : '0';
    out->count = drop < out->count ? out->count - drop : 0;
    if (rounding == Rounding::kNearest && first >= '5' && !Increment(out)) return false;
  }
  // A text that scales to zero, such as "-0.001" with 2 decimals, is not negative.
  out->negative = d.negative && out->count > 0;
  return true;
}

bool ParseDouble(const char* text, double* value) {
  *value = 0;
  DecimalText d;
  if (text == nullptr || !ScanDecimal(text, &d)) return true;
  double parsed = 0;
  const auto result = std::from_chars(d.begin, d.end, parsed, std::chars_format::general);
  // Example: "1e-400" has place 1 - 400 and reads as 0 with true. "1e400" has place 401 and gives
  // false.
  if (result.ec == std::errc::result_out_of_range) {
    // Too small for a double is 0; too large is refused. The place of the
    // first significant digit tells which.
    const std::size_t leading = d.integer.find_first_not_of('0');
    const std::size_t zeros = std::min(d.fraction.find_first_not_of('0'), d.fraction.size());
    const long place = leading != std::string_view::npos ? static_cast<long>(d.integer.size() - leading)
                                                         : -static_cast<long>(zeros);
    return place + d.exponent <= 0;
  }
  if (result.ec != std::errc() || !std::isfinite(parsed)) return false;
  *value = parsed == 0 ? 0.0 : parsed;
  return true;
}

USHORT EncodeNumber(PBYTE out, const char* text, USHORT xtype, USHORT leng, USHORT lsyo, bool* stored) {
  *stored = true;
  double value = 0;
  switch (xtype) {
    case 1:
      // The range leaves out the lowest two's complement value, so the stored range is symmetric.
      if (leng == 4) return EncodeInteger(out, text, leng, lsyo, -0x7FFFFFFFLL, 0x7FFFFFFFLL);
      if (leng == 2) return EncodeInteger(out, text, leng, lsyo, -0x7FFF, 0x7FFF);
      break;
    case 2:
      if (leng != 8 && leng != 4) break;
      if (!ParseDouble(text, &value)) return kErrValueOutOfRange;
      if (leng == 8) {
        std::memcpy(out, &value, 8);
      } else {
        // Checked before narrowing, since a float cannot hold the value.
        if (std::fabs(value) > FLT_MAX) return kErrValueOutOfRange;
        const float single = static_cast<float>(value);
        std::memcpy(out, &single, 4);
      }
      return 0;
    case 9:
      if (leng != 8 && leng != 4) break;
      if (!ParseDouble(text, &value)) return kErrValueOutOfRange;
      if (leng == 4) {
        if (std::fabs(value) > FLT_MAX) return kErrValueOutOfRange;
        // Rounded to float first, so the four-byte form keeps a single's precision.
        value = static_cast<float>(value);
      }
      return ToMsbin(value, leng, out) ? 0 : kErrValueOutOfRange;
    case 5:
    case 6:
      if (leng == 0) break;
      return EncodePacked(out, text, leng, lsyo);
    case 8:
      if (leng == 0) break;
      return EncodeAscii(out, text, leng, lsyo);
    default:
      if (leng == 8) {
        if (!ParseDouble(text, &value)) return kErrValueOutOfRange;
        std::memcpy(out, &value, 8);
        return 0;
      }
      if (leng == 4) return EncodeInteger(out, text, leng, 0, INT32_MIN, INT32_MAX);
      // Read back unsigned, so negative values have no place here.
      if (leng == 2) return EncodeInteger(out, text, leng, 0, 0, 0xFFFF);
      break;
  }
  *stored = false;
  return 0;
}

void DecodeNumber(const BYTE* in, USHORT xtype, USHORT leng, USHORT lsyo, TextOut& out) {
  switch (xtype) {
    case 1:
      // The casts sign-extend the stored bytes.
      if (leng == 4) PutInteger(out, static_cast<std::int32_t>(LoadUnsigned(in, 4)), lsyo);
      if (leng == 2) PutInteger(out, static_cast<std::int16_t>(LoadUnsigned(in, 2)), lsyo);
      return;
    case 2:
      if (leng == 8) {
        double value;
        std::memcpy(&value, in, 8);
        PutDouble(out, value, lsyo);
      } else if (leng == 4) {
        float value;
        std::memcpy(&value, in, 4);
        PutDouble(out, value, lsyo);
      }
      return;
    case 9:
      if (leng == 8 || leng == 4) PutDouble(out, FromMsbin(in, leng), lsyo);
      return;
    case 5:
    case 6:
      if (leng > 0) DecodePacked(in, leng, lsyo, out);
      return;
    case 8:
      if (leng > 0) DecodeAscii(in, leng, lsyo, out);
      return;
    default:
      if (leng == 8) {
        double value;
        std::memcpy(&value, in, 8);
        PutDouble(out, value, lsyo);
      } else if (leng == 4) {
        PutInteger(out, static_cast<std::int32_t>(LoadUnsigned(in, 4)), 0);
      } else if (leng == 2) {
        // The two-byte default form is read unsigned, as 0..65535.
        PutInteger(out, LoadUnsigned(in, 2), 0);
      }
      return;
  }
}

std::uint32_t LoadUnsigned(const BYTE* in, std::size_t size) {
  std::uint32_t value = 0;
  // Little-endian: bytes 34 12 give 0x1234.
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | in[i];
  return value;
}

void StoreUnsigned(PBYTE out, std::uint32_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i, value >>= 8) out[i] = static_cast<BYTE>(value & 0xFF);
}

}  // namespace field_internal

double NumRound(double num, USHORT len, USHORT syo) noexcept {
  if (std::fabs(num) >= std::pow(10.0, int{len} - int{syo})) return 0;
  const double f = std::pow(10.0, syo);
  // The nudge lifts doubles lying just below a decimal. Example: num 1.15, syo 2 scales to about
  // 114.9999, plus 0.01 truncates to 115, giving 1.15.
  const double scaled = num >= 0 ? num * f + 0.01 : num * f - 0.01;
  // Beyond the precision of a double there is nothing left to cut.
  if (!std::isfinite(scaled)) return num;
  const double result = std::trunc(scaled) / f;
  // Folds -0.0, such as from -0.001 with 2 decimals, into 0.0.
  return result == 0 ? 0.0 : result;
}

bool dtoa(char* buf, std::size_t size, double value, USHORT syo) noexcept {
  field_internal::TextOut out(buf, size);
  field_internal::PutDouble(out, value, syo);
  // When value does not fit, Finish leaves the empty text and gives 214, so the result is false.
  return out.Finish() == 0;
}

bool UserMakeNum(char* buf, std::size_t size, double value, USHORT len) noexcept {
  char digits[400];
  const auto result = std::to_chars(digits, digits + sizeof digits, std::trunc(value), std::chars_format::fixed, 0);
  if (result.ec != std::errc()) return false;
  std::string_view text(digits, static_cast<std::size_t>(result.ptr - digits));
  // Example: 1234.9 gives "1234". With len 6 it becomes "001234"; with len 2 it becomes "34".
  if (text.size() > len) text.remove_prefix(text.size() - len);
  field_internal::TextOut out(buf, size);
  for (std::size_t i = text.size(); i < len; ++i) out.Put('0');
  out.Put(text);
  return out.Finish() == 0;
}

}  // namespace kor
