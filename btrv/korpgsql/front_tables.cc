// The exports of KORPGSQL that work on whole tables (drop, rename, copy,
// names, pack, sort, the table list, a table's lock) and the definition
// calls that reach the server after an open (indexes, a new name, the
// owner). Each hands its arguments to the backend's own layer, widens the
// error number and reports the call to an attached trace window in the
// table engine's wording.
//
// Unlike the table engine's, the whole-table calls work through the login's
// connection: a login handle that names no login is refused (200).
// KorMakePath needs no connection and takes any handle.
#include "btrv/korbtrv/front/call_formats.h"
#include "btrv/korbtrv/front/trace.h"
#include "btrv/korpgsql/pgsql.h"
#include "kor/korapi.h"

namespace {

using kor::front::Finish;
using namespace kor::front::traces;
using kor::front::TraceText;
namespace pg = kor::pg;

}  // namespace

KORSTATUS KorDrop(PHKORLOGIN wHLog, PSZ pszName) noexcept {
  return Finish(pg::PgDrop(wHLog, pszName), kTraceKorDrop, TraceText(pszName));
}

KORSTATUS KorRename(PHKORLOGIN wHLog, PSZ pszOldName, PSZ pszNewName) noexcept {
  return Finish(pg::PgRename(wHLog, pszOldName, pszNewName), kTraceKorRename,
                TraceText(pszOldName), TraceText(pszNewName));
}

KORSTATUS KorCopy(PHKORLOGIN wHLog, USHORT wMode, PSZ pszName1, PSZ pszName2) noexcept {
  return Finish(pg::PgCopy(wHLog, wMode, pszName1, pszName2), kTraceKorCopy, wHLog,
                wMode, TraceText(pszName1), TraceText(pszName2));
}

KORSTATUS KorMakePath(PHKORLOGIN, PSZ pszPath, PSZ pszName, USHORT wMode) noexcept {
  const USHORT rc = pg::PgMakePath(pszPath, pszName, wMode);
  return Finish(rc, kTraceKorMakePath, rc == 0 ? pszPath : "(?)", TraceText(pszName), wMode);
}

KORSTATUS KorSort(PHKORLOGIN wHLog, USHORT wMode, PSZ pszOldName, PSZ pszNewName, USHORT wFields,
                  PSZ* pszFLst) noexcept {
  return Finish(pg::PgSort(wHLog, pszOldName, pszNewName, wFields, pszFLst),
                kTraceKorSort, wHLog, wMode, TraceText(pszOldName),
                TraceText(pszNewName), wFields);
}

KORSTATUS KorPack(PHKORLOGIN wHLog, PSZ pszNewName) noexcept {
  return Finish(pg::PgPack(wHLog, pszNewName), kTraceKorPack, wHLog, TraceText(pszNewName));
}

KORSTATUS KorGetTableList(PHKORLOGIN wHLog, USHORT wMode, PTBNAME pszTbName) noexcept {
  const USHORT rc = pg::PgGetTableList(wHLog, wMode, pszTbName);
  return Finish(rc, kTraceKorGetTableList, wHLog, wMode, rc == 0 ? pszTbName->tbName : "(?)");
}

KORSTATUS KorTableLock(PHKORLOGIN wHLog, PSZ pszName, USHORT wMode) noexcept {
  return Finish(pg::PgTableLock(wHLog, pszName, wMode), kTraceKorTableLock, wHLog,
                TraceText(pszName), wMode);
}

KORSTATUS KorCreateIndex(PHKORLOGIN wHLog, PHKORTABLE wHTbl) noexcept {
  return Finish(pg::PgCreateIndex(wHLog, wHTbl), kTraceKorCreateIndex, wHLog, wHTbl);
}

KORSTATUS KorChangeName(PHKORLOGIN wHLog, PHKORTABLE wHTbl, PSZ pszName) noexcept {
  return Finish(pg::PgChangeName(wHLog, wHTbl, pszName), kTraceKorChangeName, wHLog, wHTbl,
                TraceText(pszName));
}

KORSTATUS KorChangeOwner(PHKORLOGIN wHLog, PHKORTABLE wHTbl, USHORT wfSet) noexcept {
  return Finish(pg::PgChangeOwner(wHLog, wHTbl, wfSet), kTraceKorChangeOwner, wHLog, wHTbl, wfSet);
}
