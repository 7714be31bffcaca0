// Whole-table maintenance over table names: an empty copy of a table's
// definition, compaction of a table (its old files kept under the backup
// name) and a copy of a table's records sorted by chosen fields. Each call
// opens and closes the tables it needs and returns a 16-bit error number.
#pragma once

#include "kor/kortypes.h"

namespace kor {

// Creates the empty table newName with the definition (fields, indexes,
// keys, comment) of baseName, replacing a table of that name. The data
// file of baseName must be free for exclusive use. Two names that share a
// file (X.BAK and X.$BD name one data file) are refused with 228.
USHORT DbmScmCopy(LHANDLE hLog, const char* baseName, const char* newName) noexcept;

// Rewrites the records of baseName into fresh files and keeps the old ones
// under the backup name (DbmMakeBakID). The new files are built beside the
// table under the temporary table name PackTempName, the records copied in
// one call of the record manager (BtrCopyRecords); the table stays open
// exclusively while its records are copied. On any failure the table is
// untouched and no temporary file is left; 2 when the copy holds another
// number of records than the table. When the new files cannot move in and
// the table's own cannot go back either, the result is 226 with the table
// under the backup name and the packed copy beside it. A work journal
// (table_work.h) lets the next open finish or undo a pack that stops
// halfway, and that one too.
USHORT DbmPack(LHANDLE hLog, const char* baseName) noexcept;

// The temporary table of DbmPack: the table's own file name with "~" added
// and the extension ".TMP", in the table's directory. Its files can be
// neither the table's nor its backup's, as those follow the name directly
// with a '.'. 409 when it does not fit kTableNameSize bytes.
USHORT PackTempName(char* pBuff, const char* baseName) noexcept;

// Creates newName with the definition of baseName (DbmScmCopy) and writes
// into it the records of baseName in the order of `fields` key segments:
// params[i] points to two bytes, the field position and a flag byte whose
// bit 0x08 makes the segment descending. modeFlag is not used. The order is
// that of a key of baseName's data file made of these segments (duplicates
// in physical order); the record manager sorts the records itself
// (BtrCopyRecords), and baseName's files are not written to.
// Refused before anything is created: no segment (404), a missing
// parameter (221). A memo or long-text field as a segment is 216. A
// failure after newName's files were written to removes that table again.
USHORT DbmSort(LHANDLE hLog, USHORT modeFlag, const char* baseName, const char* newName, USHORT fields,
               char** params) noexcept;

}  // namespace kor
