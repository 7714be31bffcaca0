// Fetching and positioning on open tables (the order of fetching, the seven
// fetch modes, record positions and counts) and record changes, record
// locks and transactions. Every call returns a 16-bit error number (0
// success; record-manager statuses pass through, 9 meaning that there is no
// record in that direction); the API front widens it with KorError.
#pragma once

#include "btrv/korbtrv/engine/tables.h"
#include "kor/kortypes.h"

namespace kor {

// Fetch modes of DbmFetch.
enum FetchMode : USHORT {
  kFetchCurrent = 0,
  kFetchFirst = 1,
  kFetchLast = 2,
  kFetchPrevious = 3,
  kFetchNext = 4,
  kFetchAbsolute = 5,  // mpos from 1 counts from the first record, -1 is the last
  kFetchRelative = 6,  // mpos records forward (positive) or backward
};

// Records come in the order of record-manager key Ino, or in physical
// order for a negative Ino. A key the file does not have gives 6 and keeps
// the order. The current record stays current.
USHORT DbmSelectIndex(LHANDLE hLog, LHANDLE Tno, LONG Ino) noexcept;

// Moves the current record and loads it into the table's record buffer,
// through the table's filter. 211 for a mode outside 0 to 6, 212 for an
// absolute or relative position 0. A failed fetch leaves the record that
// was current before it current and loaded.
USHORT DbmFetch(LHANDLE hLog, LHANDLE Tno, USHORT wMode, LONG mpos) noexcept;

// The record manager's position of the current record, and making the
// record at a position current (loaded, whether or not it passes the
// filter).
USHORT DbmGetCurrentPos(LHANDLE hLog, LHANDLE Tno, PULONG pRpos) noexcept;
USHORT DbmSetCurrentPos(LHANDLE hLog, LHANDLE Tno, ULONG aRpos) noexcept;

// The number of records that pass the filter (all records without one).
// Counting leaves the current record and the record buffer as they were.
USHORT DbmQueryRecordCount(LHANDLE hLog, LHANDLE Tno, PULONG pRcnt) noexcept;
USHORT DbmQueryRecordCountStr(PLOG pLog, PTBL pTbl, PULONG pRcnt) noexcept;

// Inserts the record buffer as a new record, which becomes current.
// DbmInsert counts the records again afterwards; DbmInsert2 does not.
USHORT DbmInsert(LHANDLE hLog, LHANDLE Tno) noexcept;
USHORT DbmInsert2(LHANDLE hLog, LHANDLE Tno) noexcept;
// Writes the record buffer over the current record when a value has been
// changed since it was loaded; 0 without writing otherwise.
USHORT DbmUpdateCurrent(LHANDLE hLog, LHANDLE Tno) noexcept;
// Deletes the current record; the following record (through the filter)
// becomes current, or, after the last one, an empty record buffer.
USHORT DbmDeleteCurrent(LHANDLE hLog, LHANDLE Tno) noexcept;

// Record locks without waiting: the current record, and the release of all
// of the table's data file.
USHORT DbmLockCurrent(LHANDLE hLog, LHANDLE Tno) noexcept;
USHORT DbmUnlock(LHANDLE hLog, LHANDLE Tno) noexcept;

// The process's transaction over all its data files; reads inside it lock
// records without waiting. A rollback counts the records of every table
// open under hLog again.
USHORT DbmBeginWork() noexcept;
USHORT DbmCommitWork() noexcept;
USHORT DbmRollbackWork(LHANDLE hLog) noexcept;

// The moves of DbmFetch on a login and table already checked.
USHORT _DbmFetchFirst(PLOG pLog, PTBL pTbl) noexcept;
USHORT _DbmFetchLast(PLOG pLog, PTBL pTbl) noexcept;
USHORT _DbmFetchNext(PLOG pLog, PTBL pTbl) noexcept;
USHORT _DbmFetchPrev(PLOG pLog, PTBL pTbl) noexcept;
USHORT _DbmFetchAbsolute(PLOG pLog, PTBL pTbl, LONG mpos) noexcept;
USHORT _DbmFetchRelative(PLOG pLog, PTBL pTbl, LONG mpos) noexcept;
USHORT _DbmFetchCurrent(PLOG pLog, PTBL pTbl) noexcept;
// Loads the record at aRpos into the record buffer and makes it current.
USHORT _DbmSetCurrentPos(PLOG pLog, PTBL pTbl, ULONG aRpos) noexcept;

}  // namespace kor
