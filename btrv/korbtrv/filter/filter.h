// Filters of open tables: a condition compiled to P-code by the expression
// library and tested on every record that reaches the caller, its
// translation into the record manager's extended-get filter when the shape
// allows it, the key ranges that the selected index can serve, and the field
// callback through which the expression library reads field values.
#pragma once

#include <array>

#include "btrv/korbtrv/engine/tables.h"
#include "btrv/korbtrv/field/field.h"
#include "kor/exprcalc.h"
#include "kor/kortypes.h"

namespace kor {

// The entries of the expression library, bound by name once per process;
// nullptr when the library cannot be loaded.
struct ExpressionLibrary {
  USHORT (*compile)(APPSUB, PVOID, const char*, PBYTE, PUSHORT) noexcept;  // PCOMPILE
  USHORT (*convert)(APPSUB, PVOID, const char*, PBYTE, PUSHORT) noexcept;  // PCONVERT
  USHORT (*execute)(APPSUB, PVOID, PBYTE, PBYTE) noexcept;                 // PEXECUTE
};
const ExpressionLibrary* _DbmExpressionLibrary() noexcept;

// Sets the condition pCond (code page 932) as the filter of table Tno, or
// removes the filter when pCond is null or empty. A condition that does not
// compile keeps the previous filter and gives the compiler's status; one
// that is not a logical expression gives 209.
USHORT DbmSetFilter2(LHANDLE hLog, LHANDLE Tno, const char* pCond) noexcept;
USHORT DbmClearFilter(LHANDLE hLog, LHANDLE Tno) noexcept;

// The field callback through which the expression library reads the
// table's fields.
APPSUB _DbmCallbackOf(const BTBL* pTbl) noexcept;

// Compiles pCond against the table's fields into a memory block made to
// measure: the size is asked first, since P-code may be far longer than any
// fixed work buffer. *phCode receives the block's handle (0 when the
// condition compiles to nothing), *pSize its size; the caller frees the
// block (DlbMfree). 901 when the expression library cannot be loaded, else
// the compiler's status.
USHORT _DbmCompileCondition(PTBL pTbl, const char* pCond, LHANDLE* phCode, USHORT* pSize) noexcept;

// Installs the field callback of a table just opened (fSet has no use).
void _SetInstance(PTBL pTbl, USHORT fSet) noexcept;
// Frees the table's P-code and descriptor and keeps hF1 and hF2 (memory
// handles, 0 for none) instead. Without either of them the key ranges go
// (the key image's block stays for the next filter).
void _SetFilter(PTBL pTbl, LHANDLE hF1, LHANDLE hF2) noexcept;
// Frees everything the table's filter holds (the table is closing).
void _ReleaseFilter(PTBL pTbl) noexcept;

// Tests the table's record image against its P-code: *pAns 1 when the
// record passes (or no filter is set), 0 when it does not or the test
// fails. 221 when the P-code cannot be reached.
USHORT _DbmExecFilter(PTBL pTbl, PUSHORT pAns) noexcept;

// The field callback of the expression library (exported as ___KorCallBack):
// pTbl is the table record. While compiling (pData null) it answers the
// value type of a field; while running it delivers the field's value and
// keeps the field's position in the two bytes behind the name.
USHORT _DbmFieldCallback(PVOID pTbl, PSZ pName, PVOID pData, PUSHORT pType) noexcept;

// The record-manager filter descriptor of a condition whose P-code has the
// flag byte `flags`: a memory handle holding it, or 0 when its shape (or a
// term that the record manager would not judge exactly as the P-code does)
// leaves the filter to the P-code alone. *pStatus (when given) receives 0,
// 209 for such a shape, 220 without memory, or a compiler's or the schema's
// status.
LHANDLE _MakeBtrvFilter(PTBL pTbl, const char* pCond, BYTE flags, USHORT* pStatus) noexcept;

// Which record-manager keys can serve the filter descriptor pFilter (with
// the P-code flag byte `flags`) as a key range, into *pRanges: 0 when some
// key can, 221 when none.
USHORT _ChkKeySearch(const BTBL* pTbl, const BYTE* pFilter, BYTE flags, KeyRanges* pRanges) noexcept;

// The comparison code with which the descriptor pFilt constrains segment
// KeyNo of key IdxNo: 0 when no constant term, or more than one term, is on
// that segment's bytes.
USHORT _IsKeyField(const BTBL* pTbl, const BYTE* pFilt, USHORT IdxNo, USHORT KeyNo) noexcept;

// The position and the bytes of the field named pName; 204 for a memo or
// long-text field, the schema's status when there is no such field.
USHORT _GetFieldInfo(PTBL pTbl, const char* pName, PUSHORT pwFldNo, FieldBytes* ps) noexcept;

// Where a key's segment lies in the record and which field gives its type.
struct KeySegment {
  USHORT offset = 0;
  USHORT length = 0;
  bool descending = false;
  FieldBytes field;
};
// Segment KeyNo of record-manager key IdxNo (the IdxNo-th index of the
// schema that has segments); false when there is no such segment.
bool _DbmKeySegment(const BTBL* pTbl, USHORT IdxNo, USHORT KeyNo, KeySegment* pSeg) noexcept;
// The number of segments of record-manager key IdxNo (0 for none).
USHORT _DbmKeySegmentCount(const BTBL* pTbl, USHORT IdxNo) noexcept;

}  // namespace kor
