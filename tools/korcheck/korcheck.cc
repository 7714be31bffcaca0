// korcheck: checks tables of the record-manager backend (schema file,
// records, keys) and, with --repair, rebuilds a damaged data file from the
// records still readable.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/korcheck/check.h"

namespace {

// Printed on --help to standard output and on usage errors to standard error.
constexpr const char* kUsage =
    "usage: korcheck [--user NAME] [--repair] TABLE...\n"
    "  TABLE     a table's name without extension (its schema file and data file)\n"
    "  --user    the owner name of tables protected by their creator's name\n"
    "  --repair  rebuild a damaged data file from the records still readable;\n"
    "            the damaged file is kept beside it (no other program may have\n"
    "            the table open)\n"
    "Exit status: 0 every table sound, 1 problems found (and, with --repair,\n"
    "mended), 2 a table could not be checked or stays damaged, or a usage error.\n";

}  // namespace

// --user takes the next argument; as the last argument it falls through to the unknown-option
// branch and exits 2. Every table given is checked, even after one fails.
int main(int argc, char** argv) {
  kor::korcheck::Options options;
  std::vector<std::string> tables;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--repair") {
      options.repair = true;
    } else if (arg == "--user" && i + 1 < argc) {
      options.user = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "korcheck: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    } else {
      tables.push_back(arg);
    }
  }
  if (tables.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  int status = 0;
  for (const std::string& table : tables) {
    const kor::korcheck::Report report = kor::korcheck::CheckTable(table, options);
    for (const std::string& line : report.lines) std::printf("%s: %s\n", table.c_str(), line.c_str());
    // Once set, 2 stays; 1 replaces only 0, so the result is the worst table. Tables that are
    // sound, damaged and missing give 0, 1 and 2, so the exit is 2.
    if (!report.checked || (report.problems > 0 && options.repair && !report.repaired)) {
      status = 2;
    } else if (report.problems > 0 && status == 0) {
      status = 1;
    }
  }
  return status;
}
