// Byte layouts shared by the layer's calls: the length word of a record
// buffer, little-endian fields of the record manager's blocks, names given
// to the record manager, and work memory taken from the memory library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "btrv/korbtrv/dlb/dlb.h"
#include "btrv/korbtrv/reclinkd/layer.h"
#include "kor/btrcalls.h"

namespace kor::reclinkd {

// The caller's length word: a USHORT in the caller's byte order, at any
// alignment.
inline USHORT LengthWord(const BYTE* p) {
  USHORT v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void SetLengthWord(BYTE* p, USHORT v) { std::memcpy(p, &v, sizeof v); }

// Fields of the record manager's blocks (file and key specifications,
// descriptors, answers) are little-endian.
inline USHORT LoadU16(const BYTE* p) { return static_cast<USHORT>(p[0] | p[1] << 8); }
inline ULONG LoadU32(const BYTE* p) {
  return static_cast<ULONG>(LoadU16(p)) | static_cast<ULONG>(LoadU16(p + 2)) << 16;
}
inline void StoreU16(BYTE* p, USHORT v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
inline void StoreU32(BYTE* p, ULONG v) {
  StoreU16(p, static_cast<USHORT>(v));
  StoreU16(p + 2, static_cast<USHORT>(v >> 16));
}

// wLock 1 and 2: multiple-record locks without and with waiting.
inline USHORT LockBias(USHORT wLock) {
  return wLock == 1 ? BTR_BIAS_MULTIPLE_NO_WAIT : wLock == 2 ? BTR_BIAS_MULTIPLE_WAIT : 0;
}

// A code page 932 file or directory name as the record manager takes it: the
// system's (UTF-8) name, terminated within the 255 bytes of a key buffer.
// 11 (invalid file name) for a null, over-long or unconvertible name.
USHORT FileNameKey(const BYTE* name, BYTE (&key)[kKeyBufferSize]);

// An owner name copied into a key buffer; *size is its length with the
// terminator. 51 (invalid owner) when it does not fit; null is the empty name.
USHORT OwnerName(const BYTE* owner, BYTE (&name)[kKeyBufferSize], USHORT* size);

// Memory of the memory library for the duration of a call.
class WorkMemory {
 public:
  explicit WorkMemory(ULONG size) : handle_(DlbMalloc(&address_, size)) {}
  ~WorkMemory() {
    if (handle_ != 0) DlbMfree(handle_);
  }
  WorkMemory(const WorkMemory&) = delete;
  WorkMemory& operator=(const WorkMemory&) = delete;

  // nullptr when the memory was not there.
  BYTE* get() const { return handle_ != 0 ? static_cast<BYTE*>(address_) : nullptr; }

 private:
  void* address_ = nullptr;
  LHANDLE handle_;
};

}  // namespace kor::reclinkd
