// A seam for tests of table rebuilds: makes one step of DbmCreateTable fail
// with a chosen status instead of running, for the steps whose failure
// cannot be brought about from outside (a rename, a key build in place,
// putting the backup back).
#pragma once

#include "kor/kortypes.h"

namespace kor {

enum class RebuildStep {
  kBackupCopy,   // copying the table's files to the backup name
  kKeysInPlace,  // rebuilding the keys of the data file in place
  kSetAside,     // renaming the table's files to the set-aside name
  kWriteSchema,  // writing the new schema file
  kCreateData,   // creating the new data file
  kBuildKeys,    // adding the keys to the new data file
  kSetOwner,     // giving the new data file its owner name
  kCopyRecords,  // copying the records from the set-aside files
  kRestore,      // renaming the backup files to the table's names
  kReattach,     // attaching the schema to the restored schema file again
};

// Arms one fault, replacing any armed one; it fires once.
void SetRebuildFault(RebuildStep step, USHORT status) noexcept;
void ClearRebuildFault() noexcept;

}  // namespace kor
