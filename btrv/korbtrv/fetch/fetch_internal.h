// Pieces shared by the sources of the fetch layer: reads into a table's
// record buffer, the step to the next or previous record through the
// filter, and moving over many records at once.
#pragma once

#include "btrv/korbtrv/engine/tables.h"
#include "kor/kortypes.h"

namespace kor::fetch_internal {

// A little-endian word of the record manager's buffers.
inline USHORT LoadWord(const BYTE* p) { return static_cast<USHORT>(p[0] | (p[1] << 8)); }

// A keyed or physical-order read of the record manager.
using ReadCall = USHORT (*)(LHANDLE, PBYTE, USHORT) noexcept;

// Reads into the table's record buffer with its capacity in the length
// word; a failed read puts the previous length word back.
USHORT Read(PTBL pTbl, ReadCall call) noexcept;

// The next (forward) or previous record that passes the filter.
USHORT StepRecord(PLOG pLog, PTBL pTbl, bool forward) noexcept;

// Moves the record manager's position over `count` records that pass the
// filter without loading them (9 when fewer follow). The record buffer is
// left undefined: a step that loads follows every move.
USHORT Skip(PLOG pLog, PTBL pTbl, ULONG count, bool forward) noexcept;

// Makes the record at aRpos the record manager's current one again without
// touching the record buffer.
USHORT Reposition(PLOG pLog, PTBL pTbl, ULONG aRpos) noexcept;

}  // namespace kor::fetch_internal
