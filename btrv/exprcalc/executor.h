// The P-code executor: a stack machine that pushes constants and field values
// and lets operator and function items replace their operands by a result.
#pragma once

#include <cstdint>

#include "btrv/exprcalc/tokenizer.h"
#include "btrv/exprcalc/value.h"

namespace kor::expr {

// Runs code (header included) and copies the result item to result, which
// must hold kResultAreaSize bytes. Field values come from the callback; the
// clock serves TIME and DATE. Allocates nothing.
std::uint16_t Execute(FieldCallback callback, LocalClock clock, std::uint8_t* code,
                      std::uint8_t* result);

}  // namespace kor::expr
