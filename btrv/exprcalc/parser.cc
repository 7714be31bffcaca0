// Operator-precedence parsing with two stacks: operator tokens wait on the
// operator stack, finished subtrees on the operand stack. Operands pass
// through the operator stack first, so that the next token decides when they
// are reduced; that is how two operands in a row are caught.
#include "btrv/exprcalc/parser.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "btrv/exprcalc/constcheck.h"
#include "btrv/exprcalc/signature.h"

namespace kor::expr {
namespace {

bool IsFieldOrCall(const Token& t) { return t.nType == kFileField || t.nType == kFunction; }

// The comparison with its operands exchanged: a < b is b > a.
void Mirror(Token& t) {
  static constexpr struct {
    std::uint16_t from, to;
    const char* text;
  } kMirror[] = {{kGt, kLt, "LT"}, {kLt, kGt, "GT"}, {kGe, kLe, "LE"}, {kLe, kGe, "GE"}};
  std::swap(t.operands[0], t.operands[1]);
  for (const auto& m : kMirror) {
    if (t.nType == m.from) {
      t.nType = m.to;
      std::memcpy(t.text.get(), m.text, 3);  // all four texts are two letters
      return;
    }
  }
}

}  // namespace

std::uint16_t CheckPrio(std::uint16_t top, std::uint16_t next, std::uint16_t previous,
                        bool inFunction) {
  // ")" right after a comma is an empty argument, whatever waits below it.
  if (next == kClassRightParen && previous == kClassComma) return kPriorityError;
  if (top == kClassLeftParen && next != kClassEnd && next != kClassComma) {
    return next == kClassRightParen ? kAccept : kPush;
  }
  if (top == kClassFunction && next != kClassLeftParen) return kPriorityError;
  switch (next) {
    case kClassEnd:
      if (top == kClassComma || top == kClassLeftParen || top == kClassRightParen) {
        return kPriorityError;
      }
      return top == kClassBottom ? kAccept : kReduce;
    case kClassOr:
    case kClassAnd:
    case kClassComparison:
    case kClassAdditive:
    case kClassMultiplicative:
      if (top == kClassNegate) return kReduce;
      return next > top ? kPush : kReduce;
    case kClassFunction:
    case kClassOperand:
      return (top == kClassFunction || top == kClassOperand) ? kPriorityError : kPush;
    case kClassNegate:
    case kClassLeftParen:
      return kPush;
    case kClassComma:
      if (!inFunction || top == kClassBottom) return kPriorityError;
      if (top == kClassLeftParen) return previous != kClassLeftParen ? kAccept : kPriorityError;
      return kReduce;
    case kClassRightParen:
      return top == kClassBottom ? kPriorityError : kReduce;
    default:
      return kPriorityError;
  }
}

std::uint16_t CheckParamType(std::uint16_t required, Token& operand) {
  bool converted = false;
  switch (required) {
    case EXPR_TYPE_LOGICAL:
      converted = operand.nType == kNumberConst ||
                  (operand.nType == kStringConst && CheckBoolConst(operand.text.get()) == EXPR_OK);
      break;
    case EXPR_TYPE_TIME:
      converted = operand.nType == kStringConst && CheckTimeConst(operand.text.get()) == EXPR_OK;
      break;
    case EXPR_TYPE_DATE:
      converted = operand.nType == kStringConst && CheckDateConst(operand.text.get()) == EXPR_OK;
      break;
    default:
      break;
  }
  if (!converted) return EXPR_ERR_TYPE;
  operand.nRval = required;
  return EXPR_OK;
}

std::uint16_t Parser::PushOperator(TokenPtr token) {
  if (OstkLvl >= kParseLevels) return EXPR_ERR_STACK_FULL;
  OstkTbl[++OstkLvl] = std::move(token);
  return EXPR_OK;
}

std::uint16_t Parser::AnarizeMain() {
  TokenPtr bottom = MakeDummy(kBottom);
  if (!bottom) return EXPR_ERR_MEMORY;
  _Flags = 0;
  lexer_.SetLastClass(kClassBottom);
  depth_ = 0;
  OstkLvl = PstkLvl = 0;
  PushOperator(std::move(bottom));

  for (;;) {
    TokenPtr token;
    std::uint16_t status = lexer_.GetToken(token);
    if (status != EXPR_OK) return status;
    if (!token) continue;
    if (depth_ > 0 && argCount_[depth_] == 0 && token->nType != kLeftParen &&
        token->nType != kRightParen) {
      argCount_[depth_] = 1;
    }
    std::uint16_t answer;
    while ((answer = CheckPrio(TopOperator().nClas, token->nClas, lexer_.LastClass(),
                               depth_ > 0)) == kReduce) {
      status = AddParseTree(PopOperator());
      if (status != EXPR_OK) return status;
    }
    lexer_.SetLastClass(token->nClas);
    if (answer == kPriorityError) return EXPR_ERR_SYNTAX;
    if (token->nType == kComma) {
      ++argCount_[depth_];
      continue;
    }
    if (answer == kPush) {
      const bool function = token->nType == kFunction;
      if (function && depth_ == kMaxNesting) return EXPR_ERR_STACK_FULL;
      status = PushOperator(std::move(token));
      if (status != EXPR_OK) return status;
      if (function) argCount_[++depth_] = 0;
      continue;
    }
    if (token->nType == kRightParen) {
      status = CloseParenthesis();
      if (status != EXPR_OK) return status;
      continue;
    }
    return PstkLvl == 1 ? EXPR_OK : EXPR_ERR_SYNTAX;  // the end, with the bottom on top
  }
}

// ")" met its "(" on top of the operator stack. A function call before it is
// complete now: fitted to its argument count and reduced; inside an argument
// list a placeholder operand stands for it on the operator stack, so that an
// operand right after the call is caught as two operands in a row.
std::uint16_t Parser::CloseParenthesis() {
  PopOperator();
  if (TopOperator().nType == kFunction) {
    if (!CheckFuncPrms(OstkTbl[OstkLvl], argCount_[depth_])) return EXPR_ERR_TYPE;
    std::uint16_t status = AddParseTree(PopOperator());
    if (status != EXPR_OK) return status;
    if (depth_ > 1) {
      TokenPtr placeholder = MakeDummy(kPlaceholder);
      if (!placeholder) return EXPR_ERR_MEMORY;
      PushOperator(std::move(placeholder));  // two slots were just freed
    }
    --depth_;
  }
  if (TopOperator().nType == kNegate) return AddParseTree(PopOperator());
  return EXPR_OK;
}

bool Parser::CheckFuncPrms(TokenPtr& slot, std::uint16_t count) {
  if (count == slot->nPrms) return true;
  const FD* row = RowByArity(slot->text.get(), count);
  if (row == nullptr) return false;
  TokenPtr fitted =
      AllocToken(kFunction, row->type[0], row->pchk, row->prms, row->type + 1, slot->text.get());
  if (!fitted) return false;
  slot = std::move(fitted);
  return true;
}

std::uint16_t Parser::AddParseTree(TokenPtr token) {
  if (token->nPrms == 0) {
    if (token->nType == kPlaceholder) return EXPR_OK;
    if (PstkLvl >= kParseLevels) return EXPR_ERR_STACK_FULL;
    PstkTbl[++PstkLvl] = std::move(token);
    return EXPR_OK;
  }
  std::uint16_t height = 1;
  for (int i = token->nPrms - 1; i >= 0; --i) {
    if (PstkLvl == 0) return EXPR_ERR_SYNTAX;
    Token& q = *PstkTbl[PstkLvl];
    if ((token->paramTypes[i] & q.nRval) == 0) {
      if (token->nClas != kClassFunction) return EXPR_ERR_TYPE;
      if (CheckParamType(token->paramTypes[i], q) != EXPR_OK) return EXPR_ERR_TYPE;
    }
    height = std::max<std::uint16_t>(height, q.height + 1);
    token->operands[i] = std::move(PstkTbl[PstkLvl--]);
  }
  // Code generation and release walk the tree recursively: its height is
  // bounded like the stacks.
  if (height > kParseLevels) return EXPR_ERR_STACK_FULL;
  token->height = height;
  if (token->nPchk != 0 && CheckOperandType(*token) != EXPR_OK) return EXPR_ERR_TYPE;
  if (token->nClas == kClassComparison && token->operands[0]->nType != kFileField) {
    _Flags |= EXPR_FLAG_NOT_FIELD_FIRST;
  }
  PstkTbl[++PstkLvl] = std::move(token);  // at least one operand was popped
  return EXPR_OK;
}

std::uint16_t Parser::CheckOperandType(Token& token) {
  if (token.nClas == kClassComparison && !IsFieldOrCall(*token.operands[0]) &&
      IsFieldOrCall(*token.operands[1])) {
    Mirror(token);
  }
  const int first = token.nPchk == 3 ? 1 : 0;
  const std::uint16_t base = token.operands[first]->nRval;
  for (int i = first + 1; i < token.nPrms; ++i) {
    Token& operand = *token.operands[i];
    if (operand.nRval != base && CheckParamType(base, operand) != EXPR_OK) return EXPR_ERR_TYPE;
  }
  if (token.nPchk == 2 || token.nPchk == 3) token.nRval = base;
  return EXPR_OK;
}

ParseStop FindParseStop(const char* text, FieldCallback callback) {
  Parser parser(text, callback);
  ParseStop stop;
  stop.status = parser.AnarizeMain();
  if (stop.status == EXPR_OK) return stop;
  stop.offset = parser.lexer().TokenOffset();
  if (stop.status == EXPR_ERR_FIELD || stop.status == EXPR_ERR_FUNCTION) stop.name = parser.lexer().TokenText();
  return stop;
}

}  // namespace kor::expr
