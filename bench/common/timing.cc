// Helpers that the benchmarks share: failure, timing, medians and scratch
// directories.
#include "bench/common/timing.h"

#include <errno.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

namespace kor::bench {

void Check(bool ok, std::string_view what) {
  if (!ok) {
    // A string_view need not be null-terminated, so %.*s prints exactly what.size() characters.
    std::fprintf(stderr, "%s: %.*s\n", program_invocation_short_name, static_cast<int>(what.size()), what.data());
    // std::exit runs atexit handlers, so a failed run still removes the scratch directory that
    // RunInOwnConfiguration registered.
    std::exit(1);
  }
}

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  // steady_clock is used so that changes to the system clock do not alter a measurement.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // With an even count this takes the upper middle value, e.g. {1, 2, 3, 4} gives 3. The vector
  // must not be empty.
  return values[values.size() / 2];
}

std::string ScratchDirectory(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the XXXXXX in the pattern in place, so the pattern becomes the new
  // directory's path.
  Check(mkdtemp(pattern.data()) != nullptr, "no scratch directory");
  return pattern;
}

}  // namespace kor::bench
