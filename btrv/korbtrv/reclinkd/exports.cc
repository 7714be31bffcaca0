// The exports of RECLINKD: each forwards to the process's call layer. No
// exception leaves them; a failure to allocate inside a call is reported as
// the record manager's I/O error.
#include <new>

#include "btrv/korbtrv/reclinkd/layer.h"
#include "kor/btr.h"
#include "kor/btrcalls.h"

namespace {

// The layer lives as long as the process: its files stay open until
// BtrTerminate or the process ends.
kor::reclinkd::BtrLayer& Layer() {
  // Created on the first call of any export and never deleted, so its destructor never runs.
  // Exports called during static destruction still find the layer, and no exit-time teardown frees
  // its work memory or handles. C++ runs this initialization once, even when threads race to the
  // first call.
  static auto* layer = new kor::reclinkd::BtrLayer;
  return *layer;
}

// Runs one layer call and passes its status through unchanged. Together with noexcept on each
// export, this keeps every exception from crossing the library boundary.
template <class Body>
USHORT Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    // Every exception becomes the I/O error status, including a std::bad_alloc from a string or
    // container inside the layer. Guarded undoes nothing the body had already done, such as
    // buffers it had written.
    return BTR_STATUS_IO_ERROR;
  }
}

}  // namespace

// Defines one exported function. parameters is its parenthesized parameter list, and arguments are
// the names forwarded, in that order, to the BtrLayer member of the same name.
// BTR_EXPORT(BtrClose, (LHANDLE hBtrv), (hBtrv)) becomes an exported noexcept BtrClose(LHANDLE
// hBtrv). It returns Guarded over a lambda that calls Layer().BtrClose(hBtrv) and captures the
// parameters by reference.
#define BTR_EXPORT(name, parameters, arguments)             \
  KOR_API USHORT name parameters noexcept {                 \
    return Guarded([&] { return Layer().name arguments; }); \
  }

// The two lists on each line must name the same parameters: a name left out of the second list
// never reaches the layer. Nothing is checked at this level; pointers pass as given, and the layer
// decides what null means. Calls without a file, such as BtrBeginWork or BtrVersion, answer 20
// from the binding until BtrInitialize has loaded the record manager for the calling process.
BTR_EXPORT(BtrInitialize, (), ())
BTR_EXPORT(BtrTerminate, (), ())
BTR_EXPORT(BtrOpen, (LHANDLE* hBtrv, PBYTE fname, PBYTE owner, USHORT omode), (hBtrv, fname, owner, omode))
BTR_EXPORT(BtrOpen2, (LHANDLE* hBtrv, PBYTE fname, PBYTE owner, USHORT omode), (hBtrv, fname, owner, omode))
BTR_EXPORT(BtrClose, (LHANDLE hBtrv), (hBtrv))
BTR_EXPORT(BtrCreate, (PBYTE fname, PBYTE cpbuf, USHORT cplen, USHORT cmode), (fname, cpbuf, cplen, cmode))
BTR_EXPORT(BtrRecreate, (PBYTE fname, PBYTE owner, USHORT smode), (fname, owner, smode))
BTR_EXPORT(BtrStatus, (LHANDLE hBtrv, PBYTE pInfo, PUSHORT pLeng), (hBtrv, pInfo, pLeng))
BTR_EXPORT(BtrQueryFileInfo, (LHANDLE hBtrv, PUSHORT reclen, PULONG reccnt, PUSHORT idxlen, PUSHORT idxcnt),
           (hBtrv, reclen, reccnt, idxlen, idxcnt))
BTR_EXPORT(BtrAddIndex, (LHANDLE hBtrv, PBYTE cpbuf, USHORT cplen), (hBtrv, cpbuf, cplen))
BTR_EXPORT(BtrDropIndex, (LHANDLE hBtrv, USHORT idxNo), (hBtrv, idxNo))
BTR_EXPORT(BtrSetOwner, (LHANDLE hBtrv, PBYTE owner, USHORT smode), (hBtrv, owner, smode))
BTR_EXPORT(BtrClearOwner, (LHANDLE hBtrv), (hBtrv))
BTR_EXPORT(BtrSelectIndex, (LHANDLE hBtrv, USHORT idxNo), (hBtrv, idxNo))
BTR_EXPORT(BtrQueryIndex, (LHANDLE hBtrv, PUSHORT idxNo), (hBtrv, idxNo))
BTR_EXPORT(BtrSetKeyValue, (LHANDLE hBtrv, PBYTE pKey), (hBtrv, pKey))
BTR_EXPORT(BtrGetKeyValue, (LHANDLE hBtrv, PBYTE pKey), (hBtrv, pKey))
BTR_EXPORT(BtrGetEQU, (LHANDLE hBtrv, PBYTE pData, USHORT wLock), (hBtrv, pData, wLock))
BTR_EXPORT(BtrGetGT, (LHANDLE hBtrv, PBYTE pData, USHORT wLock), (hBtrv, pData, wLock))
BTR_EXPORT(BtrGetGTE, (LHANDLE hBtrv, PBYTE pData, USHORT wLock), (hBtrv, pData, wLock))
BTR_EXPORT(BtrGetLT, (LHANDLE hBtrv, PBYTE pData, USHORT wLock), (hBtrv, pData, wLock))
BTR_EXPORT(BtrGetLTE, (LHANDLE hBtrv, PBYTE pData, USHORT wLock), (hBtrv, pData, wLock))
BTR_EXPORT(BtrGetFirst, (LHANDLE hBtrv, PBYTE pData, USHORT wLock), (hBtrv, pData, wLock))
BTR_EXPORT(BtrGetLast, (LHANDLE hBtrv, PBYTE pData, USHORT wLock), (hBtrv, pData, wLock))
BTR_EXPORT(BtrGetNext, (LHANDLE hBtrv, PBYTE pData, USHORT wLock), (hBtrv, pData, wLock))
BTR_EXPORT(BtrGetPrev, (LHANDLE hBtrv, PBYTE pData, USHORT wLock), (hBtrv, pData, wLock))
BTR_EXPORT(BtrStepFirst, (LHANDLE hBtrv, PBYTE pData, USHORT wLock), (hBtrv, pData, wLock))
BTR_EXPORT(BtrStepLast, (LHANDLE hBtrv, PBYTE pData, USHORT wLock), (hBtrv, pData, wLock))
BTR_EXPORT(BtrStepNext, (LHANDLE hBtrv, PBYTE pData, USHORT wLock), (hBtrv, pData, wLock))
BTR_EXPORT(BtrStepPrev, (LHANDLE hBtrv, PBYTE pData, USHORT wLock), (hBtrv, pData, wLock))
BTR_EXPORT(BtrGetDirect, (LHANDLE hBtrv, PBYTE pData, ULONG aRpos, USHORT wLock), (hBtrv, pData, aRpos, wLock))
BTR_EXPORT(BtrGetPosition, (LHANDLE hBtrv, PULONG aRpos), (hBtrv, aRpos))
BTR_EXPORT(BtrGetNextEX, (LHANDLE hBtrv, PBYTE pData), (hBtrv, pData))
BTR_EXPORT(BtrGetPrevEX, (LHANDLE hBtrv, PBYTE pData), (hBtrv, pData))
BTR_EXPORT(BtrStepNextEX, (LHANDLE hBtrv, PBYTE pData), (hBtrv, pData))
BTR_EXPORT(BtrStepPrevEX, (LHANDLE hBtrv, PBYTE pData), (hBtrv, pData))
BTR_EXPORT(BtrGetEX, (LHANDLE hBtrv, LONG mpos, USHORT mode, USHORT reclen), (hBtrv, mpos, mode, reclen))
BTR_EXPORT(BtrStepGetEX, (LHANDLE hBtrv, LONG mpos, USHORT mode, USHORT reclen), (hBtrv, mpos, mode, reclen))
BTR_EXPORT(BtrGetFiltEX, (LHANDLE hBtrv, LONG mpos, USHORT mode, PBYTE pData, USHORT reclen),
           (hBtrv, mpos, mode, pData, reclen))
BTR_EXPORT(BtrInsert, (LHANDLE hBtrv, PBYTE pData), (hBtrv, pData))
BTR_EXPORT(BtrUpdate, (LHANDLE hBtrv, PBYTE pData), (hBtrv, pData))
BTR_EXPORT(BtrInsertEX, (LHANDLE hBtrv, PBYTE pData), (hBtrv, pData))
BTR_EXPORT(BtrDelete, (LHANDLE hBtrv), (hBtrv))
BTR_EXPORT(BtrGetInsert, (LHANDLE BhBtrv, LHANDLE NhBtrv, USHORT reclen, USHORT varcnt, USHORT imgcnt),
           (BhBtrv, NhBtrv, reclen, varcnt, imgcnt))
BTR_EXPORT(BtrCopyRecords, (LHANDLE BhBtrv, LHANDLE NhBtrv, PBYTE cpbuf, USHORT cplen, USHORT maxlen),
           (BhBtrv, NhBtrv, cpbuf, cplen, maxlen))
BTR_EXPORT(BtrLock, (LHANDLE hBtrv, USHORT wLock), (hBtrv, wLock))
BTR_EXPORT(BtrUnlock, (LHANDLE hBtrv), (hBtrv))
BTR_EXPORT(BtrBeginWork, (USHORT wLock), (wLock))
BTR_EXPORT(BtrCommitWork, (), ())
BTR_EXPORT(BtrRollbackWork, (), ())
BTR_EXPORT(BtrStop, (), ())
BTR_EXPORT(BtrReset, (), ())
BTR_EXPORT(BtrVersion, (PUSHORT fno, PUSHORT sno, PUSHORT mdl), (fno, sno, mdl))
BTR_EXPORT(BtrSetDirectory, (PBYTE dir), (dir))
BTR_EXPORT(BtrGetDirectory, (PBYTE dir, USHORT drv), (dir, drv))
