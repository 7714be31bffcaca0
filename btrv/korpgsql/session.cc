// Logins of the server backend: each is one connection to the database
// server, made with the settings of KORSQL.INI, the environment (libpq's
// own variables and password file) and the login call's user, password,
// database and sub-database (a schema of that database).
#include <cstring>
#include <utility>

#include "btrv/korbtrv/prf/prf.h"
#include "btrv/korbtrv/status/korerror.h"
#include "btrv/korpgsql/pgsql.h"
#include "platform/handles/handle_table.h"

namespace kor::pg {
namespace {

using LoginTable = platform::HandleTable<PgLogin>;

LoginTable& Logins() {
  static LoginTable logins;
  return logins;
}

// The section of KORSQL.INI with the connection settings, and the libpq
// keywords it may set. A password is never read from it: it comes from the
// login call, the environment or libpq's password file.
constexpr const char* kSection = "pgsql";
constexpr const char* kProfileKeywords[] = {"host",    "hostaddr", "port",        "dbname",  "user",
                                            "sslmode", "sslrootcert", "sslcert", "sslkey",  "sslcrl",
                                            "connect_timeout", "service", "passfile", "application_name",
                                            "target_session_attrs"};

bool Given(const char* text) { return text != nullptr && text[0] != '\0'; }

void Set(std::vector<std::pair<std::string, std::string>>* settings, const char* keyword, std::string value) {
  for (auto& entry : *settings) {
    if (entry.first == keyword) {
      entry.second = std::move(value);
      return;
    }
  }
  settings->emplace_back(keyword, std::move(value));
}

}  // namespace

PgLogin* FindLogin(LHANDLE hLog) noexcept { return Logins().Find(hLog); }

USHORT FindTable(LHANDLE hLog, LHANDLE Tno, PgLogin** login, PgTable** table) noexcept {
  *login = FindLogin(hLog);
  if (*login == nullptr) return kErrLoginHandleZero;
  if (Tno < 1 || Tno > kMaxTables || !(*login)->tables[Tno - 1]) return kErrBadTableNumber;
  *table = (*login)->tables[Tno - 1].get();
  return 0;
}

USHORT PgLogin2(LHANDLE* phLog, const char* user, const char* password, const char* database,
                const char* schema) noexcept {
  if (phLog == nullptr) return kErrUnreachableBlock;
  std::vector<std::pair<std::string, std::string>> settings = {{"application_name", "KORPGSQL"}};
  for (const char* keyword : kProfileKeywords) {
    char value[512];
    if (GetPrivateProfileString(kSection, keyword, "", value, sizeof value, "KORSQL.INI") > 0) {
      Set(&settings, keyword, value);
    }
  }
  if (Given(user)) Set(&settings, "user", user);
  if (Given(password)) Set(&settings, "password", password);
  if (Given(database)) Set(&settings, "dbname", database);
  // Texts cross in code page 932 both ways; dates come back as the ISO
  // form that KorText reads.
  Set(&settings, "client_encoding", "SJIS");
  Set(&settings, "options", "-c DateStyle=ISO,YMD -c extra_float_digits=0");

  auto login = std::make_unique<PgLogin>();
  if (const USHORT rc = login->conn.Open(settings); rc != 0) return rc;
  if (Given(schema)) {
    if (const USHORT rc =
            login->conn.Exec("SELECT set_config('search_path', $1, false)", {login->conn.Identifier(schema)}, nullptr);
        rc != 0) {
      return rc;
    }
  }
  const LHANDLE handle = Logins().Add(std::move(login));
  if (handle == 0) return kErrNoMemory;
  *phLog = handle;
  return 0;
}

USHORT PgLogout(LHANDLE hLog) noexcept {
  PgLogin* login = FindLogin(hLog);
  if (login == nullptr) return kErrLoginHandleZero;
  for (LHANDLE Tno = 1; Tno <= kMaxTables; ++Tno) {
    if (login->tables[Tno - 1]) PgClose(hLog, Tno, true);
  }
  // Closing the connection ends what is left: an open transaction is rolled
  // back by the server, every lock of the session goes.
  Logins().Remove(hLog);
  return 0;
}

}  // namespace kor::pg
