// Builds checked catalogue tables into a directory through the Kor API:
// each table is defined and filled under a work directory inside the target
// and moved into place only when every table loaded, so a failed load leaves
// the target as it was. A load first tidies the work directories that
// ended runs left in the target (a run holds a lock file in its own while it
// lives): the moves of a run that ended while moving tables in are
// finished, and the directory goes. On an engine that keeps its tables on a
// database server the target directory names nothing: the tables are built
// under work names in the login's database and moved into place in one
// transaction.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/korload/catalogue_data.h"

namespace kor::korload {

struct LoadOptions {
  std::string engine;    // UTF-8; empty: the first engine of KORSQL.INI
  bool replace = false;  // replace tables the target already holds
  std::function<void(const std::string&)> progress;
  // A seam for tests that stop a load halfway: called with 1, 2, ... once
  // the moves into the target are recorded and before each table moves.
  std::function<void(unsigned step)> moveStep;
};

enum class LoadResult {
  kLoaded,
  kUnchanged,     // failed; the target is as it was
  kLeftInWork,    // failed, and undoing failed too: `error` says what is left where
};

// Loads the tables into the directory `target` (UTF-8); on failure the
// reason is in `error`.
LoadResult LoadTables(const std::vector<Table>& tables, const std::string& target, const LoadOptions& options,
                      std::string& error);

}  // namespace kor::korload
