// Searching an open table: moving to the first, last, previous or next
// record that satisfies a condition given with the call, through the
// table's own filter when one is set, and leaving that filter as it was.
// Every call returns a 16-bit error number (0 success; 9 when no record in
// that direction satisfies the condition).
#pragma once

#include "btrv/korbtrv/engine/tables.h"
#include "kor/kortypes.h"

namespace kor {

// Search modes of DbmSearch; the fetch modes current, absolute and relative
// have no search counterpart.
enum SearchMode : USHORT {
  kSearchFirst = 1,
  kSearchLast = 2,
  kSearchPrevious = 3,
  kSearchNext = 4,
};

// Makes the record that satisfies pszExp (code page 932; null or empty:
// any record) in the direction of `mode` current and loads it. 211 for a
// mode outside 1 to 4, without moving. Any failure leaves the record that
// was current before the call current and loaded, with its absolute number.
USHORT DbmSearch(LHANDLE hLog, LHANDLE Tno, USHORT mode, const char* pszExp) noexcept;

// The moves of DbmSearch on a login and table already checked (hLog and Tno
// name them again for the filter calls). They do not put the previous
// record back on failure.
USHORT DbmSearchFirst(LHANDLE hLog, LHANDLE Tno, PLOG pLog, PTBL pTbl, const char* pExp) noexcept;
USHORT DbmSearchLast(LHANDLE hLog, LHANDLE Tno, PLOG pLog, PTBL pTbl, const char* pExp) noexcept;
USHORT DbmSearchPrev(LHANDLE hLog, LHANDLE Tno, PLOG pLog, PTBL pTbl, const char* pExp) noexcept;
USHORT DbmSearchNext(LHANDLE hLog, LHANDLE Tno, PLOG pLog, PTBL pTbl, const char* pExp) noexcept;

// Compiles the condition pCond against the table's fields into a memory
// block of its own; *pwHM receives its handle, or 0 when the condition is
// empty or compiles to nothing to test (and on failure). 209 when the
// condition is not a logical expression, 220 without memory, the
// compiler's status for a condition that does not compile. The caller
// frees the block (DlbMfree).
USHORT SqlFltSetFilter(PLOG pLog, PTBL pTbl, const char* pCond, LHANDLE* pwHM) noexcept;

// Tests the table's record image against the compiled condition wHM: *pAns
// 1 when the record satisfies it, 0 when not or when the test cannot be run
// on this record (a value the condition cannot convert, for example). 221
// when the block cannot be reached.
USHORT SqlExecFilter(PTBL pTbl, PUSHORT pAns, LHANDLE wHM) noexcept;

}  // namespace kor
