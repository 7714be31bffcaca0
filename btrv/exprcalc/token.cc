// Allocation of parse-tree tokens. Allocation failure is a status of the
// compiler, so nothing here throws.
#include "btrv/exprcalc/token.h"

#include <cstring>
#include <new>

namespace kor::expr {

// The table is indexed by the type value, so its order must follow TokenType; for example kGe (8)
// gives kClassComparison and kNegate (22) gives kClassNegate, and any type from 25 up gives
// kClassNone.
std::uint16_t SetTokenClass(std::uint16_t nType) {
  static constexpr std::uint16_t kClassOf[] = {
      kClassBottom,     kClassEnd,           kClassOr,
      kClassAnd,        kClassComparison,    kClassComparison,
      kClassComparison, kClassComparison,    kClassComparison,
      kClassComparison, kClassAdditive,      kClassAdditive,
      kClassMultiplicative, kClassMultiplicative, kClassMultiplicative,
      kClassFunction,   kClassComma,         kClassOperand,
      kClassOperand,    kClassOperand,       kClassOperand,
      kClassOperand,    kClassNegate,        kClassLeftParen,
      kClassRightParen,
  };
  if (nType >= std::size(kClassOf)) return kClassNone;
  return kClassOf[nType];
}

TokenPtr AllocToken(std::uint16_t nType, std::uint16_t nRval, std::uint16_t nPchk,
                    std::uint16_t nPrms, const std::uint16_t* paramTypes, const char* text) {
  // Too many operands for the fixed slots gives null, the same answer as a memory shortage.
  if (nPrms > kMaxOperands) return nullptr;
  TokenPtr token(new (std::nothrow) Token);
  if (!token) return nullptr;
  const std::size_t length = std::strlen(text);
  token->text.reset(new (std::nothrow) char[length + 1]);
  // Returning here frees the half-built token through its unique_ptr.
  if (!token->text) return nullptr;
  std::memcpy(token->text.get(), text, length + 1);
  token->nType = nType;
  token->nClas = SetTokenClass(nType);
  token->nRval = nRval;
  token->nPchk = nPchk;
  token->nPrms = nPrms;
  // paramTypes is read only for nPrms entries, so it may be null when nPrms is 0, as MakeDummy
  // passes it.
  for (std::uint16_t i = 0; i < nPrms; ++i) token->paramTypes[i] = paramTypes[i];
  return token;
}

TokenPtr MakeDummy(std::uint16_t nType) { return AllocToken(nType, 0, 0, 0, nullptr, ""); }

}  // namespace kor::expr
