// korload: builds the catalogue's tables from their text form (a directory
// of <TABLE>.def and <TABLE>.tsv files) into a directory, through the Kor API.
// All input is checked before anything is created; the target changes only
// when every table loaded.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/korload/catalogue_data.h"
#include "tools/korload/loader.h"

namespace {

// Printed to stderr with exit status 2 when the arguments are refused, and to stdout with status 0
// for --help.
constexpr const char* kUsage =
    "usage: korload <data directory> <target directory> [--engine NAME] [--replace]\n"
    "       korload --check <data directory>\n"
    "Reads the table definitions (<TABLE>.def) and rows (<TABLE>.tsv) of the data\n"
    "directory, checks them all, and builds the tables in the target directory\n"
    "(on an engine that keeps its tables on a database server, in the login's\n"
    "database: the target directory is then not used).\n"
    "  --engine NAME  log in to this engine of KORSQL.INI (default: its first engine)\n"
    "  --replace      replace tables that the target directory holds already\n"
    "  --check        only read and check the data\n"
    "Exit status: 0 loaded (or checked), 1 the data was refused or the load failed\n"
    "(the target is left as it was), 2 wrong arguments.\n";

// Warnings and problems are each capped at this many printed lines; `show` reports only the count
// of the rest.
constexpr std::size_t kShownProblems = 100;

struct Arguments {
  // Positional words in order: the data directory, then the target unless --check is given.
  std::vector<std::string> paths;
  std::string engine;
  bool replace = false;
  bool check = false;
  bool help = false;
};

// Returns false for an unknown option, or for --engine without a non-empty value. Otherwise it
// succeeds when help was asked for, or the path count fits the mode: "korload --check data" gives
// one path and passes, while "korload data" gives one of the two needed, so main exits with 2. A
// lone "-" counts as a path.
bool Parse(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--help" || word == "-h") {
      args.help = true;
    } else if (word == "--replace") {
      args.replace = true;
    } else if (word == "--check") {
      args.check = true;
    } else if (word == "--engine") {
      if (++i == argc || std::string_view(argv[i]).empty()) return false;
      args.engine = argv[i];
    } else if (word.size() > 1 && word[0] == '-') {
      return false;
    } else {
      args.paths.emplace_back(word);
    }
  }
  // Help passes whatever paths were given, so "korload -h a b c" still prints the usage.
  return args.help || args.paths.size() == (args.check ? 1u : 2u);
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!Parse(argc, argv, args)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (args.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string& dataDir = args.paths[0];
  // A target that does not exist is made once the data has been checked, but
  // only below a directory that exists: a mistyped path is refused now.
  namespace fs = std::filesystem;
  std::error_code ignored;
  // With --check there is no paths[1], and the short-circuit keeps it from being read.
  const bool makeTarget = !args.check && !fs::exists(args.paths[1], ignored);
  if (makeTarget) {
    // Made absolute so that a bare name such as "out" still has a parent, the current directory,
    // to check.
    const fs::path parent = fs::absolute(args.paths[1], ignored).parent_path();
    if (!fs::is_directory(parent, ignored)) {
      std::fprintf(stderr, "korload: the target directory %s does not exist, nor does %s to make it in\n",
                   args.paths[1].c_str(), parent.string().c_str());
      return 1;
    }
  }
  std::printf("reading %s\n", dataDir.c_str());
  std::fflush(stdout);
  kor::korload::Problems problems;
  const std::vector<kor::korload::Table> tables = kor::korload::ReadCatalogue(dataDir, problems);
  const auto show = [](const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size() && i < kShownProblems; ++i) std::fprintf(stderr, "%s\n", lines[i].c_str());
    if (lines.size() > kShownProblems) std::fprintf(stderr, "... and %zu more\n", lines.size() - kShownProblems);
  };
  // Warnings are shown whether or not there are problems, and even when the load then succeeds.
  show(problems.warnings());
  if (!problems.empty()) {
    const std::vector<std::string>& lines = problems.lines();
    show(lines);
    std::fprintf(stderr, "korload: %zu problem%s in the data; nothing was loaded\n", lines.size(),
                 lines.size() == 1 ? "" : "s");
    return 1;
  }
  // Reached only when every table read without a problem, so the counts describe checked data.
  for (const kor::korload::Table& table : tables) {
    std::printf("%s: %zu fields, %zu indexes, %zu rows checked\n", table.def.name.c_str(), table.def.fields.size(),
                table.def.indexes.size(), table.rows.size());
  }
  if (args.check) return 0;

  kor::korload::LoadOptions options;
  options.engine = args.engine;
  options.replace = args.replace;
  // Flushed at each line so that progress appears in order with the messages written to stderr.
  options.progress = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  };
  std::string error;
  // The target is made only now, after the data was accepted, so refused data never leaves a new
  // directory behind.
  if (makeTarget && !fs::create_directory(args.paths[1], ignored)) {
    std::fprintf(stderr, "korload: the target directory %s cannot be made: %s\n", args.paths[1].c_str(),
                 ignored.message().c_str());
    return 1;
  }
  const kor::korload::LoadResult result = kor::korload::LoadTables(tables, args.paths[1], options, error);
  // Both failure results exit with 1. For kLeftInWork, the error text already names the work
  // directory that keeps the tables, so the "nothing was loaded" line is added only for
  // kUnchanged.
  if (result != kor::korload::LoadResult::kLoaded) {
    if (makeTarget) fs::remove(args.paths[1], ignored);  // removes it only while it is empty
    std::fprintf(stderr, "korload: %s\n", error.c_str());
    if (result == kor::korload::LoadResult::kUnchanged) std::fprintf(stderr, "korload: nothing was loaded\n");
    return 1;
  }
  std::printf("%zu table%s loaded into %s\n", tables.size(), tables.size() == 1 ? "" : "s", args.paths[1].c_str());
  return 0;
}
