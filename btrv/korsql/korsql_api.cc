// The exports of KORSQL: each one hands its arguments to the process's dispatcher.
#include "btrv/korsql/dispatcher.h"
#include "kor/korapi.h"

using kor::korsql::ProcessDispatcher;

// Attach the dispatcher when the library is loaded, so that KORSQL.INI is
// read and a preload engine is loaded before the first call.
__attribute__((constructor)) static void AttachDispatcher() { ProcessDispatcher(); }

// The value handed in here is what a library's KorInitialize receives at the first login to that
// library, as the dispatcher test shows with 77.
KORSTATUS KorInitialize(HAB hInstance) noexcept { return ProcessDispatcher().KorInitialize(hInstance); }
KORSTATUS KorTerminate(void) noexcept { return ProcessDispatcher().KorTerminate(); }
// Without an engine name the dispatcher logs in to the first valid entry of the engine list; with
// an empty list it answers 1 and leaves *pwHLog unwritten.
KORSTATUS KorLogin(PHKORLOGIN* pwHLog, PSZ pszUser, PSZ pszPass, PSZ pszDb, PSZ pszSub) noexcept {
  return ProcessDispatcher().KorLogin(pwHLog, pszUser, pszPass, pszDb, pszSub);
}
// pszDataBase names the engine, either a built-in name or an engine of the list.
KORSTATUS KorLogin2(PHKORLOGIN* pwHLog, PSZ pszUser, PSZ pszPass, PSZ pszDb, PSZ pszSub, PSZ pszDataBase) noexcept {
  return ProcessDispatcher().KorLogin2(pwHLog, pszUser, pszPass, pszDb, pszSub, pszDataBase);
}
KORSTATUS KorLogout(PHKORLOGIN wHLog) noexcept { return ProcessDispatcher().KorLogout(wHLog); }
// wMode 1 starts an enumeration and 2 continues it; pszDataBase names the engine whose library is
// asked.
KORSTATUS KorGetDataBaseList(PSZ pszUser, PSZ pszPass, USHORT wMode, PDBNAME pszDbName, PSZ pszDataBase) noexcept {
  return ProcessDispatcher().KorGetDataBaseList(pszUser, pszPass, wMode, pszDbName, pszDataBase);
}
KORSTATUS KorJudgeDll(PSZ pszDataBase) noexcept { return ProcessDispatcher().KorJudgeDll(pszDataBase); }
KORSTATUS KorQueryDll(PHKORLOGIN* pwHLog, PSZ pszActiveDll, PSZ pszUsefulDll) noexcept {
  return ProcessDispatcher().KorQueryDll(pwHLog, pszActiveDll, pszUsefulDll);
}
KORSTATUS KorQueryDllExt(PSZ pszUsefulDll) noexcept { return ProcessDispatcher().KorQueryDllExt(pszUsefulDll); }
KORSTATUS KorAttachTrace(PSZ pszPW, HWND hWnd, USHORT wMode) noexcept {
  return ProcessDispatcher().KorAttachTrace(pszPW, hWnd, wMode);
}
KORSTATUS KorDataBaseInfo(PHKORLOGIN wHLog, PDBQUERYINFO dbinfo) noexcept {
  return ProcessDispatcher().KorDataBaseInfo(wHLog, dbinfo);
}
KORSTATUS KorGetTableList(PHKORLOGIN wHLog, USHORT wMode, PTBNAME pszTbName) noexcept {
  return ProcessDispatcher().KorGetTableList(wHLog, wMode, pszTbName);
}

// params and args are parenthesised lists placed right after the login handle, so each must be
// empty or begin with a comma. decltype(::name) gives Forward the exact prototype from korapi.h.
// missing is the status answered when the backend lacks the entry, and clears_cache marks the
// calls that empty the table-list cache.
#define KOR_DEFINE_CALL(name, missing, clears_cache, params, args)                                  \
  KORSTATUS name(PHKORLOGIN wHLog KOR_UNPAREN params) noexcept {                                   \
    return ProcessDispatcher().Forward<decltype(::name), kor::korsql::kSlot##name, missing, clears_cache != 0>( \
        wHLog KOR_UNPAREN args);                                                                    \
  }
// Defines one exported function for each entry of the call list.
KOR_FORWARDED_CALLS(KOR_DEFINE_CALL)
#undef KOR_DEFINE_CALL
