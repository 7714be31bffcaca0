// Access to a recording test backend from a test: the same loaded copy the
// dispatcher uses, so its log shows what the dispatcher called.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kor/korapi.h"
#include "platform/module/module.h"

namespace kor::korsql {

class BackendProbe {
 public:
  explicit BackendProbe(const char* module) {
    char failed[100];
    module_ = platform::LoadModule(module, failed, sizeof failed);
    if (module_ == nullptr) {
      ADD_FAILURE() << "cannot load test backend " << module << " (" << failed << ")";
      return;
    }
    log_ = reinterpret_cast<LogFn>(platform::QueryProcAddr(module_, "TestBackendLog"));
    clear_ = reinterpret_cast<ClearFn>(platform::QueryProcAddr(module_, "TestBackendClear"));
    setResult_ = reinterpret_cast<SetResultFn>(platform::QueryProcAddr(module_, "TestBackendSetResult"));
    setRows_ = reinterpret_cast<SetRowsFn>(platform::QueryProcAddr(module_, "TestBackendSetRows"));
    if (clear_) clear_();
  }
  ~BackendProbe() { platform::FreeModule(module_); }
  BackendProbe(const BackendProbe&) = delete;
  BackendProbe& operator=(const BackendProbe&) = delete;

  std::string Log() const { return log_ ? log_() : ""; }
  void Clear() const { clear_(); }
  void SetResult(const char* entry, KORSTATUS result) const { setResult_(entry, result); }
  void SetRows(int tables, int databases) const { setRows_(tables, databases); }
  // How often an entry was called.
  int Calls(const std::string& entry) const {
    const std::string log = Log();
    int count = 0;
    for (std::size_t at = 0; (at = log.find(entry, at)) != std::string::npos; at += entry.size()) {
      const bool starts = at == 0 || log[at - 1] == ';';
      const char after = at + entry.size() < log.size() ? log[at + entry.size()] : ';';
      if (starts && (after == ' ' || after == ';')) ++count;
    }
    return count;
  }

 private:
  using LogFn = const char* (*)();
  using ClearFn = void (*)();
  using SetResultFn = void (*)(const char*, KORSTATUS);
  using SetRowsFn = void (*)(int, int);
  platform::Module* module_ = nullptr;
  LogFn log_ = nullptr;
  ClearFn clear_ = nullptr;
  SetResultFn setResult_ = nullptr;
  SetRowsFn setRows_ = nullptr;
};

// Calls a Kor entry of type Fn with value-initialised arguments after the login handle.
template <class Fn>
struct DefaultCall;
template <class... Args>
struct DefaultCall<KORSTATUS(PHKORLOGIN, Args...) noexcept> {
  template <class Callable>
  static KORSTATUS Run(Callable call, PHKORLOGIN login) {
    return call(login, Args{}...);
  }
};

}  // namespace kor::korsql
