// Connecting as a site would: the server, database, user and TLS mode from
// [pgsql] of KORSQL.INI, the password from the login call, and a trace
// window attached to every call seeing the user but never the password.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "btrv/korpgsql/testing/pg_server.h"
#include "kor/korapi.h"
#include "platform/trace/trace_test_support.h"

namespace kor::pgtest {
namespace {

TEST(PgConnect, TakesItsSettingsFromTheProfileAndKeepsThePasswordOutOfTraces) {
  PgServer* server = PgServer::Shared();
  KOR_PGTEST_START_OR_SKIP(server);
  if (!server->TlsEnabled()) GTEST_SKIP() << "no TLS: " << server->TlsUnavailable();
  std::string why;
  server->DropDatabase("site", &why);
  ASSERT_TRUE(server->CreateDatabase("site", &why)) << why;
  // Nothing in the environment: the profile says where the server is.
  for (const char* name : {"PGHOST", "PGPORT", "PGDATABASE", "PGUSER", "PGPASSWORD", "PGSSLMODE"}) unsetenv(name);
  const char* profiles = std::getenv("KOR_PROFILE_PATH");
  ASSERT_NE(profiles, nullptr);
  {
    std::ofstream profile(std::string(profiles) + "/KORSQL.INI", std::ios::trunc);
    profile << "[sqlkorvans]\ndatabase=Pg:KORPGSQL\n[pgsql]\nhost=" << server->Host() << "\nport=" << server->Port()
            << "\ndbname=site\nuser=" << server->User() << "\nsslmode=require\n";
  }

  ASSERT_EQ(KorInitialize(0), 0u);
  std::string password = server->Password();
  PHKORLOGIN first = 0;
  ASSERT_EQ(KorLogin(&first, nullptr, password.data(), nullptr, nullptr), 0u);
  // A trace window attaches through a login; later logins are traced.
  platform::testing::TraceViewer viewer;
  ASSERT_NE(viewer.Handle(), 0u);
  char word[] = "MUNGOLDY-FAWKE";
  ASSERT_EQ(KorAttachTrace(word, viewer.Handle(), 1), 0x14D20001u);
  std::string wrong = password + "x";
  PHKORLOGIN refused = 0;
  EXPECT_EQ(KOR_STATUS_DETAIL(KorLogin(&refused, nullptr, wrong.data(), nullptr, nullptr)), 231u);
  PHKORLOGIN login = 0;
  ASSERT_EQ(KorLogin(&login, nullptr, password.data(), nullptr, nullptr), 0u);

  std::string query = "SELECT ssl::integer AS tls, current_database() AS db FROM pg_stat_ssl WHERE pid = pg_backend_pid()";
  PHKORTABLE t = 0;
  ASSERT_EQ(KorDynamicSqlOpen(login, &t, query.data(), 0, nullptr), 0u);
  ASSERT_EQ(KorFetch(login, t, 1, 0), 0u);
  char value[64] = {};
  USHORT type = 0;
  ASSERT_EQ(KorGetValue(login, t, 0, reinterpret_cast<PBYTE>(value), &type), 0u);
  EXPECT_STREQ(value, "1");
  ASSERT_EQ(KorGetValue(login, t, 1, reinterpret_cast<PBYTE>(value), &type), 0u);
  EXPECT_STREQ(value, "site");
  ASSERT_EQ(KorClose(login, t), 0u);
  EXPECT_EQ(KorLogout(login), 0u);

  const std::vector<std::string> lines = viewer.Lines();
  ASSERT_GE(lines.size(), 3u);
  bool loginTraced = false;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(password), std::string::npos) << line;
    loginTraced = loginTraced || line.find("KorLogin(") != std::string::npos;
  }
  EXPECT_TRUE(loginTraced);
  EXPECT_EQ(KorAttachTrace(word, 0, 0), 1u);
  KorLogout(refused);
  KorLogout(first);
  KorTerminate();
}

}  // namespace
}  // namespace kor::pgtest
