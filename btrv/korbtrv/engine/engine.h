// The database manager of the table engine: engine start and end, logins,
// the handle checks every table operation begins and ends with, opening and
// closing tables, the file names of a table, and field values of an open
// table. Every call returns a 16-bit error number (0 success); the API front
// widens it with KorError.
#pragma once

#include "btrv/korbtrv/engine/tables.h"
#include "kor/kortypes.h"

namespace kor {

// Engine start and end for the process. DbmInitialize reads the number-null
// mode of KORSQL.INI and starts the record manager; DbmTerminate stops it,
// which closes every data file of the process: tables still open keep
// their schema but have no data file afterwards.
USHORT DbmInitialize(LHANDLE hInst) noexcept;
USHORT DbmTerminate() noexcept;

// Logins are 32-bit handles checked on every use: 0, a logged-out or a
// made-up handle gets 200. A user name is at most 8 bytes (201); a null
// name is the empty one.
USHORT DbmLogin(LHANDLE* phLog, const char* pUser) noexcept;
USHORT DbmLogout(LHANDLE hLog) noexcept;

// The login record of a live handle (200 otherwise).
USHORT _DbmBeginLogin(LHANDLE hLog, PLOG* pLog) noexcept;
// The login and the open table numbered Tno (1 to 48) under it; 200 for the
// login, 202 for a number outside 1 to 48 or not open.
USHORT _DbmBeginTask(LHANDLE hLog, PLOG* pLog, LHANDLE Tno, PTBL* pTbl) noexcept;
void _DbmEndTask(PLOG pLog, PTBL pTbl) noexcept;

// Runs body(pLog, pTbl) inside the task of table Tno and returns its error
// number, or the task's when the handles are refused.
template <class Body>
USHORT WithTable(LHANDLE hLog, LHANDLE Tno, Body&& body) noexcept {
  PLOG pLog = nullptr;
  PTBL pTbl = nullptr;
  if (const USHORT rc = _DbmBeginTask(hLog, &pLog, Tno, &pTbl); rc != 0) return rc;
  const USHORT rc = body(pLog, pTbl);
  _DbmEndTask(pLog, pTbl);
  return rc;
}

// Open modes: 0 shared, 1 exclusive, 2 read-only data access; 3 and 5
// redefine an existing table, 4 and 6 (and above) define a new one (5 and
// up in the extended layout). *pTno is 0xFFFFFFFF until the open succeeds.
enum TableOpenMode : USHORT {
  kOpenShared = 0,
  kOpenExclusive = 1,
  kOpenReadOnly = 2,
  kDefineExisting = 3,
  kDefineNew = 4,
  kDefineExistingExtended = 5,
  kDefineNewExtended = 6,
};
USHORT DbmOpen(LHANDLE hLog, LHANDLE* pTno, const char* fName, USHORT oMode) noexcept;
USHORT _DbmOpenMode(PLOG pLog, PTBL pTbl, USHORT oMode) noexcept;
USHORT _DbmCreateMode(PLOG pLog, PTBL pTbl, USHORT oMode, USHORT xFlag) noexcept;
// Opens the data file of the table named tableName in record-manager mode
// btrMode with the login's user name as owner name, into *phDbm. kRetried
// rides out a brief hold by another process (the open retries of
// KORSQL.INI); kOnce tries once.
enum class DataFileAttempts { kRetried, kOnce };
USHORT _DbmOpenDataFile(const BLOG& login, const char* tableName, USHORT btrMode, LHANDLE* phDbm,
                        DataFileAttempts attempts = DataFileAttempts::kRetried) noexcept;
// DbmClose ends the process's running transaction first; DbmClose2 leaves
// it running. Both drop the temporary keys of the data file when no one
// else has it open.
USHORT DbmClose(LHANDLE hLog, LHANDLE Tno) noexcept;
USHORT DbmClose2(LHANDLE hLog, LHANDLE Tno) noexcept;

// The schema file (wMode 0) or the data file (wMode 1) of table pName into
// pBuff of kTableNameSize bytes: ".ZBS" and ".ZBD" for a name without an
// extension, ".$BS"/".$BD", ".TBS"/".TBD", ".SBS"/".SBD" for ".BAK", ".TMP",
// ".SEM", and ".ZBS" beside the name itself for any other extension. 217 for
// another mode, 409 when the name does not fit.
USHORT DbmMakeFileName(char* pBuff, const char* pName, USHORT wMode) noexcept;

// Whole-table file operations on the schema file and the data file of a
// table, in that order. System return codes come back unchanged (not
// offset by 600): 80 when a file of the target table exists already. A
// table name without an extension whose extended schema names a data-file
// extension has its data file there, as the open finds it; a renamed or
// copied table keeps that extension. Each first finishes or undoes work
// that a process left unfinished on the tables it names (_DbmRecoverTable).
// DbmDrop ignores missing files and reports a file that stays. DbmRename
// refuses a target with any file present and otherwise renames the schema
// file, then the data file; when the second rename fails, the first is
// moved back. DbmCopy with modeFlag 0 copies both files over any existing
// target (each copy whole or not at all), refusing with 228 two names that
// share a file (X.BAK and X.$BD name one data file); with another modeFlag
// it only tests whether a file of newName exists (80) or not (0).
USHORT DbmDrop(const char* fname) noexcept;
USHORT DbmRename(const char* oldName, const char* newName) noexcept;
USHORT DbmCopy(USHORT modeFlag, const char* baseName, const char* newName) noexcept;
// 228 when a file of one table is a file of the other by the file-name
// rule (the tables may be open: their schema files are not read), else 0.
USHORT _DbmDistinctTables(const char* first, const char* second) noexcept;
// The file of kind mode (0 schema, 1 data) of table fname, as
// DbmMakeFileName.
USHORT DbmMakePath(char* pPath, const char* fname, USHORT mode) noexcept;
// The backup name of a table: its extension replaced by ".BAK". The
// set-aside name (BakID2) has in addition '$' in place of the first
// character of the file name, a double-byte character as a whole. pBuff
// holds kTableNameSize bytes and may be pName's buffer; 409 when the name
// does not fit.
USHORT DbmMakeBakID(char* pBuff, const char* pName) noexcept;
USHORT DbmMakeBakID2(char* pBuff, const char* pName) noexcept;

// Field values of an open table's record image (field layer cores inside
// the engine's task). DbmGetValue writes at most the size the field's
// longest text needs; pTyp, when given, receives the field's type.
USHORT DbmGetValue(LHANDLE hLog, LHANDLE Tno, USHORT Fno, char* pStr, PUSHORT pTyp) noexcept;
USHORT DbmSetValue(LHANDLE hLog, LHANDLE Tno, USHORT Fno, const char* pStr) noexcept;
USHORT DbmInitField(LHANDLE hLog, LHANDLE Tno, USHORT fChg) noexcept;

}  // namespace kor
