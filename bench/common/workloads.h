// What the benchmarks that set a Kor side beside a peer share about their
// workloads: what one found, the workloads both sides of bench_kor and
// bench_pgsql run, how workloads are named, and the command line that picks
// the table's size, the runs and the workloads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kor::bench {

// What one workload found, the same on both sides when both did the same
// work: a number of rows and a sum over a field of them.
struct Outcome {
  std::int64_t rows = 0;
  std::int64_t sum = 0;
};

// The workloads that bench_kor and bench_pgsql both run on a side (the Kor
// API, or the peer beside it), numbered 1 to 5 in both. The table has three
// fields, NAME (20 characters), QTY (two decimals) and NOTE (120
// characters), and an index on NAME and one on QTY.
class ThreeFieldSide {
 public:
  virtual ~ThreeFieldSide() = default;
  virtual void Insert(long rows) = 0;
  virtual Outcome ScanNext() = 0;                                         // the rows and the sum of QTY in cents
  virtual Outcome FetchAbsolute(const std::vector<long>& positions) = 0;  // the sum of the names' numbers
  virtual Outcome CountQuantityAbove99() = 0;
  virtual Outcome CountNameLike77() = 0;
};

// A workload's label, which starts with the number it goes by ("3   ..."),
// and what a unit of its work is.
struct WorkloadInfo {
  const char* label;
  const char* unit;
};

struct Settings {
  long rows = 100'000;
  int runs = 5;
  std::vector<bool> wanted;  // one for each workload, in their order
};

// [--rows N] [--runs R] [--only W,...]: N rows (at least 10), R runs of each
// read workload, and only the workloads of the numbers W (all without
// --only). Stops the run with a message, or the usage, on anything else.
Settings ParseArguments(int argc, char** argv, std::span<const WorkloadInfo> workloads);

// Stops the run when the two sides found different things in a workload.
void CheckSameOutcome(const WorkloadInfo& workload, const Outcome& ours, const Outcome& theirs);

}  // namespace kor::bench
