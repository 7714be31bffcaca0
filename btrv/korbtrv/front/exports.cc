// The exports of KORBTRVD, the table engine's backend of the Kor API: each
// one hands its arguments to the database manager, widens the manager's
// error number to the API status and returns it. The backend answers the
// capability record itself, and the calls it does not offer at once.
#include <cstring>

#include "btrv/korbtrv/dlb/dlb.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/fetch/fetch.h"
#include "btrv/korbtrv/filter/filter.h"
#include "btrv/korbtrv/front/call_formats.h"
#include "btrv/korbtrv/front/trace.h"
#include "btrv/korbtrv/status/korerror.h"
#include "kor/korapi.h"
#include "platform/trace/trace.h"

namespace {

using kor::front::Finish;
using namespace kor::front::traces;
using kor::front::TraceText;


// The bytes that table and field names may not contain, as ranges.
struct ByteRange {
  BYTE first;
  BYTE last;
};
// Each pair is an inclusive range; ListForbidden lays out every byte of every range in order, so
// {0x3A, 0x3F} alone yields 6 bytes and the table as a whole yields 60.
constexpr ByteRange kNameForbidden[] = {{0x00, 0x2F}, {0x3A, 0x3F}, {0x5B, 0x5D}, {0x60, 0x60}, {0x7C, 0x7C}, {0x7F, 0x7F}};

// The caller must pass a buffer at least as large as the ranges hold; the returned count is how
// many bytes were written, and no terminator follows them.
USHORT ListForbidden(BYTE* out) {
  USHORT count = 0;
  for (const ByteRange& range : kNameForbidden) {
    // The counter is unsigned rather than BYTE so that a range ending at 0xFF would still end the
    // loop instead of wrapping to 0.
    for (unsigned b = range.first; b <= range.last; ++b) out[count++] = static_cast<BYTE>(b);
  }
  return count;
}

}  // namespace

KORSTATUS KorInitialize(HAB hInstance) noexcept {
  // The handle count is set before the manager initializes, and it is set even if initialization
  // then fails.
  kor::DlbSetHandleCount(255);
  return Finish(kor::DbmInitialize(hInstance), kTraceKorInitialize);
}

KORSTATUS KorTerminate(void) noexcept {
  // Finish runs before DetachTrace so that the terminate line still reaches an attached window.
  const KORSTATUS status = Finish(kor::DbmTerminate(), kTraceKorTerminate);
  kor::front::DetachTrace();
  return status;
}

KORSTATUS KorAttachTrace(PSZ pszPW, HWND hWnd, USHORT wMode) noexcept {
  // Attaching is not itself traced: the status of AttachTrace is returned as it is, without
  // Finish.
  return kor::front::AttachTrace(pszPW, hWnd, wMode);
}

KORSTATUS KorLogin(PHKORLOGIN* pwHLog, PSZ pszUser, PSZ, PSZ, PSZ) noexcept {
  // Only the user name goes to the manager; the other three texts are not read.
  const USHORT rc = kor::DbmLogin(pwHLog, pszUser);
  // The login handle is read back only when the call returned 0; a failed login traces handle 0.
  return Finish(rc, kTraceKorLogin, rc == 0 ? *pwHLog : 0u, TraceText(pszUser));
}

KORSTATUS KorLogout(PHKORLOGIN wHLog) noexcept {
  return Finish(kor::DbmLogout(wHLog), kTraceKorLogout, wHLog);
}

KORSTATUS KorOpen(PHKORLOGIN wHLog, PHKORTABLE* pwHTbl, PSZ pszName, USHORT wMode) noexcept {
  const USHORT rc = kor::DbmOpen(wHLog, pwHTbl, pszName, wMode);
  // The table handle is read through the pointer after the call whatever the status, and it shows
  // 0 only when the pointer is null.
  return Finish(rc, kTraceKorOpen, wHLog, pwHTbl != nullptr ? *pwHTbl : 0u,
                TraceText(pszName), wMode);
}

KORSTATUS KorClose(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(kor::DbmClose(wHLog, wHTbl), kTraceKorClose, wHLog, wHTbl);
}

KORSTATUS KorClose2(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(kor::DbmClose2(wHLog, wHTbl), kTraceKorClose2, wHLog, wHTbl);
}

KORSTATUS KorInitField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wfChg) noexcept {
  return Finish(kor::DbmInitField(wHLog, wHTbl, wfChg), kTraceKorInitField, wHLog, wHTbl, wfChg);
}

KORSTATUS KorGetValue(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wFldNo, PBYTE pszBuf, PUSHORT pwType) noexcept {
  // The type goes to a local so the manager always has a place to write it; the caller's pointer
  // is written afterwards, but only if it is not null, and even when the call failed.
  USHORT type = 0;
  const USHORT rc = kor::DbmGetValue(wHLog, wHTbl, wFldNo, reinterpret_cast<char*>(pszBuf), &type);
  if (pwType != nullptr) *pwType = type;
  // On error the buffer is not printed, and (?) appears in the line instead.
  return Finish(rc, kTraceKorGetValue, wHLog, wHTbl, wFldNo,
                rc == 0 ? reinterpret_cast<const char*>(pszBuf) : "(?)", type);
}

KORSTATUS KorSetValue(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wFldNo, PBYTE pszBuf) noexcept {
  const char* text = reinterpret_cast<const char*>(pszBuf);
  return Finish(kor::DbmSetValue(wHLog, wHTbl, wFldNo, text), kTraceKorSetValue, wHLog,
                wHTbl, wFldNo, TraceText(text));
}

// The login is not passed to the manager here, whereas KorRollbackWork does pass it.
KORSTATUS KorBeginWork(PHKORLOGIN) noexcept { return Finish(kor::DbmBeginWork(), kTraceKorBeginWork); }

KORSTATUS KorCommitWork(PHKORLOGIN) noexcept { return Finish(kor::DbmCommitWork(), kTraceKorCommitWork); }

KORSTATUS KorRollbackWork(PHKORLOGIN wHLog) noexcept {
  return Finish(kor::DbmRollbackWork(wHLog), kTraceKorRollbackWork);
}

// The index number is a 16-bit value of the caller, sign-extended.
KORSTATUS KorSelectIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, LONG wIdxNo) noexcept {
  // Only the low 16 bits count, and they are read as signed: 0x0000FFFF gives -1 and 0x00010005
  // gives 5.
  const int index = static_cast<SHORT>(wIdxNo & 0xFFFF);
  return Finish(kor::DbmSelectIndex(wHLog, wHTbl, index), kTraceKorSelectIndex, wHLog, wHTbl,
                index);
}

KORSTATUS KorClearFilter(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(kor::DbmClearFilter(wHLog, wHTbl), kTraceKorClearFilter, wHLog, wHTbl);
}

KORSTATUS KorSetFilter(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PSZ pszExp) noexcept {
  return Finish(kor::DbmSetFilter2(wHLog, wHTbl, pszExp), kTraceKorSetFilter, wHLog, wHTbl,
                TraceText(pszExp));
}

KORSTATUS KorFetch(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode, LONG lMpos) noexcept {
  // The position is cast to long to match the %ld of the format.
  return Finish(kor::DbmFetch(wHLog, wHTbl, wMode, lMpos), kTraceKorFetch, wHLog, wHTbl, wMode,
                static_cast<long>(lMpos));
}

KORSTATUS KorUpdateCurrent(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(kor::DbmUpdateCurrent(wHLog, wHTbl), kTraceKorUpdateCurrent, wHLog, wHTbl);
}

KORSTATUS KorDeleteCurrent(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(kor::DbmDeleteCurrent(wHLog, wHTbl), kTraceKorDeleteCurrent, wHLog, wHTbl);
}

KORSTATUS KorInsert(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(kor::DbmInsert(wHLog, wHTbl), kTraceKorInsert, wHLog, wHTbl);
}

KORSTATUS KorInsert2(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(kor::DbmInsert2(wHLog, wHTbl), kTraceKorInsert2, wHLog, wHTbl);
}

KORSTATUS KorGetCurrentPos(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PULONG plRpos) noexcept {
  const USHORT rc = kor::DbmGetCurrentPos(wHLog, wHTbl, plRpos);
  // The position is read through the pointer only on success; on error the line shows 0.
  return Finish(rc, kTraceKorGetCurrentPos, wHLog, wHTbl,
                rc == 0 ? static_cast<long>(*plRpos) : 0L);
}

KORSTATUS KorSetCurrentPos(PHKORLOGIN wHLog, PHKORTABLE wHTbl, ULONG lRpos) noexcept {
  return Finish(kor::DbmSetCurrentPos(wHLog, wHTbl, lRpos), kTraceKorSetCurrentPos, wHLog, wHTbl,
                static_cast<long>(lRpos));
}

KORSTATUS KorQueryRecordCount(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PULONG plRcnt) noexcept {
  const USHORT rc = kor::DbmQueryRecordCount(wHLog, wHTbl, plRcnt);
  // As in KorGetCurrentPos, the count is traced only when the call returned 0.
  return Finish(rc, kTraceKorQueryRecordCount, wHLog, wHTbl,
                rc == 0 ? static_cast<long>(*plRcnt) : 0L);
}

KORSTATUS KorLockCurrent(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(kor::DbmLockCurrent(wHLog, wHTbl), kTraceKorLockCurrent, wHLog, wHTbl);
}

KORSTATUS KorUnlock(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(kor::DbmUnlock(wHLog, wHTbl), kTraceKorUnlock, wHLog, wHTbl);
}

KORSTATUS KorDataBaseInfo(PHKORLOGIN wHLog, PDBQUERYINFO dbinfo) noexcept {
  // A null record still gets a trace line, with the status kErrUnreachableBlock widened by Finish.
  if (dbinfo == nullptr) return Finish(kor::kErrUnreachableBlock, kTraceKorDataBaseInfo, wHLog);
  // The forbidden bytes are listed twice, once for file names and once for item names, from the
  // same table.
  dbinfo->disfilelen = ListForbidden(dbinfo->disfilename);
  dbinfo->disitemlen = ListForbidden(dbinfo->disitemname);
  dbinfo->maxItem = 255;
  // These seven lengths, 14 bytes in all, are copied into maxTfield in this order.
  constexpr USHORT kMaxLengths[] = {1024, 15, 1, 6, 8, 1024, 128};
  std::memcpy(dbinfo->maxTfield, kMaxLengths, sizeof kMaxLengths);
  dbinfo->maxField = 4086;
  dbinfo->maxIndex = 16;
  dbinfo->maxKey = 16;
  dbinfo->maxLevel = 23;
  dbinfo->maxIndexLen = 255;
  // Both copies include the terminating zero: 4 bytes for the three-character version and 8 for
  // the seven-character engine name.
  std::memcpy(dbinfo->ver, "1.0", 4);
  std::memcpy(dbinfo->etype, "Btrieve", 8);
  // The record is filled from constants alone, with no manager call, so this path always reports
  // status 0.
  return Finish(0, kTraceKorDataBaseInfo, wHLog);
}

// Calls this backend does not offer: answered at once, arguments unread.
KORSTATUS KorGetDataBaseList(PSZ, PSZ, USHORT, PDBNAME, PSZ) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
// Like KorGetDataBaseList above, none of these calls goes through Finish, so none of them writes a
// trace line.
KORSTATUS KorGetTableList(PHKORLOGIN, USHORT, PTBNAME) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
KORSTATUS KorTableLock(PHKORLOGIN, PSZ, USHORT) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
KORSTATUS KorDynamicSql(PHKORLOGIN, PSZ) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
KORSTATUS KorDynamicSqlOpen(PHKORLOGIN, PHKORTABLE*, PSZ, USHORT, PSZ) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
KORSTATUS KorGetErrorMessage(PHKORLOGIN, PBYTE) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
KORSTATUS KorCsvOpen(PHKORLOGIN, PHKORTABLE*, PSZ, USHORT) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
KORSTATUS KorSelectOrder(PHKORLOGIN, PHKORTABLE, PORDER) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
KORSTATUS KorSetOpenMode(PHKORLOGIN, USHORT, ULONG, PSZ) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
KORSTATUS KorReOpen(PHKORLOGIN, PHKORTABLE) noexcept { return KOR_STATUS_NOT_SUPPORTED; }

// The field callback that the expression library calls for the values of a
// table's fields, exported under its own name; it is never traced.
KOR_API USHORT ___KorCallBack(PVOID pTbl, PSZ pName, PVOID pData, PUSHORT pType) KOR_NOEXCEPT;
USHORT ___KorCallBack(PVOID pTbl, PSZ pName, PVOID pData, PUSHORT pType) noexcept {
  // All four arguments and the result pass through unchanged.
  return kor::_DbmFieldCallback(pTbl, pName, pData, pType);
}
