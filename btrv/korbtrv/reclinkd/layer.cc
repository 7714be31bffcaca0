// The handle table and the calls that start, stop and reset the record
// manager, run transactions and ask it about itself; file and directory
// names cross into the system's encoding here.
#include <string>

#include "btrv/korbtrv/reclinkd/buffers.h"
#include "btrv/korbtrv/reclinkd/layer.h"
#include "platform/text/cp932.h"

namespace kor::reclinkd {

USHORT FileNameKey(const BYTE* name, BYTE (&key)[kKeyBufferSize]) {
  if (name == nullptr) return BTR_STATUS_INVALID_FILE_NAME;
  const auto* text = reinterpret_cast<const char*>(name);
  const std::size_t size = strnlen(text, kKeyBufferSize);
  if (size >= kKeyBufferSize) return BTR_STATUS_INVALID_FILE_NAME;
  const platform::TextConversion utf8 = platform::Cp932ToUtf8(std::string_view(text, size));
  // The record manager looks for the terminator within 255 bytes.
  if (!utf8.ok || utf8.text.size() >= kKeyBufferSize - 1) return BTR_STATUS_INVALID_FILE_NAME;
  std::memset(key, 0, sizeof key);
  std::memcpy(key, utf8.text.data(), utf8.text.size());
  return 0;
}

USHORT OwnerName(const BYTE* owner, BYTE (&name)[kKeyBufferSize], USHORT* size) {
  std::memset(name, 0, sizeof name);
  const std::size_t n = owner != nullptr ? strnlen(reinterpret_cast<const char*>(owner), kKeyBufferSize) : 0;
  if (n >= kKeyBufferSize - 1) return BTR_STATUS_INVALID_OWNER;
  if (n > 0) std::memcpy(name, owner, n);
  *size = static_cast<USHORT>(n + 1);
  return 0;
}

BtrLayer::BtrLayer(BindingOptions options) : binding_(options) {}

BtrLayer::~BtrLayer() {
  for (LHANDLE& memory : hMemBtrv) {
    if (memory != 0) DlbMfree(memory);
    memory = 0;
  }
}

USHORT BtrLayer::Find(LHANDLE hBtrv, FileBlock& block) const {
  if (hBtrv == 0 || hBtrv > kMaxHandles || hMemBtrv[hBtrv - 1] == 0) return BTR_STATUS_FILE_NOT_OPEN;
  block.Set(blocks_[hBtrv - 1]);
  // A child of fork inherits its parent's blocks; they are not its files.
  if (!binding_.IsCallersTask(block->TaskNo)) return BTR_STATUS_FILE_NOT_OPEN;
  return 0;
}

void BtrLayer::Forget(LHANDLE hBtrv) {
  if (hMemBtrv[hBtrv - 1] != 0) DlbMfree(hMemBtrv[hBtrv - 1]);
  hMemBtrv[hBtrv - 1] = 0;
  blocks_[hBtrv - 1] = nullptr;
}

USHORT BtrLayer::TaskOf(LHANDLE hBtrv) const {
  return hMemBtrv[hBtrv - 1] != 0 ? blocks_[hBtrv - 1]->TaskNo : kNoTask;
}

void BtrLayer::ForgetHandles(bool everyProcess) {
  for (LHANDLE h = 1; h <= kMaxHandles; ++h) {
    const USHORT taskNo = TaskOf(h);
    if (taskNo != kNoTask && (everyProcess || binding_.IsCallersTask(taskNo))) Forget(h);
  }
}

// Every block reaches here through Find or a fresh open, which made sure it
// is the calling process's.
USHORT BtrLayer::Call(BTRBLK& b, USHORT operation, void* data, USHORT* length, void* key, USHORT keyNumber) {
  return binding_.BTRVOwnEntry(b.TaskNo, operation, b.posblk, data, length, key, keyNumber);
}

USHORT BtrLayer::CallWithoutFile(USHORT operation, void* data, USHORT* size, void* key, USHORT keyNumber) {
  return binding_.BTRV(kNoTask, operation, posblk, data, size, key, keyNumber);
}

USHORT BtrLayer::CallOnWorkAreas(BTRBLK& b, USHORT operation, USHORT keyNumber) {
  length = kWorkBufferSize;
  return Call(b, operation, WrkBuf, &length, keybuf, keyNumber);
}

USHORT BtrLayer::CallOnWorkAreas(USHORT operation) {
  length = kWorkBufferSize;
  return CallWithoutFile(operation, WrkBuf, &length, keybuf, 0);
}

USHORT BtrLayer::BtrInitialize() { return binding_.LoadBtrieve(); }

USHORT BtrLayer::BtrTerminate() {
  USHORT taskNo = kNoTask;
  if (binding_.GetTaskNo(&taskNo, nullptr) != 0) return 0;
  for (LHANDLE h = 1; h <= kMaxHandles; ++h) {
    if (TaskOf(h) != taskNo) continue;
    // Whatever the close answers, the stop below ends the file in the
    // record manager; the handle must not outlive the binding.
    if (BtrClose(h) != 0) Forget(h);
  }
  CallOnWorkAreas(BTR_OP_END_TRANSACTION);
  CallOnWorkAreas(BTR_OP_RESET);
  const USHORT st = binding_.BTRVSTOP();
  binding_.UnloadBtrieve();
  return st;
}

USHORT BtrLayer::BtrBeginWork(USHORT wLock) {
  return CallOnWorkAreas(static_cast<USHORT>(BTR_OP_BEGIN_TRANSACTION + LockBias(wLock)));
}

USHORT BtrLayer::BtrCommitWork() {
  return CallOnWorkAreas(BTR_OP_END_TRANSACTION);
}

USHORT BtrLayer::BtrRollbackWork() {
  return CallOnWorkAreas(BTR_OP_ABORT_TRANSACTION);
}

// The stopped record manager knows none of the process's files any more, so
// their handles go with it.
USHORT BtrLayer::BtrStop() {
  const USHORT st = CallOnWorkAreas(BTR_OP_STOP);
  if (st == 0) ForgetHandles(false);
  return st;
}

USHORT BtrLayer::BtrReset() {
  const USHORT st = CallOnWorkAreas(BTR_OP_RESET);
  ForgetHandles(true);
  binding_.UnloadAll();
  return st;
}

USHORT BtrLayer::BtrVersion(USHORT* fno, USHORT* sno, USHORT* mdl) {
  length = 5;
  const USHORT st = CallWithoutFile(BTR_OP_VERSION, WrkBuf, &length, keybuf, 0);
  if (st != 0) return st;
  if (fno != nullptr) *fno = LoadU16(WrkBuf);
  if (sno != nullptr) *sno = LoadU16(WrkBuf + 2);
  if (mdl != nullptr) *mdl = WrkBuf[4];
  return 0;
}

USHORT BtrLayer::BtrSetDirectory(const BYTE* dir) {
  if (const USHORT st = FileNameKey(dir, keybuf); st != 0) return st;
  return CallOnWorkAreas(BTR_OP_SET_DIRECTORY);
}

USHORT BtrLayer::BtrGetDirectory(BYTE* dir, USHORT drv) {
  if (dir == nullptr) return BTR_STATUS_KEY_BUFFER_TOO_SHORT;
  std::memset(keybuf, 0, sizeof keybuf);
  length = kWorkBufferSize;
  const USHORT st = CallWithoutFile(BTR_OP_GET_DIRECTORY, WrkBuf, &length, keybuf, drv);
  if (st != 0) return st;
  const auto* text = reinterpret_cast<const char*>(keybuf);
  const platform::TextConversion cp932 = platform::Utf8ToCp932(std::string_view(text, strnlen(text, sizeof keybuf)));
  if (!cp932.ok) return BTR_STATUS_DIRECTORY_ERROR;
  if (cp932.text.size() >= kKeyBufferSize) return BTR_STATUS_KEY_BUFFER_TOO_SHORT;
  std::memcpy(dir, cp932.text.c_str(), cp932.text.size() + 1);
  return 0;
}

}  // namespace kor::reclinkd
