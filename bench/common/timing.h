// Helpers that the benchmarks share: stopping a run that went wrong, timing,
// medians and scratch directories.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kor::bench {

// Stops the run with a message on standard error when ok is false (checks
// in measured loops pass texts that cost nothing to make).
void Check(bool ok, std::string_view what);

// Wall-clock seconds that work takes.
double Seconds(const std::function<void()>& work);

double Median(std::vector<double> values);

// A new empty directory under the system's temporary directory; prefix names it.
std::string ScratchDirectory(const std::string& prefix);

}  // namespace kor::bench
