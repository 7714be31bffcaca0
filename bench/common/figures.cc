// Printing a benchmark's figures.
#include "bench/common/figures.h"

#include <cmath>
#include <cstdio>

namespace kor::bench {

// Below 100 the value gets one decimal, e.g. 12.34 → "12.3". From 100 it is rounded to a whole
// number and grouped, e.g. 1234567.4 → "1,234,567".
std::string Grouped(double value) {
  if (value < 100) {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
  }
  const std::string digits = std::to_string(std::llround(value));
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits after it.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

const char* Standing(double ratio) { return ratio > 1.05 ? "ahead" : ratio < 0.95 ? "behind" : "even"; }

}  // namespace kor::bench
