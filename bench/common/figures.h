// Printing a benchmark's figures.
#pragma once

#include <string>

namespace kor::bench {

// Thousands grouped ("1,234,567"); one decimal below 100 ("12.3").
std::string Grouped(double value);

// Where a ratio of our speed to a peer's stands: "ahead" above 1.05,
// "behind" below 0.95, "even" in between.
const char* Standing(double ratio);

}  // namespace kor::bench
