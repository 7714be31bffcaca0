// Engine start and end, login records behind checked 32-bit handles, and the
// handle checks that every table operation begins with.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/status/korerror.h"
#include "kor/btr.h"
#include "platform/handles/handle_table.h"

namespace kor {
namespace {

// The owner names of the record manager have at most 8 bytes.
constexpr std::size_t kMaxUserName = 8;
static_assert(sizeof(BLOG::user) > kMaxUserName);

// The login records of the process, and their handles in login order.
class LoginTable {
 public:
  // 0 when there is no room for one more login.
  LHANDLE Add(std::unique_ptr<BLOG> login) noexcept {
    try {
      // Room for the handle first, so that a login added is always listed.
      live_.reserve(live_.size() + 1);
      const LHANDLE handle = table_.Add(std::move(login));
      if (handle != 0) live_.push_back(handle);
      return handle;
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  BLOG* Find(LHANDLE handle) const { return handle != 0 ? table_.Find(handle) : nullptr; }
  void Remove(LHANDLE handle) {
    table_.Remove(handle);
    live_.erase(std::remove(live_.begin(), live_.end(), handle), live_.end());
  }
  const std::vector<LHANDLE>& Live() const { return live_; }

 private:
  platform::HandleTable<BLOG> table_;
  std::vector<LHANDLE> live_;
};

LoginTable& Logins() {
  static LoginTable logins;
  return logins;
}

}  // namespace

// The anchor block of the caller has no use here.
USHORT DbmInitialize(LHANDLE) noexcept {
  SetNumberNullMode(_DbmReadNumberNullMode());
  return BtrInitialize();
}

USHORT DbmTerminate() noexcept {
  const USHORT rc = BtrTerminate();
  // The record manager has let go of every data file of the process, and
  // its handle numbers will be given out again: no open table may keep one.
  for (const LHANDLE handle : Logins().Live()) {
    for (const std::unique_ptr<BTBL>& table : Logins().Find(handle)->hTbl) {
      if (table) table->hDbm = kNoDataFile;
    }
  }
  return rc;
}

USHORT DbmLogin(LHANDLE* phLog, const char* pUser) noexcept {
  if (phLog == nullptr) return kErrUnreachableBlock;
  const char* user = pUser != nullptr ? pUser : "";
  if (std::strlen(user) > kMaxUserName) return kErrUserNameTooLong;
  std::unique_ptr<BLOG> login(new (std::nothrow) BLOG);
  if (!login) return kErrNoMemory;
  std::strcpy(login->user, user);
  const LHANDLE handle = Logins().Add(std::move(login));
  if (handle == 0) return kErrNoMemory;
  *phLog = handle;
  return 0;
}

USHORT DbmLogout(LHANDLE hLog) noexcept {
  PLOG pLog = nullptr;
  if (const USHORT rc = _DbmBeginLogin(hLog, &pLog); rc != 0) return rc;
  for (LHANDLE Tno = 1; Tno <= kMaxTables; ++Tno) {
    if (pLog->hTbl[Tno - 1]) DbmClose(hLog, Tno);
  }
  Logins().Remove(hLog);
  return 0;
}

USHORT _DbmBeginLogin(LHANDLE hLog, PLOG* pLog) noexcept {
  BLOG* login = Logins().Find(hLog);
  if (login == nullptr) return kErrLoginHandleZero;
  *pLog = login;
  return 0;
}

USHORT _DbmBeginTask(LHANDLE hLog, PLOG* pLog, LHANDLE Tno, PTBL* pTbl) noexcept {
  PLOG login = nullptr;
  if (const USHORT rc = _DbmBeginLogin(hLog, &login); rc != 0) return rc;
  if (Tno < 1 || Tno > kMaxTables || !login->hTbl[Tno - 1]) return kErrBadTableNumber;
  *pLog = login;
  *pTbl = login->hTbl[Tno - 1].get();
  return 0;
}

void _DbmEndTask(PLOG, PTBL) noexcept {}

}  // namespace kor
