// The task table and the record manager's library: loading it by module
// name, binding its three entries by name, starting it with the options of
// KORSQL.INI or BTRPARMS, and stopping and releasing it.
#include "btrv/korbtrv/reclinkd/binding.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "btrv/korbtrv/prf/prf.h"
#include "btrv/korbtrv/status/korerror.h"
#include "platform/process/process.h"

namespace kor::reclinkd {
namespace {

// The key length Invoke passes on every record-manager call, whatever key buffer the caller handed
// to BTRV or BTRVOwnEntry.
constexpr std::uint8_t kKeyLength = 255;

// A library that the record manager lives in keeps its state (open files,
// fork handlers) for the whole process, so it must never be unmapped: the
// first load of each module takes one reference that is never dropped.
void KeepLoaded(platform::Module* module, const char* name) {
  static std::mutex mutex;
  // Allocated and never deleted, so the set outlives static destruction and a load during process
  // exit still finds it.
  static auto* pinned = new std::set<platform::Module*>;
  std::lock_guard<std::mutex> guard(mutex);
  if (pinned->count(module) != 0) return;
  char failName[100];
  // Loading the name again yields a second reference. Only when it is the same module is that
  // reference kept; any other result is freed at once, and the module stays unpinned until a later
  // load.
  platform::Module* again = platform::LoadModule(name, failName, sizeof failName);
  if (again == module) {
    pinned->insert(module);
  } else {
    platform::FreeModule(again);
  }
}

// The start-up options: KORSQL.INI [btrieve] options, else BTRPARMS. A text
// that does not fit the options buffer is refused rather than cut.
bool ReadOptions(char (&options)[kOptionsSize]) {
  // One byte more than the options buffer, so a value of exactly kOptionsSize single-byte
  // characters reads back whole and is refused below instead of arriving cut to fit.
  char configured[kOptionsSize + 1];
  const std::int32_t length =
      GetPrivateProfileString("btrieve", "options", "", configured, sizeof configured, "KORSQL.INI");
  const char* text = configured;
  // Length 0 covers a missing file, a missing key and an empty value. All three fall back to
  // BTRPARMS, and an unset BTRPARMS gives empty options, which still count as read.
  if (length == 0) {
    const char* environment = std::getenv("BTRPARMS");
    text = environment != nullptr ? environment : "";
  }
  // strnlen stops at kOptionsSize. A 4097-byte text is copied with its terminator into all 4098
  // bytes of options; 4098 or more bytes are refused.
  const std::size_t size = strnlen(text, kOptionsSize);
  if (size >= kOptionsSize) return false;
  std::memcpy(options, text, size + 1);
  return true;
}

}  // namespace

Binding::Binding(BindingOptions options) : options_(options) {}

Binding::~Binding() { UnloadAll(); }

std::uint32_t Binding::CurrentProcess() const {
  return options_.processId != nullptr ? options_.processId() : platform::CurrentProcessId();
}

// The whole table is scanned before a free entry is taken: with entry 0 free and entry 1 the
// caller's, the answer is 0 and entry 1. pTaskNo must not be null, since both paths write it.
USHORT Binding::GetTaskNo(USHORT* pTaskNo, std::uint32_t* phTask) const {
  const std::uint32_t process = CurrentProcess();
  if (phTask != nullptr) *phTask = process;
  USHORT firstFree = kNoTask;
  for (USHORT n = 0; n < kTaskCount; ++n) {
    if (TaskTbl[n].hTask == process) {
      *pTaskNo = n;
      return 0;
    }
    if (TaskTbl[n].hTask == 0 && firstFree == kNoTask) firstFree = n;
  }
  *pTaskNo = firstFree;
  return kStatusNotStarted;
}

bool Binding::IsCallersTask(USHORT taskNo) const {
  return taskNo < kTaskCount && TaskTbl[taskNo].hTask != 0 && TaskTbl[taskNo].hTask == CurrentProcess();
}

const TSKBLK* Binding::CallersEntry() const {
  USHORT taskNo = kNoTask;
  return GetTaskNo(&taskNo, nullptr) == 0 ? &TaskTbl[taskNo] : nullptr;
}

void Binding::Release(TSKBLK& entry) {
  // Drops the reference LoadModule took, while KeepLoaded's reference keeps the module mapped. The
  // reset frees the entry (hTask 0) and clears its three entry points, so Invoke answers 20 for
  // it.
  platform::FreeModule(entry.hLibrary);
  entry = TSKBLK{};
}

USHORT Binding::LoadBtrieve() {
  USHORT taskNo = kNoTask;
  std::uint32_t process = 0;
  if (GetTaskNo(&taskNo, &process) == 0) return 0;
  if (taskNo == kNoTask) return kErrTaskTableFull;
  TSKBLK& entry = TaskTbl[taskNo];
  // The entry is claimed before loading so that BTRVINIT below, which finds its entry by process
  // id through CallersEntry, reaches this one.
  entry.hTask = process;
  char failName[100];
  entry.hLibrary = platform::LoadModule(options_.module, failName, sizeof failName);
  if (entry.hLibrary != nullptr) {
    KeepLoaded(entry.hLibrary, options_.module);
    entry.BTRCALL = reinterpret_cast<BtrCallEntry>(platform::QueryProcAddr(entry.hLibrary, "BTRCALL"));
    entry.WBTRVINIT = reinterpret_cast<BtrInitEntry>(platform::QueryProcAddr(entry.hLibrary, "BTRVINIT"));
    entry.WBTRVSTOP = reinterpret_cast<BtrStopEntry>(platform::QueryProcAddr(entry.hLibrary, "BTRVSTOP"));
  }
  char options[kOptionsSize];
  if (entry.BTRCALL == nullptr || entry.WBTRVINIT == nullptr || entry.WBTRVSTOP == nullptr ||
      !ReadOptions(options)) {
    Release(entry);
    return kStatusNotStarted;
  }
  // A failed start is followed by a stop before the reference is dropped. The start's status is
  // returned and the stop's is ignored.
  if (const USHORT st = BTRVINIT(options); st != 0) {
    BTRVSTOP();
    Release(entry);
    return st;
  }
  return 0;
}

USHORT Binding::UnloadBtrieve() {
  USHORT taskNo = kNoTask;
  if (GetTaskNo(&taskNo, nullptr) != 0) return kStatusNotStarted;
  Release(TaskTbl[taskNo]);
  return 0;
}

void Binding::UnloadAll() {
  for (TSKBLK& entry : TaskTbl) {
    if (entry.hTask != 0) Release(entry);
  }
}

USHORT Binding::Invoke(const TSKBLK* entry, USHORT operation, void* posblk, void* databuf, USHORT* datalen,
                       void* keyP, USHORT keyNumber) {
  if (entry == nullptr || entry->BTRCALL == nullptr) return kStatusNotStarted;
  // The record manager's signed status is cast to USHORT, so -1 arrives as 65535. A keyNumber of
  // 0x0105 is passed as 5.
  return static_cast<USHORT>(
      entry->BTRCALL(operation, posblk, databuf, datalen, keyP, kKeyLength, static_cast<USHORT>(keyNumber & 0xFF)));
}

USHORT Binding::BTRV(USHORT taskNo, USHORT operation, void* posblk, void* databuf, USHORT* datalen, void* keyP,
                     USHORT keyNumber) {
  // kNoTask looks the caller up by process id. Any other number is used only while the caller
  // holds it; otherwise Invoke gets null and answers 20.
  const TSKBLK* entry = taskNo == kNoTask ? CallersEntry() : IsCallersTask(taskNo) ? &TaskTbl[taskNo] : nullptr;
  return Invoke(entry, operation, posblk, databuf, datalen, keyP, keyNumber);
}

USHORT Binding::BTRVOwnEntry(USHORT taskNo, USHORT operation, void* posblk, void* databuf, USHORT* datalen,
                             void* keyP, USHORT keyNumber) {
  const TSKBLK* entry = taskNo < kTaskCount && TaskTbl[taskNo].hTask != 0 ? &TaskTbl[taskNo] : nullptr;
  return Invoke(entry, operation, posblk, databuf, datalen, keyP, keyNumber);
}

USHORT Binding::BTRVINIT(const char* opStr) {
  const TSKBLK* entry = CallersEntry();
  return entry != nullptr ? static_cast<USHORT>(entry->WBTRVINIT(opStr)) : kStatusNotStarted;
}

USHORT Binding::BTRVSTOP() {
  const TSKBLK* entry = CallersEntry();
  return entry != nullptr ? static_cast<USHORT>(entry->WBTRVSTOP()) : kStatusNotStarted;
}

}  // namespace kor::reclinkd
