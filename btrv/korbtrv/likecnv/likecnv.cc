// FwdLikeCnv: rewrites the $LIKE tests of a filter condition into
// comparisons. The rewritten text is read by the expression compiler, and
// what it selects must not change: a pattern is read the way the compiler
// reads the string and the matcher reads the pattern, each bound is written
// so that the compiler reads back exactly its bytes, a test is rewritten
// only where it is a term joined by AND or OR, and everything else,
// parentheses included, stays as the caller wrote it.
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "btrv/exprcalc/limits.h"
#include "btrv/korbtrv/dbcs/dbcs.h"
#include "btrv/korbtrv/likecnv/likecnv.h"
#include "btrv/korbtrv/likecnv/scan.h"

namespace kor {
namespace {

using likecnv::IsBlank;
using likecnv::kInvalid;
using likecnv::Token;

// Groups nested deeper are not rewritten; no condition that the compiler
// takes comes near this.
constexpr int kMaxGroupDepth = 64;

std::uint8_t Byte(char c) { return static_cast<std::uint8_t>(c); }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (EqualsIgnoringCase(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

// Bytes that the expression compiler refuses inside a string constant.
bool IsCompilerControl(std::uint8_t c) {
  return c < 0x20 || c == 0x7F || c == 0x80 || c >= 0xFD;
}

// Where the expression compiler ends the string constant that opens at
// text[open]: a lead byte takes the next byte, a backslash before a quote
// makes it part of the string unless that quote ends the whole text.
std::size_t CompilerStringEnd(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size();) {
    const std::uint8_t c = Byte(text[i]);
    if (c == '\'') return i + 1;
    if (kor::iskanji(c)) {
      i += 2;
    } else if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\'') {
      if (i + 2 == text.size()) return i + 2;
      i += 2;
    } else {
      ++i;
    }
  }
  return kInvalid;
}

// The bytes of the string constant between the quotes as the compiler
// stores them; none when the compiler refuses the constant.
std::optional<std::string> CompilerStringContent(std::string_view inside) {
  std::string content;
  for (std::size_t i = 0; i < inside.size();) {
    const std::uint8_t c = Byte(inside[i]);
    if (kor::iskanji(c) && i + 1 < inside.size()) {
      content.append(inside.substr(i, 2));
      i += 2;
    } else if (c == '\\' && i + 1 < inside.size() && inside[i + 1] == '\'') {
      content.push_back('\'');
      i += 2;
    } else if (IsCompilerControl(c)) {
      return std::nullopt;
    } else {
      content.push_back(static_cast<char>(c));
      ++i;
    }
  }
  if (content.size() > kor::expr::kMaxStringConstant) return std::nullopt;
  return content;
}

// A string constant (quotes included) that the compiler reads back as
// exactly bytes; none when no such constant exists (a control byte, a lone
// lead byte or a backslash at the end, which would take the closing quote).
std::optional<std::string> StringConstant(std::string_view bytes) {
  std::string out = "'";
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint8_t c = Byte(bytes[i]);
    if (kor::iskanji(c)) {
      if (i + 1 >= bytes.size()) return std::nullopt;
      out.append(bytes.substr(i, 2));
      i += 2;
      continue;
    }
    if (IsCompilerControl(c) || (c == '\\' && i + 1 == bytes.size())) return std::nullopt;
    if (c == '\'') out.push_back('\\');
    out.push_back(static_cast<char>(c));
    ++i;
  }
  out.push_back('\'');
  return out;
}

// The bytes a pattern stands for when it is an exact text or such a text
// followed by one "%", read by the rules of the LIKE matcher: a backslash
// makes the next character literal, a lead byte followed by a second byte
// is one character.
struct LiteralPattern {
  std::string literal;
  bool prefix = false;
};

std::size_t MatcherCharSize(std::string_view s, std::size_t i) {
  return kor::iskanji(Byte(s[i])) && i + 1 < s.size() && kor::iskanji2(Byte(s[i + 1])) ? 2 : 1;
}

std::optional<LiteralPattern> ReadPattern(std::string_view pattern) {
  // The empty pattern matches every text, not only the empty one.
  if (pattern.empty()) return std::nullopt;
  LiteralPattern result;
  std::size_t lastSize = 0;
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c == '_') return std::nullopt;
    if (c == '%') {
      if (i == 0 || i + 1 != pattern.size()) return std::nullopt;
      result.prefix = true;
      ++i;
      continue;
    }
    std::size_t at = i;
    if (c == '\\' && i + 1 < pattern.size()) at = i + 1;
    lastSize = MatcherCharSize(pattern, at);
    result.literal.append(pattern.substr(at, lastSize));
    i = at + lastSize;
  }
  // A prefix ending in a lead byte alone does not match a text in which
  // that byte begins a double-byte character, though the bytes agree.
  if (result.prefix && lastSize == 1 && kor::iskanji(Byte(result.literal.back()))) {
    return std::nullopt;
  }
  return result;
}

// The least text above every text that begins with literal, in the byte
// order of the record manager and in the class order of the expression
// comparison alike: the last byte raised by one, when that stays within
// its byte class.
std::optional<std::string> UpperBound(std::string literal) {
  const std::uint8_t last = Byte(literal.back());
  if (last == 0xFF || kor::_mbbtype(last, 0) != kor::_mbbtype(last + 1, 0)) return std::nullopt;
  literal.back() = static_cast<char>(last + 1);
  return literal;
}

class Rewriter {
 public:
  Rewriter(std::string_view whole, USHORT mode, std::size_t limit)
      : whole_(whole), mode_(mode), limit_(limit) {}

  USHORT bits() const { return bits_; }
  bool converted() const { return converted_; }

  // Rewrites one level (the whole text, or the inside of a group) into out.
  // logical: the level as a whole is a term joined by AND or OR (or the
  // whole condition).
  void Level(std::string_view text, int depth, bool logical, std::string& out);

 private:
  bool Append(std::string& out, std::string_view piece) {
    if (out.size() + piece.size() > limit_) {
      bits_ |= kLikeErrMemory;
      return false;
    }
    out.append(piece);
    return true;
  }
  std::size_t Offset(std::string_view text) const {
    return static_cast<std::size_t>(text.data() - whole_.data());
  }
  // Whether the compiler reads the string token the scanner found alike.
  bool CompilerAgrees(std::string_view text, const Token& token) const {
    const std::size_t base = Offset(text);
    return CompilerStringEnd(whole_, base + token.begin) == base + token.end;
  }
  std::optional<std::string> Convert(std::string_view text, const Token& function);

  std::string_view whole_;
  USHORT mode_;
  std::size_t limit_;
  USHORT bits_ = 0;
  bool converted_ = false;
};

bool IsWord(const Token& token, std::string_view text, std::string_view word) {
  return token.kind == kLikeTokenWord &&
         EqualsIgnoringCase(text.substr(token.begin, token.end - token.begin), word);
}

bool IsChar(const Token& token, std::string_view text, char c) {
  return token.kind == kLikeTokenChar && text[token.begin] == c;
}

// Whether tokens[first] and tokens[first + 1] form "&&" or "||".
bool IsPairSymbol(const std::vector<Token>& tokens, std::size_t first, std::string_view text) {
  return first + 1 < tokens.size() && tokens[first].end == tokens[first + 1].begin &&
         ((IsChar(tokens[first], text, '&') && IsChar(tokens[first + 1], text, '&')) ||
          (IsChar(tokens[first], text, '|') && IsChar(tokens[first + 1], text, '|')));
}

// After an operand the compiler reads a word that begins with AND or OR as
// that operator, and the rest as what follows; after a number that ends a
// word of this scanner, as in 1AND or 2ORB, too.
bool HoldsLogicalWord(const Token& token, std::string_view text) {
  const std::string_view word = text.substr(token.begin, token.end - token.begin);
  return ContainsIgnoringCase(word, "AND") || ContainsIgnoringCase(word, "OR");
}

// Whether the compiler reads a word as one name or number ending where the
// word ends: it pairs only lead bytes with the byte after them, and takes
// every other byte of the upper half as a character of its own.
bool CompilerReadsWordAlike(const Token& token, std::string_view text) {
  std::size_t i = token.begin;
  while (i < token.end) {
    const std::uint8_t c = Byte(text[i]);
    if (kor::iskanji(c)) {
      i += 2;
    } else if (c >= 0x80 || c == '_' || c == '.' || (c >= '0' && c <= '9') ||
               (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      ++i;
    } else {
      return false;
    }
  }
  return i == token.end;
}

// Whether the word AND or OR at tokens[i] is the operator: it is unless
// nothing or an operator stands before it, where the compiler reads it as
// a field.
bool AndIsOperator(const std::vector<Token>& tokens, std::size_t i, std::string_view text) {
  if (i == 0) return false;
  const Token& before = tokens[i - 1];
  if (before.kind == kLikeTokenWord) return !HoldsLogicalWord(before, text);
  return before.kind != kLikeTokenChar || IsChar(before, text, ')');
}

// Whether the operand at tokens[i] is a term of AND or OR (or the whole
// condition): only AND, OR or the ends of its level stand beside it, and
// when only the ends do, its level is such a term itself.
bool IsLogicalTerm(const std::vector<Token>& tokens, std::size_t i, std::string_view text,
                   bool levelLogical) {
  // The word OR counts too: it makes the whole rewriting fail later.
  const bool opBefore = i > 0 && (((IsWord(tokens[i - 1], text, "AND") ||
                                    IsWord(tokens[i - 1], text, "OR")) &&
                                   AndIsOperator(tokens, i - 1, text)) ||
                                  (i >= 2 && IsPairSymbol(tokens, i - 2, text)));
  const bool end = i + 1 < tokens.size() && tokens[i + 1].kind == kLikeTokenEnd;
  const bool opAfter = i + 1 < tokens.size() &&
                       (IsWord(tokens[i + 1], text, "AND") || IsWord(tokens[i + 1], text, "OR") ||
                        IsPairSymbol(tokens, i + 1, text));
  return (i == 0 || opBefore) && (end || opAfter) && (opBefore || opAfter || levelLogical);
}

void Rewriter::Level(std::string_view text, int depth, bool logical, std::string& out) {
  if (depth > kMaxGroupDepth) {
    bits_ |= kLikeErrMemory;
    return;
  }
  std::vector<Token> tokens;
  for (std::size_t pos = 0;;) {
    tokens.push_back(likecnv::ScanToken(text, pos));
    // The compiler skips only the space; a condition with another blank
    // between tokens is one that it refuses, and the rewriting must not
    // drop that blank.
    if (text.substr(pos, tokens.back().begin - pos).find_first_not_of(' ') !=
        std::string_view::npos) {
      tokens.back().valid = false;
    }
    if (!tokens.back().valid || tokens.back().kind == kLikeTokenEnd) break;
    pos = tokens.back().end;
  }
  std::size_t pendingBegin = 0, pendingEnd = 0;
  // After a rewritten group or function the text that follows gets a blank
  // before it, so that a field name at the end does not run into a word.
  bool separate = false;
  const auto appendPending = [&](std::size_t end) {
    if (end <= pendingBegin) return true;
    if (separate && !IsBlank(Byte(text[pendingBegin])) && !Append(out, " ")) return false;
    return Append(out, text.substr(pendingBegin, end - pendingBegin));
  };
  // The text read since the last group or function, and a blank after it.
  const auto flushPending = [&] {
    return pendingEnd <= pendingBegin || (appendPending(pendingEnd) && Append(out, " "));
  };
  for (std::size_t i = 0; i < tokens.size() && bits_ == 0; ++i) {
    const Token& token = tokens[i];
    if (!token.valid) {
      bits_ |= kLikeErrToken;
      break;
    }
    switch (token.kind) {
      case kLikeTokenEnd:
        appendPending(text.size());
        break;
      case kLikeTokenGroup: {
        if (!flushPending()) break;
        std::string inner;
        const std::string_view inside = text.substr(token.begin + 1, token.end - token.begin - 2);
        Level(inside, depth + 1, IsLogicalTerm(tokens, i, text, logical), inner);
        // The parentheses stay: the compiler takes some malformed texts, and
        // reads them otherwise without.
        if (bits_ != 0 || !Append(out, "(") || !Append(out, inner) || !Append(out, ")")) break;
        pendingBegin = pendingEnd = token.end;
        separate = true;
        break;
      }
      case kLikeTokenFunction: {
        const std::string_view name = text.substr(token.begin + 1, token.nameEnd - token.begin - 1);
        if (!EqualsIgnoringCase(name, "LIKE")) {
          bits_ |= kLikeErrNotConvertible;
          break;
        }
        if (!flushPending()) break;
        // As an operand of anything but AND and OR, the comparisons would
        // not stand for the test: the compiler swaps the operands of a
        // comparison with a function call second, but not with AND second.
        if (!IsLogicalTerm(tokens, i, text, logical)) {
          bits_ |= kLikeErrNotConvertible;
          break;
        }
        const std::optional<std::string> comparisons = Convert(text, token);
        if (!comparisons || !Append(out, *comparisons)) break;
        converted_ = true;
        pendingBegin = pendingEnd = token.end;
        separate = true;
        break;
      }
      case kLikeTokenWord:
        if (!CompilerReadsWordAlike(token, text)) bits_ |= kLikeErrToken;
        if (IsWord(token, text, "OR")) bits_ |= kLikeErrOr;
        pendingEnd = token.end;
        break;
      case kLikeTokenString:
        if (!CompilerAgrees(text, token)) bits_ |= kLikeErrToken;
        pendingEnd = token.end;
        break;
      default:
        // A window field reference holds any bytes up to its "]", which this
        // scanner would read as tokens of the condition.
        if (IsChar(token, text, '[')) bits_ |= kLikeErrToken;
        pendingEnd = token.end;
        break;
    }
  }
}

std::optional<std::string> Rewriter::Convert(std::string_view text, const Token& function) {
  const auto fail = [this](USHORT bit) -> std::optional<std::string> {
    bits_ |= bit;
    return std::nullopt;
  };
  if (function.groupBegin == kInvalid) return fail(kLikeErrToken);
  const std::string_view args =
      text.substr(function.groupBegin + 1, function.end - function.groupBegin - 2);
  const Token field = likecnv::ScanToken(args, 0);
  const Token comma = likecnv::ScanToken(args, field.valid ? field.end : 0);
  const Token pattern = likecnv::ScanToken(args, comma.end);
  if (!field.valid || field.kind != kLikeTokenWord || !CompilerReadsWordAlike(field, args) ||
      !comma.valid ||
      !IsChar(comma, args, ',') || !pattern.valid || pattern.kind != kLikeTokenString ||
      !CompilerAgrees(args, pattern)) {
    return fail(kLikeErrToken);
  }
  const Token end = likecnv::ScanToken(args, pattern.end);
  if (!end.valid || end.kind != kLikeTokenEnd) return fail(kLikeErrToken);
  // The compiler skips only the space between tokens; any other blank that
  // the rewriting would drop makes the condition one that it refuses.
  const std::string_view call = text.substr(function.begin, function.end - function.begin);
  const std::size_t patternAt = Offset(args) + pattern.begin - Offset(call);
  const std::size_t patternSize = pattern.end - pattern.begin;
  for (std::size_t i = 0; i < call.size(); ++i) {
    if ((i < patternAt || i >= patternAt + patternSize) && IsBlank(Byte(call[i])) &&
        call[i] != ' ') {
      return fail(kLikeErrToken);
    }
  }

  const std::optional<std::string> content =
      CompilerStringContent(args.substr(pattern.begin + 1, patternSize - 2));
  if (!content) return fail(kLikeErrNotConvertible);
  const std::optional<LiteralPattern> read = ReadPattern(*content);
  if (!read) return fail(kLikeErrNotConvertible);
  const std::optional<std::string> lower = StringConstant(read->literal);
  if (!lower) return fail(kLikeErrNotConvertible);

  const std::string_view name = args.substr(field.begin, field.end - field.begin);
  std::string result;
  if (!read->prefix) {
    result.append(name).append(" = ").append(*lower);
    return result;
  }
  if (mode_ == kLikeBothBounds || mode_ == kLikeLowerBound) {
    result.append(*lower).append(" <= ").append(name);
  }
  if (mode_ == kLikeBothBounds) result.append(" AND ");
  if (mode_ == kLikeBothBounds || mode_ == kLikeUpperBound) {
    const std::optional<std::string> upperBytes = UpperBound(read->literal);
    const std::optional<std::string> upper =
        upperBytes ? StringConstant(*upperBytes) : std::nullopt;
    if (!upper) return fail(kLikeErrNotConvertible);
    result.append(name).append(" < ").append(*upper);
  }
  return result;
}

}  // namespace

USHORT FwdLikeCnv(const char* src, char* dst, std::size_t dstSize, USHORT mode,
                  USHORT* pErr) noexcept {
  USHORT bits = 0;
  bool converted = false;
  if (dst != nullptr && dstSize > 0) dst[0] = '\0';
  if (src == nullptr) {
    bits = kLikeErrToken;
  } else if (dst == nullptr || dstSize == 0) {
    bits = kLikeErrMemory;
  } else if (mode != kLikeBothBounds && mode != kLikeLowerBound && mode != kLikeUpperBound) {
    bits = kLikeErrNotConvertible;
  } else {
    try {
      const std::string_view whole(src);
      Rewriter rewriter(whole, mode, dstSize - 1);
      std::string out;
      rewriter.Level(whole, 0, true, out);
      bits = rewriter.bits();
      converted = rewriter.converted();
      std::memcpy(dst, out.data(), out.size());
      dst[out.size()] = '\0';
    } catch (const std::bad_alloc&) {
      bits = kLikeErrMemory;
    }
  }
  if (pErr != nullptr) *pErr = bits;
  return bits == 0 && converted ? 1 : 0;
}

}  // namespace kor
