// Sizes of the fixed work areas of the compiler and the executor. Every one
// is checked where it fills, and an overflow becomes the status named here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kor::expr {

// Compiler: the text of one token, including its NUL.
inline constexpr std::size_t kTokenTextSize = 1040;
inline constexpr std::size_t kMaxStringConstant = 1035;  // 1001 beyond
inline constexpr std::size_t kMaxFieldName = 1036;       // 1001 beyond
inline constexpr std::size_t kMaxFunctionName = 1038;    // 1001 beyond
inline constexpr std::size_t kMaxNumberText = 1038;      // 1001 beyond

// Compiler: operator and operand stacks (slot 0 unused), the height of a
// parse tree, and the nesting of function calls; 1006 beyond.
inline constexpr int kParseLevels = 511;
inline constexpr int kMaxNesting = 15;

// P-code and converted streams carry their size in 16 bits; 1007 beyond.
inline constexpr std::size_t kMaxCodeItems = 0xFFFF - 3;

// Executor: value stack levels and the work buffer; 1006 beyond.
inline constexpr int kCalcLevels = 31;
inline constexpr std::size_t kWorkBufferSize = 24000;

// Executor: the area in which one operation builds its result, the value
// area handed to the callback at kCallbackValueOffset, and the longest
// string that an operation may build (1004 beyond).
inline constexpr std::size_t kResultAreaSize = 1040;
inline constexpr std::size_t kCallbackValueOffset = 10;
inline constexpr std::size_t kCallbackValueSize = kResultAreaSize - kCallbackValueOffset;
inline constexpr std::size_t kMaxStringResult = 1024;

// An operation's operands: at most this many.
inline constexpr int kMaxOperands = 7;

}  // namespace kor::expr
