// Rewriting of LIKE tests in filter conditions into comparisons, so that the
// record manager's filters and the key ranges can serve them:
// $LIKE(F,'abc%') becomes 'abc' <= F AND F < 'abd', $LIKE(F,'abc') F = 'abc'.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kor/kortypes.h"

namespace kor {

// Token kinds of the condition scanner.
enum LikeTokenKind : USHORT {
  kLikeTokenEnd = 0,
  kLikeTokenChar = 1,      // one character that starts no other token
  kLikeTokenWord = 2,      // a name or a number
  kLikeTokenGroup = 3,     // "(" to the matching ")", parentheses included
  kLikeTokenString = 4,    // a quoted string, quotes included
  kLikeTokenFunction = 5,  // "$", the name and its group, blanks left out
};

// Error bits of FwdLikeCnv.
inline constexpr USHORT kLikeErrToken = 0x01;           // unreadable token, or bad $LIKE arguments
inline constexpr USHORT kLikeErrMemory = 0x02;          // no memory, or the result does not fit
inline constexpr USHORT kLikeErrOr = 0x04;              // the word OR occurs
inline constexpr USHORT kLikeErrNotConvertible = 0x08;  // another function, or a pattern kept as it is

// Modes of FwdLikeCnv: which bounds a prefix pattern gives. An exact
// pattern gives the same equality in every mode.
inline constexpr USHORT kLikeBothBounds = 0;  // the condition that is compiled
inline constexpr USHORT kLikeLowerBound = 1;  // key range of an ascending index
inline constexpr USHORT kLikeUpperBound = 2;  // key range of a descending index

// The scanner. Each reader takes one token from the front of cursor: blanks
// before it are skipped by GetToken only. When the token is valid the
// reader returns true, moves cursor behind it and stores its text in *text
// when text is not null; otherwise cursor stays where it was.
bool GetToken(std::string_view& cursor, std::string* text, USHORT* kind);
bool GetWord(std::string_view& cursor, std::string* text);
bool GetParen(std::string_view& cursor, std::string* text);
bool GetString(std::string_view& cursor, std::string* text);
bool GetFunc(std::string_view& cursor, std::string* text);

// Rewrites every $LIKE of the condition src whose pattern is an exact text
// or a prefix followed by "%", and that stands as a term of AND or OR, into
// comparisons; the rest of the text, parentheses included, is copied. The
// result (at most dstSize bytes with its NUL) goes to dst. Returns 1 when
// the text was rewritten without error and at least one $LIKE was
// converted, else 0; *pErr (when pErr is not null) receives the error bits.
// The rewritten condition selects exactly the records that src selects
// (modes 1 and 2: at least those); where that cannot be made sure, the call
// gives up with an error bit, and the caller keeps src.
USHORT FwdLikeCnv(const char* src, char* dst, std::size_t dstSize, USHORT mode,
                  USHORT* pErr) noexcept;

}  // namespace kor
