// The LIKE matcher. The pattern is cut into a list of nodes (literal texts,
// runs of "_", runs of wildcards holding a "%") in fixed storage on the
// stack, then matched left to right; when a literal or a "_" run fails, the
// text taken by the last "%" grows by one character and matching resumes
// after it. That single backtracking point is enough for "%" and "_"
// patterns, and keeps a match linear for the common "%word%".
#include "btrv/exprcalc/like.h"

#include <cstdint>
#include <cstring>

#include "btrv/korbtrv/dbcs/dbcs.h"

namespace kor::expr {
namespace {

struct PTN {
  std::uint16_t offset;      // literal bytes, in the pattern's literal area
  std::uint16_t length;
  std::int32_t text_code;    // 0 literal; -1 a run with "%"; n > 0 a run of n "_"
  std::uint16_t underscores; // in a run with "%": the characters it needs at least
  bool endsWithLoneLead;     // a literal whose last character is a lead byte alone
};

std::size_t CharSize(const std::uint8_t* s, std::size_t i, std::size_t length) {
  return (kor::iskanji(s[i]) && i + 1 < length && kor::iskanji2(s[i + 1])) ? 2 : 1;
}

bool IsWildcard(std::uint8_t c) { return c == '%' || c == '_'; }

class Pattern {
 public:
  // Cuts the pattern into nodes; neighbouring literals become one.
  Pattern(const std::uint8_t* p, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
      if (p[i] == '\\') {
        // The character after a backslash is literal, whatever it is; a
        // backslash at the very end stands for itself.
        const std::size_t size = i + 1 < length ? CharSize(p, i + 1, length) : 0;
        AddLiteral(size == 0 ? p + i : p + i + 1, size == 0 ? 1 : size);
        i += 1 + size;
      } else if (IsWildcard(p[i])) {
        bool percent = false;
        std::uint16_t underscores = 0;
        for (; i < length && IsWildcard(p[i]); ++i) {
          if (p[i] == '%') {
            percent = true;
          } else {
            ++underscores;
          }
        }
        nodes_[count_++] = PTN{0, 0, percent ? -1 : underscores, underscores, false};
      } else {
        for (std::size_t size; i < length && p[i] != '\\' && !IsWildcard(p[i]); i += size) {
          size = CharSize(p, i, length);
          AddLiteral(p + i, size);
        }
      }
    }
  }

  bool Matches(const std::uint8_t* text, std::size_t length) const;

 private:
  void AddLiteral(const std::uint8_t* bytes, std::size_t size) {
    if (count_ == 0 || nodes_[count_ - 1].text_code != 0) {
      nodes_[count_++] = PTN{static_cast<std::uint16_t>(used_), 0, 0, 0, false};
    }
    PTN& node = nodes_[count_ - 1];
    std::memcpy(literals_ + used_, bytes, size);
    used_ += size;
    node.length = static_cast<std::uint16_t>(node.length + size);
    node.endsWithLoneLead = size == 1 && kor::iskanji(bytes[0]);
  }

  // Whether the literal stands at position at of the text, ending on a
  // character boundary of the text.
  bool BINcomp(const std::uint8_t* text, std::size_t length, std::size_t at,
               const PTN& node) const {
    if (length - at < node.length) return false;
    if (std::memcmp(text + at, literals_ + node.offset, node.length) != 0) return false;
    const std::size_t end = at + node.length;
    return !(node.endsWithLoneLead && end < length && kor::iskanji2(text[end]));
  }

  // The next position at or after from, on a character boundary, whose byte
  // could start the literal; length when there is none.
  std::size_t BINsearch(const std::uint8_t* text, std::size_t length, std::size_t from,
                        const PTN& node) const {
    const std::uint8_t first = literals_[node.offset];
    while (from < length && text[from] != first) from += CharSize(text, from, length);
    return from;
  }

  PTN nodes_[kMaxLikePattern + 1];
  std::size_t count_ = 0;
  std::uint8_t literals_[kMaxLikePattern];
  std::size_t used_ = 0;
};

bool Pattern::Matches(const std::uint8_t* text, std::size_t length) const {
  std::size_t t = 0, n = 0;
  bool star = false;             // a "%" was passed
  std::size_t starNode = 0, starText = 0;  // where matching resumes after it
  for (;;) {
    if (n < count_) {
      const PTN& node = nodes_[n];
      if (node.text_code != 0) {
        // Running out of text here cannot be mended by giving the last "%"
        // more of it.
        const std::size_t steps = node.text_code < 0 ? node.underscores : node.text_code;
        for (std::size_t k = 0; k < steps; ++k) {
          if (t == length) return false;
          t += CharSize(text, t, length);
        }
        ++n;
        if (node.text_code < 0) {
          if (n == count_) return true;  // a final "%" takes the rest
          star = true;
          starNode = n;
          starText = t;
        }
        continue;
      }
      if (BINcomp(text, length, t, node)) {
        t += node.length;
        ++n;
        continue;
      }
    } else if (t == length) {
      return true;
    }
    // Let the last "%" take one more character.
    if (!star || starText == length) return false;
    starText += CharSize(text, starText, length);
    if (nodes_[starNode].text_code == 0) {
      starText = BINsearch(text, length, starText, nodes_[starNode]);
    }
    t = starText;
    n = starNode;
  }
}

}  // namespace

bool CheckOfChar(const char* text, const char* pattern) {
  const std::size_t patternLength = std::strlen(pattern);
  if (patternLength > kMaxLikePattern) return false;
  if (patternLength == 0) return true;
  const Pattern cut(reinterpret_cast<const std::uint8_t*>(pattern), patternLength);
  return cut.Matches(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text));
}

}  // namespace kor::expr
