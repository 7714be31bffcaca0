// The binding of the call layer to the record manager's library: one task
// entry per process holding the loaded module and its three entries, the
// start with the configured options and the stop. This is the only code
// that knows which module and which entry names stand for the record manager.
#pragma once

#include <array>
#include <cstdint>

#include "kor/kortypes.h"
#include "platform/module/module.h"

namespace kor::reclinkd {

// What a binding loads and whom it serves. Tests bind a scripted module or
// pretend to be several processes; the process's own binding keeps the
// defaults.
struct BindingOptions {
  const char* module = "BTRCALLS";
  std::uint32_t (*processId)() = nullptr;  // nullptr: the calling process's id
};

using BtrCallEntry = std::int16_t (*)(std::uint16_t operation, void* posblk, void* databuf,
                                      std::uint16_t* datalen, void* keybuf, std::uint16_t keylen,
                                      std::uint16_t keynum);
using BtrInitEntry = std::int16_t (*)(const char* options);
using BtrStopEntry = std::int16_t (*)();

inline constexpr USHORT kTaskCount = 128;
inline constexpr USHORT kNoTask = 0xFFFF;
inline constexpr USHORT kStatusNotStarted = 20;
inline constexpr std::size_t kOptionsSize = 4098;

// One entry of the task table; hTask 0 is a free entry.
struct TSKBLK {
  std::uint32_t hTask = 0;
  platform::Module* hLibrary = nullptr;
  BtrInitEntry WBTRVINIT = nullptr;
  BtrStopEntry WBTRVSTOP = nullptr;
  BtrCallEntry BTRCALL = nullptr;
};

class Binding {
 public:
  explicit Binding(BindingOptions options = {});
  // Drops the module references of every entry without calling the record
  // manager (ending its use is BtrTerminate's task).
  ~Binding();
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;

  std::uint32_t CurrentProcess() const;

  // 0 and the caller's entry number; otherwise 20 and the first free entry
  // (kNoTask when none). phTask, when given, receives the caller's id.
  USHORT GetTaskNo(USHORT* pTaskNo, std::uint32_t* phTask) const;
  // Whether entry taskNo is in use by the calling process.
  bool IsCallersTask(USHORT taskNo) const;

  USHORT LoadBtrieve();
  USHORT UnloadBtrieve();
  // Releases every entry, whichever process it belongs to.
  void UnloadAll();

  // The record-manager call through entry taskNo (kNoTask: the caller's
  // entry, 20 without one). Key length is always 255; only the low byte of
  // keyNumber is passed.
  USHORT BTRV(USHORT taskNo, USHORT operation, void* posblk, void* databuf, USHORT* datalen, void* keyP,
              USHORT keyNumber);
  // The same through entry taskNo that the caller has already found to be
  // its own during this call (a file's block checked on entry): asking the
  // system for the process id again would cost a system call per operation.
  USHORT BTRVOwnEntry(USHORT taskNo, USHORT operation, void* posblk, void* databuf, USHORT* datalen, void* keyP,
                      USHORT keyNumber);
  USHORT BTRVINIT(const char* opStr);
  USHORT BTRVSTOP();

 private:
  const TSKBLK* CallersEntry() const;
  static void Release(TSKBLK& entry);
  static USHORT Invoke(const TSKBLK* entry, USHORT operation, void* posblk, void* databuf, USHORT* datalen,
                       void* keyP, USHORT keyNumber);

  BindingOptions options_;
  std::array<TSKBLK, kTaskCount> TaskTbl{};
};

}  // namespace kor::reclinkd
