// The token record of the expression compiler: one node of the parse tree,
// owning its operand subtrees and its text.
#pragma once

#include <cstdint>
#include <memory>

#include "btrv/exprcalc/limits.h"

namespace kor::expr {

// Token types (nType); the class (nClas) follows from the type.
enum TokenType : std::uint16_t {
  kBottom = 0,
  kEnd = 1,
  kOr = 2,
  kAnd = 3,
  kEq = 4,
  kGt = 5,
  kLt = 6,
  kNe = 7,
  kGe = 8,
  kLe = 9,
  kAddOp = 10,
  kSubOp = 11,
  kMulOp = 12,
  kDivOp = 13,
  kModOp = 14,
  kFunction = 15,
  kComma = 16,
  kWindowField = 17,
  kFileField = 18,
  kStringConst = 19,
  kNumberConst = 20,
  kPlaceholder = 21,
  kNegate = 22,
  kLeftParen = 23,
  kRightParen = 24,
};

// Token classes; a larger class binds tighter.
enum TokenClass : std::uint16_t {
  kClassBottom = 0,
  kClassEnd = 1,
  kClassOr = 2,
  kClassAnd = 3,
  kClassComparison = 4,
  kClassAdditive = 5,
  kClassMultiplicative = 6,
  kClassFunction = 7,
  kClassComma = 8,
  kClassOperand = 9,
  kClassNegate = 10,
  kClassLeftParen = 11,
  kClassRightParen = 12,
  kClassNone = 0xFFFF,
};

std::uint16_t SetTokenClass(std::uint16_t nType);

struct Token;
using TokenPtr = std::unique_ptr<Token>;

struct Token {
  std::uint16_t nClas = 0;
  std::uint16_t nType = 0;
  std::uint16_t nRval = 0;  // value type of the result, or of the operand
  std::uint16_t nPchk = 0;  // operand check mode 0 to 3
  std::uint16_t nPrms = 0;  // operand count
  std::uint16_t height = 1; // levels of the subtree below and including this token
  std::uint16_t paramTypes[kMaxOperands] = {};
  TokenPtr operands[kMaxOperands];
  std::unique_ptr<char[]> text;  // NUL-terminated
};

// A new token with a copy of the parameter types and of the text; null when
// memory is short.
TokenPtr AllocToken(std::uint16_t nType, std::uint16_t nRval, std::uint16_t nPchk,
                    std::uint16_t nPrms, const std::uint16_t* paramTypes, const char* text);

// A token with no operands and an empty text.
TokenPtr MakeDummy(std::uint16_t nType);

}  // namespace kor::expr
