// The exports of KORPGSQL, the server backend of the Kor API: each hands
// its arguments to the backend's own layer (or, for field values and
// definitions, to the table engine's field and definition layers working on
// the table's record), widens the error number to the API status and
// reports the call to an attached trace window, as the table engine does.
// The password given to a login is used for the connection only: it is
// never traced.
#include <cstring>

#include "btrv/korbtrv/define/define.h"
#include "btrv/korbtrv/dlb/dlb.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/front/call_formats.h"
#include "btrv/korbtrv/front/trace.h"
#include "btrv/korbtrv/status/korerror.h"
#include "btrv/korpgsql/pgsql.h"
#include "kor/korapi.h"

namespace {

using kor::front::Finish;
using namespace kor::front::traces;
using kor::front::TraceText;
namespace pg = kor::pg;

// Lets a trace show a number the caller passed by pointer. A null pointer gives 0 instead of being
// dereferenced, so the trace line can still be written when the caller omitted the out-parameter.
int NumberAt(const USHORT* number) { return number != nullptr ? *number : 0; }

// A definition or value call on the table's record.
template <class Call>
USHORT OnRecord(PHKORLOGIN wHLog, PHKORTABLE wHTbl, Call&& call) {
  // The table is looked up through WithPgTable, and the call gets only the engine's own record,
  // table.t. The status the call returns, or whatever WithPgTable returns, becomes the export's
  // error number before Finish widens it.
  return pg::WithPgTable(wHLog, wHTbl, [&](pg::PgLogin&, pg::PgTable& table) -> USHORT { return call(table.t); });
}

}  // namespace

KORSTATUS KorInitialize(HAB) noexcept {
  // The number null mode is read from the table engine and set before any status is traced. Every
  // later field value of this backend therefore goes through the same mode.
  kor::SetNumberNullMode(kor::_DbmReadNumberNullMode());
  return Finish(0, kTraceKorInitialize);
}

KORSTATUS KorTerminate(void) noexcept {
  // Finish runs before the trace is detached, so the termination line still reaches an attached
  // window; swapping the two calls would lose it.
  const KORSTATUS status = Finish(0, kTraceKorTerminate);
  kor::front::DetachTrace();
  return status;
}

KORSTATUS KorAttachTrace(PSZ pszPW, HWND hWnd, USHORT wMode) noexcept {
  // The status goes back without Finish, so attaching a trace writes no trace line of its own.
  return kor::front::AttachTrace(pszPW, hWnd, wMode);
}

KORSTATUS KorLogin(PHKORLOGIN* pwHLog, PSZ pszUser, PSZ pszPass, PSZ pszDb, PSZ pszSub) noexcept {
  // Only the user name is traced. The handle is shown only on success, when *pwHLog has been set;
  // a refused login traces 0.
  const USHORT rc = pg::PgLogin2(pwHLog, pszUser, pszPass, pszDb, pszSub);
  return Finish(rc, kTraceKorLogin, rc == 0 ? *pwHLog : 0u, TraceText(pszUser));
}

KORSTATUS KorLogout(PHKORLOGIN wHLog) noexcept {
  return Finish(pg::PgLogout(wHLog), kTraceKorLogout, wHLog);
}

KORSTATUS KorOpen(PHKORLOGIN wHLog, PHKORTABLE* pwHTbl, PSZ pszName, USHORT wMode) noexcept {
  // The table handle is read whenever the out-pointer is non-null, even on failure. A null pointer
  // traces as 0.
  const USHORT rc = pg::PgOpen(wHLog, pwHTbl, pszName, wMode);
  return Finish(rc, kTraceKorOpen, wHLog, pwHTbl != nullptr ? *pwHTbl : 0u,
                TraceText(pszName), wMode);
}

KORSTATUS KorClose(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  // KorClose and KorClose2 differ only in the flag given to PgClose and in their trace entries.
  return Finish(pg::PgClose(wHLog, wHTbl, true), kTraceKorClose, wHLog, wHTbl);
}

KORSTATUS KorClose2(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(pg::PgClose(wHLog, wHTbl, false), kTraceKorClose2, wHLog, wHTbl);
}

KORSTATUS KorInitField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wfChg) noexcept {
  // The change flag goes to the engine's record initialization unchanged and is traced as given.
  return Finish(OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::_DbmInitRecord(&t, wfChg); }),
                kTraceKorInitField, wHLog, wHTbl, wfChg);
}

KORSTATUS KorGetValue(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wFldNo, PBYTE pszBuf, PUSHORT pwType) noexcept {
  USHORT type = 0;
  const USHORT rc = OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) -> USHORT {
    // The caller's buffer holds the field's longest text; nothing beyond
    // that is written.
    std::size_t size = 0;
    // The size comes first, so _GetValue is bounded by the field's longest text. A failed sizing
    // returns its own status and leaves the buffer untouched.
    const USHORT sized = kor::_DbmValueTextSize(&t, wFldNo, &size);
    return sized != 0 ? sized : kor::_GetValue(&t, wFldNo, reinterpret_cast<char*>(pszBuf), size, &type);
  });
  // type starts at 0, so a caller whose lookup failed still gets a defined type. It is written
  // whenever the pointer is non-null.
  if (pwType != nullptr) *pwType = type;
  // On failure the buffer may not hold a string, so the trace shows "(?)" instead of reading it.
  return Finish(rc, kTraceKorGetValue, wHLog, wHTbl, wFldNo,
                rc == 0 ? reinterpret_cast<const char*>(pszBuf) : "(?)", type);
}

KORSTATUS KorSetValue(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wFldNo, PBYTE pszBuf) noexcept {
  const char* text = reinterpret_cast<const char*>(pszBuf);
  // The value text is traced as given to the engine, whether or not the engine accepts it.
  return Finish(OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::_DbmSetValue(&t, wFldNo, text); }),
                kTraceKorSetValue, wHLog, wHTbl, wFldNo, TraceText(text));
}

// Transaction calls are traced with their entry only; the login handle is not passed to Finish.
KORSTATUS KorBeginWork(PHKORLOGIN wHLog) noexcept { return Finish(pg::PgBeginWork(wHLog), kTraceKorBeginWork); }

KORSTATUS KorCommitWork(PHKORLOGIN wHLog) noexcept { return Finish(pg::PgCommitWork(wHLog), kTraceKorCommitWork); }

KORSTATUS KorRollbackWork(PHKORLOGIN wHLog) noexcept {
  return Finish(pg::PgRollbackWork(wHLog), kTraceKorRollbackWork);
}

// The index number is a 16-bit value of the caller, sign-extended.
KORSTATUS KorSelectIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, LONG wIdxNo) noexcept {
  // Only the low 16 bits count, read as a signed short. For example, 0x0000FFFF gives -1, and
  // 0x00010002 gives 2.
  const int index = static_cast<SHORT>(wIdxNo & 0xFFFF);
  return Finish(pg::PgSelectIndex(wHLog, wHTbl, index), kTraceKorSelectIndex, wHLog, wHTbl,
                index);
}

KORSTATUS KorClearFilter(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  // Clearing is a PgSetFilter with no text, which frees every condition on the table.
  return Finish(pg::PgSetFilter(wHLog, wHTbl, nullptr), kTraceKorClearFilter, wHLog, wHTbl);
}

KORSTATUS KorSetFilter(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PSZ pszExp) noexcept {
  return Finish(pg::PgSetFilter(wHLog, wHTbl, pszExp), kTraceKorSetFilter, wHLog, wHTbl,
                TraceText(pszExp));
}

KORSTATUS KorSearch(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode, PSZ pszExp) noexcept {
  // The search expression is traced beside the fetch mode.
  return Finish(pg::PgSearch(wHLog, wHTbl, wMode, pszExp), kTraceKorSearch, wHLog, wHTbl, wMode,
                TraceText(pszExp));
}

KORSTATUS KorFetch(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode, LONG lMpos) noexcept {
  // The position is widened to long for the trace's argument list.
  return Finish(pg::PgFetch(wHLog, wHTbl, wMode, lMpos), kTraceKorFetch, wHLog, wHTbl, wMode,
                static_cast<long>(lMpos));
}

KORSTATUS KorUpdateCurrent(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(pg::PgUpdateCurrent(wHLog, wHTbl), kTraceKorUpdateCurrent, wHLog, wHTbl);
}

KORSTATUS KorDeleteCurrent(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(pg::PgDeleteCurrent(wHLog, wHTbl), kTraceKorDeleteCurrent, wHLog, wHTbl);
}

KORSTATUS KorInsert(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  // KorInsert and KorInsert2 both run PgInsert; only the trace entry tells them apart.
  return Finish(pg::PgInsert(wHLog, wHTbl), kTraceKorInsert, wHLog, wHTbl);
}

KORSTATUS KorInsert2(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(pg::PgInsert(wHLog, wHTbl), kTraceKorInsert2, wHLog, wHTbl);
}

KORSTATUS KorGetCurrentPos(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PULONG plRpos) noexcept {
  // *plRpos is read for the trace only on success, when PgGetCurrentPos has filled it; otherwise 0
  // is traced.
  const USHORT rc = pg::PgGetCurrentPos(wHLog, wHTbl, plRpos);
  return Finish(rc, kTraceKorGetCurrentPos, wHLog, wHTbl,
                rc == 0 ? static_cast<long>(*plRpos) : 0L);
}

KORSTATUS KorSetCurrentPos(PHKORLOGIN wHLog, PHKORTABLE wHTbl, ULONG lRpos) noexcept {
  return Finish(pg::PgSetCurrentPos(wHLog, wHTbl, lRpos), kTraceKorSetCurrentPos, wHLog, wHTbl,
                static_cast<long>(lRpos));
}

KORSTATUS KorQueryRecordCount(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PULONG plRcnt) noexcept {
  // The record count is read for the trace only on success, as with the current position.
  const USHORT rc = pg::PgQueryRecordCount(wHLog, wHTbl, plRcnt);
  return Finish(rc, kTraceKorQueryRecordCount, wHLog, wHTbl,
                rc == 0 ? static_cast<long>(*plRcnt) : 0L);
}

KORSTATUS KorLockCurrent(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(pg::PgLockCurrent(wHLog, wHTbl), kTraceKorLockCurrent, wHLog, wHTbl);
}

KORSTATUS KorUnlock(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(pg::PgUnlock(wHLog, wHTbl), kTraceKorUnlock, wHLog, wHTbl);
}

namespace {

// A rebuild that left values out says how many, after the call's own line.
void ReportValuesNotCopied(USHORT rc, PHKORLOGIN wHLog, PHKORTABLE wHTbl, const char* call) {
  // Every other status, success included, adds nothing to the trace.
  if (rc != kor::kErrValuesNotCopied) return;
  ULONG count = 0;
  // The status of the info query is ignored. If it fails, count stays 0 and 0 is traced.
  OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineQueryInfo(t, kor::kInfoValuesNotCopied, &count); });
  kor::front::TraceValuesNotCopied(count, wHLog, wHTbl, call);
}

}  // namespace

KORSTATUS KorCreateTable(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  const USHORT rc = pg::PgCreateTable(wHLog, wHTbl);
  // The status is taken from Finish first, so the call's own line is traced before the count. The
  // count report changes nothing the caller gets back.
  const KORSTATUS status = Finish(rc, kTraceKorCreateTable, wHLog, wHTbl);
  ReportValuesNotCopied(rc, wHLog, wHTbl, "KorCreateTable");
  return status;
}

KORSTATUS KorCreateTable2(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode) noexcept {
  // Unlike KorCreateTable, the mode goes to PgCreateTable and into the trace.
  const USHORT rc = pg::PgCreateTable(wHLog, wHTbl, wMode);
  const KORSTATUS status = Finish(rc, kTraceKorCreateTable2, wHLog, wHTbl, wMode);
  ReportValuesNotCopied(rc, wHLog, wHTbl, "KorCreateTable2");
  return status;
}

KORSTATUS KorAddField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PUSHORT pwFldNo, PSZ pszName) noexcept {
  // The new field number comes back through pwFldNo and is traced through NumberAt, so a null
  // pointer traces 0.
  const USHORT rc = OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineAddField(t, pwFldNo, pszName); });
  return Finish(rc, kTraceKorAddField, wHLog, wHTbl, NumberAt(pwFldNo),
                TraceText(pszName));
}

KORSTATUS KorModifyField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wFldNo, USHORT wMode, PVOID pVal) noexcept {
  // Modify, query and drop calls on fields, indexes and keys all run the definition layer on the
  // record, through OnRecord.
  return Finish(OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineModifyField(t, wFldNo, wMode, pVal); }),
                kTraceKorModifyField, wHLog, wHTbl, wFldNo, wMode);
}

KORSTATUS KorQueryField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PUSHORT pwFldNo, USHORT wMode, PVOID pVal) noexcept {
  const USHORT rc =
      OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineQueryField(t, pwFldNo, wMode, pVal); });
  return Finish(rc, kTraceKorQueryField, wHLog, wHTbl, NumberAt(pwFldNo), wMode);
}

KORSTATUS KorDropField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wFldNo) noexcept {
  return Finish(OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineDropField(t, wFldNo); }),
                kTraceKorDropField, wHLog, wHTbl, wFldNo);
}

KORSTATUS KorAddIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PUSHORT pwIdxNo, PSZ pszName) noexcept {
  // The new index number comes back through pwIdxNo and is traced through NumberAt.
  const USHORT rc = OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineAddIndex(t, pwIdxNo, pszName); });
  return Finish(rc, kTraceKorAddIndex, wHLog, wHTbl, NumberAt(pwIdxNo),
                TraceText(pszName));
}

KORSTATUS KorModifyIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, USHORT wMode, PVOID pVal) noexcept {
  return Finish(OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineModifyIndex(t, wIdxNo, wMode, pVal); }),
                kTraceKorModifyIndex, wHLog, wHTbl, wIdxNo, wMode);
}

KORSTATUS KorQueryIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PUSHORT pwIdxNo, USHORT wMode, PVOID pVal) noexcept {
  const USHORT rc =
      OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineQueryIndex(t, pwIdxNo, wMode, pVal); });
  return Finish(rc, kTraceKorQueryIndex, wHLog, wHTbl, NumberAt(pwIdxNo), wMode);
}

KORSTATUS KorDropIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo) noexcept {
  return Finish(OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineDropIndex(t, wIdxNo); }),
                kTraceKorDropIndex, wHLog, wHTbl, wIdxNo);
}

KORSTATUS KorAddKey(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, PUSHORT pwKeyNo, USHORT wFldNo) noexcept {
  // The key is added to index wIdxNo for field wFldNo, and the new key number is traced through
  // NumberAt.
  const USHORT rc =
      OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineAddKey(t, wIdxNo, pwKeyNo, wFldNo); });
  return Finish(rc, kTraceKorAddKey, wHLog, wHTbl, wIdxNo, NumberAt(pwKeyNo), wFldNo);
}

KORSTATUS KorModifyKey(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, USHORT wKeyNo, USHORT wMode,
                       PVOID pVal) noexcept {
  return Finish(
      OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineModifyKey(t, wIdxNo, wKeyNo, wMode, pVal); }),
      kTraceKorModifyKey, wHLog, wHTbl, wIdxNo, wKeyNo, wMode);
}

KORSTATUS KorQueryKey(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, PUSHORT pwKeyNo, USHORT wMode,
                      PVOID pVal) noexcept {
  const USHORT rc =
      OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineQueryKey(t, wIdxNo, pwKeyNo, wMode, pVal); });
  return Finish(rc, kTraceKorQueryKey, wHLog, wHTbl, wIdxNo, NumberAt(pwKeyNo), wMode);
}

KORSTATUS KorDropKey(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, USHORT wKeyNo) noexcept {
  return Finish(OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineDropKey(t, wIdxNo, wKeyNo); }),
                kTraceKorDropKey, wHLog, wHTbl, wIdxNo, wKeyNo);
}

KORSTATUS KorModifyInfo(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode, PVOID pVal) noexcept {
  return Finish(OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineModifyInfo(t, wMode, pVal); }),
                kTraceKorModifyInfo, wHLog, wHTbl, wMode);
}

KORSTATUS KorQueryInfo(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode, PVOID pVal) noexcept {
  return Finish(OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineQueryInfo(t, wMode, pVal); }),
                kTraceKorQueryInfo, wHLog, wHTbl, wMode);
}

KORSTATUS KorDataBaseInfo(PHKORLOGIN wHLog, PDBQUERYINFO dbinfo) noexcept {
  // A missing block is refused before anything is written, and the refusal is still traced.
  if (dbinfo == nullptr) return Finish(kor::kErrUnreachableBlock, kTraceKorDataBaseInfo, wHLog);
  // Table names become identifiers on the server, field names columns:
  // the bytes that the table engine refuses in file names are refused here
  // too, so a definition moves between the two backends unchanged.
  USHORT count = 0;
  // The refused bytes are 0x00 to 0x2F (48), 0x3A to 0x3F (6), 0x5B to 0x5D (3), and 0x60, 0x7C
  // and 0x7F, so count ends at 60. Bytes from 0x80 up are never refused.
  for (unsigned b = 0; b < 0x80; ++b) {
    const bool refused = b <= 0x2F || (b >= 0x3A && b <= 0x3F) || (b >= 0x5B && b <= 0x5D) || b == 0x60 ||
                         b == 0x7C || b == 0x7F;
    if (refused) dbinfo->disfilename[count++] = static_cast<BYTE>(b);
  }
  // Item names get the same list and length as file names.
  std::memcpy(dbinfo->disitemname, dbinfo->disfilename, count);
  dbinfo->disfilelen = dbinfo->disitemlen = count;
  dbinfo->maxItem = 255;
  // The seven limits are copied into maxTfield in this order; sizeof copies all seven USHORTs.
  constexpr USHORT kMaxLengths[] = {1024, 15, 1, 6, 8, 1024, 128};
  std::memcpy(dbinfo->maxTfield, kMaxLengths, sizeof kMaxLengths);
  dbinfo->maxField = 4086;
  dbinfo->maxIndex = 16;
  dbinfo->maxKey = 16;
  dbinfo->maxLevel = 23;
  dbinfo->maxIndexLen = 255;
  // Each copy takes the terminating NUL: 4 bytes for the three characters "1.0", and 11 for the
  // ten of "PostgreSQL".
  std::memcpy(dbinfo->ver, "1.0", 4);
  std::memcpy(dbinfo->etype, "PostgreSQL", 11);
  return Finish(0, kTraceKorDataBaseInfo, wHLog);
}

// The server's message for the login's last refused statement (code page
// 932), at most 255 bytes and never a split character.
KORSTATUS KorGetErrorMessage(PHKORLOGIN wHLog, PBYTE pszError) noexcept {
  // These two refusals go back through KorError, not Finish, so they are not traced; nor is
  // success.
  pg::PgLogin* login = pg::FindLogin(wHLog);
  if (login == nullptr) return kor::KorError(kor::kErrLoginHandleZero);
  if (pszError == nullptr) return kor::KorError(kor::kErrUnreachableBlock);
  const std::string& message = login->conn.LastError();
  std::size_t length = 0;
  // The copy stops at the first newline, so only the message's first line is returned.
  while (length < message.size() && message[length] != '\n') {
    const auto byte = static_cast<unsigned char>(message[length]);
    // Bytes 0x81 to 0x9F and 0xE0 to 0xFC start a two-byte character and are taken only with their
    // second byte.
    const std::size_t width = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC) ? 2 : 1;
    // A character that would pass 255 bytes, or whose second byte is missing, ends the copy before
    // it. For example, at length 254 a lead byte gives 256, so 254 bytes are copied.
    if (length + width > 255 || length + width > message.size()) break;
    length += width;
  }
  std::memcpy(pszError, message.data(), length);
  // With the terminator, up to 256 bytes are written, so the caller's buffer must hold that many.
  pszError[length] = 0;
  return 0;
}

// The statement is the program's own, run on its own login. Statements are
// not traced: one may carry a password (ALTER ROLE ... PASSWORD).
KORSTATUS KorDynamicSql(PHKORLOGIN wHLog, PSZ pszSql) noexcept {
  return Finish(pg::PgDynamicSql(wHLog, pszSql), kTraceKorDynamicSql, wHLog);
}

// The mode and the item list have no use here: every column of the result
// is a field.
KORSTATUS KorDynamicSqlOpen(PHKORLOGIN wHLog, PHKORTABLE* pwHTbl, PSZ pszSql, USHORT wMode, PSZ) noexcept {
  const USHORT rc = pg::PgDynamicSqlOpen(wHLog, pwHTbl, pszSql);
  // The mode is only traced; PgDynamicSqlOpen gets just the statement. The new handle is traced
  // whenever the out-pointer is non-null.
  return Finish(rc, kTraceKorDynamicSqlOpen, wHLog, pwHTbl != nullptr ? *pwHTbl : 0u, wMode);
}

KORSTATUS KorSqlCheck(PHKORLOGIN wHLog, PUSHORT pAns, PSZ pszSql) noexcept {
  // The answer comes back through pAns; the statement, like that of KorDynamicSql, is not traced.
  return Finish(pg::PgSqlCheck(wHLog, pAns, pszSql), kTraceKorSqlCheck, wHLog);
}

// Calls this backend does not offer: answered at once, arguments unread.
KORSTATUS KorGetDataBaseList(PSZ, PSZ, USHORT, PDBNAME, PSZ) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
// These stubs return without Finish, so they leave no trace line.
KORSTATUS KorCsvOpen(PHKORLOGIN, PHKORTABLE*, PSZ, USHORT) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
KORSTATUS KorSelectOrder(PHKORLOGIN, PHKORTABLE, PORDER) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
KORSTATUS KorSetOpenMode(PHKORLOGIN, USHORT, ULONG, PSZ) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
KORSTATUS KorReOpen(PHKORLOGIN, PHKORTABLE) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
