// The Kor API dispatcher: login records, engine loading, the forwarding of
// calls to the backend that serves a login, and the table-list cache. One
// Dispatcher is the state of one process; the exported API uses the
// process's instance, tests make their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "btrv/korsql/engine_list.h"
#include "btrv/korsql/table_list.h"
#include "kor/korapi.h"
#include "kor/korcalls.h"
#include "platform/handles/handle_table.h"
#include "platform/module/module.h"

namespace kor::korsql {

// Slots of the backend entry table, in the order of the entry-name list;
// slot 0 is the empty name.
enum EntrySlot : int {
  kSlotNone = 0,
#define KOR_SLOT(name) kSlot##name,
  KOR_ENTRY_NAMES(KOR_SLOT)
#undef KOR_SLOT
  kEntryNameCount
};
static_assert(kEntryNameCount == 72, "the backend entry table has 72 names");
constexpr int kEntrySlots = 80;

extern const std::array<const char*, kEntryNameCount> KorFuncName;

struct Configuration {
  std::string database;  // the engine list, at most 510 bytes
  std::string preload;   // engine loaded at attach, at most 18 bytes
};

// Reads the "database" and "preload" keys of KORSQL.INI.
Configuration ReadConfiguration();

// One login (or a loaded engine without a login).
struct SELMNGTBL {
  char engineName[20] = {};
  char dllName[16] = {};
  LHANDLE LoginHwnd = 0;
  std::uint32_t taskHwnd = 0;
  platform::Module* dllHwnd = nullptr;
  std::array<void*, kEntrySlots> ptr = {};
  char byDataBase[31] = {};
  char bySubDataBase[31] = {};
  char byUserId[33] = {};
};

class Dispatcher {
 public:
  // Attach: keeps the configuration and loads the preload engine, if any.
  explicit Dispatcher(Configuration configuration);
  // Detach: empties the table-list cache and releases the preloaded engine.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  KORSTATUS KorInitialize(HAB hInstance);
  KORSTATUS KorTerminate();
  KORSTATUS KorLogin(PHKORLOGIN* pwHLog, PSZ pszUser, PSZ pszPass, PSZ pszDb, PSZ pszSub);
  KORSTATUS KorLogin2(PHKORLOGIN* pwHLog, PSZ pszUser, PSZ pszPass, PSZ pszDb, PSZ pszSub, PSZ pszDataBase);
  KORSTATUS KorLogout(PHKORLOGIN wHLog);
  KORSTATUS KorGetDataBaseList(PSZ pszUser, PSZ pszPass, USHORT wMode, PDBNAME pszDbName, PSZ pszDataBase);
  KORSTATUS KorDataBaseInfo(PHKORLOGIN wHLog, PDBQUERYINFO dbinfo);
  KORSTATUS KorJudgeDll(PSZ pszDataBase);
  KORSTATUS KorQueryDll(PHKORLOGIN* pwHLog, PSZ pszActiveDll, PSZ pszUsefulDll);
  KORSTATUS KorQueryDllExt(PSZ pszUsefulDll);
  KORSTATUS KorAttachTrace(PSZ pszPW, HWND hWnd, USHORT wMode);
  KORSTATUS KorGetTableList(PHKORLOGIN wHLog, USHORT wMode, PTBNAME pszTbName);

  // The uniform forwarding rule: 1 for a null or unknown login, the
  // missing value when the backend lacks the call, else the backend's result.
  // Entry is the function type of the call (the backend's export has the
  // same type, with its own login handle first).
  template <class Entry, int Slot, KORSTATUS Missing, bool ClearsCache, class... Args>
  KORSTATUS Forward(PHKORLOGIN wHLog, Args... args) {
    SELMNGTBL* record = Find(wHLog);
    if (record == nullptr) return 1;
    KORSTATUS status = Missing;
    if (void* entry = record->ptr[Slot]) {
      status = reinterpret_cast<Entry*>(entry)(record->LoginHwnd, args...);
    }
    if (ClearsCache) tableList_.TableListTerm();
    return status;
  }

  const std::string& EngineList() const { return configuration_.database; }

 private:
  SELMNGTBL* Find(PHKORLOGIN handle) const;
  int LoadEngine(SELMNGTBL& record, char* engine);
  void ReleaseEngine(SELMNGTBL& record) const;
  void ReleaseEnumeration();
  // Collects the engine names of the list for KorQueryDll/KorQueryDllExt.
  KORSTATUS ListEngines(PSZ pszUsefulDll, bool expandBtrieve, const char* activeLibrary, PSZ pszActiveDll);

  Configuration configuration_;
  HAB APhInstance = 0;
  SELMNGTBL PreLoadSel;
  platform::HandleTable<SELMNGTBL> logins_;
  std::vector<PHKORLOGIN> order_;  // login handles, oldest first

  // The open KorGetDataBaseList enumeration.
  bool listOpen_ = false;
  SELMNGTBL listRecord_;
  bool listUsesPreload_ = false;

  // The running KorGetTableList enumeration.
  enum class CacheState { kOff, kRecording, kServing };
  CacheState cacheState_ = CacheState::kOff;
  PHKORLOGIN tableListLogin_ = 0;
  TableList tableList_;
};

// The process's dispatcher, attached on first use.
Dispatcher& ProcessDispatcher();

}  // namespace kor::korsql
