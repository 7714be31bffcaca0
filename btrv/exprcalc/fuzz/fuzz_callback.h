// The field callback of the expression fuzzers: answers a type and a value
// for any name, chosen by the name's first letter, so that every value type,
// binary doubles, missing values, refusals and the longest values occur.
#pragma once

#include <cstring>

#include "kor/exprcalc.h"

namespace kor::expr::fuzzing {

inline USHORT FieldCallback(PVOID, PSZ name, PVOID data, PUSHORT word) {
  const char first = name[0];
  if (first == 'x' || first == 'X') return 1;  // an unknown field
  USHORT type = EXPR_TYPE_STRING;
  const char* value = name;
  switch (first) {
    case 'n':
      type = EXPR_TYPE_NUMBER;
      value = "-123.5";
      break;
    case 'd':
      type = EXPR_TYPE_DATE;
      value = name[1] == '\0' ? "" : "19940401";
      break;
    case 't':
      type = EXPR_TYPE_TIME;
      value = name[1] == '\0' ? "" : "123045";
      break;
    case 'b':
      type = EXPR_TYPE_LOGICAL;
      value = "1";
      break;
    default:
      break;
  }
  if (data == nullptr) {
    *word = type;
    return 0;
  }
  *word = type;
  if (std::strchr(name, 'm') != nullptr) return EXPR_NO_VALUE;
  if (type == EXPR_TYPE_NUMBER && std::strchr(name, '2') != nullptr) {
    const double binary = 2.5e300;
    std::memcpy(data, &binary, sizeof binary);
    *word = EXPR_TYPE_NUMBER | EXPR_TYPE_BINARY;
    return 0;
  }
  if (std::strchr(name, 'L') != nullptr) {
    std::memset(data, 'L', EXPR_CALLBACK_VALUE_SIZE - 1);
    static_cast<char*>(data)[EXPR_CALLBACK_VALUE_SIZE - 1] = '\0';
    return 0;
  }
  std::strncpy(static_cast<char*>(data), value, EXPR_CALLBACK_VALUE_SIZE - 1);
  static_cast<char*>(data)[EXPR_CALLBACK_VALUE_SIZE - 1] = '\0';
  return 0;
}

}  // namespace kor::expr::fuzzing
