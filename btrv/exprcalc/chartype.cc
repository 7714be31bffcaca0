// The byte class table of the expression tokenizer.
#include "btrv/exprcalc/chartype.h"

#include <array>

namespace kor::expr {
namespace {

// Tests run in order, so space, digits, letters, half-width katakana and the two lead-byte ranges
// are taken before the printable-ASCII punctuation range; anything left, such as 0x7F, 0x80 and
// 0xFD to 0xFF, is control.
constexpr CharClass Classify(unsigned c) {
  if (c == 0x20) return kSpace;
  if (c >= '0' && c <= '9') return kDigit;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return kLetter;
  if (c >= 0xA0 && c <= 0xDF) return kLetter;
  if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) return kLeadByte;
  if (c > 0x20 && c < 0x7F) return kPunctuation;
  return kControl;
}

// Built at compile time, so CharType is one array load; 256 entries cover every uint8_t value and
// no bound check is needed.
constexpr std::array<CharClass, 256> MakeTable() {
  std::array<CharClass, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = Classify(c);
  return table;
}

constexpr std::array<CharClass, 256> kTable = MakeTable();

}  // namespace

CharClass CharType(std::uint8_t c) { return kTable[c]; }

}  // namespace kor::expr
