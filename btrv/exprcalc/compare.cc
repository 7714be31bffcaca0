// The comparison rule of the executor: values compare only within one code;
// texts (strings, times, dates) by the double-byte-aware byte order, numbers
// numerically, logicals false before true.
#include "btrv/exprcalc/routines.h"
#include "btrv/korbtrv/dbcs/dbcs.h"

namespace kor::expr {

std::uint16_t _cmp(const std::uint8_t* a, const std::uint8_t* b, int* order) {
  if (a[0] != b[0]) return EXPR_ERR_TYPE;
  switch (a[0]) {
    case EXPR_TYPE_STRING:
    case EXPR_TYPE_TIME:
    case EXPR_TYPE_DATE:
      *order = kor::_mbscmp(a + 1, b + 1);
      return EXPR_OK;
    case EXPR_TYPE_NUMBER: {
      *order = NumberOrder(NumberOf(a), NumberOf(b));
      return EXPR_OK;
    }
    case EXPR_TYPE_LOGICAL:
      *order = int{TrueOf(a)} - int{TrueOf(b)};
      return EXPR_OK;
    default:
      return EXPR_ERR_TYPE;
  }
}

}  // namespace kor::expr
