// LIKE matching of code page 932 texts: "%" stands for any run of
// characters, "_" for one character, a backslash makes the next character
// literal; a Shift-JIS double-byte character counts as one character.
// Byte-exact (case matters). The expression library's $LIKE and the record
// manager's LIKE filter terms both match here, so that they cannot differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kor::platform {

// The longest pattern the matcher takes: longer than any value text.
inline constexpr std::size_t kMaxLikePattern = 1040;

// Whether text matches pattern. The empty pattern matches every text. A
// pattern longer than kMaxLikePattern matches nothing. Cuts the pattern on
// the stack: nothing is allocated.
bool CheckOfChar(std::string_view text, std::string_view pattern);

// One part of a cut pattern: a literal text, a run of "_", or a run of
// wildcards holding a "%".
struct PTN {
  std::uint16_t offset;      // literal bytes, in the pattern's literal area
  std::uint16_t length;
  std::int32_t text_code;    // 0 literal; -1 a run with "%"; n > 0 a run of n "_"
  std::uint16_t underscores; // in a run with "%": the characters it needs at least
  bool endsWithLoneLead;     // a literal whose last character is a lead byte alone
};

// A pattern cut once and matched against many texts (a filter judging every
// record): matching allocates nothing and gives CheckOfChar's answer.
class LikePattern {
 public:
  LikePattern() = default;  // the empty pattern
  explicit LikePattern(std::string_view pattern);
  bool Matches(std::string_view text) const;

 private:
  std::vector<PTN> nodes_;
  std::vector<std::uint8_t> literals_;
  bool matchesNothing_ = false;
  // "%literal%" whose literal can only stand on a character boundary of a
  // text (its first byte is never the second byte of a character) and does
  // not end in a lone lead byte: a plain search answers.
  bool substring_ = false;
};

}  // namespace kor::platform
