// Result-writing helpers of the executor's routines, and the local clock.
#include "btrv/exprcalc/value.h"

#include <ctime>


namespace kor::expr {

std::uint16_t PutText(std::uint8_t* result, std::uint8_t code, const char* text,
                      std::size_t length) {
  // The item needs a code byte, the text and a terminator, so a text of kResultAreaSize - 2 bytes
  // is the longest that fits.
  if (length + 2 > kResultAreaSize) return EXPR_ERR_TOO_LONG;
  result[0] = code;
  // memmove lets the text lie inside the result area itself.
  std::memmove(result + 1, text, length);
  result[length + 1] = '\0';
  return EXPR_OK;
}

std::uint16_t CopyValue(std::uint8_t* result, const std::uint8_t* item) {
  switch (item[0]) {
    case EXPR_TYPE_NUMBER:
      return PutNumber(result, NumberOf(item));
    case EXPR_TYPE_LOGICAL:
      // PutLogical writes 1 for any nonzero operand byte.
      return PutLogical(result, TrueOf(item));
    case EXPR_TYPE_STRING:
    case EXPR_TYPE_TIME:
    case EXPR_TYPE_DATE:
      return PutText(result, item[0], TextOf(item), std::strlen(TextOf(item)));
    default:
      return EXPR_ERR_TYPE;
  }
}

LocalDateTime SystemClock() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, hence the adjustments below.
  localtime_r(&now, &local);
  return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace kor::expr
