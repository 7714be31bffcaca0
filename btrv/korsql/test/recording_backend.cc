// A backend for the dispatcher's tests: every Kor entry records its call in a
// log and answers a result the test chose. Built several times; a linker
// version script decides which entries each build exports.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>

#include "kor/korapi.h"

namespace {

std::string& Log() {
  static std::string log;
  return log;
}
std::map<std::string, KORSTATUS>& Results() {
  static std::map<std::string, KORSTATUS> results;
  return results;
}
LHANDLE nextLogin = 0x100;
int tableCount = 0;
int tableRow = 0;
int databaseCount = 0;
int databaseRow = 0;

template <class T>
void LogValue(std::string& out, T value) {
  out += ' ';
  if constexpr (std::is_same_v<T, char*>) {
    out += value ? value : "(null)";
  } else if constexpr (std::is_pointer_v<T>) {
    out += value ? "ptr" : "null";
  } else {
    out += std::to_string(static_cast<long long>(value));
  }
}

template <class... Args>
KORSTATUS Record(const char* name, Args... args) {
  std::string entry = name;
  (LogValue(entry, args), ...);
  Log() += entry + ";";
  const auto found = Results().find(name);
  return found == Results().end() ? 0 : found->second;
}

}  // namespace

extern "C" {

KOR_EXPORT const char* TestBackendLog() { return Log().c_str(); }
KOR_EXPORT void TestBackendClear() {
  Log().clear();
  Results().clear();
  tableCount = 0;
  databaseCount = 0;
  nextLogin = 0x100;
}
KOR_EXPORT void TestBackendSetResult(const char* name, KORSTATUS result) { Results()[name] = result; }
// KorGetTableList and KorGetDataBaseList serve this many rows, then the end of the data.
KOR_EXPORT void TestBackendSetRows(int tables, int databases) {
  tableCount = tables;
  databaseCount = databases;
}

}  // extern "C"

KORSTATUS KorInitialize(HAB hInstance) noexcept { return Record("KorInitialize", hInstance); }
KORSTATUS KorTerminate(void) noexcept { return Record("KorTerminate"); }
KORSTATUS KorLogin(PHKORLOGIN* pwHLog, PSZ pszUser, PSZ pszPass, PSZ pszDb, PSZ pszSub) noexcept {
  *pwHLog = nextLogin++;
  return Record("KorLogin", pszUser, pszPass, pszDb, pszSub);
}
KORSTATUS KorLogout(PHKORLOGIN wHLog) noexcept { return Record("KorLogout", wHLog); }
KORSTATUS KorAttachTrace(PSZ pszPW, HWND hWnd, USHORT wMode) noexcept {
  return Record("KorAttachTrace", pszPW, hWnd, wMode);
}
KORSTATUS KorDataBaseInfo(PHKORLOGIN wHLog, PDBQUERYINFO dbinfo) noexcept {
  if (dbinfo) std::strcpy(dbinfo->etype, "Recording");
  return Record("KorDataBaseInfo", wHLog);
}

// Rows are "T<n>" named tables and "D<n>" databases; the end is status 9 of class 10.
constexpr KORSTATUS kEndOfData = 9u * 65536u + 10u;

KORSTATUS KorGetTableList(PHKORLOGIN wHLog, USHORT wMode, PTBNAME pszTbName) noexcept {
  Record("KorGetTableList", wHLog, wMode);
  if (wMode == 1) tableRow = 0;
  if (tableRow >= tableCount) return kEndOfData;
  std::memset(pszTbName, 0, sizeof *pszTbName);
  std::snprintf(pszTbName->tbName, sizeof pszTbName->tbName, "T%d", tableRow++);
  return 0;
}

KORSTATUS KorGetDataBaseList(PSZ pszUser, PSZ pszPass, USHORT wMode, PDBNAME pszDbName, PSZ pszDataBase) noexcept {
  Record("KorGetDataBaseList", pszUser, pszPass, wMode, pszDataBase);
  if (wMode == 1) databaseRow = 0;
  if (databaseRow >= databaseCount) return kEndOfData;
  std::memset(pszDbName, 0, sizeof *pszDbName);
  std::snprintf(pszDbName->dbName, sizeof pszDbName->dbName, "D%d", databaseRow++);
  return 0;
}

#define DEFINE_RECORDING_CALL(name, missing, clears_cache, params, args) \
  KORSTATUS name(PHKORLOGIN wHLog KOR_UNPAREN params) noexcept { return Record(#name, wHLog KOR_UNPAREN args); }
KOR_FORWARDED_CALLS(DEFINE_RECORDING_CALL)
#undef DEFINE_RECORDING_CALL

// Not called by the dispatcher (it always calls KorLogin), but a backend may export it.
KORSTATUS KorLogin2(PHKORLOGIN* pwHLog, PSZ, PSZ, PSZ, PSZ, PSZ) noexcept {
  *pwHLog = 0;
  return Record("KorLogin2");
}
