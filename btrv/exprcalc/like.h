// LIKE matching: "%" stands for any run of characters, "_" for one
// character, a backslash makes the next character literal; a Shift-JIS
// double-byte character counts as one character. Byte-exact (case matters).
#pragma once

#include <cstddef>
#include <string_view>

namespace kor::expr {

// The longest pattern the matcher takes: longer than any value text.
inline constexpr std::size_t kMaxLikePattern = 1040;

// Whether text matches pattern. The empty pattern matches every text. A
// pattern longer than kMaxLikePattern matches nothing.
bool CheckOfChar(std::string_view text, std::string_view pattern);

}  // namespace kor::expr
