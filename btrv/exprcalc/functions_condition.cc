// Conditional functions: BREC (a replacement when a field value was missing),
// IF, LIKE, BETWEEN and IN.
#include <string_view>

#include "btrv/exprcalc/routines.h"
#include "platform/text/like.h"

namespace kor::expr {

// The two operands must carry the same type byte. The replacement is taken when context.missing is
// set, and that happens only through fetches already executed. So qty*0+$BREC(x,7) gives 7, while
// $BREC(x,7)+qty*0 still gives x.
std::uint16_t RoutineBrec(const Operands& ops, ExecContext& context, std::uint8_t* result) {
  if (ops.item[0][0] != ops.item[1][0]) return EXPR_ERR_TYPE;
  return CopyValue(result, ops.item[context.missing ? 1 : 0]);
}

std::uint16_t RoutineIf(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_LOGICAL) || ops.item[1][0] != ops.item[2][0]) {
    return EXPR_ERR_TYPE;
  }
  return CopyValue(result, ops.item[TrueOf(ops.item[0]) ? 1 : 2]);
}

std::uint16_t RoutineLike(const Operands& ops, ExecContext&, std::uint8_t* result) {
  if (!Is(ops.item[0], EXPR_TYPE_STRING) || !Is(ops.item[1], EXPR_TYPE_STRING)) {
    return EXPR_ERR_TYPE;
  }
  const std::string_view pattern = TextOf(ops.item[1]);
  // Patterns longer than platform::kMaxLikePattern are refused before any matching is tried.
  if (pattern.size() > platform::kMaxLikePattern) return EXPR_ERR_TOO_LONG;
  return PutLogical(result, platform::CheckOfChar(TextOf(ops.item[0]), pattern));
}

std::uint16_t RoutineBetween(const Operands& ops, ExecContext&, std::uint8_t* result) {
  int low, high;
  // For BETWEEN(x, lo, hi), low orders lo against x and high orders x against hi. Both bounds are
  // inclusive: BETWEEN(5, 1, 5) gives low < 0 and high = 0, so the result is true.
  std::uint16_t status = _cmp(ops.item[1], ops.item[0], &low);
  if (status == EXPR_OK) status = _cmp(ops.item[0], ops.item[2], &high);
  if (status != EXPR_OK) return status;
  return PutLogical(result, low <= 0 && high <= 0);
}

std::uint16_t RoutineIn(const Operands& ops, ExecContext&, std::uint8_t* result) {
  // Items are compared in order and the loop stops at the first equal one. A failing comparison
  // returns its status even when a later item would match. With no list items the result is false.
  for (int i = 1; i < ops.count; ++i) {
    int order;
    const std::uint16_t status = _cmp(ops.item[0], ops.item[i], &order);
    if (status != EXPR_OK) return status;
    if (order == 0) return PutLogical(result, true);
  }
  return PutLogical(result, false);
}

}  // namespace kor::expr
