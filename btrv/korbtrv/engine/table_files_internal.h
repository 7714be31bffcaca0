// Pieces shared by the sources of the engine that work on a table's files:
// the names of its two files and whether a file is there.
#pragma once

#include <array>

#include "btrv/korbtrv/engine/tables.h"
#include "kor/kortypes.h"

namespace kor::engine_internal {

// A table's files, one per name mode of the file-name rule (which refuses
// every mode from kFileKinds on): the schema file, then the data file.
inline constexpr USHORT kFileKinds = 2;
using TableFileNames = std::array<std::array<char, kTableNameSize>, kFileKinds>;

// The data-file extension that the schema file of table fname names (its
// extended layout), or the empty text: no schema file, a standard one, or
// one that does not read. Only a table name without an extension takes it
// on, as the open does.
using DataExtension = std::array<char, 4>;
DataExtension SchemaDataExtension(const char* fname);

// The file names of table fname, its data file under `extension` when the
// name has none of its own and the extension is not empty.
USHORT MakeTableFileNames(const char* fname, const DataExtension& extension, TableFileNames* names);

// Whether a regular file of exactly this name exists.
bool FileExists(const char* path);

}  // namespace kor::engine_internal
