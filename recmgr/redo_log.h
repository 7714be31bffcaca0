// The log of one file's part in a transaction over several files: the
// stored images of every record the transaction changed in that file, and
// which file holds the commit decision. Written before the first file
// commits, replayed when the decision says committed but the file was not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recmgr/os.h"

namespace kor::recmgr {

struct RedoRecord {
  std::uint32_t id = 0;
  std::optional<std::string> stored;  // absent: the record was deleted
};

struct RedoLog {
  std::string transaction;  // 32 hex digits
  os::FileIdentity file;
  os::FileIdentity coordinator;
  std::string coordinator_path;
  std::vector<RedoRecord> records;
};

std::string EncodeRedoLog(const RedoLog& log);
// False when the bytes are not a complete log (a write cut short).
bool DecodeRedoLog(const std::string& bytes, RedoLog* log);

// Where a data file's log lives: beside it.
inline std::string RedoPathOf(const std::string& data_file) { return data_file + "-redo"; }
// The name of the commit decision inside the coordinating file.
inline std::string CommitMarkName(const std::string& transaction) { return "commit." + transaction; }

}  // namespace kor::recmgr
