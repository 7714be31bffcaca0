// The exports of KORBTRVD that define tables (fields, indexes, key segments,
// table information, names and owners), create them, work on whole tables
// and search. Each hands its arguments to one database-manager call, widens
// the error number and reports the call to an attached trace window.
#include <cstdio>

#include "btrv/korbtrv/define/define.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/front/call_formats.h"
#include "btrv/korbtrv/front/trace.h"
#include "btrv/korbtrv/maintain/maintain.h"
#include "btrv/korbtrv/search/search.h"
#include "kor/korapi.h"

namespace {

using kor::front::Finish;
using namespace kor::front::traces;
using kor::front::TraceText;

// The number a call returned through a caller's pointer, 0 without one.
int NumberAt(const USHORT* number) { return number != nullptr ? *number : 0; }

// A rebuild that left values out says how many, after the call's own line.
void ReportValuesNotCopied(USHORT rc, PHKORLOGIN wHLog, PHKORTABLE wHTbl, const char* call) {
  // Any other status, success included, leaves the trace with the call's own line alone.
  if (rc != kor::kErrValuesNotCopied) return;
  // The count starts at 0 and the query's own status is not checked, so a query that writes
  // nothing reports 0 values.
  ULONG count = 0;
  // The count comes from a second manager call on the same login and table, made after the create
  // has returned.
  kor::DbmQueryInfo(wHLog, wHTbl, kor::kInfoValuesNotCopied, &count);
  kor::front::TraceValuesNotCopied(count, wHLog, wHTbl, call);
}
}  // namespace

// The manager's status goes to Finish unchanged; Finish widens it and writes the line, and the
// export returns what Finish returns.
KORSTATUS KorSearch(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode, PSZ pszExp) noexcept {
  return Finish(kor::DbmSearch(wHLog, wHTbl, wMode, pszExp), kTraceKorSearch, wHLog, wHTbl,
                wMode, TraceText(pszExp));
}

// The set flag is passed on unchanged and traced as a plain number.
KORSTATUS KorChangeOwner(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wfSet) noexcept {
  return Finish(kor::DbmChangeOwner(wHLog, wHTbl, wfSet), kTraceKorChangeOwner, wHLog, wHTbl,
                wfSet);
}

KORSTATUS KorCreateTable(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  // KorCreateTable is KorCreateTable2 with mode 0, since both go to the same manager call.
  const USHORT rc = kor::DbmCreateTable(wHLog, wHTbl, 0);
  // The status is taken from Finish before the report, and the report neither changes nor replaces
  // it.
  const KORSTATUS status = Finish(rc, kTraceKorCreateTable, wHLog, wHTbl);
  ReportValuesNotCopied(rc, wHLog, wHTbl, "KorCreateTable");
  return status;
}

KORSTATUS KorCreateTable2(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode) noexcept {
  // The mode reaches the same manager call that KorCreateTable makes with 0, and a rebuild status
  // is reported the same way, under this call's name.
  const USHORT rc = kor::DbmCreateTable(wHLog, wHTbl, wMode);
  const KORSTATUS status = Finish(rc, kTraceKorCreateTable2, wHLog, wHTbl, wMode);
  ReportValuesNotCopied(rc, wHLog, wHTbl, "KorCreateTable2");
  return status;
}

KORSTATUS KorCreateIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(kor::DbmCreateIndex(wHLog, wHTbl), kTraceKorCreateIndex, wHLog, wHTbl);
}

KORSTATUS KorChangeName(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PSZ pszName) noexcept {
  return Finish(kor::DbmChangeName(wHLog, wHTbl, pszName), kTraceKorChangeName, wHLog,
                wHTbl, TraceText(pszName));
}

KORSTATUS KorAddField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PUSHORT pwFldNo, PSZ pszName) noexcept {
  // NumberAt reads the pointer after the manager call, so the line shows the field number as the
  // call left it; a null pointer shows 0.
  const USHORT rc = kor::DbmAddField(wHLog, wHTbl, pwFldNo, pszName);
  return Finish(rc, kTraceKorAddField, wHLog, wHTbl, NumberAt(pwFldNo),
                TraceText(pszName));
}

KORSTATUS KorModifyField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wFldNo, USHORT wMode, PVOID pVal) noexcept {
  // The value pointer goes to the manager but not into the line.
  return Finish(kor::DbmModifyField(wHLog, wHTbl, wFldNo, wMode, pVal), kTraceKorModifyField,
                wHLog, wHTbl, wFldNo, wMode);
}

KORSTATUS KorQueryField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PUSHORT pwFldNo, USHORT wMode, PVOID pVal) noexcept {
  // As in KorAddField, the field number is read back after the call, so the line holds whatever
  // the query left there.
  const USHORT rc = kor::DbmQueryField(wHLog, wHTbl, pwFldNo, wMode, pVal);
  return Finish(rc, kTraceKorQueryField, wHLog, wHTbl, NumberAt(pwFldNo), wMode);
}

KORSTATUS KorDropField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wFldNo) noexcept {
  return Finish(kor::DbmDropField(wHLog, wHTbl, wFldNo), kTraceKorDropField, wHLog, wHTbl, wFldNo);
}

KORSTATUS KorAddIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PUSHORT pwIdxNo, PSZ pszName) noexcept {
  const USHORT rc = kor::DbmAddIndex(wHLog, wHTbl, pwIdxNo, pszName);
  return Finish(rc, kTraceKorAddIndex, wHLog, wHTbl, NumberAt(pwIdxNo),
                TraceText(pszName));
}

KORSTATUS KorModifyIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, USHORT wMode, PVOID pVal) noexcept {
  return Finish(kor::DbmModifyIndex(wHLog, wHTbl, wIdxNo, wMode, pVal), kTraceKorModifyIndex,
                wHLog, wHTbl, wIdxNo, wMode);
}

KORSTATUS KorQueryIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PUSHORT pwIdxNo, USHORT wMode, PVOID pVal) noexcept {
  const USHORT rc = kor::DbmQueryIndex(wHLog, wHTbl, pwIdxNo, wMode, pVal);
  return Finish(rc, kTraceKorQueryIndex, wHLog, wHTbl, NumberAt(pwIdxNo), wMode);
}

KORSTATUS KorDropIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo) noexcept {
  return Finish(kor::DbmDropIndex(wHLog, wHTbl, wIdxNo), kTraceKorDropIndex, wHLog, wHTbl, wIdxNo);
}

KORSTATUS KorAddKey(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, PUSHORT pwKeyNo, USHORT wFldNo) noexcept {
  const USHORT rc = kor::DbmAddKey(wHLog, wHTbl, wIdxNo, pwKeyNo, wFldNo);
  // Only the key number comes through a pointer; the index and field numbers are traced as given.
  return Finish(rc, kTraceKorAddKey, wHLog, wHTbl, wIdxNo, NumberAt(pwKeyNo), wFldNo);
}

KORSTATUS KorModifyKey(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, USHORT wKeyNo, USHORT wMode,
                       PVOID pVal) noexcept {
  return Finish(kor::DbmModifyKey(wHLog, wHTbl, wIdxNo, wKeyNo, wMode, pVal),
                kTraceKorModifyKey, wHLog, wHTbl, wIdxNo, wKeyNo, wMode);
}

KORSTATUS KorQueryKey(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, PUSHORT pwKeyNo, USHORT wMode,
                      PVOID pVal) noexcept {
  const USHORT rc = kor::DbmQueryKey(wHLog, wHTbl, wIdxNo, pwKeyNo, wMode, pVal);
  return Finish(rc, kTraceKorQueryKey, wHLog, wHTbl, wIdxNo, NumberAt(pwKeyNo), wMode);
}

KORSTATUS KorDropKey(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, USHORT wKeyNo) noexcept {
  return Finish(kor::DbmDropKey(wHLog, wHTbl, wIdxNo, wKeyNo), kTraceKorDropKey, wHLog, wHTbl,
                wIdxNo, wKeyNo);
}

KORSTATUS KorModifyInfo(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode, PVOID pVal) noexcept {
  return Finish(kor::DbmModifyInfo(wHLog, wHTbl, wMode, pVal), kTraceKorModifyInfo, wHLog, wHTbl,
                wMode);
}

KORSTATUS KorQueryInfo(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode, PVOID pVal) noexcept {
  // Like KorModifyInfo, the query traces only the mode; pVal is not in the line.
  return Finish(kor::DbmQueryInfo(wHLog, wHTbl, wMode, pVal), kTraceKorQueryInfo, wHLog, wHTbl,
                wMode);
}

// The whole-table file calls work on names alone: the login is not looked at.
KORSTATUS KorDrop(PHKORLOGIN, PSZ pszName) noexcept {
  // With no handle to trace, the line holds the name alone.
  return Finish(kor::DbmDrop(pszName), kTraceKorDrop, TraceText(pszName));
}

KORSTATUS KorRename(PHKORLOGIN, PSZ pszOldName, PSZ pszNewName) noexcept {
  return Finish(kor::DbmRename(pszOldName, pszNewName), kTraceKorRename, TraceText(pszOldName),
                TraceText(pszNewName));
}

KORSTATUS KorCopy(PHKORLOGIN wHLog, USHORT wMode, PSZ pszName1, PSZ pszName2) noexcept {
  // KorCopy passes the login to no manager call, yet puts it first in its line.
  return Finish(kor::DbmCopy(wMode, pszName1, pszName2), kTraceKorCopy, wHLog, wMode,
                TraceText(pszName1), TraceText(pszName2));
}

KORSTATUS KorMakePath(PHKORLOGIN, PSZ pszPath, PSZ pszName, USHORT wMode) noexcept {
  // The path text is printed only when the call returned 0; on any error the line shows (?) in its
  // place, and the path is passed without TraceText.
  const USHORT rc = kor::DbmMakePath(pszPath, pszName, wMode);
  return Finish(rc, kTraceKorMakePath, rc == 0 ? pszPath : "(?)", TraceText(pszName), wMode);
}

KORSTATUS KorSort(PHKORLOGIN wHLog, USHORT wMode, PSZ pszOldName, PSZ pszNewName, USHORT wFields,
                  PSZ* pszFLst) noexcept {
  // The field list goes to the manager together with its count; only the count is traced.
  return Finish(kor::DbmSort(wHLog, wMode, pszOldName, pszNewName, wFields, pszFLst),
                kTraceKorSort, wHLog, wMode, TraceText(pszOldName),
                TraceText(pszNewName), wFields);
}

KORSTATUS KorPack(PHKORLOGIN wHLog, PSZ pszNewName) noexcept {
  // Only the login and the new name are passed, to the manager and to the line alike.
  return Finish(kor::DbmPack(wHLog, pszNewName), kTraceKorPack, wHLog, TraceText(pszNewName));
}
