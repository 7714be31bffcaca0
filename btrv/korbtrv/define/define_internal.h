// Helpers shared by the sources of the table-definition module: the data
// file of a table being defined, opened for the work of one call.
#pragma once

#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/engine/tables.h"
#include "kor/btr.h"

namespace kor::define_internal {

// The record manager's exclusive open mode.
inline constexpr USHORT kBtrExclusive = static_cast<USHORT>(-4);

// Runs body() with the table's data file open in hDbm. A table open for use
// has it open already; a table being defined has none, so the file is
// opened exclusively with the login's user name as owner for the call and
// closed again afterwards. Returns body's status, else the close's.
template <class Body>
USHORT WithDataFile(const BLOG& login, BTBL& table, Body&& body) {
  if (table.hDbm != kNoDataFile) return body();
  LHANDLE h = kNoDataFile;
  if (const USHORT rc = _DbmOpenDataFile(login, table.fname, kBtrExclusive, &h); rc != 0) return rc;
  table.hDbm = h;
  const USHORT rc = body();
  table.hDbm = kNoDataFile;
  const USHORT closeRc = BtrClose(h);
  return rc != 0 ? rc : closeRc;
}

// The record of table Tno under hLog (nullptr when the numbers are bad).
inline PTBL TableRecord(LHANDLE hLog, LHANDLE Tno) {
  PLOG pLog = nullptr;
  PTBL pTbl = nullptr;
  if (_DbmBeginTask(hLog, &pLog, Tno, &pTbl) != 0) return nullptr;
  _DbmEndTask(pLog, pTbl);
  return pTbl;
}

}  // namespace kor::define_internal
