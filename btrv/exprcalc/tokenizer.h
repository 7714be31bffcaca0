// The tokenizer of the expression compiler: cuts the expression text into
// tokens (Shift-JIS aware), asks the caller's callback for the value type of
// every field name, and records the shape flags of the expression.
#pragma once

#include <cstdint>

#include "btrv/exprcalc/limits.h"
#include "btrv/exprcalc/token.h"
#include "kor/exprcalc.h"

namespace kor::expr {

struct FieldCallback {
  APPSUB proc;
  void* context;
};

class Lexer {
 public:
  Lexer(const char* text, FieldCallback callback, std::uint16_t& flags)
      : pInput(reinterpret_cast<const std::uint8_t*>(text)), text_(pInput), tokenStart_(pInput),
        callback_(callback), _Flags(flags) {}

  // Reads one token at the read position and advances past it. A run of
  // signs that cancels out yields no token (null) with status 0.
  std::uint16_t GetToken(TokenPtr& token);

  // The class of the token read before the current one, which decides
  // whether "+", "-" and words are binary operators.
  void SetLastClass(std::uint16_t tokenClass) { _Class = tokenClass; }
  std::uint16_t LastClass() const { return _Class; }

  // Where the token read last (or being read when a reader failed) starts,
  // as a byte offset in the text; and the name a field or function reader
  // took there, which is what a refused name is reported by.
  std::size_t TokenOffset() const { return static_cast<std::size_t>(tokenStart_ - text_); }
  const char* TokenText() const { return szToken; }

 private:
  std::uint16_t GetEOL(TokenPtr& token);
  std::uint16_t GetSingle(TokenPtr& token, std::uint16_t nType);
  std::uint16_t GetOperater1(TokenPtr& token);
  std::uint16_t GetOperater2(TokenPtr& token);
  std::uint16_t GetNumber(TokenPtr& token);
  std::uint16_t GetString(TokenPtr& token);
  std::uint16_t GetFileField(TokenPtr& token);
  std::uint16_t GetWindField(TokenPtr& token);
  std::uint16_t GetFunc(TokenPtr& token);
  std::uint16_t GetCmpOp(TokenPtr& token);
  std::uint16_t GetLogOp(TokenPtr& token);

  // A token of the signature row named by text (operators).
  std::uint16_t MakeRowToken(TokenPtr& token, std::uint16_t nType, const char* text);
  std::uint16_t MakeFieldToken(TokenPtr& token, std::uint16_t nType, std::uint16_t kind);
  bool Append(std::size_t& length, std::uint8_t c, std::size_t limit);
  bool BinaryContext() const { return _Class == kClassOperand || _Class == kClassRightParen; }

  const std::uint8_t* pInput;
  const std::uint8_t* text_;
  const std::uint8_t* tokenStart_;
  FieldCallback callback_;
  std::uint16_t& _Flags;
  std::uint16_t _Class = kClassBottom;
  char szToken[kTokenTextSize] = {};
};

}  // namespace kor::expr
