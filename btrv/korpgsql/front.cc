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
#include "btrv/korbtrv/front/trace.h"
#include "btrv/korbtrv/status/korerror.h"
#include "btrv/korpgsql/pgsql.h"
#include "kor/korapi.h"

namespace {

using kor::front::Finish;
using kor::front::TraceText;
namespace pg = kor::pg;

int NumberAt(const USHORT* number) { return number != nullptr ? *number : 0; }

// A definition or value call on the table's record.
template <class Call>
USHORT OnRecord(PHKORLOGIN wHLog, PHKORTABLE wHTbl, Call&& call) {
  return pg::WithPgTable(wHLog, wHTbl, [&](pg::PgLogin&, pg::PgTable& table) -> USHORT { return call(table.t); });
}

}  // namespace

KORSTATUS KorInitialize(HAB) noexcept {
  kor::SetNumberNullMode(kor::_DbmReadNumberNullMode());
  return Finish(0, "KorInitialize()");
}

KORSTATUS KorTerminate(void) noexcept {
  const KORSTATUS status = Finish(0, "KorTerminate()");
  kor::front::DetachTrace();
  return status;
}

KORSTATUS KorAttachTrace(PSZ pszPW, HWND hWnd, USHORT wMode) noexcept {
  return kor::front::AttachTrace(pszPW, hWnd, wMode);
}

KORSTATUS KorLogin(PHKORLOGIN* pwHLog, PSZ pszUser, PSZ pszPass, PSZ pszDb, PSZ pszSub) noexcept {
  const USHORT rc = pg::PgLogin2(pwHLog, pszUser, pszPass, pszDb, pszSub);
  return Finish(rc, "KorLogin( 0x%04X, \"%.20s\" )", rc == 0 ? *pwHLog : 0u, TraceText(pszUser));
}

KORSTATUS KorLogout(PHKORLOGIN wHLog) noexcept {
  return Finish(pg::PgLogout(wHLog), "KorLogout( 0x%04X )", wHLog);
}

KORSTATUS KorOpen(PHKORLOGIN wHLog, PHKORTABLE* pwHTbl, PSZ pszName, USHORT wMode) noexcept {
  const USHORT rc = pg::PgOpen(wHLog, pwHTbl, pszName, wMode);
  return Finish(rc, "KorOpen( 0x%04X, 0x%04X, \"%.20s\", %d )", wHLog, pwHTbl != nullptr ? *pwHTbl : 0u,
                TraceText(pszName), wMode);
}

KORSTATUS KorClose(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(pg::PgClose(wHLog, wHTbl, true), "KorClose( 0x%04X, 0x%04X )", wHLog, wHTbl);
}

KORSTATUS KorClose2(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(pg::PgClose(wHLog, wHTbl, false), "KorClose2( 0x%04X, 0x%04X )", wHLog, wHTbl);
}

KORSTATUS KorInitField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wfChg) noexcept {
  return Finish(OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::_DbmInitRecord(&t, wfChg); }),
                "KorInitField( 0x%04X, 0x%04X, %d )", wHLog, wHTbl, wfChg);
}

KORSTATUS KorGetValue(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wFldNo, PBYTE pszBuf, PUSHORT pwType) noexcept {
  USHORT type = 0;
  const USHORT rc = OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) -> USHORT {
    // The caller's buffer holds the field's longest text; nothing beyond
    // that is written.
    std::size_t size = 0;
    const USHORT sized = kor::_DbmValueTextSize(&t, wFldNo, &size);
    return sized != 0 ? sized : kor::_GetValue(&t, wFldNo, reinterpret_cast<char*>(pszBuf), size, &type);
  });
  if (pwType != nullptr) *pwType = type;
  return Finish(rc, "KorGetValue( 0x%04X, 0x%04X, %d, \"%.20s\", %d )", wHLog, wHTbl, wFldNo,
                rc == 0 ? reinterpret_cast<const char*>(pszBuf) : "(?)", type);
}

KORSTATUS KorSetValue(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wFldNo, PBYTE pszBuf) noexcept {
  const char* text = reinterpret_cast<const char*>(pszBuf);
  return Finish(OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::_DbmSetValue(&t, wFldNo, text); }),
                "KorSetValue( 0x%04X, 0x%04X, %d, \"%.20s\" )", wHLog, wHTbl, wFldNo, TraceText(text));
}

KORSTATUS KorBeginWork(PHKORLOGIN wHLog) noexcept { return Finish(pg::PgBeginWork(wHLog), "KorBeginWork()"); }

KORSTATUS KorCommitWork(PHKORLOGIN wHLog) noexcept { return Finish(pg::PgCommitWork(wHLog), "KorCommitWork()"); }

KORSTATUS KorRollbackWork(PHKORLOGIN wHLog) noexcept {
  return Finish(pg::PgRollbackWork(wHLog), "KorRollbackWork()");
}

// The index number is a 16-bit value of the caller, sign-extended.
KORSTATUS KorSelectIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, LONG wIdxNo) noexcept {
  const int index = static_cast<SHORT>(wIdxNo & 0xFFFF);
  return Finish(pg::PgSelectIndex(wHLog, wHTbl, index), "KorSelectIndex( 0x%04X, 0x%04X, %d )", wHLog, wHTbl,
                index);
}

KORSTATUS KorClearFilter(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(pg::PgSetFilter(wHLog, wHTbl, nullptr), "KorClearFilter( 0x%04X, 0x%04X )", wHLog, wHTbl);
}

KORSTATUS KorSetFilter(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PSZ pszExp) noexcept {
  return Finish(pg::PgSetFilter(wHLog, wHTbl, pszExp), "KorSetFilter( 0x%04X, 0x%04X, \"%.20s\" )", wHLog, wHTbl,
                TraceText(pszExp));
}

KORSTATUS KorSearch(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode, PSZ pszExp) noexcept {
  return Finish(pg::PgSearch(wHLog, wHTbl, wMode, pszExp), "KorSearch( 0x%04X, 0x%04X %d %s )", wHLog, wHTbl, wMode,
                TraceText(pszExp));
}

KORSTATUS KorFetch(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode, LONG lMpos) noexcept {
  return Finish(pg::PgFetch(wHLog, wHTbl, wMode, lMpos), "KorFetch( 0x%04X, 0x%04X, %d, %ld )", wHLog, wHTbl, wMode,
                static_cast<long>(lMpos));
}

KORSTATUS KorUpdateCurrent(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(pg::PgUpdateCurrent(wHLog, wHTbl), "KorUpdateCurrent( 0x%04X, 0x%04X )", wHLog, wHTbl);
}

KORSTATUS KorDeleteCurrent(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(pg::PgDeleteCurrent(wHLog, wHTbl), "KorDeleteCurrent( 0x%04X, 0x%04X )", wHLog, wHTbl);
}

KORSTATUS KorInsert(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(pg::PgInsert(wHLog, wHTbl), "KorInsert( 0x%04X, 0x%04X )", wHLog, wHTbl);
}

KORSTATUS KorInsert2(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(pg::PgInsert(wHLog, wHTbl), "KorInsert2( 0x%04X, 0x%04X )", wHLog, wHTbl);
}

KORSTATUS KorGetCurrentPos(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PULONG plRpos) noexcept {
  const USHORT rc = pg::PgGetCurrentPos(wHLog, wHTbl, plRpos);
  return Finish(rc, "KorGetCurrentPos( 0x%04X, 0x%04X, %ld )", wHLog, wHTbl,
                rc == 0 ? static_cast<long>(*plRpos) : 0L);
}

KORSTATUS KorSetCurrentPos(PHKORLOGIN wHLog, PHKORTABLE wHTbl, ULONG lRpos) noexcept {
  return Finish(pg::PgSetCurrentPos(wHLog, wHTbl, lRpos), "KorSetCurrentPos( 0x%04X, 0x%04X, %ld )", wHLog, wHTbl,
                static_cast<long>(lRpos));
}

KORSTATUS KorQueryRecordCount(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PULONG plRcnt) noexcept {
  const USHORT rc = pg::PgQueryRecordCount(wHLog, wHTbl, plRcnt);
  return Finish(rc, "KorQueryRecordCount( 0x%04X, 0x%04X, %ld )", wHLog, wHTbl,
                rc == 0 ? static_cast<long>(*plRcnt) : 0L);
}

KORSTATUS KorLockCurrent(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(pg::PgLockCurrent(wHLog, wHTbl), "KorLockCurrent( 0x%04X, 0x%04X )", wHLog, wHTbl);
}

KORSTATUS KorUnlock(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(pg::PgUnlock(wHLog, wHTbl), "KorUnlock( 0x%04X, 0x%04X )", wHLog, wHTbl);
}

namespace {

// A rebuild that left values out says how many, after the call's own line.
void ReportValuesNotCopied(USHORT rc, PHKORLOGIN wHLog, PHKORTABLE wHTbl, const char* call) {
  if (rc != kor::kErrValuesNotCopied) return;
  ULONG count = 0;
  OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineQueryInfo(t, kor::kInfoValuesNotCopied, &count); });
  kor::front::TraceValuesNotCopied(count, wHLog, wHTbl, call);
}

}  // namespace

KORSTATUS KorCreateTable(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  const USHORT rc = pg::PgCreateTable(wHLog, wHTbl);
  const KORSTATUS status = Finish(rc, "KorCreateTable( 0x%04X, 0x%04X )", wHLog, wHTbl);
  ReportValuesNotCopied(rc, wHLog, wHTbl, "KorCreateTable");
  return status;
}

KORSTATUS KorCreateTable2(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode) noexcept {
  const USHORT rc = pg::PgCreateTable(wHLog, wHTbl, wMode);
  const KORSTATUS status = Finish(rc, "KorCreateTable2( 0x%04X, 0x%04X, %d )", wHLog, wHTbl, wMode);
  ReportValuesNotCopied(rc, wHLog, wHTbl, "KorCreateTable2");
  return status;
}

KORSTATUS KorAddField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PUSHORT pwFldNo, PSZ pszName) noexcept {
  const USHORT rc = OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineAddField(t, pwFldNo, pszName); });
  return Finish(rc, "KorAddField( 0x%04X, 0x%04X, %d, \"%.20s\" )", wHLog, wHTbl, NumberAt(pwFldNo),
                TraceText(pszName));
}

KORSTATUS KorModifyField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wFldNo, USHORT wMode, PVOID pVal) noexcept {
  return Finish(OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineModifyField(t, wFldNo, wMode, pVal); }),
                "KorModifyField( 0x%04X, 0x%04X, %d, %d, )", wHLog, wHTbl, wFldNo, wMode);
}

KORSTATUS KorQueryField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PUSHORT pwFldNo, USHORT wMode, PVOID pVal) noexcept {
  const USHORT rc =
      OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineQueryField(t, pwFldNo, wMode, pVal); });
  return Finish(rc, "KorQueryField( 0x%04X, 0x%04X, %d, %d, )", wHLog, wHTbl, NumberAt(pwFldNo), wMode);
}

KORSTATUS KorDropField(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wFldNo) noexcept {
  return Finish(OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineDropField(t, wFldNo); }),
                "KorDropField( 0x%04X, 0x%04X, %d )", wHLog, wHTbl, wFldNo);
}

KORSTATUS KorAddIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PUSHORT pwIdxNo, PSZ pszName) noexcept {
  const USHORT rc = OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineAddIndex(t, pwIdxNo, pszName); });
  return Finish(rc, "KorAddIndex( 0x%04X, 0x%04X, %d, \"%.20s\" )", wHLog, wHTbl, NumberAt(pwIdxNo),
                TraceText(pszName));
}

KORSTATUS KorModifyIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, USHORT wMode, PVOID pVal) noexcept {
  return Finish(OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineModifyIndex(t, wIdxNo, wMode, pVal); }),
                "KorModifyIndex( 0x%04X, 0x%04X, %d, %d, )", wHLog, wHTbl, wIdxNo, wMode);
}

KORSTATUS KorQueryIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PUSHORT pwIdxNo, USHORT wMode, PVOID pVal) noexcept {
  const USHORT rc =
      OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineQueryIndex(t, pwIdxNo, wMode, pVal); });
  return Finish(rc, "KorQueryIndex( 0x%04X, 0x%04X, %d, %d, )", wHLog, wHTbl, NumberAt(pwIdxNo), wMode);
}

KORSTATUS KorDropIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo) noexcept {
  return Finish(OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineDropIndex(t, wIdxNo); }),
                "KorDropIndex( 0x%04X, 0x%04X, %d )", wHLog, wHTbl, wIdxNo);
}

KORSTATUS KorAddKey(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, PUSHORT pwKeyNo, USHORT wFldNo) noexcept {
  const USHORT rc =
      OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineAddKey(t, wIdxNo, pwKeyNo, wFldNo); });
  return Finish(rc, "KorAddKey( 0x%04X, 0x%04X, %d, %d, %d )", wHLog, wHTbl, wIdxNo, NumberAt(pwKeyNo), wFldNo);
}

KORSTATUS KorModifyKey(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, USHORT wKeyNo, USHORT wMode,
                       PVOID pVal) noexcept {
  return Finish(
      OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineModifyKey(t, wIdxNo, wKeyNo, wMode, pVal); }),
      "KorModifyKey( 0x%04X, 0x%04X, %d, %d, %d, )", wHLog, wHTbl, wIdxNo, wKeyNo, wMode);
}

KORSTATUS KorQueryKey(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, PUSHORT pwKeyNo, USHORT wMode,
                      PVOID pVal) noexcept {
  const USHORT rc =
      OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineQueryKey(t, wIdxNo, pwKeyNo, wMode, pVal); });
  return Finish(rc, "KorQueryKey( 0x%04X, 0x%04X, %d, %d, %d, )", wHLog, wHTbl, wIdxNo, NumberAt(pwKeyNo), wMode);
}

KORSTATUS KorDropKey(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wIdxNo, USHORT wKeyNo) noexcept {
  return Finish(OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineDropKey(t, wIdxNo, wKeyNo); }),
                "KorDropKey( 0x%04X, 0x%04X, %d, %d )", wHLog, wHTbl, wIdxNo, wKeyNo);
}

KORSTATUS KorModifyInfo(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode, PVOID pVal) noexcept {
  return Finish(OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineModifyInfo(t, wMode, pVal); }),
                "KorModifyInfo( 0x%04X, 0x%04X, %d, )", wHLog, wHTbl, wMode);
}

KORSTATUS KorQueryInfo(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wMode, PVOID pVal) noexcept {
  return Finish(OnRecord(wHLog, wHTbl, [&](kor::BTBL& t) { return kor::DefineQueryInfo(t, wMode, pVal); }),
                "KorQueryInfo( 0x%04X, 0x%04X, %d, )", wHLog, wHTbl, wMode);
}

KORSTATUS KorDataBaseInfo(PHKORLOGIN wHLog, PDBQUERYINFO dbinfo) noexcept {
  if (dbinfo == nullptr) return Finish(kor::kErrUnreachableBlock, "KorDataBaseInfo( 0x%04X )", wHLog);
  // Table names become identifiers on the server, field names columns:
  // the bytes that the table engine refuses in file names are refused here
  // too, so a definition moves between the two backends unchanged.
  USHORT count = 0;
  for (unsigned b = 0; b < 0x80; ++b) {
    const bool refused = b <= 0x2F || (b >= 0x3A && b <= 0x3F) || (b >= 0x5B && b <= 0x5D) || b == 0x60 ||
                         b == 0x7C || b == 0x7F;
    if (refused) dbinfo->disfilename[count++] = static_cast<BYTE>(b);
  }
  std::memcpy(dbinfo->disitemname, dbinfo->disfilename, count);
  dbinfo->disfilelen = dbinfo->disitemlen = count;
  dbinfo->maxItem = 255;
  constexpr USHORT kMaxLengths[] = {1024, 15, 1, 6, 8, 1024, 128};
  std::memcpy(dbinfo->maxTfield, kMaxLengths, sizeof kMaxLengths);
  dbinfo->maxField = 4086;
  dbinfo->maxIndex = 16;
  dbinfo->maxKey = 16;
  dbinfo->maxLevel = 23;
  dbinfo->maxIndexLen = 255;
  std::memcpy(dbinfo->ver, "1.0", 4);
  std::memcpy(dbinfo->etype, "PostgreSQL", 11);
  return Finish(0, "KorDataBaseInfo( 0x%04X )", wHLog);
}

// The server's message for the login's last refused statement (code page
// 932), at most 255 bytes and never a split character.
KORSTATUS KorGetErrorMessage(PHKORLOGIN wHLog, PBYTE pszError) noexcept {
  pg::PgLogin* login = pg::FindLogin(wHLog);
  if (login == nullptr) return kor::KorError(kor::kErrLoginHandleZero);
  if (pszError == nullptr) return kor::KorError(kor::kErrUnreachableBlock);
  const std::string& message = login->conn.LastError();
  std::size_t length = 0;
  while (length < message.size() && message[length] != '\n') {
    const auto byte = static_cast<unsigned char>(message[length]);
    const std::size_t width = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC) ? 2 : 1;
    if (length + width > 255 || length + width > message.size()) break;
    length += width;
  }
  std::memcpy(pszError, message.data(), length);
  pszError[length] = 0;
  return 0;
}

// The statement is the program's own, run on its own login. Statements are
// not traced: one may carry a password (ALTER ROLE ... PASSWORD).
KORSTATUS KorDynamicSql(PHKORLOGIN wHLog, PSZ pszSql) noexcept {
  return Finish(pg::PgDynamicSql(wHLog, pszSql), "KorDynamicSql( 0x%04X )", wHLog);
}

// The mode and the item list have no use here: every column of the result
// is a field.
KORSTATUS KorDynamicSqlOpen(PHKORLOGIN wHLog, PHKORTABLE* pwHTbl, PSZ pszSql, USHORT wMode, PSZ) noexcept {
  const USHORT rc = pg::PgDynamicSqlOpen(wHLog, pwHTbl, pszSql);
  return Finish(rc, "KorDynamicSqlOpen( 0x%04X, 0x%04X, %d )", wHLog, pwHTbl != nullptr ? *pwHTbl : 0u, wMode);
}

KORSTATUS KorSqlCheck(PHKORLOGIN wHLog, PUSHORT pAns, PSZ pszSql) noexcept {
  return Finish(pg::PgSqlCheck(wHLog, pAns, pszSql), "KorSqlCheck( 0x%04X )", wHLog);
}

// Calls this backend does not offer: answered at once, arguments unread.
KORSTATUS KorGetDataBaseList(PSZ, PSZ, USHORT, PDBNAME, PSZ) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
KORSTATUS KorCsvOpen(PHKORLOGIN, PHKORTABLE*, PSZ, USHORT) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
KORSTATUS KorSelectOrder(PHKORLOGIN, PHKORTABLE, PORDER) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
KORSTATUS KorSetOpenMode(PHKORLOGIN, USHORT, ULONG, PSZ) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
KORSTATUS KorReOpen(PHKORLOGIN, PHKORTABLE) noexcept { return KOR_STATUS_NOT_SUPPORTED; }
