// Login records, engine loading and the calls the dispatcher answers itself.
#include "btrv/korsql/dispatcher.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "btrv/korbtrv/dbcs/dbcs.h"
#include "btrv/korbtrv/prf/prf.h"
#include "platform/process/process.h"

namespace kor::korsql {

// Indexed by EntrySlot: slot 0 is the empty name, then each name in KOR_ENTRY_NAMES order,
// stringized into the symbol looked up in a backend.
const std::array<const char*, kEntryNameCount> KorFuncName = {
    "",
#define KOR_NAME(name) #name,
    KOR_ENTRY_NAMES(KOR_NAME)
#undef KOR_NAME
};

namespace {

constexpr KORSTATUS kFailed = KOR_STATUS_FAILED;
constexpr std::size_t kModuleErrorSize = 100;
// 20 with the record's engineName[20]. Engine names must therefore be at most 19 bytes to fit with
// their terminator.
constexpr std::size_t kEngineNameSize = sizeof(SELMNGTBL::engineName);

// Copies text into a fixed field, cut to fit but never inside a double-byte character.
template <std::size_t N>
void CopyField(char (&field)[N], const char* text) {
  std::size_t length = 0;
  if (text != nullptr) {
    while (text[length] != '\0') {
      const std::size_t width =
          (iskanji(static_cast<std::uint8_t>(text[length])) && text[length + 1] != '\0') ? 2 : 1;
      if (length + width > N - 1) break;
      length += width;
    }
    std::memcpy(field, text, length);
  }
  field[length] = '\0';
}

// The module name of a library name: everything before its first '.'.
std::string ModuleName(const char* library) {
  // For example "ABC.DLL" gives "ABC", and a name without a dot is returned whole.
  const char* dot = std::strchr(library, '.');
  return dot ? std::string(library, dot) : std::string(library);
}

template <class Entry, class... Args>
KORSTATUS CallEntry(const SELMNGTBL& record, int slot, KORSTATUS missing, Args... args) {
  void* entry = record.ptr[slot];
  return entry ? reinterpret_cast<Entry*>(entry)(args...) : missing;
}

// Space-separated append to a NUL-terminated buffer. The caller's buffer must have room for every
// name.
void AppendName(PSZ out, std::string_view name) {
  std::size_t length = std::strlen(out);
  if (length > 0) out[length++] = ' ';
  std::memcpy(out + length, name.data(), name.size());
  out[length + name.size()] = '\0';
}

}  // namespace

Configuration ReadConfiguration() {
  char database[kEngineListSize];
  // 19 bytes hold the 18-byte preload name plus its terminator. Missing keys give empty strings.
  char preload[19];
  GetPrivateProfileString("sqlkorvans", "database", "", database, sizeof database, "KORSQL.INI");
  GetPrivateProfileString("sqlkorvans", "preload", "", preload, sizeof preload, "KORSQL.INI");
  return Configuration{database, preload};
}

Dispatcher::Dispatcher(Configuration configuration) : configuration_(std::move(configuration)) {
  if (configuration_.preload.empty()) return;
  char engine[kListEngineNameSize];
  // The preload name is cut to the engine-name buffer before it is resolved.
  CopyField(engine, configuration_.preload.c_str());
  // On failure the record is reset. An empty engineName then stands for "no preload" everywhere
  // else.
  if (LoadEngine(PreLoadSel, engine) != 0) PreLoadSel = SELMNGTBL{};
}

Dispatcher::~Dispatcher() {
  tableList_.TableListTerm();
  // The preload's module is freed only here. ReleaseEngine never frees it while the dispatcher
  // lives.
  if (PreLoadSel.engineName[0] != '\0') {
    PreLoadSel.engineName[0] = '\0';
    platform::FreeModule(PreLoadSel.dllHwnd);
  }
}

SELMNGTBL* Dispatcher::Find(PHKORLOGIN handle) const { return handle ? logins_.Find(handle) : nullptr; }

// `engine` is both input and output: KorLoginNameGet may rewrite it, for example an empty name
// into the list's first engine. On any failure it returns 1 and leaves `record` unchanged.
int Dispatcher::LoadEngine(SELMNGTBL& record, char* engine) {
  char library[kLibraryNameSize];
  if (std::strlen(engine) >= kEngineNameSize) return 1;
  if (KorLoginNameGet(configuration_.database.c_str(), engine, library) != 0) return 1;
  // An empty name resolved to the list's first engine, which must fit the record too.
  if (std::strlen(engine) >= kEngineNameSize) return 1;
  const std::string module = ModuleName(library);
  // A backend that is this library itself would forward every call to itself.
  if (strcasecmp(module.c_str(), "KORSQL") == 0) return 1;
  char failedModule[kModuleErrorSize];
  platform::Module* handle = platform::LoadModule(module.c_str(), failedModule, sizeof failedModule);
  if (handle == nullptr) return 1;
  // Fills slots 1 to 71 by name, each null when the backend lacks that export. Slots 72 to 79 and
  // slot 0 stay null.
  for (int slot = 0; slot < kEntrySlots; ++slot) {
    record.ptr[slot] = (slot > kSlotNone && slot < kEntryNameCount)
                           ? platform::QueryProcAddr(handle, KorFuncName[slot])
                           : nullptr;
  }
  record.dllHwnd = handle;
  CopyField(record.dllName, module.c_str());
  CopyField(record.engineName, engine);
  return 0;
}

void Dispatcher::ReleaseEngine(SELMNGTBL& record) const {
  // A record that names the preloaded engine shares the preload's module handle, so freeing it
  // here would pull the module from under PreLoadSel.
  const bool preloaded = PreLoadSel.engineName[0] != '\0' &&
                         std::strcmp(record.engineName, PreLoadSel.engineName) == 0;
  if (!preloaded) platform::FreeModule(record.dllHwnd);
  record.dllHwnd = nullptr;
}

KORSTATUS Dispatcher::KorInitialize(HAB hInstance) {
  // Kept for the backend KorInitialize call that KorLogin2 makes on the first login of each
  // library.
  APhInstance = hInstance;
  return 0;
}

KORSTATUS Dispatcher::KorLogin(PHKORLOGIN* pwHLog, PSZ pszUser, PSZ pszPass, PSZ pszDb, PSZ pszSub) {
  // An empty name makes KorLoginNameGet pick the engine, after which the login goes through
  // KorLogin2 with the resolved name.
  char engine[kListEngineNameSize] = "";
  char library[kLibraryNameSize];
  if (KorLoginNameGet(configuration_.database.c_str(), engine, library) != 0) return 1;
  return KorLogin2(pwHLog, pszUser, pszPass, pszDb, pszSub, engine);
}

KORSTATUS Dispatcher::KorLogin2(PHKORLOGIN* pwHLog, PSZ pszUser, PSZ pszPass, PSZ pszDb, PSZ pszSub,
                                PSZ pszDataBase) {
  // The engine name must fit a record's engineName, so 19 bytes at most.
  if (pwHLog == nullptr || pszDataBase == nullptr) return 1;
  if (std::strlen(pszDataBase) >= kEngineNameSize) return 1;

  // unique_ptr frees the record on every early return until logins_ takes it over.
  std::unique_ptr<SELMNGTBL> record(new (std::nothrow) SELMNGTBL);
  if (!record) return kFailed;
  CopyField(record->byDataBase, pszDb);
  CopyField(record->bySubDataBase, pszSub);
  CopyField(record->byUserId, pszUser);
  record->taskHwnd = platform::CurrentProcessId();

  const bool usePreload = PreLoadSel.engineName[0] != '\0' && std::strcmp(pszDataBase, PreLoadSel.engineName) == 0;
  // Reuses the preloaded module and entry table without loading again.
  if (usePreload) {
    std::memcpy(record->engineName, PreLoadSel.engineName, sizeof record->engineName);
    std::memcpy(record->dllName, PreLoadSel.dllName, sizeof record->dllName);
    record->dllHwnd = PreLoadSel.dllHwnd;
    record->ptr = PreLoadSel.ptr;
  } else {
    char engine[kListEngineNameSize];
    CopyField(engine, pszDataBase);
    if (LoadEngine(*record, engine) != 0) return 1;
  }

  // The backend's KorInitialize runs once for each process and library: only when no earlier login
  // of this process uses the same module. KorTerminate applies the same rule in reverse.
  const bool firstOfLibrary = std::none_of(order_.begin(), order_.end(), [&](PHKORLOGIN handle) {
    const SELMNGTBL* other = logins_.Find(handle);
    return other->taskHwnd == record->taskHwnd && std::strcmp(other->dllName, record->dllName) == 0;
  });
  if (firstOfLibrary) {
    const KORSTATUS status = CallEntry<decltype(::KorInitialize)>(*record, kSlotKorInitialize, 1, APhInstance);
    if (status != 0) {
      ReleaseEngine(*record);
      return status;
    }
  }

  // The backend writes its own login handle into the record.
  const KORSTATUS status =
      CallEntry<decltype(::KorLogin)>(*record, kSlotKorLogin, 1, &record->LoginHwnd, pszUser, pszPass, pszDb, pszSub);
  // A failed backend login is still registered and handed to the caller, with LoginHwnd 0 and the
  // backend's status returned. KorTerminate can later remove it.
  if (status != 0) record->LoginHwnd = 0;

  SELMNGTBL* kept = record.get();
  const PHKORLOGIN handle = logins_.Add(std::move(record));
  // A 0 handle from Add means no handle was given, so the backend's login and first-of-library
  // initialisation are undone, in that order.
  if (handle == 0) {
    // No handle left for the caller: undo the login rather than leak it.
    CallEntry<decltype(::KorLogout)>(*kept, kSlotKorLogout, 1, kept->LoginHwnd);
    if (firstOfLibrary) CallEntry<decltype(::KorTerminate)>(*kept, kSlotKorTerminate, 1);
    ReleaseEngine(*kept);
    delete kept;
    return kFailed;
  }
  order_.push_back(handle);
  *pwHLog = handle;
  return status;
}

KORSTATUS Dispatcher::KorLogout(PHKORLOGIN wHLog) {
  SELMNGTBL* record = Find(wHLog);
  if (record == nullptr) return 1;
  // The record stays registered with LoginHwnd 0. Only KorTerminate removes it and releases its
  // engine.
  const KORSTATUS status = CallEntry<decltype(::KorLogout)>(*record, kSlotKorLogout, 1, record->LoginHwnd);
  record->LoginHwnd = 0;
  return status;
}

KORSTATUS Dispatcher::KorTerminate() {
  const std::uint32_t self = platform::CurrentProcessId();
  // Works from the newest login backwards and stops at the first one that belongs to another
  // process or is still logged in. Logged-out records older than that one stay.
  while (!order_.empty()) {
    const PHKORLOGIN handle = order_.back();
    SELMNGTBL* record = logins_.Find(handle);
    if (record->taskHwnd != self || record->LoginHwnd != 0) break;
    // end() - 1 leaves out the record itself. For example, with logins A and B of one library,
    // both logged out: B is removed without a backend KorTerminate, and A then gets one.
    const bool olderOfLibrary = std::any_of(order_.begin(), order_.end() - 1, [&](PHKORLOGIN older) {
      const SELMNGTBL* other = logins_.Find(older);
      return other->taskHwnd == self && std::strcmp(other->dllName, record->dllName) == 0;
    });
    if (!olderOfLibrary) CallEntry<decltype(::KorTerminate)>(*record, kSlotKorTerminate, 1);
    ReleaseEngine(*record);
    // A later table-list continuation will then find no login instead of a removed record.
    if (tableListLogin_ == handle) tableListLogin_ = 0;
    logins_.Remove(handle);
    order_.pop_back();
  }
  return 0;
}

void Dispatcher::ReleaseEnumeration() {
  // The preload's module belongs to PreLoadSel, so it is not released here.
  if (!listUsesPreload_) ReleaseEngine(listRecord_);
  listRecord_ = SELMNGTBL{};
  listUsesPreload_ = false;
  listOpen_ = false;
}

KORSTATUS Dispatcher::KorGetDataBaseList(PSZ pszUser, PSZ pszPass, USHORT wMode, PDBNAME pszDbName,
                                         PSZ pszDataBase) {
  // Mode 1 starts an enumeration. Starting one while another is open aborts the open one and
  // fails. Any other mode needs an open enumeration.
  if (wMode == 1) {
    if (listOpen_) {
      ReleaseEnumeration();
      return kFailed;
    }
    listUsesPreload_ = pszDataBase != nullptr && PreLoadSel.engineName[0] != '\0' &&
                       std::strcmp(pszDataBase, PreLoadSel.engineName) == 0;
    if (!listUsesPreload_) {
      // A load failure leaves the entry table empty, so the call below answers 1.
      char engine[kListEngineNameSize];
      CopyField(engine, pszDataBase);
      // A null name becomes empty and resolves to the first engine. A name that is too long is not
      // loaded at all, and the call below then answers 1 too.
      if (pszDataBase == nullptr || std::strlen(pszDataBase) < kListEngineNameSize) LoadEngine(listRecord_, engine);
    }
    listOpen_ = true;
  } else if (!listOpen_) {
    return 1;
  }
  const SELMNGTBL& record = listUsesPreload_ ? PreLoadSel : listRecord_;
  const KORSTATUS status = CallEntry<decltype(::KorGetDataBaseList)>(record, kSlotKorGetDataBaseList, 1, pszUser,
                                                                      pszPass, wMode, pszDbName, pszDataBase);
  // Any non-zero status, from the backend or from a missing entry, closes the enumeration and
  // releases its engine.
  if (status != 0) ReleaseEnumeration();
  return status;
}

KORSTATUS Dispatcher::KorDataBaseInfo(PHKORLOGIN wHLog, PDBQUERYINFO dbinfo) {
  // With a login the call is forwarded as usual. Without one, the list's first engine is loaded
  // just for this call and asked with login handle 0.
  if (wHLog != 0) {
    return Forward<decltype(::KorDataBaseInfo), kSlotKorDataBaseInfo, 1, false>(wHLog, dbinfo);
  }
  SELMNGTBL record;
  char engine[kListEngineNameSize] = "";
  if (LoadEngine(record, engine) != 0) return kFailed;
  const KORSTATUS status = CallEntry<decltype(::KorDataBaseInfo)>(record, kSlotKorDataBaseInfo, 1, 0u, dbinfo);
  ReleaseEngine(record);
  return status;
}

// Reports only whether the engine's module can be loaded, and frees it at once. It looks up no
// entries and does not check for this library itself.
KORSTATUS Dispatcher::KorJudgeDll(PSZ pszDataBase) {
  if (pszDataBase == nullptr || std::strlen(pszDataBase) >= kListEngineNameSize) return kFailed;
  char engine[kListEngineNameSize];
  char library[kLibraryNameSize];
  std::strcpy(engine, pszDataBase);
  if (KorLoginNameGet(configuration_.database.c_str(), engine, library) != 0) return kFailed;
  const std::string module = ModuleName(library);
  if (module.empty()) return kFailed;
  char failedModule[kModuleErrorSize];
  platform::Module* handle = platform::LoadModule(module.c_str(), failedModule, sizeof failedModule);
  if (handle == nullptr) return kFailed;
  platform::FreeModule(handle);
  return 0;
}

KORSTATUS Dispatcher::ListEngines(PSZ pszUsefulDll, bool expandBtrieve, const char* activeLibrary,
                                  PSZ pszActiveDll) {
  // Both outputs are cleared first, so a failure partway can leave some names already written.
  pszUsefulDll[0] = '\0';
  if (pszActiveDll) pszActiveDll[0] = '\0';
  int pos = 0;
  for (bool first = true;; first = false) {
    char engine[kListEngineNameSize];
    char library[kLibraryNameSize];
    int next = 0;
    // KorKorDllGet walks the list from cursor `pos` and returns the following position in `next`,
    // where 0 ends the list.
    if (KorKorDllGet(configuration_.database.c_str(), pos, engine, library, &next) != 0) return kFailed;
    // An empty first name means the engine list is empty.
    if (first && engine[0] == '\0') return kFailed;
    if (expandBtrieve && std::strcmp(engine, "Btrieve") == 0) {
      AppendName(pszUsefulDll, "Btrieve_VER1.4");
      AppendName(pszUsefulDll, "Btrieve_VER1.5");
    } else {
      AppendName(pszUsefulDll, engine);
    }
    // The active engine is the first whose library module matches activeLibrary exactly, case
    // included.
    if (pszActiveDll && pszActiveDll[0] == '\0' && activeLibrary && ModuleName(library) == activeLibrary) {
      std::strcpy(pszActiveDll, engine);
    }
    if (next == 0) return 0;
    pos = next;
  }
}

KORSTATUS Dispatcher::KorQueryDll(PHKORLOGIN* pwHLog, PSZ pszActiveDll, PSZ pszUsefulDll) {
  if (pszActiveDll == nullptr || pszUsefulDll == nullptr) return kFailed;
  // A null pwHLog or an unknown login leaves pszActiveDll empty and still lists the engines.
  const SELMNGTBL* record = pwHLog ? Find(*pwHLog) : nullptr;
  return ListEngines(pszUsefulDll, false, record ? record->dllName : nullptr, pszActiveDll);
}

KORSTATUS Dispatcher::KorQueryDllExt(PSZ pszUsefulDll) {
  if (pszUsefulDll == nullptr) return kFailed;
  return ListEngines(pszUsefulDll, true, nullptr, nullptr);
}

KORSTATUS Dispatcher::KorAttachTrace(PSZ pszPW, HWND hWnd, USHORT wMode) {
  const std::uint32_t self = platform::CurrentProcessId();
  // Goes to the oldest login of this process that is still logged in.
  for (const PHKORLOGIN handle : order_) {
    const SELMNGTBL* record = logins_.Find(handle);
    if (record->taskHwnd == self && record->LoginHwnd != 0) {
      return CallEntry<decltype(::KorAttachTrace)>(*record, kSlotKorAttachTrace, 1, pszPW, hWnd, wMode);
    }
  }
  return kFailed;
}

KORSTATUS Dispatcher::KorGetTableList(PHKORLOGIN wHLog, USHORT wMode, PTBNAME pszTbName) {
  // Every call names a login, the continuations too.
  if (Find(wHLog) == nullptr) return 1;
  // Mode 1 starts an enumeration for this login. If the cache already holds its list, it is served
  // from there. Otherwise the backend's answers are recorded, or the cache is skipped when
  // recording cannot start.
  if (wMode == 1) {
    const SELMNGTBL* record = Find(wHLog);
    if (record == nullptr) return 1;
    tableListLogin_ = wHLog;
    if (tableList_.TableListInit(record->dllName, record->byDataBase, record->bySubDataBase, record->byUserId) == 1) {
      cacheState_ = CacheState::kServing;
    } else {
      cacheState_ = tableList_.TableListAddStart() == 0 ? CacheState::kRecording : CacheState::kOff;
    }
  }
  if (cacheState_ == CacheState::kServing) {
    if (pszTbName == nullptr) return 1;
    const KORSTATUS status = tableList_.TableListGetData(wMode, pszTbName);
    // A non-zero answer from the cache, such as the end of its list, stops serving.
    if (status != 0) cacheState_ = CacheState::kOff;
    return status;
  }
  // Continuations go to the login of the mode-1 call, whatever wHLog names, as long as that login
  // is known.
  const SELMNGTBL* record = Find(tableListLogin_);
  if (record == nullptr) return 1;
  const KORSTATUS status =
      CallEntry<decltype(::KorGetTableList)>(*record, kSlotKorGetTableList, 1, record->LoginHwnd, wMode, pszTbName);
  if (cacheState_ == CacheState::kRecording) {
    // Each name the backend returns is added to the cache, and the enumeration stays in recording.
    if (status == 0 && pszTbName != nullptr && tableList_.TableListAdd(pszTbName) == 0) return status;
    // A backend status ends recording: TableListAddEnd commits it, and the cache is dropped if
    // that fails. A 0 status reaching this line means the name could not be added, so the cache is
    // dropped too.
    if (status == 0 || tableList_.TableListAddEnd(status) != 0) tableList_.TableListTerm();
    cacheState_ = CacheState::kOff;
  }
  return status;
}

Dispatcher& ProcessDispatcher() {
  // Built on first use from KORSQL.INI and destroyed at process exit. Its destructor is the detach
  // step.
  static Dispatcher dispatcher(ReadConfiguration());
  return dispatcher;
}

}  // namespace kor::korsql
