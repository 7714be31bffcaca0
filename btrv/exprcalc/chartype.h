// Character classes of the expression tokenizer. A byte's class depends on
// the byte alone; a double-byte lead byte always takes the next byte with it.
#pragma once

#include <cstdint>

namespace kor::expr {

enum CharClass : std::uint8_t {
  kControl = 0x01,      // 00-1F, 7F, 80, FD-FF: NUL and TAB included
  kPunctuation = 0x02,  // the underscore is a letter, not punctuation
  kSpace = 0x04,        // 20 only: the one blank that is skipped
  kDigit = 0x08,
  kLetter = 0x10,       // ASCII letters, "_", half-width katakana A0-DF
  kLeadByte = 0x20,     // 81-9F, E0-FC
};

CharClass CharType(std::uint8_t c);

// First position at or after p whose byte is not a space (20 hex).
inline const std::uint8_t* SkipSpace(const std::uint8_t* p) {
  while (*p == 0x20) ++p;
  return p;
}

}  // namespace kor::expr
