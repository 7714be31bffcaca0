// The record-manager call layer of one process: its file control blocks
// behind handles 1 to 256, the work areas of the calls that need no file,
// and the binding to the record manager. Every Btr export of RECLINKD is a
// method here of the same name and arguments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "btrv/korbtrv/reclinkd/binding.h"
#include "kor/kortypes.h"

namespace kor::reclinkd {

inline constexpr LHANDLE kMaxHandles = 256;
inline constexpr LHANDLE kNoHandle = 0xFFFFFFFF;
inline constexpr USHORT kMaxKeys = 24;  // keys whose lengths a block keeps
inline constexpr std::size_t kKeyBufferSize = 256;
inline constexpr std::size_t kPositionBlockSize = 128;
inline constexpr std::size_t kWorkBufferSize = 4098;
inline constexpr ULONG kExtendedBufferSize = 12288;

// File control block, one per open file (704 bytes, in memory only):
//   offset size field
//     0     2  TaskNo   task entry of the process that opened the file
//     2   128  posblk   the record manager's position block
//   130     2  idxcnt   number of keys
//   132     2  idxnum   current key number
//   134    48  idxlen   length of each key (the first kMaxKeys keys)
//   182   256  idxbuf   key value of the current record
//   438   256  idxsav   key value set for the next keyed read
//   694     2  idxchg   1 while idxsav holds a value set by BtrSetKeyValue
//   696     4  reccnt   records at the last status query
//   700     2  reclen   fixed record length at the last status query
//   702     2  updcnt   0 after an extended insert
struct BTRBLK {
  USHORT TaskNo;
  BYTE posblk[kPositionBlockSize];
  USHORT idxcnt;
  USHORT idxnum;
  USHORT idxlen[kMaxKeys];
  BYTE idxbuf[kKeyBufferSize];
  BYTE idxsav[kKeyBufferSize];
  USHORT idxchg;
  ULONG reccnt;
  USHORT reclen;
  USHORT updcnt;
};
static_assert(sizeof(BTRBLK) == 704);

// The control block of a handle for the duration of a call. Its memory
// object never moves, so the layer keeps its address from the open on and a
// call needs no look-up in the process's memory table.
class FileBlock {
 public:
  void Set(BTRBLK* block) { block_ = block; }
  BTRBLK* operator->() const { return block_; }
  BTRBLK& operator*() const { return *block_; }

 private:
  BTRBLK* block_ = nullptr;
};

class BtrLayer {
 public:
  explicit BtrLayer(BindingOptions options = {});
  // Frees every control block and module reference without calling the
  // record manager.
  ~BtrLayer();
  BtrLayer(const BtrLayer&) = delete;
  BtrLayer& operator=(const BtrLayer&) = delete;

  USHORT BtrInitialize();
  USHORT BtrTerminate();

  USHORT BtrOpen(LHANDLE* hBtrv, const BYTE* fname, const BYTE* owner, USHORT omode);
  USHORT BtrOpen2(LHANDLE* hBtrv, const BYTE* fname, const BYTE* owner, USHORT omode);
  USHORT BtrClose(LHANDLE hBtrv);
  USHORT BtrCreate(const BYTE* fname, BYTE* cpbuf, USHORT cplen, USHORT cmode);
  USHORT BtrRecreate(const BYTE* fname, const BYTE* owner, USHORT smode);
  USHORT BtrStatus(LHANDLE hBtrv, BYTE* pInfo, USHORT* pLeng);
  USHORT BtrQueryFileInfo(LHANDLE hBtrv, USHORT* reclen, ULONG* reccnt, USHORT* idxlen, USHORT* idxcnt);
  USHORT BtrAddIndex(LHANDLE hBtrv, BYTE* cpbuf, USHORT cplen);
  USHORT BtrDropIndex(LHANDLE hBtrv, USHORT idxNo);
  USHORT BtrSetOwner(LHANDLE hBtrv, const BYTE* owner, USHORT smode);
  USHORT BtrClearOwner(LHANDLE hBtrv);

  USHORT BtrSelectIndex(LHANDLE hBtrv, USHORT idxNo);
  USHORT BtrQueryIndex(LHANDLE hBtrv, USHORT* idxNo);
  USHORT BtrSetKeyValue(LHANDLE hBtrv, const BYTE* pKey);
  USHORT BtrGetKeyValue(LHANDLE hBtrv, BYTE* pKey);

  USHORT BtrGetEQU(LHANDLE hBtrv, BYTE* pData, USHORT wLock);
  USHORT BtrGetGT(LHANDLE hBtrv, BYTE* pData, USHORT wLock);
  USHORT BtrGetGTE(LHANDLE hBtrv, BYTE* pData, USHORT wLock);
  USHORT BtrGetLT(LHANDLE hBtrv, BYTE* pData, USHORT wLock);
  USHORT BtrGetLTE(LHANDLE hBtrv, BYTE* pData, USHORT wLock);
  USHORT BtrGetFirst(LHANDLE hBtrv, BYTE* pData, USHORT wLock);
  USHORT BtrGetLast(LHANDLE hBtrv, BYTE* pData, USHORT wLock);
  USHORT BtrGetNext(LHANDLE hBtrv, BYTE* pData, USHORT wLock);
  USHORT BtrGetPrev(LHANDLE hBtrv, BYTE* pData, USHORT wLock);
  USHORT BtrStepFirst(LHANDLE hBtrv, BYTE* pData, USHORT wLock);
  USHORT BtrStepLast(LHANDLE hBtrv, BYTE* pData, USHORT wLock);
  USHORT BtrStepNext(LHANDLE hBtrv, BYTE* pData, USHORT wLock);
  USHORT BtrStepPrev(LHANDLE hBtrv, BYTE* pData, USHORT wLock);
  USHORT BtrGetDirect(LHANDLE hBtrv, BYTE* pData, ULONG aRpos, USHORT wLock);
  USHORT BtrGetPosition(LHANDLE hBtrv, ULONG* aRpos);

  USHORT BtrGetNextEX(LHANDLE hBtrv, BYTE* pData);
  USHORT BtrGetPrevEX(LHANDLE hBtrv, BYTE* pData);
  USHORT BtrStepNextEX(LHANDLE hBtrv, BYTE* pData);
  USHORT BtrStepPrevEX(LHANDLE hBtrv, BYTE* pData);
  USHORT BtrGetEX(LHANDLE hBtrv, LONG mpos, USHORT mode, USHORT reclen);
  USHORT BtrStepGetEX(LHANDLE hBtrv, LONG mpos, USHORT mode, USHORT reclen);
  USHORT BtrGetFiltEX(LHANDLE hBtrv, LONG mpos, USHORT mode, BYTE* pData, USHORT reclen);

  USHORT BtrInsert(LHANDLE hBtrv, BYTE* pData);
  USHORT BtrUpdate(LHANDLE hBtrv, BYTE* pData);
  USHORT BtrInsertEX(LHANDLE hBtrv, BYTE* pData);
  USHORT BtrDelete(LHANDLE hBtrv);
  USHORT BtrGetInsert(LHANDLE BhBtrv, LHANDLE NhBtrv, USHORT reclen, USHORT varcnt, USHORT imgcnt);
  USHORT BtrCopyRecords(LHANDLE BhBtrv, LHANDLE NhBtrv, const BYTE* cpbuf, USHORT cplen, USHORT maxlen);
  USHORT BtrLock(LHANDLE hBtrv, USHORT wLock);
  USHORT BtrUnlock(LHANDLE hBtrv);

  USHORT BtrBeginWork(USHORT wLock);
  USHORT BtrCommitWork();
  USHORT BtrRollbackWork();

  USHORT BtrStop();
  USHORT BtrReset();
  USHORT BtrVersion(USHORT* fno, USHORT* sno, USHORT* mdl);
  USHORT BtrSetDirectory(const BYTE* dir);
  USHORT BtrGetDirectory(BYTE* dir, USHORT drv);

 private:
  enum class ReadKind { kKeyed, kStep, kExtended };

  // The block of a handle the calling process opened; 3 for any other.
  USHORT Find(LHANDLE hBtrv, FileBlock& block) const;
  USHORT Open(LHANDLE* hBtrv, const BYTE* fname, const BYTE* owner, USHORT omode, int attempts);
  void Forget(LHANDLE hBtrv);
  // The task entry of an occupied slot's block; kNoTask for an empty slot.
  USHORT TaskOf(LHANDLE hBtrv) const;
  // Frees the blocks of the caller's task entry, or of every entry.
  void ForgetHandles(bool everyProcess);

  USHORT Call(BTRBLK& b, USHORT operation, void* data, USHORT* length, void* key, USHORT keyNumber);
  USHORT CallWithoutFile(USHORT operation, void* data, USHORT* length, void* key, USHORT keyNumber);
  // Calls whose data and key buffers are the shared work areas.
  USHORT CallOnWorkAreas(BTRBLK& b, USHORT operation, USHORT keyNumber);
  USHORT CallOnWorkAreas(USHORT operation);
  USHORT Status(BTRBLK& b, BYTE* pInfo, USHORT* pLeng);
  USHORT RefreshFileInfo(BTRBLK& b);

  USHORT Read(LHANDLE hBtrv, USHORT operation, BYTE* pData, USHORT wLock, ReadKind kind);
  // One read through the block's current key: key buffer idxsav when a key
  // value was set, else idxbuf; the bytes behind the record up to the
  // capacity in *length are zeroed.
  USHORT ReadThroughKey(BTRBLK& b, USHORT operation, BYTE* record, USHORT* length);
  // Reads the record at aRpos into pData; the bytes after it up to the
  // buffer's capacity are cleared unless the read only places the handle.
  enum class Tail { kCleared, kLeft };
  USHORT GetDirect(BTRBLK& b, BYTE* pData, ULONG aRpos, USHORT wLock, Tail tail = Tail::kCleared);
  USHORT GetPosition(BTRBLK& b, ULONG* aRpos);
  USHORT Write(LHANDLE hBtrv, USHORT operation, BYTE* pData);
  USHORT MoveBy(LHANDLE hBtrv, LONG mpos, USHORT mode, bool keyed);
  USHORT CopyOneRecord(BTRBLK& source, BTRBLK& target);

  Binding binding_;
  LHANDLE hMemBtrv[kMaxHandles] = {};
  BTRBLK* blocks_[kMaxHandles] = {};  // the address of each handle's block
  // Work areas of the calls that need no file or no real data buffer.
  BYTE WrkBuf[kWorkBufferSize] = {};
  USHORT length = 0;
  BYTE posblk[kPositionBlockSize] = {};
  BYTE keybuf[kKeyBufferSize] = {};
};

}  // namespace kor::reclinkd
