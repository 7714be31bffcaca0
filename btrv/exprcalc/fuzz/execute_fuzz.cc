// Fuzzes the executor with arbitrary P-code. The bytes are followed by zeros
// so that every item ends inside the buffer: P-code carries no length, and
// a caller's P-code is always terminated.
#include <cstdint>
#include <vector>

#include "btrv/exprcalc/fuzz/fuzz_callback.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<BYTE> code(data, data + size);
  code.resize(code.size() + 16, 0);
  BYTE result[EXPR_RESULT_SIZE];
  PEXECUTE(&kor::expr::fuzzing::FieldCallback, nullptr, code.data(), result);
  return 0;
}
