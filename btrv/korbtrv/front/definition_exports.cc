// The exports of KORBTRVD that define tables (fields, indexes, key segments,
// table information, names and owners), create them, work on whole tables
// and search. Each hands its arguments to one database-manager call, widens
// the error number and reports the call to an attached trace window.
#include <cstdio>

#include "btrv/korbtrv/define/define.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/front/trace.h"
#include "btrv/korbtrv/maintain/maintain.h"
#include "btrv/korbtrv/search/search.h"
#include "kor/korapi.h"

namespace {

using kor::front::Finish;
using kor::front::TraceText;

// The number a call returned through a caller's pointer, 0 without one.
int NumberAt(const USHORT* number) { return number != nullptr ? *number : 0; }

// A rebuild that left values out says how many, after the call's own line.
void ReportValuesNotCopied(USHORT rc, PHKORLOGIN wHLog, PHKORTABLE wHTbl, const char* call) {
  if (rc != kor::kErrValuesNotCopied) return;
  ULONG count = 0;
  kor::DbmQueryInfo(wHLog, wHTbl, kor::kInfoValuesNotCopied, &count);
  kor::front::TraceValuesNotCopied(count, wHLog, wHTbl, call);
}
}  // namespace

KORSTATUS KorSearch(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode, PSZ pszExp) noexcept {
  return Finish(kor::DbmSearch(wHLog, wHTbl, wMode, pszExp), "KorSearch( 0x%04X, 0x%04X %d %s )", wHLog, wHTbl,
                wMode, TraceText(pszExp));
}

KORSTATUS KorChangeOwner(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wfSet) noexcept {
  return Finish(kor::DbmChangeOwner(wHLog, wHTbl, wfSet), "KorChangeOwner( 0x%04X, 0x%04X, %d )", wHLog, wHTbl,
                wfSet);
}

KORSTATUS KorCreateTable(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  const USHORT rc = kor::DbmCreateTable(wHLog, wHTbl, 0);
  const KORSTATUS status = Finish(rc, "KorCreateTable( 0x%04X, 0x%04X )", wHLog, wHTbl);
  ReportValuesNotCopied(rc, wHLog, wHTbl, "KorCreateTable");
  return status;
}

KORSTATUS KorCreateTable2(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode) noexcept {
  const USHORT rc = kor::DbmCreateTable(wHLog, wHTbl, wMode);
  const KORSTATUS status = Finish(rc, "KorCreateTable2( 0x%04X, 0x%04X, %d )", wHLog, wHTbl, wMode);
  ReportValuesNotCopied(rc, wHLog, wHTbl, "KorCreateTable2");
  return status;
}

KORSTATUS KorCreateIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(kor::DbmCreateIndex(wHLog, wHTbl), "KorCreateIndex( 0x%04X, 0x%04X )", wHLog, wHTbl);
}

KORSTATUS KorChangeName(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PSZ pszName) noexcept {
  return Finish(kor::DbmChangeName(wHLog, wHTbl, pszName), "KorChangeName( 0x%04X, 0x%04X, \"%.20s\" )", wHLog,
                wHTbl, TraceText(pszName));
}

KORSTATUS KorAddField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PUSHORT pwFldNo, PSZ pszName) noexcept {
  const USHORT rc = kor::DbmAddField(wHLog, wHTbl, pwFldNo, pszName);
  return Finish(rc, "KorAddField( 0x%04X, 0x%04X, %d, \"%.20s\" )", wHLog, wHTbl, NumberAt(pwFldNo),
                TraceText(pszName));
}

KORSTATUS KorModifyField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wFldNo, USHORT wMode, PVOID pVal) noexcept {
  return Finish(kor::DbmModifyField(wHLog, wHTbl, wFldNo, wMode, pVal), "KorModifyField( 0x%04X, 0x%04X, %d, %d, )",
                wHLog, wHTbl, wFldNo, wMode);
}

KORSTATUS KorQueryField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PUSHORT pwFldNo, USHORT wMode, PVOID pVal) noexcept {
  const USHORT rc = kor::DbmQueryField(wHLog, wHTbl, pwFldNo, wMode, pVal);
  return Finish(rc, "KorQueryField( 0x%04X, 0x%04X, %d, %d, )", wHLog, wHTbl, NumberAt(pwFldNo), wMode);
}

KORSTATUS KorDropField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wFldNo) noexcept {
  return Finish(kor::DbmDropField(wHLog, wHTbl, wFldNo), "KorDropField( 0x%04X, 0x%04X, %d )", wHLog, wHTbl, wFldNo);
}

KORSTATUS KorAddIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PUSHORT pwIdxNo, PSZ pszName) noexcept {
  const USHORT rc = kor::DbmAddIndex(wHLog, wHTbl, pwIdxNo, pszName);
  return Finish(rc, "KorAddIndex( 0x%04X, 0x%04X, %d, \"%.20s\" )", wHLog, wHTbl, NumberAt(pwIdxNo),
                TraceText(pszName));
}

KORSTATUS KorModifyIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, USHORT wMode, PVOID pVal) noexcept {
  return Finish(kor::DbmModifyIndex(wHLog, wHTbl, wIdxNo, wMode, pVal), "KorModifyIndex( 0x%04X, 0x%04X, %d, %d, )",
                wHLog, wHTbl, wIdxNo, wMode);
}

KORSTATUS KorQueryIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PUSHORT pwIdxNo, USHORT wMode, PVOID pVal) noexcept {
  const USHORT rc = kor::DbmQueryIndex(wHLog, wHTbl, pwIdxNo, wMode, pVal);
  return Finish(rc, "KorQueryIndex( 0x%04X, 0x%04X, %d, %d, )", wHLog, wHTbl, NumberAt(pwIdxNo), wMode);
}

KORSTATUS KorDropIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo) noexcept {
  return Finish(kor::DbmDropIndex(wHLog, wHTbl, wIdxNo), "KorDropIndex( 0x%04X, 0x%04X, %d )", wHLog, wHTbl, wIdxNo);
}

KORSTATUS KorAddKey(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, PUSHORT pwKeyNo, USHORT wFldNo) noexcept {
  const USHORT rc = kor::DbmAddKey(wHLog, wHTbl, wIdxNo, pwKeyNo, wFldNo);
  return Finish(rc, "KorAddKey( 0x%04X, 0x%04X, %d, %d, %d )", wHLog, wHTbl, wIdxNo, NumberAt(pwKeyNo), wFldNo);
}

KORSTATUS KorModifyKey(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, USHORT wKeyNo, USHORT wMode,
                       PVOID pVal) noexcept {
  return Finish(kor::DbmModifyKey(wHLog, wHTbl, wIdxNo, wKeyNo, wMode, pVal),
                "KorModifyKey( 0x%04X, 0x%04X, %d, %d, %d, )", wHLog, wHTbl, wIdxNo, wKeyNo, wMode);
}

KORSTATUS KorQueryKey(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, PUSHORT pwKeyNo, USHORT wMode,
                      PVOID pVal) noexcept {
  const USHORT rc = kor::DbmQueryKey(wHLog, wHTbl, wIdxNo, pwKeyNo, wMode, pVal);
  return Finish(rc, "KorQueryKey( 0x%04X, 0x%04X, %d, %d, %d, )", wHLog, wHTbl, wIdxNo, NumberAt(pwKeyNo), wMode);
}

KORSTATUS KorDropKey(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, USHORT wKeyNo) noexcept {
  return Finish(kor::DbmDropKey(wHLog, wHTbl, wIdxNo, wKeyNo), "KorDropKey( 0x%04X, 0x%04X, %d, %d )", wHLog, wHTbl,
                wIdxNo, wKeyNo);
}

KORSTATUS KorModifyInfo(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode, PVOID pVal) noexcept {
  return Finish(kor::DbmModifyInfo(wHLog, wHTbl, wMode, pVal), "KorModifyInfo( 0x%04X, 0x%04X, %d, )", wHLog, wHTbl,
                wMode);
}

KORSTATUS KorQueryInfo(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode, PVOID pVal) noexcept {
  return Finish(kor::DbmQueryInfo(wHLog, wHTbl, wMode, pVal), "KorQueryInfo( 0x%04X, 0x%04X, %d, )", wHLog, wHTbl,
                wMode);
}

// The whole-table file calls work on names alone: the login is not looked at.
KORSTATUS KorDrop(PHKORLOGIN, PSZ pszName) noexcept {
  return Finish(kor::DbmDrop(pszName), "KorDrop( \"%.20s\" )", TraceText(pszName));
}

KORSTATUS KorRename(PHKORLOGIN, PSZ pszOldName, PSZ pszNewName) noexcept {
  return Finish(kor::DbmRename(pszOldName, pszNewName), "KorRename( \"%.20s\", \"%.20s\" )", TraceText(pszOldName),
                TraceText(pszNewName));
}

KORSTATUS KorCopy(PHKORLOGIN wHLog, USHORT wMode, PSZ pszName1, PSZ pszName2) noexcept {
  return Finish(kor::DbmCopy(wMode, pszName1, pszName2), "KorCopy( 0x%04X, %d, \"%.20s\", \"%.20s\" )", wHLog, wMode,
                TraceText(pszName1), TraceText(pszName2));
}

KORSTATUS KorMakePath(PHKORLOGIN, PSZ pszPath, PSZ pszName, USHORT wMode) noexcept {
  const USHORT rc = kor::DbmMakePath(pszPath, pszName, wMode);
  return Finish(rc, "KorMakePath( \"%.20s\", \"%.20s\", %d )", rc == 0 ? pszPath : "(?)", TraceText(pszName), wMode);
}

KORSTATUS KorSort(PHKORLOGIN wHLog, USHORT wMode, PSZ pszOldName, PSZ pszNewName, USHORT wFields,
                  PSZ* pszFLst) noexcept {
  return Finish(kor::DbmSort(wHLog, wMode, pszOldName, pszNewName, wFields, pszFLst),
                "KorSort( 0x%04X, %d, \"%.20s\", \"%.20s\", %d )", wHLog, wMode, TraceText(pszOldName),
                TraceText(pszNewName), wFields);
}

KORSTATUS KorPack(PHKORLOGIN wHLog, PSZ pszNewName) noexcept {
  return Finish(kor::DbmPack(wHLog, pszNewName), "KorPack( 0x%04X, \"%.20s\" )", wHLog, TraceText(pszNewName));
}
