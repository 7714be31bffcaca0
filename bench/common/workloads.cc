// The workloads' outcomes, names and command line.
#include "bench/common/workloads.h"

#include <cstdio>
#include <cstdlib>

#include "bench/common/timing.h"

namespace kor::bench {

namespace {

// The number a workload goes by: its label up to the first blank.
std::string NumberOf(const WorkloadInfo& workload) {
  // For example, "3   count" gives "3". A label without a blank is returned whole.
  const std::string label = workload.label;
  return label.substr(0, label.find(' '));
}

}  // namespace

Settings ParseArguments(int argc, char** argv, std::span<const WorkloadInfo> workloads) {
  Settings settings;
  // Every workload is wanted unless --only names some.
  settings.wanted.assign(workloads.size(), true);
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--rows" || argument == "--runs") && i + 1 < argc) {
      // atol gives 0 for text that is not a number, so the check below rejects such text as well.
      const long value = std::atol(argv[++i]);
      Check(value > 0, argument + " takes a positive number");
      if (argument == "--rows")
        settings.rows = value;
      else
        settings.runs = static_cast<int>(value);
    } else if (argument == "--only" && i + 1 < argc) {
      // --only first clears every choice. When it is given more than once, only the last list
      // counts.
      settings.wanted.assign(workloads.size(), false);
      // The trailing comma lets the loop find the last item like every other item.
      std::string list = std::string(argv[++i]) + ",";
      for (std::size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
        const std::string number = list.substr(at, comma - at);
        bool known = false;
        for (std::size_t w = 0; w < workloads.size(); ++w) {
          // Every workload whose number matches is chosen, so a duplicate number selects all of
          // its workloads.
          if (NumberOf(workloads[w]) == number) settings.wanted[w] = known = true;
        }
        // An empty item, as in "1,,2", fails here as an unknown workload.
        Check(known, "--only: no workload " + number);
      }
    } else {
      // An unknown argument, or an option with no value after it, prints the usage and exits with
      // status 2.
      std::fprintf(stderr, "usage: %s [--rows N] [--runs R] [--only W,...]\n", argv[0]);
      std::exit(2);
    }
  }
  // This is checked after all arguments are read, so the default of 100,000 rows passes.
  Check(settings.rows >= 10, "--rows takes at least 10");
  return settings;
}

void CheckSameOutcome(const WorkloadInfo& workload, const Outcome& ours, const Outcome& theirs) {
  // Both the row count and the sum must agree. The message shows each side as rows/sum.
  Check(ours.rows == theirs.rows && ours.sum == theirs.sum,
        std::string("the two sides disagree on \"") + workload.label + "\": " + std::to_string(ours.rows) + "/" +
            std::to_string(ours.sum) + " against " + std::to_string(theirs.rows) + "/" + std::to_string(theirs.sum));
}

}  // namespace kor::bench
