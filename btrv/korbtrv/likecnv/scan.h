// The condition scanner on positions: what GetToken and its readers find,
// as offsets into the scanned text, for the rewriter that copies spans of
// the text instead of token copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kor/kortypes.h"

namespace kor::likecnv {

inline constexpr std::size_t kInvalid = std::string_view::npos;

// Blanks and punctuation of the runtime's character classes (ASCII only).
bool IsBlank(std::uint8_t c);
bool IsPunctuation(std::uint8_t c);

// Each returns the offset behind the token that starts at pos, or kInvalid.
std::size_t ScanWord(std::string_view text, std::size_t pos);
std::size_t ScanParen(std::string_view text, std::size_t pos);
std::size_t ScanString(std::string_view text, std::size_t pos);

struct Token {
  USHORT kind = 0;
  bool valid = false;
  std::size_t begin = 0;  // first byte, blanks skipped
  std::size_t end = 0;    // behind the last byte
  // A function: its name is [begin + 1, nameEnd); its group starts at
  // groupBegin (kInvalid when it has none) and ends at end.
  std::size_t nameEnd = 0;
  std::size_t groupBegin = kInvalid;
};

// The token at or after pos (blanks skipped).
Token ScanToken(std::string_view text, std::size_t pos);

}  // namespace kor::likecnv
