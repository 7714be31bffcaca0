// Record changes through a table's record buffer (insert, update only when
// a value changed, delete with the following record made current), record
// locks without waiting, and the process's transaction. The cached record
// count follows every change exactly, so that absolute moves stay right.
#include <memory>

#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/fetch/fetch.h"
#include "btrv/korbtrv/fetch/fetch_internal.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/filter/filter.h"
#include "btrv/korbtrv/status/korerror.h"
#include "kor/btr.h"

namespace kor {
namespace {

constexpr USHORT kNoLogin = 1;

// Whether the filter passes the record in the buffer: 1 or 0, or -1 when
// that cannot be told.
int PassesFilter(PTBL pTbl) {
  USHORT passes = 0;
  if (_DbmExecFilter(pTbl, &passes) != 0) return -1;
  return passes != 0 ? 1 : 0;
}

// A record that passes the filter came (delta 1) or went (delta -1).
void CountChange(PTBL pTbl, int passes, LONG delta) {
  if (pTbl->allCount < 0) return;
  if (passes < 0) {
    pTbl->allCount = -1;
  } else if (passes > 0) {
    pTbl->allCount += delta;
  }
}

USHORT Insert(PTBL pTbl) {
  const USHORT rc = BtrInsert(pTbl->hDbm, pTbl->dBuf);
  if (rc == 0) pTbl->dBflg = 0;
  pTbl->absNo = -1;
  return rc;
}

USHORT DeleteCurrent(PLOG pLog, PTBL pTbl) {
  ULONG position = 0;
  if (const USHORT rc = BtrGetPosition(pTbl->hDbm, &position); rc != 0) return rc;
  const LONG absNo = pTbl->absNo;
  // The record as stored now is judged and deleted.
  if (const USHORT rc = _DbmSetCurrentPos(pLog, pTbl, position); rc != 0) return rc;
  const int passes = PassesFilter(pTbl);
  if (const USHORT rc = BtrDelete(pTbl->hDbm); rc != 0) return rc;
  CountChange(pTbl, passes, -1);
  // The record that followed it becomes current, and takes the deleted
  // one's number when that one was among the records the filter passes.
  if (_DbmFetchNext(pLog, pTbl) == 0) {
    pTbl->absNo = passes > 0 ? absNo : -1;
  } else {
    _DbmInitRecord(pTbl, 0);
    pTbl->absNo = -1;
  }
  pTbl->dBflg = 0;
  return 0;
}

}  // namespace

USHORT DbmInsert(LHANDLE hLog, LHANDLE Tno) noexcept {
  return WithTable(hLog, Tno, [&](PLOG pLog, PTBL pTbl) {
    const USHORT rc = Insert(pTbl);
    ULONG count = 0;
    if (DbmQueryRecordCountStr(pLog, pTbl, &count) != 0) pTbl->allCount = -1;
    return rc;
  });
}

USHORT DbmInsert2(LHANDLE hLog, LHANDLE Tno) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) {
    const USHORT rc = Insert(pTbl);
    if (rc == 0) CountChange(pTbl, PassesFilter(pTbl), 1);
    return rc;
  });
}

USHORT DbmUpdateCurrent(LHANDLE hLog, LHANDLE Tno) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) -> USHORT {
    if (pTbl->dBflg == 0) return 0;
    if (const USHORT rc = BtrUpdate(pTbl->hDbm, pTbl->dBuf); rc != 0) return rc;
    pTbl->dBflg = 0;
    pTbl->absNo = -1;
    // The record may have come into the filter or gone out of it.
    if (pTbl->hFilt1 != 0) pTbl->allCount = -1;
    return 0;
  });
}

USHORT DbmDeleteCurrent(LHANDLE hLog, LHANDLE Tno) noexcept {
  return WithTable(hLog, Tno, [&](PLOG pLog, PTBL pTbl) { return DeleteCurrent(pLog, pTbl); });
}

USHORT DbmLockCurrent(LHANDLE hLog, LHANDLE Tno) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return BtrLock(pTbl->hDbm, BTR_LOCK_NO_WAIT); });
}

USHORT DbmUnlock(LHANDLE hLog, LHANDLE Tno) noexcept {
  return WithTable(hLog, Tno, [&](PLOG, PTBL pTbl) { return BtrUnlock(pTbl->hDbm); });
}

USHORT DbmBeginWork() noexcept { return BtrBeginWork(BTR_LOCK_NO_WAIT); }

USHORT DbmCommitWork() noexcept { return BtrCommitWork(); }

USHORT DbmRollbackWork(LHANDLE hLog) noexcept {
  const USHORT rc = BtrRollbackWork();
  PLOG pLog = nullptr;
  if (_DbmBeginLogin(hLog, &pLog) != 0) return hLog == 0 ? kNoLogin : USHORT{kErrLoginHandleZero};
  for (const std::unique_ptr<BTBL>& table : pLog->hTbl) {
    if (!table || table->hDbm == kNoDataFile) continue;
    ULONG count = 0;
    if (DbmQueryRecordCountStr(pLog, table.get(), &count) != 0) table->allCount = -1;
    table->absNo = -1;
  }
  return rc;
}

}  // namespace kor
