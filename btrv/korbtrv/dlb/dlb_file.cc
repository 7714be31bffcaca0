// Files, searches, whole-file operations, the handle limit and the clock
// over the platform file layer, with the engine's error numbers: 600 + the
// return code, and 629/630 for short writes and reads.
#include <chrono>
#include <string>
#include <thread>

#include "btrv/korbtrv/dlb/dlb.h"
#include "btrv/korbtrv/prf/prf.h"
#include "platform/text/cp932.h"

namespace kor {
namespace {

namespace pf = platform;

// Return codes are small; the cap only keeps a surprising one from wrapping
// into an unrelated number.
USHORT Offset(std::uint32_t rc) {
  if (rc == pf::NO_ERROR) return 0;
  return static_cast<USHORT>(kDlbErrorBase + (rc < 0xFFFFu - kDlbErrorBase ? rc : pf::ERROR_GEN_FAILURE));
}

USHORT Plain(std::uint32_t rc) {
  return static_cast<USHORT>(rc <= 0xFFFFu ? rc : pf::ERROR_GEN_FAILURE);
}

std::uint32_t OpenWithRetries(const char* name, ULONG flag, ULONG mode, int attempts, HFILE* handle) {
  std::uint32_t rc = pf::NO_ERROR;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0) DlbRetryPause();
    rc = pf::FileOpen(name, flag, mode, handle);
    if (rc != pf::ERROR_SHARING_VIOLATION) break;
  }
  return rc;
}

}  // namespace

// The profile keeps code page 932 section and key names.
int DlbOpenAttempts() noexcept {
  static const std::string section = pf::Utf8ToCp932("リトライ回数").text;
  static const std::string key = pf::Utf8ToCp932("ファイルオープン").text;
  const std::int32_t configured = GetPrivateProfileInt(section.c_str(), key.c_str(), 100, "KORSQL.INI");
  return configured < 1 ? 1 : configured;
}

// Another process holding the file only briefly is ridden out: attempts are
// spaced, where back-to-back attempts would all fall into the same hold.
void DlbRetryPause() noexcept { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

USHORT DlbOpen(PHFILE pFHandle, const char* pszName, ULONG ulFlag, ULONG ulMode) noexcept {
  const int attempts = DlbOpenAttempts();
  HFILE handle = 0;
  std::uint32_t rc = OpenWithRetries(pszName, ulFlag, ulMode, attempts, &handle);
  const bool exclusiveCreate = (ulFlag & pf::OPEN_ACTION_CREATE_IF_NEW) != 0 &&
                               (ulMode & pf::kOpenShareMask) == pf::OPEN_SHARE_DENYREADWRITE;
  // Without the create request; only when an action remains for an
  // existing file, as a flag without any action is no open at all.
  if (rc != pf::NO_ERROR && exclusiveCreate && (ulFlag & pf::kOpenExistsActionMask) != pf::OPEN_ACTION_FAIL_IF_EXISTS) {
    rc = OpenWithRetries(pszName, ulFlag & ~pf::OPEN_ACTION_CREATE_IF_NEW, ulMode, attempts, &handle);
  }
  if (rc != pf::NO_ERROR) return Offset(rc);
  if (pFHandle != nullptr) {
    *pFHandle = handle;
  } else {
    pf::FileClose(handle);
  }
  return 0;
}

USHORT DlbClose(HFILE hFile) noexcept { return Offset(pf::FileClose(hFile)); }

USHORT DlbSeek(HFILE hFile, LONG lRpos, USHORT wMode, PLONG plApos) noexcept {
  std::int64_t position = 0;
  const std::uint32_t rc = pf::FileSeek(hFile, lRpos, wMode, &position, INT32_MAX);
  if (rc != pf::NO_ERROR) return Offset(rc);
  if (plApos != nullptr) *plApos = static_cast<LONG>(position);
  return 0;
}

USHORT DlbRead(HFILE hFile, PVOID pBuffer, USHORT rBytes, PUSHORT prBytes) noexcept {
  std::uint32_t done = 0;
  const std::uint32_t rc = pf::FileRead(hFile, pBuffer, rBytes, &done);
  if (prBytes != nullptr) *prBytes = static_cast<USHORT>(done);
  if (rc != pf::NO_ERROR) return Offset(rc);
  return prBytes == nullptr && done < rBytes ? kDlbShortRead : 0;
}

USHORT DlbWrite(HFILE hFile, const void* pBuffer, USHORT wBytes, PUSHORT pwBytes) noexcept {
  std::uint32_t done = 0;
  const std::uint32_t rc = pf::FileWrite(hFile, pBuffer, wBytes, &done);
  if (pwBytes != nullptr) *pwBytes = static_cast<USHORT>(done);
  if (rc != pf::NO_ERROR) return Offset(rc);
  return pwBytes == nullptr && done < wBytes ? kDlbShortWrite : 0;
}

USHORT DlbFlush(HFILE hFile) noexcept { return Offset(pf::FileFlush(hFile)); }

USHORT DlbFindFirst(const char* pszPath, USHORT fAttr, PHDIR pFindHandle) noexcept {
  return Offset(pf::FindFirst(pszPath, fAttr, pFindHandle, nullptr));
}

USHORT DlbFindNext(PHDIR pFindHandle) noexcept {
  if (pFindHandle == nullptr) return Offset(pf::ERROR_INVALID_PARAMETER);
  const std::uint32_t rc = pf::FindNext(*pFindHandle, nullptr);
  if (rc == pf::ERROR_NO_MORE_FILES) {
    pf::FindClose(*pFindHandle);
    *pFindHandle = 0;
  }
  return Offset(rc);
}

USHORT DlbFindClose(HDIR hFind) noexcept { return Offset(pf::FindClose(hFind)); }

USHORT DlbUnlink(const char* pszName) noexcept { return Plain(pf::FileDelete(pszName)); }

USHORT DlbRename(const char* pszOldName, const char* pszNewName) noexcept {
  return Plain(pf::FileMove(pszOldName, pszNewName));
}

USHORT DlbCopy(const char* pszBaseName, const char* pszNewName) noexcept {
  return Plain(pf::FileCopy(pszBaseName, pszNewName));
}

USHORT DlbSetHandleCount(USHORT wNumber) noexcept { return Offset(pf::SetMaxFileHandles(wNumber)); }

USHORT DlbSetErrorMode(USHORT) noexcept { return 0; }

void DlbGetTime(PBYTE pHour, PBYTE pMinute, PBYTE pSecond, PBYTE pHsecond) noexcept {
  const pf::DateTime now = pf::CurrentDateTime();
  if (pHour != nullptr) *pHour = now.hour;
  if (pMinute != nullptr) *pMinute = now.minute;
  if (pSecond != nullptr) *pSecond = now.second;
  if (pHsecond != nullptr) *pHsecond = now.hundredths;
}

void DlbGetDate(PUSHORT pYear, PBYTE pMonth, PBYTE pDay, PBYTE pDayofweek) noexcept {
  const pf::DateTime now = pf::CurrentDateTime();
  if (pYear != nullptr) *pYear = now.year;
  if (pMonth != nullptr) *pMonth = now.month;
  if (pDay != nullptr) *pDay = now.day;
  if (pDayofweek != nullptr) *pDayofweek = now.dayOfWeek;
}

}  // namespace kor
