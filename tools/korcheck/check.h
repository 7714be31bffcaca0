// Checking and repairing one table of the record-manager backend: its
// schema file, its records and every key of its data file against each
// other; a repair builds a clean data file from the records still readable
// and keeps the damaged one under a backup name.
#pragma once

#include <string>
#include <vector>

namespace kor::korcheck {

struct Options {
  std::string user;     // the owner name a protected data file opens with
  bool repair = false;  // rebuild the data file when something is wrong
};

struct Report {
  bool checked = false;            // the table could be looked at at all
  std::vector<std::string> lines;  // what was found, then what was done
  int problems = 0;
  bool repaired = false;
};

// `table` is the table's name without extension, as the Kor API takes it.
Report CheckTable(const std::string& table, const Options& options);

}  // namespace kor::korcheck
