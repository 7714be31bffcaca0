// The file and memory library of the table engine and the record-manager
// call layer: files with retried opens and error numbers 600 + the system's
// return code, memory objects as 32-bit handles locked around each use, the
// clock and the handle limit. Nothing here knows about tables.
#pragma once

#include <cstdint>

#include "kor/kortypes.h"
#include "platform/files/files.h"

namespace kor {

// File and search handles of the file layer: 32-bit values, never 0.
using HFILE = std::uint32_t;
using PHFILE = HFILE*;
using HDIR = std::uint32_t;
using PHDIR = HDIR*;

// A failing system call with return code rc is reported as kDlbErrorBase + rc
// (602 file not found, 632 sharing violation, ...); two numbers are the
// library's own.
inline constexpr USHORT kDlbErrorBase = 600;
inline constexpr USHORT kDlbShortWrite = 629;  // fewer bytes written than asked
inline constexpr USHORT kDlbShortRead = 630;   // fewer bytes read than asked

// The return code of freeing or unlocking a handle that is not (or no
// longer) a live memory object.
inline constexpr USHORT kDlbInvalidAddress = 487;

// Memory objects. DlbMalloc takes lSize bytes of zeroed memory, stores the
// address through ppAddr and returns the handle; 0 when lSize is 0 or the
// memory is not there. With a null ppAddr nothing is kept and 0 is returned.
// Sizes are rounded up to whole 4096-byte pages; DlbMrealloc changes the size
// within those pages only and returns the address (also stored through
// ppAddr), or nullptr without change for a bad handle, size 0 or a size
// beyond the pages. DlbMlock gives the address of a live handle (nullptr for
// a stale one); DlbMunlock returns 0 for a live handle. DlbMhandle maps the
// address that DlbMalloc gave back to its handle (0 for any other address).
LHANDLE DlbMalloc(void** ppAddr, ULONG lSize) noexcept;
void* DlbMrealloc(void** ppAddr, ULONG lSize, LHANDLE hMem) noexcept;
USHORT DlbMfree(LHANDLE hMem) noexcept;
void* DlbMlock(LHANDLE hMem) noexcept;
USHORT DlbMunlock(LHANDLE hMem) noexcept;
LHANDLE DlbMhandle(const void* pAddr) noexcept;

// Opens pszName (code page 932) with the OPEN_ACTION_* flags and OPEN_* mode
// of platform/files/files.h. An open refused for sharing is tried again, up
// to the count in KORSQL.INI ("リトライ回数" / "ファイルオープン", default 100;
// 0 or less: one attempt) with 10 ms between attempts. With a null pFHandle
// the file is closed again at once: the result only tells whether it opens.
USHORT DlbOpen(PHFILE pFHandle, const char* pszName, ULONG ulFlag, ULONG ulMode) noexcept;

// The open attempts configured in KORSQL.INI (at least 1), and the pause
// before each attempt after the first. The record-manager layer retries its
// opens by the same rule.
int DlbOpenAttempts() noexcept;
void DlbRetryPause() noexcept;
USHORT DlbClose(HFILE hFile) noexcept;

// wMode is FILE_BEGIN, FILE_CURRENT or FILE_END; plApos receives the new
// position from the start of the file. A position that would not fit 31 bits
// is refused (687) without moving.
USHORT DlbSeek(HFILE hFile, LONG lRpos, USHORT wMode, PLONG plApos) noexcept;

// Without a count pointer, fewer bytes than asked is 630 (read) or 629
// (write); with one, the count tells and the result is 0.
USHORT DlbRead(HFILE hFile, PVOID pBuffer, USHORT rBytes, PUSHORT prBytes) noexcept;
USHORT DlbWrite(HFILE hFile, const void* pBuffer, USHORT wBytes, PUSHORT pwBytes) noexcept;
USHORT DlbFlush(HFILE hFile) noexcept;

// 0 when a file matches pszPath ('*' and '?' in its last part) with the
// attributes fAttr (FILE_* of platform/files/files.h). With a null
// pFindHandle the search ends at once; otherwise DlbFindNext continues it
// and ends it itself when nothing more matches (618), setting the handle to
// 0. DlbFindClose ends a search that is left before that.
USHORT DlbFindFirst(const char* pszPath, USHORT fAttr, PHDIR pFindHandle) noexcept;
USHORT DlbFindNext(PHDIR pFindHandle) noexcept;
USHORT DlbFindClose(HDIR hFind) noexcept;

// The system's return code itself, not offset by 600.
USHORT DlbUnlink(const char* pszName) noexcept;
USHORT DlbRename(const char* pszOldName, const char* pszNewName) noexcept;
USHORT DlbCopy(const char* pszBaseName, const char* pszNewName) noexcept;

// Raises the limit of open files to wNumber (never lowers it); 0 or 600 + rc.
USHORT DlbSetHandleCount(USHORT wNumber) noexcept;

// Hard-error pop-ups do not exist here; accepted and ignored, returns 0.
USHORT DlbSetErrorMode(USHORT wMode) noexcept;

// The local time and date; each pointer may be null.
void DlbGetTime(PBYTE pHour, PBYTE pMinute, PBYTE pSecond, PBYTE pHsecond) noexcept;
void DlbGetDate(PUSHORT pYear, PBYTE pMonth, PBYTE pDay, PBYTE pDayofweek) noexcept;

}  // namespace kor
