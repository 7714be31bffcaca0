// Fuzzes the compiler and the executor together: arbitrary bytes as an
// expression text, compiled to P-code and to the converted stream (each into
// a buffer of exactly the size the size query reported), then executed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "btrv/exprcalc/fuzz/fuzz_callback.h"

using kor::expr::fuzzing::FieldCallback;

namespace {

// Compiles into an exact-size buffer; the two calls must agree.
std::vector<BYTE> CompileExact(decltype(&PCOMPILE) compile, const char* text, USHORT* status) {
  USHORT size = 0;
  *status = compile(&FieldCallback, nullptr, text, nullptr, &size);
  if (*status != EXPR_OK) return {};
  std::vector<BYTE> code(size);
  USHORT again = 0;
  if (compile(&FieldCallback, nullptr, text, code.data(), &again) != EXPR_OK || again != size) {
    std::abort();
  }
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  USHORT status;
  std::vector<BYTE> code = CompileExact(PCOMPILE, text.data(), &status);
  if (status == EXPR_OK) {
    BYTE result[EXPR_RESULT_SIZE];
    PEXECUTE(&FieldCallback, nullptr, code.data(), result);
  }
  CompileExact(PCONVERT, text.data(), &status);
  return 0;
}
