// The catalogue program's core on a catalogue kept by a database server:
// the engine list maps the program's engine to the server backend, korload
// loads the shipped catalogue there, and the information store opens it,
// lists, sorts, searches and counts an access as it does on its own tables.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "btrv/korpgsql/testing/pg_server.h"
#include "catalogue/core/info_store.h"
#include "catalogue/core/lists.h"
#include "catalogue/test/catalogue_fixture.h"
#include "tools/korload/catalogue_data.h"
#include "tools/korload/loader.h"
#include "platform/files/test_support.h"

namespace kor::catalogue {
namespace {

// What korsh prints for a script (UTF-8 in, as at a terminal), the process
// ended within 30 seconds in any case.
std::string RunKorsh(const std::string& script) {
  const char* korsh = std::getenv("KORSH");
  if (korsh == nullptr) return "(KORSH not set)";
  platform::testing::ScratchDirectory scratch;
  const std::string in = scratch / "in", out = scratch / "out";
  platform::testing::WriteWholeFile(in, script);
  const pid_t child = fork();
  if (child == 0) {
    if (!freopen(in.c_str(), "r", stdin) || !freopen(out.c_str(), "w", stdout)) _exit(127);
    execl(korsh, korsh, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  for (int waited = 0; waited < 3000 && waitpid(child, &status, WNOHANG) == 0; ++waited) usleep(10'000);
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  return platform::testing::ReadWholeFile(out);
}

// The shipped catalogue's rows less the six marked hidden, and its tabs
// with the all-items tab.
constexpr std::size_t kVisibleShippedEntries = 206;
constexpr std::size_t kShippedTabs = 13;

TEST(ServerCatalogue, LoadsOpensListsSearchesAndCounts) {
  pgtest::PgServer* server = pgtest::PgServer::Shared();
  KOR_PGTEST_START_OR_SKIP(server);
  std::string why;
  server->DropDatabase("catalogue", &why);
  ASSERT_TRUE(server->CreateDatabase("catalogue", &why)) << why;
  // What a site gives a program that logs in with no user or password:
  // the server, database and user in the environment (or [pgsql] of
  // KORSQL.INI) and the password from libpq's own sources.
  setenv("PGHOST", server->Host().c_str(), 1);
  setenv("PGPORT", std::to_string(server->Port()).c_str(), 1);
  setenv("PGDATABASE", "catalogue", 1);
  setenv("PGUSER", server->User().c_str(), 1);
  setenv("PGPASSWORD", server->Password().c_str(), 1);

  korload::Problems problems;
  const auto tables = korload::ReadCatalogue(testing::ShippedCatalogue(), problems);
  ASSERT_TRUE(problems.empty());
  const std::filesystem::path target = std::filesystem::temp_directory_path();
  ASSERT_EQ(korload::LoadTables(tables, target, {}, why), korload::LoadResult::kLoaded) << why;
  EXPECT_EQ(korload::LoadTables(tables, target, {}, why), korload::LoadResult::kUnchanged);
  EXPECT_NE(why.find("already holds"), std::string::npos) << why;
  korload::LoadOptions replace;
  replace.replace = true;
  ASSERT_EQ(korload::LoadTables(tables, target, replace, why), korload::LoadResult::kLoaded) << why;

  SettingsRecord settings;
  Catalogue catalogue{settings};
  // A directory means nothing on the server: any one opens the catalogue.
  ASSERT_EQ(catalogue.OpenCatalogue(0, "/nowhere/in/particular"), 0u) << catalogue.openProblem();
  catalogue.BuildTabLists();
  ASSERT_EQ(catalogue.categories().size(), kShippedTabs);
  const TabList& all = catalogue.tabs()[catalogue.allItemsTab()];
  EXPECT_EQ(all.entries.size(), kVisibleShippedEntries);

  SelectSortOrder(catalogue, kAccessCountOrder);
  EXPECT_EQ(catalogue.tabs()[catalogue.allItemsTab()].entries.size(), kVisibleShippedEntries);
  const KanaSearchResult found = KanaSearch(catalogue, "きょうと");
  ASSERT_EQ(found.status, 0u);
  const std::size_t matches = catalogue.tabs()[catalogue.allItemsTab()].entries.size();
  EXPECT_GT(matches, 0u);
  EXPECT_LT(matches, kVisibleShippedEntries);

  InfoEntry entry = *catalogue.tabs()[catalogue.allItemsTab()].entries.front();
  const long before = std::strtol(entry[kAccessCount].c_str(), nullptr, 10);
  ASSERT_EQ(catalogue.CountAccess(entry), 0u);
  EXPECT_EQ(std::strtol(entry[kAccessCount].c_str(), nullptr, 10), before + 1);
  catalogue.CloseCatalogue();

  // korsh works on the same tables.
  const std::string shown = RunKorsh("login\nopen WWW\ncount\nfilter $LIKE(カナ, '%キョウト%')\ncount\nquit\n");
  EXPECT_NE(shown.find("212 records"), std::string::npos) << shown;
  EXPECT_NE(shown.find("12 records"), std::string::npos) << shown;
}

}  // namespace
}  // namespace kor::catalogue
