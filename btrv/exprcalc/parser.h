// The operator-precedence parser of the expression compiler: builds a typed
// parse tree from the tokens, selects overloads by argument count, checks
// operand types and converts constants to the types they are used as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "btrv/exprcalc/limits.h"
#include "btrv/exprcalc/token.h"
#include "btrv/exprcalc/tokenizer.h"

namespace kor::expr {

// Answers of CheckPrio.
enum Priority : std::uint16_t {
  kReduce = 0,
  kAccept = 1,
  kPush = 2,
  kPriorityError = 0xFFFF,
};

// Decides what happens to a new token of class next with a token of class
// top on the operator stack; previous is the class of the token read before
// the new one.
std::uint16_t CheckPrio(std::uint16_t top, std::uint16_t next, std::uint16_t previous,
                        bool inFunction);

// Converts a constant operand to the one required type (logical, time or
// date); 0 or 1003.
std::uint16_t CheckParamType(std::uint16_t required, Token& operand);

class Parser {
 public:
  Parser(const char* text, FieldCallback callback) : lexer_(text, callback, _Flags) {}

  // Parses the whole text; on success exactly one tree is on the operand
  // stack, at Root().
  std::uint16_t AnarizeMain();

  const Token* Root() const { return PstkLvl >= 1 ? PstkTbl[1].get() : nullptr; }
  std::uint16_t Flags() const { return _Flags; }
  void AddFlags(std::uint16_t flags) { _Flags |= flags; }
  const Lexer& lexer() const { return lexer_; }

 private:
  std::uint16_t AddParseTree(TokenPtr token);
  std::uint16_t CheckOperandType(Token& token);
  bool CheckFuncPrms(TokenPtr& slot, std::uint16_t count);
  std::uint16_t CloseParenthesis();

  std::uint16_t PushOperator(TokenPtr token);
  TokenPtr PopOperator() { return std::move(OstkTbl[OstkLvl--]); }
  Token& TopOperator() { return *OstkTbl[OstkLvl]; }

  std::uint16_t _Flags = 0;
  Lexer lexer_;
  TokenPtr OstkTbl[kParseLevels + 1];
  int OstkLvl = 0;
  TokenPtr PstkTbl[kParseLevels + 1];
  int PstkLvl = 0;
  std::uint16_t argCount_[kMaxNesting + 1] = {};
  int depth_ = 0;
};

// Where the parse of a text stops, for messages to people: the status (0
// when the text parses), the byte offset of the token at which the parser
// stopped, and the field or function name read there (for a refused field
// name, 1005, and an unknown function, 1002).
struct ParseStop {
  std::uint16_t status = EXPR_OK;
  std::size_t offset = 0;
  std::string name;
};
ParseStop FindParseStop(const char* text, FieldCallback callback);

}  // namespace kor::expr
