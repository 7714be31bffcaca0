// The LIKE matcher. The pattern is cut into a list of nodes (literal texts,
// runs of "_", runs of wildcards holding a "%"), then matched left to right;
// when a literal or a "_" run fails, the text taken by the last "%" grows by
// one character and matching resumes after it. That single backtracking
// point is enough for "%" and "_" patterns, and keeps a match linear for the
// common "%word%". The nodes live on the stack for a single test
// (CheckOfChar), or in a LikePattern for a pattern tested on many texts.
#include "platform/text/like.h"

#include <cstring>

#include "btrv/korbtrv/dbcs/dbcs.h"

namespace kor::platform {
namespace {

std::size_t CharSize(const std::uint8_t* s, std::size_t i, std::size_t length) {
  return (kor::iskanji(s[i]) && i + 1 < length && kor::iskanji2(s[i + 1])) ? 2 : 1;
}

bool IsWildcard(std::uint8_t c) { return c == '%' || c == '_'; }

// The first place where the m bytes of literal stand in the n bytes of text
// (the text itself for an empty literal), or null. The texts searched are
// short fields: the first byte is looked for with memchr and the rest
// compared where it stands, a fraction of a general search's set-up.
const std::uint8_t* FindBytes(const std::uint8_t* text, std::size_t n, const std::uint8_t* literal, std::size_t m) {
  if (m == 0) return text;
  if (m > n) return nullptr;
  const std::uint8_t* p = text;
  const std::uint8_t* const last = text + (n - m);
  while (p <= last) {
    p = static_cast<const std::uint8_t*>(std::memchr(p, literal[0], static_cast<std::size_t>(last - p) + 1));
    if (p == nullptr) return nullptr;
    if (std::memcmp(p + 1, literal + 1, m - 1) == 0) return p;
    ++p;
  }
  return nullptr;
}

// Cuts a pattern into nodes; neighbouring literals become one. The caller's
// storage holds at least length + 1 nodes and length literal bytes.
class Cutter {
 public:
  Cutter(PTN* nodes, std::uint8_t* literals) : nodes_(nodes), literals_(literals) {}

  std::size_t Cut(const std::uint8_t* p, std::size_t length) {
    std::size_t i = 0;
    while (i < length) {
      if (p[i] == '\\') {
        // The character after a backslash is literal, whatever it is; a
        // backslash at the very end stands for itself.
        const std::size_t size = i + 1 < length ? CharSize(p, i + 1, length) : 0;
        const std::uint8_t* literal = size == 0 ? p + i : p + i + 1;
        AddLiteral(literal, size == 0 ? 1 : size, size == 1 && kor::iskanji(literal[0]));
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
        const std::size_t start = i;
        std::size_t last = 0;
        while (i < length && p[i] != '\\' && !IsWildcard(p[i])) {
          last = CharSize(p, i, length);
          i += last;
        }
        AddLiteral(p + start, i - start, last == 1 && kor::iskanji(p[i - 1]));
      }
    }
    return count_;
  }

 private:
  void AddLiteral(const std::uint8_t* bytes, std::size_t size, bool endsWithLoneLead) {
    if (count_ == 0 || nodes_[count_ - 1].text_code != 0) {
      nodes_[count_++] = PTN{static_cast<std::uint16_t>(used_), 0, 0, 0, false};
    }
    PTN& node = nodes_[count_ - 1];
    std::memcpy(literals_ + used_, bytes, size);
    used_ += size;
    node.length = static_cast<std::uint16_t>(node.length + size);
    node.endsWithLoneLead = endsWithLoneLead;
  }

  PTN* nodes_;
  std::uint8_t* literals_;
  std::size_t count_ = 0;
  std::size_t used_ = 0;
};

// A cut pattern, wherever its nodes are kept.
class Cut {
 public:
  Cut(const PTN* nodes, std::size_t count, const std::uint8_t* literals)
      : nodes_(nodes), count_(count), literals_(literals) {}

  bool Matches(const std::uint8_t* text, std::size_t length) const;

 private:
  // Whether the literal stands at position at of the text, ending on a
  // character boundary of the text.
  bool BINcomp(const std::uint8_t* text, std::size_t length, std::size_t at, const PTN& node) const {
    if (length - at < node.length) return false;
    const std::uint8_t* literal = literals_ + node.offset;
    for (std::size_t i = 0; i < node.length; ++i) {
      if (text[at + i] != literal[i]) return false;
    }
    const std::size_t end = at + node.length;
    return !(node.endsWithLoneLead && end < length && kor::iskanji2(text[end]));
  }

  // The first position at or after from (a character boundary) where the
  // literal's bytes stand on a character boundary; length when there is
  // none. The byte search runs first, so a text without the literal costs
  // no walk through its characters.
  std::size_t BINsearch(const std::uint8_t* text, std::size_t length, std::size_t from, const PTN& node) const {
    for (std::size_t boundary = from;;) {
      const std::uint8_t* found = FindBytes(text + boundary, length - boundary, literals_ + node.offset, node.length);
      if (found == nullptr) return length;
      const auto at = static_cast<std::size_t>(found - text);
      while (boundary < at) boundary += CharSize(text, boundary, length);
      if (boundary == at) return at;
    }
  }

  // Where matching resumes after a "%" that has taken the text up to from:
  // before a literal, the next place where that literal occurs.
  std::size_t Resume(const std::uint8_t* text, std::size_t length, std::size_t from, std::size_t node) const {
    return nodes_[node].text_code == 0 ? BINsearch(text, length, from, nodes_[node]) : from;
  }

  const PTN* nodes_;
  std::size_t count_;
  const std::uint8_t* literals_;
};

bool Cut::Matches(const std::uint8_t* text, std::size_t length) const {
  std::size_t t = 0, n = 0;
  bool star = false;                       // a "%" was passed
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
          starText = t = Resume(text, length, t, n);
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
    starText = Resume(text, length, starText + CharSize(text, starText, length), starNode);
    t = starText;
    n = starNode;
  }
}

const std::uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

bool IsLonePercent(const PTN& node) { return node.text_code < 0 && node.underscores == 0; }

}  // namespace

bool CheckOfChar(std::string_view text, std::string_view pattern) {
  if (pattern.size() > kMaxLikePattern) return false;
  if (pattern.empty()) return true;
  PTN nodes[kMaxLikePattern + 1];
  std::uint8_t literals[kMaxLikePattern];
  const std::size_t count = Cutter(nodes, literals).Cut(Bytes(pattern), pattern.size());
  return Cut(nodes, count, literals).Matches(Bytes(text), text.size());
}

LikePattern::LikePattern(std::string_view pattern) {
  if (pattern.size() > kMaxLikePattern) {
    matchesNothing_ = true;
    return;
  }
  nodes_.resize(pattern.size() + 1);
  literals_.resize(pattern.size());
  nodes_.resize(Cutter(nodes_.data(), literals_.data()).Cut(Bytes(pattern), pattern.size()));
  literals_.shrink_to_fit();
  nodes_.shrink_to_fit();
  substring_ = nodes_.size() == 3 && IsLonePercent(nodes_[0]) && nodes_[1].text_code == 0 &&
               IsLonePercent(nodes_[2]) && !nodes_[1].endsWithLoneLead &&
               !kor::iskanji2(literals_[nodes_[1].offset]);
}

bool LikePattern::Matches(std::string_view text) const {
  if (matchesNothing_) return false;
  if (nodes_.empty()) return true;
  if (substring_) {
    // The literal cannot begin inside a double-byte character, so any place
    // it occurs is a character boundary, and it ends on one.
    return FindBytes(Bytes(text), text.size(), literals_.data() + nodes_[1].offset, nodes_[1].length) != nullptr;
  }
  return Cut(nodes_.data(), nodes_.size(), literals_.data()).Matches(Bytes(text), text.size());
}

}  // namespace kor::platform
