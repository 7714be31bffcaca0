// Token readers of the expression compiler. Each reader copies the token's
// text into the fixed token buffer, bounded by the reader's own limit, and
// allocates the token.
#include "btrv/exprcalc/tokenizer.h"

#include <cstring>

#include "btrv/exprcalc/chartype.h"
#include "btrv/exprcalc/pcode.h"
#include "btrv/exprcalc/signature.h"

namespace kor::expr {
namespace {

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Only ASCII letters are raised; bytes above 0x7F pass unchanged, so Matches ignores case for the
// word symbols and leaves double-byte text alone.
std::uint8_t Upper(std::uint8_t c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

struct Symbol {
  const char* symbol;
  const char* text;
  std::uint16_t nType;
};

// Searched in this order: a two-byte symbol before its one-byte prefix.
constexpr Symbol kComparisons[] = {
    {"==", "EQ", kEq}, {"<>", "NE", kNe}, {"!=", "NE", kNe}, {"<=", "LE", kLe},
    {"=<", "LE", kLe}, {">=", "GE", kGe}, {"=>", "GE", kGe}, {"<", "LT", kLt},
    {">", "GT", kGt},  {"=", "EQ", kEq},
};

constexpr Symbol kLogicals[] = {
    {"OR", "OR", kOr}, {"||", "OR", kOr}, {"AND", "AND", kAnd}, {"&&", "AND", kAnd}};

// The symbol's length when the input starts with it (any case), else 0.
std::size_t Matches(const std::uint8_t* input, const char* symbol) {
  std::size_t i = 0;
  for (; symbol[i] != '\0'; ++i) {
    if (Upper(input[i]) != static_cast<std::uint8_t>(symbol[i])) return 0;
  }
  return i;
}

}  // namespace

bool Lexer::Append(std::size_t& length, std::uint8_t c, std::size_t limit) {
  if (length >= limit) return false;
  szToken[length++] = static_cast<char>(c);
  return true;
}

std::uint16_t Lexer::GetToken(TokenPtr& token) {
  // Cleared first so that a cancelled run of signs leaves a null token beside EXPR_OK.
  token.reset();
  pInput = SkipSpace(pInput);
  // Taken after the blanks are skipped, so TokenOffset points at the token's first byte even when
  // its reader fails.
  tokenStart_ = pInput;
  szToken[0] = '\0';
  const std::uint8_t c = *pInput;
  switch (c) {
    case '\0':
      return GetEOL(token);
    case '(':
      return GetSingle(token, kLeftParen);
    case ')':
      return GetSingle(token, kRightParen);
    case ',':
      return GetSingle(token, kComma);
    case '$':
      return GetFunc(token);
    case '\'':
      return GetString(token);
    case '[':
      return GetWindField(token);
    case '*':
    case '/':
    case '%':
      return GetOperater2(token);
    case '+':
    case '-': {
      // After an operand or ')' a sign is binary (a-1 gives SUB); otherwise -1 is a signed number,
      // and a sign just before the end reaches GetNumber and fails for want of a digit.
      if (BinaryContext()) return GetOperater2(token);
      const std::uint8_t next = pInput[1];
      if (IsDigit(next) || next == '.' || next == '\0') return GetNumber(token);
      return GetOperater1(token);
    }
    case '!':
    case '=':
    case '<':
    case '>':
      return GetCmpOp(token);
    case '&':
    case '|':
      return GetLogOp(token);
    default:
      break;
  }
  if (c == '.' || IsDigit(c)) return GetNumber(token);
  const CharClass cls = CharType(c);
  if (cls == kLetter || cls == kLeadByte) {
    // A word right after an operand can only be OR or AND, so in a AND b the AND is read as an
    // operator, while a word in leading position is a file field.
    return BinaryContext() ? GetLogOp(token) : GetFileField(token);
  }
  return EXPR_ERR_SYNTAX;
}

std::uint16_t Lexer::GetEOL(TokenPtr& token) {
  // pInput is not moved, so further calls keep giving end tokens.
  token = MakeDummy(kEnd);
  return token ? EXPR_OK : EXPR_ERR_MEMORY;
}

std::uint16_t Lexer::GetSingle(TokenPtr& token, std::uint16_t nType) {
  const char text[2] = {static_cast<char>(*pInput++), '\0'};
  token = AllocToken(nType, 0, 0, 0, nullptr, text);
  return token ? EXPR_OK : EXPR_ERR_MEMORY;
}

std::uint16_t Lexer::MakeRowToken(TokenPtr& token, std::uint16_t nType, const char* text) {
  // The row supplies the result type in type[0] and the operand types after it.
  const FD* row = RowByNumber(GetFuncNo(text, 0));
  token = AllocToken(nType, row->type[0], row->pchk, row->prms, row->type + 1, text);
  return token ? EXPR_OK : EXPR_ERR_MEMORY;
}

// Consumes the whole run of signs; with --5 it takes both minus signs, yields no token, and the 5
// is read next as a number.
std::uint16_t Lexer::GetOperater1(TokenPtr& token) {
  int minus = 0;
  while (*pInput == '+' || *pInput == '-') {
    if (*pInput == '-') ++minus;
    ++pInput;
  }
  if (minus % 2 == 0) return EXPR_OK;
  _Flags |= EXPR_FLAG_ARITHMETIC;
  return MakeRowToken(token, kNegate, "NEG");
}

std::uint16_t Lexer::GetOperater2(TokenPtr& token) {
  static constexpr struct {
    std::uint8_t symbol;
    const char* text;
    std::uint16_t nType;
  } kOperators[] = {{'+', "ADD", kAddOp}, {'-', "SUB", kSubOp}, {'*', "MUL", kMulOp},
                    {'/', "DIV", kDivOp}, {'%', "MOD", kModOp}};
  const std::uint8_t c = *pInput++;
  _Flags |= EXPR_FLAG_ARITHMETIC;
  for (const auto& op : kOperators) {
    if (op.symbol == c) return MakeRowToken(token, op.nType, op.text);
  }
  return EXPR_ERR_SYNTAX;
}

std::uint16_t Lexer::GetNumber(TokenPtr& token) {
  const std::uint8_t* p = pInput;
  std::size_t length = 0;
  // The sign stays in the token text, so -1.5 is kept as -1.5.
  if (*p == '+' || *p == '-') Append(length, *p++, kMaxNumberText);
  bool point = false, digit = false;
  for (;; ++p) {
    const std::uint8_t c = *p;
    if (IsDigit(c)) {
      digit = true;
    } else if (c == '.') {
      // A second point fails, as in 1.2.3; .5 and 5. are accepted, but a lone point fails at the
      // digit check below.
      if (point) return EXPR_ERR_SYNTAX;
      point = true;
    } else {
      break;
    }
    if (!Append(length, c, kMaxNumberText)) return EXPR_ERR_SYNTAX;
  }
  if (!digit) return EXPR_ERR_SYNTAX;
  szToken[length] = '\0';
  pInput = p;
  token = AllocToken(kNumberConst, EXPR_TYPE_NUMBER, 0, 0, nullptr, szToken);
  return token ? EXPR_OK : EXPR_ERR_MEMORY;
}

std::uint16_t Lexer::GetString(TokenPtr& token) {
  const std::uint8_t* p = pInput + 1;
  std::size_t length = 0;
  for (;;) {
    const std::uint8_t c = *p;
    if (c == '\'') {
      ++p;
      break;
    }
    // A lead byte and the byte after it are copied as a pair, so a trail byte of 0x5C is not taken
    // as an escape.
    if (CharType(c) == kLeadByte) {
      if (p[1] == '\0') return EXPR_ERR_SYNTAX;
      if (!Append(length, c, kMaxStringConstant) || !Append(length, p[1], kMaxStringConstant)) {
        return EXPR_ERR_SYNTAX;
      }
      p += 2;
      continue;
    }
    // For the text 'it\'s' the value is it's; for 'a\' the quote is the last byte, so the
    // backslash is kept and the value is a\.
    if (c == '\\' && p[1] == '\'') {
      // An escaped quote, unless that quote ends the whole text: then it
      // closes the string and the backslash is an ordinary byte.
      const bool escape = p[2] != '\0';
      if (!Append(length, escape ? '\'' : '\\', kMaxStringConstant)) return EXPR_ERR_SYNTAX;
      p += escape ? 2 : 1;
      continue;
    }
    if (CharType(c) == kControl) return EXPR_ERR_SYNTAX;
    if (!Append(length, c, kMaxStringConstant)) return EXPR_ERR_SYNTAX;
    ++p;
  }
  szToken[length] = '\0';
  pInput = p;
  token = AllocToken(kStringConst, EXPR_TYPE_STRING, 0, 0, nullptr, szToken);
  return token ? EXPR_OK : EXPR_ERR_MEMORY;
}

std::uint16_t Lexer::MakeFieldToken(TokenPtr& token, std::uint16_t nType, std::uint16_t kind) {
  if (callback_.proc == nullptr) return EXPR_ERR_FIELD;
  USHORT word = kind;
  // A null data pointer marks the compile-time query: the kind goes in through word, the field's
  // type comes back in it, and any nonzero return refuses the name.
  if (callback_.proc(callback_.context, szToken, nullptr, &word) != 0) return EXPR_ERR_FIELD;
  // The top bit is dropped before the check, so a type word with 0x8000 set is judged by its low
  // 15 bits.
  const std::uint16_t type = word & 0x7FFF;
  if (!IsValueType(type)) return EXPR_ERR_FIELD;
  token = AllocToken(nType, type, 0, 0, nullptr, szToken);
  return token ? EXPR_OK : EXPR_ERR_MEMORY;
}

// A file field name is letters, digits, double-byte pairs and at most one point not at its end:
// emp.name passes, emp. and a.b.c are syntax errors.
std::uint16_t Lexer::GetFileField(TokenPtr& token) {
  const std::uint8_t* p = pInput;
  std::size_t length = 0;
  bool point = false, endsWithPoint = false;
  for (;;) {
    const std::uint8_t c = *p;
    const CharClass cls = CharType(c);
    if (cls == kLeadByte) {
      if (p[1] == '\0') return EXPR_ERR_SYNTAX;
      if (!Append(length, c, kMaxFieldName) || !Append(length, p[1], kMaxFieldName)) {
        return EXPR_ERR_SYNTAX;
      }
      p += 2;
      endsWithPoint = false;
      continue;
    }
    if (cls == kDigit || cls == kLetter) {
      endsWithPoint = false;
    } else if (c == '.') {
      if (point) return EXPR_ERR_SYNTAX;
      point = endsWithPoint = true;
    } else {
      break;
    }
    if (!Append(length, c, kMaxFieldName)) return EXPR_ERR_SYNTAX;
    ++p;
  }
  if (endsWithPoint) return EXPR_ERR_SYNTAX;
  szToken[length] = '\0';
  pInput = p;
  // Set before the callback answers, so the flag stays set when the name is refused.
  _Flags |= EXPR_FLAG_FILE_FIELD;
  return MakeFieldToken(token, kFileField, EXPR_KIND_FILE_FIELD);
}

// The name lies between the brackets: [a\]b] names a]b, [a\b] names a\b, and [] is a syntax error
// at the length check.
std::uint16_t Lexer::GetWindField(TokenPtr& token) {
  const std::uint8_t* p = pInput + 1;
  std::size_t length = 0;
  for (;;) {
    std::uint8_t c = *p;
    if (c == ']') {
      ++p;
      break;
    }
    if (c == '\\') {
      // "\]" puts a bracket into the name; before any other character the
      // backslash stays, and that character is taken as it is.
      const std::uint8_t next = p[1];
      if (next == ']') {
        if (!Append(length, ']', kMaxFieldName)) return EXPR_ERR_SYNTAX;
        p += 2;
        continue;
      }
      if (CharType(next) == kControl) return EXPR_ERR_SYNTAX;
      if (!Append(length, c, kMaxFieldName)) return EXPR_ERR_SYNTAX;
      // The byte after a kept backslash then goes through the double-byte and control checks below
      // like any other.
      c = *++p;
    }
    if (CharType(c) == kLeadByte) {
      if (p[1] == '\0') return EXPR_ERR_SYNTAX;
      if (!Append(length, c, kMaxFieldName) || !Append(length, p[1], kMaxFieldName)) {
        return EXPR_ERR_SYNTAX;
      }
      p += 2;
      continue;
    }
    if (CharType(c) == kControl) return EXPR_ERR_SYNTAX;
    if (!Append(length, c, kMaxFieldName)) return EXPR_ERR_SYNTAX;
    ++p;
  }
  if (length == 0) return EXPR_ERR_SYNTAX;
  szToken[length] = '\0';
  pInput = p;
  return MakeFieldToken(token, kWindowField, EXPR_KIND_WINDOW_FIELD);
}

// The name after $ must start with a letter and be followed, past any blanks, by '('.
std::uint16_t Lexer::GetFunc(TokenPtr& token) {
  const std::uint8_t* p = pInput + 1;
  if (CharType(*p) != kLetter) return EXPR_ERR_SYNTAX;
  std::size_t length = 0;
  while (CharType(*p) == kLetter || CharType(*p) == kDigit) {
    if (!Append(length, *p++, kMaxFunctionName)) return EXPR_ERR_SYNTAX;
  }
  szToken[length] = '\0';
  const std::uint8_t* next = SkipSpace(p);
  if (*next != '(') return EXPR_ERR_SYNTAX;
  const FD* row = RowByNumber(GetFuncNo(szToken, 0));
  // An unknown name leaves it in szToken, where TokenText reports it.
  if (row == nullptr) return EXPR_ERR_FUNCTION;
  // pInput stops at '(' so the parenthesis is read as its own next token.
  pInput = next;
  _Flags |= EXPR_FLAG_FUNCTION;
  token = AllocToken(kFunction, row->type[0], row->pchk, row->prms, row->type + 1, szToken);
  return token ? EXPR_OK : EXPR_ERR_MEMORY;
}

std::uint16_t Lexer::GetCmpOp(TokenPtr& token) {
  // Table order makes <= win over <; a lone ! matches no entry and is a syntax error.
  for (const Symbol& s : kComparisons) {
    const std::size_t n = Matches(pInput, s.symbol);
    if (n == 0) continue;
    pInput += n;
    _Flags |= EXPR_FLAG_COMPARISON;
    return MakeRowToken(token, s.nType, s.text);
  }
  return EXPR_ERR_SYNTAX;
}

std::uint16_t Lexer::GetLogOp(TokenPtr& token) {
  // Symbols compare without case; a lone & or | fails, as does a word after an operand, such as b
  // in a b.
  for (const Symbol& s : kLogicals) {
    const std::size_t n = Matches(pInput, s.symbol);
    if (n == 0) continue;
    pInput += n;
    _Flags |= s.nType == kAnd ? EXPR_FLAG_AND : EXPR_FLAG_OR;
    return MakeRowToken(token, s.nType, s.text);
  }
  return EXPR_ERR_SYNTAX;
}

}  // namespace kor::expr
