// Fuzzes the pre-compiler with arbitrary texts, with a qualifier check that
// refuses some qualifiers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kor/exprcalc.h"

namespace {

USHORT Check(PSZ qualifier) { return std::strchr(qualifier, 'Q') != nullptr ? 1 : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  char result[EXPR_PRECOMPILE_RESULT_SIZE];
  USHORT length = 0;
  if (PREPCOMPILE(&Check, text.data(), result, &length) == EXPR_OK &&
      std::strlen(result) != length) {
    __builtin_trap();
  }
  PREPCOMPILE2(&Check, text.data(), result, &length);
  return 0;
}
