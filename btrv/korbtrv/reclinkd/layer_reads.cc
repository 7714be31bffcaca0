// Reads through the current key or in physical order, reads by position,
// the current key and its value, record changes and record locks. Every
// read chooses its key buffer by whether a key value was set and leaves
// the key of the record found in idxbuf.
#include <cstring>

#include "btrv/korbtrv/reclinkd/buffers.h"
#include "btrv/korbtrv/reclinkd/layer.h"

namespace kor::reclinkd {
namespace {

constexpr USHORT kLockCapacity = 4096;  // WrkBuf less its length word
// Status of a read by position that the record manager gives for a record
// changed under it; callers see it as a conflict.
constexpr USHORT kStatusVariablePage = 54;

USHORT KeyLength(const BTRBLK& b) { return b.idxnum < kMaxKeys ? b.idxlen[b.idxnum] : 0; }

// Where the record manager says in the position block how the last call
// left the handle (docs/recmgr.md): the position at 24, and at 28 whether
// get position would answer it (1), answer 8 (2), or is to be asked (0).
constexpr std::size_t kStandingPosition = 24;
constexpr std::size_t kStanding = 28;

// A file without keys has no key to stand in after a read by position.
USHORT PositionKeyNumber(const BTRBLK& b) { return b.idxcnt == 0 ? static_cast<USHORT>(0xFF) : b.idxnum; }

}  // namespace

USHORT BtrLayer::ReadThroughKey(BTRBLK& b, USHORT operation, BYTE* record, USHORT* size) {
  const USHORT capacity = *size;
  const bool keySet = b.idxchg != 0;
  const USHORT st = Call(b, operation, record, size, keySet ? b.idxsav : b.idxbuf, b.idxnum);
  if (st == 0) {
    if (*size < capacity) std::memset(record + *size, 0, capacity - *size);
    // The record manager returned the found key in idxsav.
    if (keySet) std::memcpy(b.idxbuf, b.idxsav, KeyLength(b));
  }
  b.idxchg = 0;
  return st;
}

USHORT BtrLayer::Read(LHANDLE hBtrv, USHORT operation, BYTE* pData, USHORT wLock, ReadKind kind) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  if (pData == nullptr) return BTR_STATUS_DATA_BUFFER_LENGTH;
  if (kind != ReadKind::kExtended) operation = static_cast<USHORT>(operation + LockBias(wLock));
  USHORT size = LengthWord(pData);
  const USHORT st = ReadThroughKey(*b, operation, pData + 2, &size);
  SetLengthWord(pData, size);
  if (st == BTR_STATUS_FILE_LOCKED && kind != ReadKind::kExtended) return BTR_STATUS_RECORD_LOCKED;
  return st;
}

USHORT BtrLayer::BtrGetEQU(LHANDLE h, BYTE* p, USHORT w) { return Read(h, BTR_OP_GET_EQUAL, p, w, ReadKind::kKeyed); }
USHORT BtrLayer::BtrGetGT(LHANDLE h, BYTE* p, USHORT w) { return Read(h, BTR_OP_GET_GREATER, p, w, ReadKind::kKeyed); }
USHORT BtrLayer::BtrGetGTE(LHANDLE h, BYTE* p, USHORT w) {
  return Read(h, BTR_OP_GET_GREATER_OR_EQUAL, p, w, ReadKind::kKeyed);
}
USHORT BtrLayer::BtrGetLT(LHANDLE h, BYTE* p, USHORT w) { return Read(h, BTR_OP_GET_LESS, p, w, ReadKind::kKeyed); }
USHORT BtrLayer::BtrGetLTE(LHANDLE h, BYTE* p, USHORT w) {
  return Read(h, BTR_OP_GET_LESS_OR_EQUAL, p, w, ReadKind::kKeyed);
}
USHORT BtrLayer::BtrGetFirst(LHANDLE h, BYTE* p, USHORT w) { return Read(h, BTR_OP_GET_FIRST, p, w, ReadKind::kKeyed); }
USHORT BtrLayer::BtrGetLast(LHANDLE h, BYTE* p, USHORT w) { return Read(h, BTR_OP_GET_LAST, p, w, ReadKind::kKeyed); }
USHORT BtrLayer::BtrGetNext(LHANDLE h, BYTE* p, USHORT w) { return Read(h, BTR_OP_GET_NEXT, p, w, ReadKind::kKeyed); }
USHORT BtrLayer::BtrGetPrev(LHANDLE h, BYTE* p, USHORT w) {
  return Read(h, BTR_OP_GET_PREVIOUS, p, w, ReadKind::kKeyed);
}
USHORT BtrLayer::BtrStepFirst(LHANDLE h, BYTE* p, USHORT w) {
  return Read(h, BTR_OP_STEP_FIRST, p, w, ReadKind::kStep);
}
USHORT BtrLayer::BtrStepLast(LHANDLE h, BYTE* p, USHORT w) { return Read(h, BTR_OP_STEP_LAST, p, w, ReadKind::kStep); }
USHORT BtrLayer::BtrStepNext(LHANDLE h, BYTE* p, USHORT w) { return Read(h, BTR_OP_STEP_NEXT, p, w, ReadKind::kStep); }
USHORT BtrLayer::BtrStepPrev(LHANDLE h, BYTE* p, USHORT w) {
  return Read(h, BTR_OP_STEP_PREVIOUS, p, w, ReadKind::kStep);
}
USHORT BtrLayer::BtrGetNextEX(LHANDLE h, BYTE* p) {
  return Read(h, BTR_OP_GET_NEXT_EXTENDED, p, 0, ReadKind::kExtended);
}
USHORT BtrLayer::BtrGetPrevEX(LHANDLE h, BYTE* p) {
  return Read(h, BTR_OP_GET_PREVIOUS_EXTENDED, p, 0, ReadKind::kExtended);
}
USHORT BtrLayer::BtrStepNextEX(LHANDLE h, BYTE* p) {
  return Read(h, BTR_OP_STEP_NEXT_EXTENDED, p, 0, ReadKind::kExtended);
}
USHORT BtrLayer::BtrStepPrevEX(LHANDLE h, BYTE* p) {
  return Read(h, BTR_OP_STEP_PREVIOUS_EXTENDED, p, 0, ReadKind::kExtended);
}

USHORT BtrLayer::GetDirect(BTRBLK& b, BYTE* pData, ULONG aRpos, USHORT wLock, Tail tail) {
  b.idxchg = 0;
  const USHORT capacity = LengthWord(pData);
  // The position goes into the first four record bytes, which must exist.
  if (capacity < 4) return BTR_STATUS_DATA_BUFFER_LENGTH;
  BYTE* record = pData + 2;
  BYTE saved[4];
  std::memcpy(saved, record, sizeof saved);
  StoreU32(record, aRpos);
  USHORT size = capacity;
  USHORT st =
      Call(b, static_cast<USHORT>(BTR_OP_GET_DIRECT + LockBias(wLock)), record, &size, b.idxbuf, PositionKeyNumber(b));
  if (st == 0) {
    if (size < capacity && tail == Tail::kCleared) std::memset(record + size, 0, capacity - size);
  } else {
    std::memcpy(record, saved, sizeof saved);
  }
  SetLengthWord(pData, size);
  if (st == kStatusVariablePage) st = BTR_STATUS_CONFLICT;
  if (st == BTR_STATUS_FILE_LOCKED) st = BTR_STATUS_RECORD_LOCKED;
  return st;
}

USHORT BtrLayer::BtrGetDirect(LHANDLE hBtrv, BYTE* pData, ULONG aRpos, USHORT wLock) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  if (pData == nullptr) return BTR_STATUS_DATA_BUFFER_LENGTH;
  return GetDirect(*b, pData, aRpos, wLock);
}

USHORT BtrLayer::GetPosition(BTRBLK& b, ULONG* aRpos) {
  switch (b.posblk[kStanding]) {
    case 1: *aRpos = LoadU32(b.posblk + kStandingPosition); return 0;
    case 2: return BTR_STATUS_INVALID_POSITIONING;
    default: break;
  }
  BYTE position[4] = {};
  USHORT size = sizeof position;
  const USHORT st = Call(b, BTR_OP_GET_POSITION, position, &size, keybuf, b.idxnum);
  if (st == 0) *aRpos = LoadU32(position);
  return st;
}

USHORT BtrLayer::BtrGetPosition(LHANDLE hBtrv, ULONG* aRpos) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  if (aRpos == nullptr) return BTR_STATUS_DATA_BUFFER_LENGTH;
  return GetPosition(*b, aRpos);
}

USHORT BtrLayer::BtrLock(LHANDLE hBtrv, USHORT wLock) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  ULONG position = 0;
  if (const USHORT st = GetPosition(*b, &position); st != 0) return st;
  SetLengthWord(WrkBuf, kLockCapacity);
  const USHORT st = GetDirect(*b, WrkBuf, position, wLock, Tail::kLeft);
  // A record longer than the work buffer is locked all the same; what
  // counts is that at least its fixed part came.
  if (st == BTR_STATUS_DATA_BUFFER_LENGTH && LengthWord(WrkBuf) >= b->reclen) return 0;
  return st;
}

USHORT BtrLayer::BtrUnlock(LHANDLE hBtrv) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  return CallOnWorkAreas(*b, BTR_OP_UNLOCK, static_cast<USHORT>(BTR_UNLOCK_ALL_MULTIPLE));
}

USHORT BtrLayer::BtrSelectIndex(LHANDLE hBtrv, USHORT idxNo) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  if (idxNo >= b->idxcnt || idxNo >= kMaxKeys || b->idxlen[idxNo] == 0) return BTR_STATUS_INVALID_KEY_NUMBER;
  b->idxnum = idxNo;
  // Reading the current record again through the new key lets keyed reads
  // continue on that key from it.
  ULONG position = 0;
  if (GetPosition(*b, &position) == 0) {
    SetLengthWord(WrkBuf, kLockCapacity);
    GetDirect(*b, WrkBuf, position, 0, Tail::kLeft);
  }
  return 0;
}

USHORT BtrLayer::BtrQueryIndex(LHANDLE hBtrv, USHORT* idxNo) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  if (idxNo != nullptr) *idxNo = b->idxnum;
  return 0;
}

USHORT BtrLayer::BtrSetKeyValue(LHANDLE hBtrv, const BYTE* pKey) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  if (pKey == nullptr) return BTR_STATUS_KEY_BUFFER_TOO_SHORT;
  std::memcpy(b->idxsav, pKey, KeyLength(*b));
  b->idxchg = 1;
  return 0;
}

USHORT BtrLayer::BtrGetKeyValue(LHANDLE hBtrv, BYTE* pKey) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  if (pKey == nullptr) return BTR_STATUS_KEY_BUFFER_TOO_SHORT;
  std::memcpy(pKey, b->idxbuf, KeyLength(*b));
  return 0;
}

USHORT BtrLayer::Write(LHANDLE hBtrv, USHORT operation, BYTE* pData) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  if (pData == nullptr) return BTR_STATUS_DATA_BUFFER_LENGTH;
  USHORT size = LengthWord(pData);
  const USHORT st = Call(*b, operation, pData + 2, &size, b->idxbuf, b->idxnum);
  if (operation == BTR_OP_INSERT_EXTENDED) b->updcnt = 0;
  return st;
}

USHORT BtrLayer::BtrInsert(LHANDLE hBtrv, BYTE* pData) { return Write(hBtrv, BTR_OP_INSERT, pData); }
USHORT BtrLayer::BtrUpdate(LHANDLE hBtrv, BYTE* pData) { return Write(hBtrv, BTR_OP_UPDATE, pData); }
USHORT BtrLayer::BtrInsertEX(LHANDLE hBtrv, BYTE* pData) { return Write(hBtrv, BTR_OP_INSERT_EXTENDED, pData); }

USHORT BtrLayer::BtrDelete(LHANDLE hBtrv) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  return CallOnWorkAreas(*b, BTR_OP_DELETE, 0);
}

}  // namespace kor::reclinkd
