// The back half of the compiler: writes the parse tree as P-code (postfix
// items) or as the converted token stream (infix text items).
#pragma once

#include <cstdint>

#include "btrv/exprcalc/tokenizer.h"

namespace kor::expr {

enum class CompileMode { kPCode, kConvert };

// Parses text and writes the result at out (header, items, end byte), or
// with out null only computes the size; *size (when size is not null)
// receives the total size. On failure neither the header nor the size is
// written.
std::uint16_t Compile(CompileMode mode, FieldCallback callback, const char* text,
                      std::uint8_t* out, std::uint16_t* size);

}  // namespace kor::expr
