// The condition scanner: cuts a filter condition into ends, single
// characters, words, parenthesised groups, quoted strings and functions,
// taking the two bytes of a double-byte character together.
#include "btrv/korbtrv/likecnv/scan.h"

#include <string>

#include "btrv/korbtrv/dbcs/dbcs.h"
#include "btrv/korbtrv/likecnv/likecnv.h"

namespace kor::likecnv {
namespace {

// ASCII ranges only, so no byte of the upper half ever counts as a letter or digit here.
bool IsAsciiAlnum(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A word can start with a byte kor::iskanji accepts, but with no other upper-half byte. It also
// cannot start with '.', so ".5" scans as the single character "." and then "5".
bool StartsWord(std::uint8_t c) { return kor::iskanji(c) || IsAsciiAlnum(c) || c == '_'; }

// Reads the byte as unsigned, so upper-half bytes compare as 0x80 and above instead of as negative
// values.
std::uint8_t At(std::string_view text, std::size_t pos) {
  return static_cast<std::uint8_t>(text[pos]);
}

}  // namespace

// The blank bytes are space and the five bytes tab, line feed, vertical tab, form feed and
// carriage return.
bool IsBlank(std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Every printable ASCII byte except space, digits and letters; this includes '_' and '.', which
// ScanWord takes into a word before it ever tests for punctuation.
bool IsPunctuation(std::uint8_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Returns the offset behind the word starting at pos. An upper-half byte skips its partner
// unchecked, so "A\xB1(" scans as one word.
std::size_t ScanWord(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || !StartsWord(At(text, pos))) return kInvalid;
  std::size_t i = pos;
  while (i < text.size()) {
    const std::uint8_t c = At(text, i);
    if (c >= 0x80) {
      // A byte of the upper half takes its partner; at the end of the text
      // there is none.
      if (i + 1 >= text.size()) return kInvalid;
      i += 2;
    } else if (IsAsciiAlnum(c) || c == '_' || c == '.') {
      ++i;
    } else {
      break;
    }
  }
  // The loop stops on an ASCII byte that cannot continue a word; unless it is a blank or
  // punctuation, the word is rejected, as in "A\x01".
  if (i < text.size() && !IsBlank(At(text, i)) && !IsPunctuation(At(text, i))) return kInvalid;
  return i;
}

// Returns the offset behind the closing quote: for "'it\\'s' x" that is 7. A backslash or a byte
// accepted by kor::iskanji takes the next byte along, so neither an escaped quote nor a partner
// byte ends the string. A newline anywhere, even right after such a byte, makes the string
// invalid.
std::size_t ScanString(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || text[pos] != '\'') return kInvalid;
  for (std::size_t i = pos + 1; i < text.size();) {
    const std::uint8_t c = At(text, i);
    if (c == '\n') return kInvalid;
    if (c == '\'') return i + 1;
    if (kor::iskanji(c) || c == '\\') {
      if (i + 1 >= text.size() || text[i + 1] == '\n') return kInvalid;
      i += 2;
    } else {
      ++i;
    }
  }
  return kInvalid;
}

// The first byte is '(', so depth reaches 1 at once, and the offset behind the ')' that brings it
// back to 0 is returned. Quoted strings are skipped whole and partner bytes are taken with their
// lead byte, so neither counts as a parenthesis. Text that ends first, as in "(a (b)", is invalid.
std::size_t ScanParen(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || text[pos] != '(') return kInvalid;
  std::size_t depth = 0;
  for (std::size_t i = pos; i < text.size();) {
    const std::uint8_t c = At(text, i);
    if (c == '\'') {
      i = ScanString(text, i);
      if (i == kInvalid) return kInvalid;
      continue;
    }
    if (kor::iskanji(c)) {
      if (i + 1 >= text.size()) return kInvalid;
      i += 2;
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i + 1;
    }
    ++i;
  }
  return kInvalid;
}

// begin lies after the leading blanks. A function name must be a word whose first byte is ASCII,
// so "$ x" and an upper-half name fail. Blanks between the name and "(" are skipped, and the group
// is optional: "$DATE x" ends at the name.
Token ScanToken(std::string_view text, std::size_t pos) {
  while (pos < text.size() && IsBlank(At(text, pos))) ++pos;
  Token token;
  token.begin = pos;
  if (pos >= text.size()) {
    token.kind = kLikeTokenEnd;
    token.valid = true;
    // An End token is valid and empty, with begin and end both at the end of the text.
    token.end = text.size();
    return token;
  }
  const std::uint8_t c = At(text, pos);
  if (c == '(') {
    token.kind = kLikeTokenGroup;
    token.end = ScanParen(text, pos);
  } else if (c == '\'') {
    token.kind = kLikeTokenString;
    token.end = ScanString(text, pos);
  } else if (c == '$') {
    token.kind = kLikeTokenFunction;
    token.nameEnd = pos + 1 < text.size() && At(text, pos + 1) < 0x80 ? ScanWord(text, pos + 1)
                                                                       : kInvalid;
    token.end = token.nameEnd;
    if (token.nameEnd != kInvalid) {
      std::size_t after = token.nameEnd;
      while (after < text.size() && IsBlank(At(text, after))) ++after;
      if (after < text.size() && text[after] == '(') {
        token.groupBegin = after;
        token.end = ScanParen(text, after);
      }
    }
  } else if (StartsWord(c)) {
    token.kind = kLikeTokenWord;
    token.end = ScanWord(text, pos);
  } else {
    token.kind = kLikeTokenChar;
    // Any other byte, including ')' and an upper-half byte that starts no word, is a one-byte
    // token.
    token.end = pos + 1;
  }
  token.valid = token.end != kInvalid;
  return token;
}

}  // namespace kor::likecnv

namespace kor {
namespace {

// Runs one reader on the front of cursor with the public convention.
template <typename Scan>
bool Take(std::string_view& cursor, std::string* text, Scan scan) {
  // The scanner runs from offset 0, so text is assigned and the cursor moved only after it reports
  // a valid end.
  const std::size_t end = scan(cursor);
  if (end == likecnv::kInvalid) return false;
  if (text != nullptr) text->assign(cursor.substr(0, end));
  cursor.remove_prefix(end);
  return true;
}

}  // namespace

bool GetWord(std::string_view& cursor, std::string* text) {
  return Take(cursor, text, [](std::string_view s) { return likecnv::ScanWord(s, 0); });
}

bool GetParen(std::string_view& cursor, std::string* text) {
  return Take(cursor, text, [](std::string_view s) { return likecnv::ScanParen(s, 0); });
}

bool GetString(std::string_view& cursor, std::string* text) {
  return Take(cursor, text, [](std::string_view s) { return likecnv::ScanString(s, 0); });
}

// The front byte must be '$'. The text is the name followed straight by the group, so blanks
// between them are dropped, and the cursor moves behind the group.
bool GetFunc(std::string_view& cursor, std::string* text) {
  if (cursor.empty() || cursor[0] != '$') return false;
  const likecnv::Token token = likecnv::ScanToken(cursor, 0);
  if (!token.valid) return false;
  if (text != nullptr) {
    text->assign(cursor.substr(0, token.nameEnd));
    if (token.groupBegin != likecnv::kInvalid) {
      text->append(cursor.substr(token.groupBegin, token.end - token.groupBegin));
    }
  }
  cursor.remove_prefix(token.end);
  return true;
}

// ScanToken skips leading blanks itself. For a function those blanks are removed first, so that
// GetFunc finds '$' at the front and scans the same token again; for other kinds the text starts
// at begin.
bool GetToken(std::string_view& cursor, std::string* text, USHORT* kind) {
  const likecnv::Token token = likecnv::ScanToken(cursor, 0);
  if (!token.valid) return false;
  if (kind != nullptr) *kind = token.kind;
  if (token.kind == kLikeTokenFunction) {
    cursor.remove_prefix(token.begin);
    return GetFunc(cursor, text);
  }
  if (text != nullptr) text->assign(cursor.substr(token.begin, token.end - token.begin));
  cursor.remove_prefix(token.end);
  return true;
}

}  // namespace kor
