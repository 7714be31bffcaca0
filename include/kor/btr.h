/* RECLINKD: the record-manager call layer. Files are reached through small
 * handles (1 to 256 per process); each call chooses the key buffer and key
 * number, adds lock biases, batches extended reads and returns the record
 * manager's 16-bit status or one of the layer's own (see below). */
#ifndef KOR_BTR_H
#define KOR_BTR_H

#include "kor/kortypes.h"

/* Handles per process; an open that finds none free answers 87. */
#define BTR_MAX_HANDLES 256
/* Size of a key value (BtrSetKeyValue, BtrGetKeyValue) and of the directory
 * buffer of BtrGetDirectory, terminator included. */
#define BTR_KEY_BUFFER_SIZE 256
/* wLock: 1 multiple-record lock without waiting, 2 multiple-record lock
 * waiting for another's lock; any other value locks nothing. */
#define BTR_LOCK_NONE 0
#define BTR_LOCK_NO_WAIT 1
#define BTR_LOCK_WAIT 2

/* The layer's own statuses beside the record manager's. */
#define BTR_ERR_BAD_HANDLE 3        /* handle out of range, not open, or another process's */
#define BTR_ERR_NO_MEMORY 2         /* an extended call cannot get its work buffer */
#define BTR_ERR_HANDLES_FULL 87     /* all 256 handles of the process are in use */
#define BTR_ERR_NOT_STARTED 20      /* BtrInitialize not called, or the record manager cannot be loaded */
#define BTR_ERR_TASK_TABLE_FULL 1013

/* Record buffers (pData): a 16-bit length word followed by the record. The
 * word is the capacity on input to a read (the bytes behind the record are
 * zeroed up to it) and the record length for a write. */

/* Starting and ending the record manager for the calling process. */
KOR_API USHORT BtrInitialize(void) KOR_NOEXCEPT;
KOR_API USHORT BtrTerminate(void) KOR_NOEXCEPT;

/* Files. omode and cmode are the record manager's open and create modes
 * (0 normal, -1 accelerated, -2 read-only, -4 exclusive). BtrOpen retries an
 * open refused because another process holds the file (KORSQL.INI
 * [リトライ回数] ファイルオープン, default 100); BtrOpen2 tries once. */
KOR_API USHORT BtrOpen(LHANDLE* hBtrv, PBYTE fname, PBYTE owner, USHORT omode) KOR_NOEXCEPT;
KOR_API USHORT BtrOpen2(LHANDLE* hBtrv, PBYTE fname, PBYTE owner, USHORT omode) KOR_NOEXCEPT;
KOR_API USHORT BtrClose(LHANDLE hBtrv) KOR_NOEXCEPT;
KOR_API USHORT BtrCreate(PBYTE fname, PBYTE cpbuf, USHORT cplen, USHORT cmode) KOR_NOEXCEPT;
KOR_API USHORT BtrRecreate(PBYTE fname, PBYTE owner, USHORT smode) KOR_NOEXCEPT;
KOR_API USHORT BtrStatus(LHANDLE hBtrv, PBYTE pInfo, PUSHORT pLeng) KOR_NOEXCEPT;
KOR_API USHORT BtrQueryFileInfo(LHANDLE hBtrv, PUSHORT reclen, PULONG reccnt, PUSHORT idxlen,
                                PUSHORT idxcnt) KOR_NOEXCEPT;
KOR_API USHORT BtrAddIndex(LHANDLE hBtrv, PBYTE cpbuf, USHORT cplen) KOR_NOEXCEPT;
KOR_API USHORT BtrDropIndex(LHANDLE hBtrv, USHORT idxNo) KOR_NOEXCEPT;
KOR_API USHORT BtrSetOwner(LHANDLE hBtrv, PBYTE owner, USHORT smode) KOR_NOEXCEPT;
KOR_API USHORT BtrClearOwner(LHANDLE hBtrv) KOR_NOEXCEPT;

/* Keys: the current key number and the key value for the next keyed read. */
KOR_API USHORT BtrSelectIndex(LHANDLE hBtrv, USHORT idxNo) KOR_NOEXCEPT;
KOR_API USHORT BtrQueryIndex(LHANDLE hBtrv, PUSHORT idxNo) KOR_NOEXCEPT;
KOR_API USHORT BtrSetKeyValue(LHANDLE hBtrv, PBYTE pKey) KOR_NOEXCEPT;
KOR_API USHORT BtrGetKeyValue(LHANDLE hBtrv, PBYTE pKey) KOR_NOEXCEPT;

/* Keyed and physical-order reads. */
KOR_API USHORT BtrGetEQU(LHANDLE hBtrv, PBYTE pData, USHORT wLock) KOR_NOEXCEPT;
KOR_API USHORT BtrGetGT(LHANDLE hBtrv, PBYTE pData, USHORT wLock) KOR_NOEXCEPT;
KOR_API USHORT BtrGetGTE(LHANDLE hBtrv, PBYTE pData, USHORT wLock) KOR_NOEXCEPT;
KOR_API USHORT BtrGetLT(LHANDLE hBtrv, PBYTE pData, USHORT wLock) KOR_NOEXCEPT;
KOR_API USHORT BtrGetLTE(LHANDLE hBtrv, PBYTE pData, USHORT wLock) KOR_NOEXCEPT;
KOR_API USHORT BtrGetFirst(LHANDLE hBtrv, PBYTE pData, USHORT wLock) KOR_NOEXCEPT;
KOR_API USHORT BtrGetLast(LHANDLE hBtrv, PBYTE pData, USHORT wLock) KOR_NOEXCEPT;
KOR_API USHORT BtrGetNext(LHANDLE hBtrv, PBYTE pData, USHORT wLock) KOR_NOEXCEPT;
KOR_API USHORT BtrGetPrev(LHANDLE hBtrv, PBYTE pData, USHORT wLock) KOR_NOEXCEPT;
KOR_API USHORT BtrStepFirst(LHANDLE hBtrv, PBYTE pData, USHORT wLock) KOR_NOEXCEPT;
KOR_API USHORT BtrStepLast(LHANDLE hBtrv, PBYTE pData, USHORT wLock) KOR_NOEXCEPT;
KOR_API USHORT BtrStepNext(LHANDLE hBtrv, PBYTE pData, USHORT wLock) KOR_NOEXCEPT;
KOR_API USHORT BtrStepPrev(LHANDLE hBtrv, PBYTE pData, USHORT wLock) KOR_NOEXCEPT;
KOR_API USHORT BtrGetDirect(LHANDLE hBtrv, PBYTE pData, ULONG aRpos, USHORT wLock) KOR_NOEXCEPT;
KOR_API USHORT BtrGetPosition(LHANDLE hBtrv, PULONG aRpos) KOR_NOEXCEPT;

/* Extended reads with the caller's descriptor behind the length word. */
KOR_API USHORT BtrGetNextEX(LHANDLE hBtrv, PBYTE pData) KOR_NOEXCEPT;
KOR_API USHORT BtrGetPrevEX(LHANDLE hBtrv, PBYTE pData) KOR_NOEXCEPT;
KOR_API USHORT BtrStepNextEX(LHANDLE hBtrv, PBYTE pData) KOR_NOEXCEPT;
KOR_API USHORT BtrStepPrevEX(LHANDLE hBtrv, PBYTE pData) KOR_NOEXCEPT;

/* Moving over mpos records (mode 36/37 keyed, 38/39 physical; forward for
 * 36 and 38); BtrGetFiltEX counts only records passing the filter of the
 * descriptor in pData and leaves the count in its first four bytes. */
KOR_API USHORT BtrGetEX(LHANDLE hBtrv, LONG mpos, USHORT mode, USHORT reclen) KOR_NOEXCEPT;
KOR_API USHORT BtrStepGetEX(LHANDLE hBtrv, LONG mpos, USHORT mode, USHORT reclen) KOR_NOEXCEPT;
KOR_API USHORT BtrGetFiltEX(LHANDLE hBtrv, LONG mpos, USHORT mode, PBYTE pData, USHORT reclen) KOR_NOEXCEPT;

/* Changes and locks. */
KOR_API USHORT BtrInsert(LHANDLE hBtrv, PBYTE pData) KOR_NOEXCEPT;
KOR_API USHORT BtrUpdate(LHANDLE hBtrv, PBYTE pData) KOR_NOEXCEPT;
KOR_API USHORT BtrInsertEX(LHANDLE hBtrv, PBYTE pData) KOR_NOEXCEPT;
KOR_API USHORT BtrDelete(LHANDLE hBtrv) KOR_NOEXCEPT;
KOR_API USHORT BtrGetInsert(LHANDLE BhBtrv, LHANDLE NhBtrv, USHORT reclen, USHORT varcnt,
                            USHORT imgcnt) KOR_NOEXCEPT;
/* Copies every record of BhBtrv into NhBtrv in one call of the record
 * manager (copy records, 41): in physical order when cplen is 0, else in
 * the order of the key whose segment blocks cpbuf holds (cplen bytes, as
 * BtrAddIndex takes them) without adding that key to BhBtrv. maxlen is the
 * longest record taken (0: any); a longer one gives 22. The new records
 * are what inserts in that order would make. On failure NhBtrv may hold
 * part of the records. Neither handle's position changes. */
KOR_API USHORT BtrCopyRecords(LHANDLE BhBtrv, LHANDLE NhBtrv, PBYTE cpbuf, USHORT cplen, USHORT maxlen) KOR_NOEXCEPT;
KOR_API USHORT BtrLock(LHANDLE hBtrv, USHORT wLock) KOR_NOEXCEPT;
KOR_API USHORT BtrUnlock(LHANDLE hBtrv) KOR_NOEXCEPT;

/* Transactions over every file of the process. */
KOR_API USHORT BtrBeginWork(USHORT wLock) KOR_NOEXCEPT;
KOR_API USHORT BtrCommitWork(void) KOR_NOEXCEPT;
KOR_API USHORT BtrRollbackWork(void) KOR_NOEXCEPT;

/* The record manager itself. BtrStop and BtrReset end every open file of
 * the process (BtrReset also ends the binding); the directory is a code
 * page 932 path of at most BTR_KEY_BUFFER_SIZE bytes with its terminator. */
KOR_API USHORT BtrStop(void) KOR_NOEXCEPT;
KOR_API USHORT BtrReset(void) KOR_NOEXCEPT;
KOR_API USHORT BtrVersion(PUSHORT fno, PUSHORT sno, PUSHORT mdl) KOR_NOEXCEPT;
KOR_API USHORT BtrSetDirectory(PBYTE dir) KOR_NOEXCEPT;
KOR_API USHORT BtrGetDirectory(PBYTE dir, USHORT drv) KOR_NOEXCEPT;

#endif
