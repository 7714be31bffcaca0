// Opening, closing and creating files, their description (record length,
// count and key lengths kept in the control block), their keys and owner.
#include <new>
#include <string>
#include <vector>

#include "btrv/korbtrv/reclinkd/buffers.h"
#include "btrv/korbtrv/reclinkd/layer.h"

namespace kor::reclinkd {
namespace {

constexpr std::size_t kSpecBlockSize = 16;
constexpr USHORT kSegmentContinues = 0x10;

// Takes record length, record count and key lengths from a stat answer of
// `size` bytes: the file block, then the segment blocks of every key, where
// a segment with flag 0x10 continues into the next one.
USHORT TakeFileInfo(BTRBLK& b, const BYTE* info, USHORT size) {
  // The stat answer starts with a 16-byte file block: record length at offset 0, key count at 4
  // and record count at 6. Each key segment then takes a 16-byte block, with the segment length at
  // 2 and the flags at 4.
  if (size < kSpecBlockSize) return BTR_STATUS_IO_ERROR;
  const USHORT keys = LoadU16(info + 4);
  USHORT lengths[kMaxKeys] = {};
  std::size_t at = kSpecBlockSize;
  // For example, with two keys where the first has segments of 4 and 6 bytes (flag 0x10 on the
  // first) and the second has one 8-byte segment, the lengths become 10 and 8. The walk ends at
  // offset 64, so size must be at least 64.
  for (USHORT k = 0; k < keys; ++k) {
    std::size_t total = 0;
    USHORT flags = 0;
    do {
      if (at + kSpecBlockSize > size) return BTR_STATUS_IO_ERROR;
      total += LoadU16(info + at + 2);
      flags = LoadU16(info + at + 4);
      at += kSpecBlockSize;
    } while (flags & kSegmentContinues);
    // Key values live in 256-byte buffers.
    if (total >= kKeyBufferSize) return BTR_STATUS_INVALID_KEY_LENGTH;
    // Keys beyond kMaxKeys are still walked so their lengths are checked and later keys are found,
    // but their lengths are not kept.
    if (k < kMaxKeys) lengths[k] = static_cast<USHORT>(total);
  }
  // The block is changed only after every key has passed, so a rejected answer leaves the earlier
  // description in place.
  b.reclen = LoadU16(info);
  b.reccnt = LoadU32(info + 6);
  b.idxcnt = keys;
  // The whole array is copied, so entries past the key count are 0, which BtrSelectIndex refuses
  // as a key number.
  std::memcpy(b.idxlen, lengths, sizeof lengths);
  return 0;
}

}  // namespace

// Takes the first free slot and gives handle slot + 1, so handles run from 1 to kMaxHandles. The
// name and owner are checked before any memory is taken, so those failures need no cleanup, and a
// failed allocation is reported as a full handle table.
USHORT BtrLayer::Open(LHANDLE* hBtrv, const BYTE* fname, const BYTE* owner, USHORT omode, int attempts) {
  if (hBtrv == nullptr) return BTR_STATUS_FILE_NOT_OPEN;
  *hBtrv = kNoHandle;
  LHANDLE slot = 0;
  while (slot < kMaxHandles && hMemBtrv[slot] != 0) ++slot;
  if (slot == kMaxHandles) return BTR_STATUS_HANDLE_TABLE_FULL;
  BYTE name[kKeyBufferSize];
  BYTE ownerName[kKeyBufferSize];
  USHORT ownerSize = 0;
  if (const USHORT st = FileNameKey(fname, name); st != 0) return st;
  if (const USHORT st = OwnerName(owner, ownerName, &ownerSize); st != 0) return st;
  void* address = nullptr;
  const LHANDLE memory = DlbMalloc(&address, sizeof(BTRBLK));
  if (memory == 0) return BTR_STATUS_HANDLE_TABLE_FULL;
  // Value-initialised, so a new handle starts on key 0 with no key value set.
  blocks_[slot] = new (address) BTRBLK{};
  hMemBtrv[slot] = memory;
  const LHANDLE handle = slot + 1;
  USHORT st = 0;
  {
    FileBlock b;
    b.Set(blocks_[slot]);
    // The block records the task entry of the opening process before the open, which is what ties
    // the handle to that process.
    st = binding_.GetTaskNo(&b->TaskNo, nullptr);
    if (st == 0) {
      int attempt = 0;
      // Example: with attempts = 3 there are at most three open calls, with a pause before the
      // second and third. Any status other than file locked ends the loop at once.
      do {
        if (attempt++ > 0) DlbRetryPause();
        // Reset on every try because Call receives the length by pointer.
        USHORT size = ownerSize;
        st = Call(*b, BTR_OP_OPEN, ownerName, &size, name, omode);
      } while (st == BTR_STATUS_FILE_LOCKED && attempt < attempts);
    }
    if (st == 0) {
      // Fills record length, count and key lengths; a key of 256 bytes or longer fails here.
      st = RefreshFileInfo(*b);
      // A file whose keys the layer cannot keep is closed again.
      if (st != 0) {
        CallOnWorkAreas(*b, BTR_OP_CLOSE, 0);
      }
    }
  }
  if (st != 0) {
    // Frees the block and slot; *hBtrv stays kNoHandle.
    Forget(handle);
    return st;
  }
  *hBtrv = handle;
  return 0;
}

USHORT BtrLayer::BtrOpen(LHANDLE* hBtrv, const BYTE* fname, const BYTE* owner, USHORT omode) {
  // Retries a locked file DlbOpenAttempts() times, where BtrOpen2 tries only once.
  return Open(hBtrv, fname, owner, omode, DlbOpenAttempts());
}

USHORT BtrLayer::BtrOpen2(LHANDLE* hBtrv, const BYTE* fname, const BYTE* owner, USHORT omode) {
  return Open(hBtrv, fname, owner, omode, 1);
}

USHORT BtrLayer::BtrClose(LHANDLE hBtrv) {
  USHORT st = 0;
  {
    FileBlock b;
    if (st = Find(hBtrv, b); st != 0) return st;
    st = CallOnWorkAreas(*b, BTR_OP_CLOSE, 0);
  }
  // A file the record manager no longer knows (it was stopped or reset)
  // cannot be closed later either: its handle is freed as well.
  if (st == 0 || st == BTR_STATUS_FILE_NOT_OPEN) Forget(hBtrv);
  return st;
}

USHORT BtrLayer::BtrCreate(const BYTE* fname, BYTE* cpbuf, USHORT cplen, USHORT cmode) {
  BYTE name[kKeyBufferSize];
  if (const USHORT st = FileNameKey(fname, name); st != 0) return st;
  if (cpbuf == nullptr) return BTR_STATUS_DATA_BUFFER_LENGTH;
  // Applied only when the buffer holds a whole file block.
  if (cplen >= kSpecBlockSize) StoreU16(cpbuf + 14, 0);  // no preallocated pages
  USHORT size = cplen;
  return CallWithoutFile(BTR_OP_CREATE, cpbuf, &size, name, cmode);
}

// Builds the file again from its own stat answer, with an exclusive single-try open, and
// afterwards sets the given owner on the new file.
USHORT BtrLayer::BtrRecreate(const BYTE* fname, const BYTE* owner, USHORT smode) {
  LHANDLE h = kNoHandle;
  if (const USHORT st = Open(&h, fname, owner, static_cast<USHORT>(BTR_MODE_EXCLUSIVE), 1); st != 0) return st;
  std::vector<BYTE> spec;
  USHORT st = 0;
  {
    FileBlock b;
    Find(h, b);
    // The stat answer is copied out of WrkBuf because later calls, such as the status refresh of
    // the next open, overwrite the shared work area.
    USHORT size = kWorkBufferSize;
    st = Status(*b, WrkBuf, &size);
    spec.assign(WrkBuf, WrkBuf + size);
  }
  // The file is closed whether or not the status call failed; a status error is reported before a
  // close error.
  const USHORT closed = BtrClose(h);
  if (st != 0) return st;
  if (closed != 0) return closed;
  if (st = BtrCreate(fname, spec.data(), static_cast<USHORT>(spec.size()), BTR_CREATE_REPLACE); st != 0) return st;
  if (owner == nullptr || owner[0] == 0) return 0;
  if (st = Open(&h, fname, nullptr, static_cast<USHORT>(BTR_MODE_EXCLUSIVE), 1); st != 0) return st;
  st = BtrSetOwner(h, owner, smode);
  const USHORT reclosed = BtrClose(h);
  return st != 0 ? st : reclosed;
}

// *pLeng is the buffer's capacity on entry and the answer's length afterwards; a good answer also
// refreshes the block's description.
USHORT BtrLayer::Status(BTRBLK& b, BYTE* pInfo, USHORT* pLeng) {
  // Receives the extension file name, which the layer does not use.
  BYTE extension[kKeyBufferSize] = {};
  const USHORT st = Call(b, BTR_OP_STAT, pInfo, pLeng, extension, 0);
  return st != 0 ? st : TakeFileInfo(b, pInfo, *pLeng);
}

USHORT BtrLayer::RefreshFileInfo(BTRBLK& b) {
  USHORT size = kWorkBufferSize;
  return Status(b, WrkBuf, &size);
}

USHORT BtrLayer::BtrStatus(LHANDLE hBtrv, BYTE* pInfo, USHORT* pLeng) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  if (pInfo == nullptr || pLeng == nullptr) return BTR_STATUS_DATA_BUFFER_LENGTH;
  return Status(*b, pInfo, pLeng);
}

USHORT BtrLayer::BtrQueryFileInfo(LHANDLE hBtrv, USHORT* reclen, ULONG* reccnt, USHORT* idxlen, USHORT* idxcnt) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  if (const USHORT st = RefreshFileInfo(*b); st != 0) return st;
  if (reclen != nullptr) *reclen = b->reclen;
  if (reccnt != nullptr) *reccnt = b->reccnt;
  // Only the current key's length is given; it is 0 for a key number at or beyond kMaxKeys.
  if (idxlen != nullptr) *idxlen = b->idxnum < kMaxKeys ? b->idxlen[b->idxnum] : 0;
  if (idxcnt != nullptr) *idxcnt = b->idxcnt;
  return 0;
}

USHORT BtrLayer::BtrAddIndex(LHANDLE hBtrv, BYTE* cpbuf, USHORT cplen) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  if (cpbuf == nullptr) return BTR_STATUS_DATA_BUFFER_LENGTH;
  USHORT size = cplen;
  const USHORT st = Call(*b, BTR_OP_CREATE_INDEX, cpbuf, &size, keybuf, 0);
  // The description is refreshed so the key count and lengths follow the new key; BtrDropIndex
  // does the same.
  return st != 0 ? st : RefreshFileInfo(*b);
}

USHORT BtrLayer::BtrDropIndex(LHANDLE hBtrv, USHORT idxNo) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  const USHORT st = CallOnWorkAreas(*b, BTR_OP_DROP_INDEX, idxNo);
  return st != 0 ? st : RefreshFileInfo(*b);
}

USHORT BtrLayer::BtrSetOwner(LHANDLE hBtrv, const BYTE* owner, USHORT smode) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  BYTE name[kKeyBufferSize];
  USHORT size = 0;
  if (const USHORT st = OwnerName(owner, name, &size); st != 0) return st;
  // The owner name goes both as data and, through the shared key work area, as key buffer.
  std::memcpy(keybuf, name, sizeof keybuf);
  return Call(*b, BTR_OP_SET_OWNER, name, &size, keybuf, smode);
}

USHORT BtrLayer::BtrClearOwner(LHANDLE hBtrv) {
  FileBlock b;
  if (const USHORT st = Find(hBtrv, b); st != 0) return st;
  return CallOnWorkAreas(*b, BTR_OP_CLEAR_OWNER, 0);
}

}  // namespace kor::reclinkd
