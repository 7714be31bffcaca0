// The server backend through the dispatcher: definitions, values of every
// type, the fetch modes over windows of rows, changes with the
// changed-since-read rule, record locks and transactions between two
// sessions, and a client killed inside its transaction.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "btrv/korpgsql/testing/pg_server.h"
#include "kor/korapi.h"
#include "platform/text/cp932.h"

namespace {

using kor::pgtest::PgServer;

constexpr const char *kDatabase = "korpgsql_test";

USHORT Detail(KORSTATUS status) { return static_cast<USHORT>(status >> 16); }

std::string Cp932(const std::string &utf8) {
  return kor::platform::Utf8ToCp932(utf8).text;
}

struct FieldSpec {
  const char *name;
  BYTE type;
  USHORT ldsp;
  USHORT lsyo;
};
struct SegmentSpec {
  USHORT field;
  USHORT attribute;
};
struct IndexSpec {
  const char *name;
  std::vector<SegmentSpec> segments;
};

class PgBackend : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    PgServer *server = PgServer::Shared();
    std::string why;
    if (!server->Start(&why))
      return;
    server->DropDatabase(kDatabase, &why);
    ASSERT_TRUE(server->CreateDatabase(kDatabase, &why)) << why;
    setenv("PGHOST", server->Host().c_str(), 1);
    setenv("PGPORT", std::to_string(server->Port()).c_str(), 1);
    unsetenv("PGPASSWORD");
    unsetenv("PGSERVICE");
  }

  void SetUp() override {
    server_ = PgServer::Shared();
    KOR_PGTEST_START_OR_SKIP(server_);
    ASSERT_EQ(KorInitialize(0), 0u);
    login_ = Login();
    ASSERT_NE(login_, 0u);
  }

  void TearDown() override {
    for (PHKORLOGIN login : logins_)
      KorLogout(login);
    KorTerminate();
  }

  PHKORLOGIN Login(KORSTATUS *status = nullptr, std::string password = {}) {
    std::string user = server_->User();
    if (password.empty())
      password = server_->Password();
    std::string database = kDatabase;
    std::string engine = "Pg";
    PHKORLOGIN login = 0;
    const KORSTATUS rc = KorLogin2(&login, user.data(), password.data(),
                                   database.data(), nullptr, engine.data());
    if (status != nullptr)
      *status = rc;
    if (login != 0)
      logins_.push_back(login);
    return rc == 0 ? login : 0;
  }

  // Runs SQL straight on the server and returns the first column of each row.
  std::vector<std::string> Sql(const std::string &sql) {
    PGconn *conn = PQconnectdb(server_->ConnInfo(kDatabase).c_str());
    std::vector<std::string> rows;
    PGresult *result = PQexec(conn, sql.c_str());
    EXPECT_TRUE(PQresultStatus(result) == PGRES_TUPLES_OK ||
                PQresultStatus(result) == PGRES_COMMAND_OK)
        << PQresultErrorMessage(result);
    for (int r = 0; r < PQntuples(result); ++r)
      rows.push_back(PQgetisnull(result, r, 0) ? "<null>"
                                               : PQgetvalue(result, r, 0));
    PQclear(result);
    PQfinish(conn);
    return rows;
  }

  void Define(const std::string &name, const std::vector<FieldSpec> &fields,
              const std::vector<IndexSpec> &indexes, PHKORLOGIN login = 0) {
    if (login == 0)
      login = login_;
    PHKORTABLE t = 0;
    std::string tableName = name;
    ASSERT_EQ(KorOpen(login, &t, tableName.data(), 4), 0u);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      USHORT number = static_cast<USHORT>(i);
      std::string fieldName = Cp932(fields[i].name);
      ASSERT_EQ(KorAddField(login, t, &number, fieldName.data()), 0u);
      SCMPARAMS params{};
      params.type = fields[i].type;
      params.ldsp = fields[i].ldsp;
      params.lsyo = fields[i].lsyo;
      ASSERT_EQ(KorModifyField(login, t, number, 0, &params), 0u)
          << fields[i].name;
    }
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      USHORT number = static_cast<USHORT>(i);
      std::string indexName = indexes[i].name;
      ASSERT_EQ(KorAddIndex(login, t, &number, indexName.data()), 0u);
      for (std::size_t s = 0; s < indexes[i].segments.size(); ++s) {
        USHORT segment = static_cast<USHORT>(s);
        ASSERT_EQ(
            KorAddKey(login, t, number, &segment, indexes[i].segments[s].field),
            0u);
        USHORT attribute = indexes[i].segments[s].attribute;
        ASSERT_EQ(KorModifyKey(login, t, number, segment, 7, &attribute), 0u);
      }
    }
    ASSERT_EQ(KorCreateTable(login, t), 0u);
    ASSERT_EQ(KorClose(login, t), 0u);
  }

  PHKORTABLE Open(const std::string &name, PHKORLOGIN login = 0,
                  USHORT mode = 0) {
    PHKORTABLE t = 0;
    std::string text = name;
    EXPECT_EQ(KorOpen(login != 0 ? login : login_, &t, text.data(), mode), 0u)
        << name;
    return t;
  }

  std::string Get(PHKORTABLE t, USHORT field, PHKORLOGIN login = 0) {
    char buffer[1100] = {};
    USHORT type = 0;
    EXPECT_EQ(KorGetValue(login != 0 ? login : login_, t, field,
                          reinterpret_cast<PBYTE>(buffer), &type),
              0u);
    return buffer;
  }

  KORSTATUS Set(PHKORTABLE t, USHORT field, const std::string &value,
                PHKORLOGIN login = 0) {
    std::string text = value;
    return KorSetValue(login != 0 ? login : login_, t, field,
                       reinterpret_cast<PBYTE>(text.data()));
  }

  // A table ITEMS: NAME text (index 0, duplicates), QTY number 7.2 (index
  // 1, unique), NOTE text.
  void MakeItems(const std::string &name, int rows) {
    Define(name, {{"NAME", 0, 20, 0}, {"QTY", 1, 7, 2}, {"NOTE", 0, 40, 0}},
           {{"BYNAME", {{0, 0}}}, {"BYQTY", {{1, 2}}}});
    PHKORTABLE t = Open(name);
    for (int i = 0; i < rows; ++i) {
      ASSERT_EQ(KorInitField(login_, t, 0), 0u);
      // Names in a shuffled order: i * 37 mod rows.
      ASSERT_EQ(Set(t, 0, "N" + std::to_string(100000 + (i * 37) % rows)), 0u);
      ASSERT_EQ(Set(t, 1, std::to_string(i) + ".25"), 0u);
      ASSERT_EQ(Set(t, 2, "row " + std::to_string(i)), 0u);
      ASSERT_EQ(KorInsert2(login_, t), 0u);
    }
    KorClose(login_, t);
  }

  PgServer *server_ = nullptr;
  PHKORLOGIN login_ = 0;
  std::vector<PHKORLOGIN> logins_;
};

TEST_F(PgBackend, LoginsAreRefusedWithTheServersReason) {
  KORSTATUS status = 0;
  EXPECT_EQ(Login(&status, "not the password"), 0u);
  EXPECT_EQ(Detail(status), 231) << std::hex << status;
  char message[256] = {};
  EXPECT_EQ(KorGetErrorMessage(login_, reinterpret_cast<PBYTE>(message)), 0u);
}

TEST_F(PgBackend, DefinitionsAndValuesOfEveryTypeRoundTrip) {
  Define("TYPES",
         {{"TEXT", 0, 20, 0},
          {"NUM", 1, 9, 2},
          {"FLAG", 2, 1, 0},
          {"TIME", 3, 6, 0},
          {"DATE", 4, 8, 0},
          {"MEMO", 5, 100, 0},
          {"カナ", 0, 30, 0}},
         {{"BYTEXT", {{0, 0}}}});
  // The server table has one column of a matching type per field.
  EXPECT_EQ(Sql("SELECT data_type FROM information_schema.columns WHERE "
                "table_name = 'TYPES' ORDER BY ordinal_position"),
            (std::vector<std::string>{"integer", "text", "numeric", "boolean",
                                      "time without time zone", "date", "text",
                                      "text"}));

  PHKORTABLE t = Open("TYPES");
  USHORT count = 0;
  USHORT none = 0;
  ASSERT_EQ(KorQueryField(login_, t, &none, 0xFFFF, &count), 0u);
  EXPECT_EQ(count, 7);
  const std::vector<std::string> values = {Cp932("日本語のテキスト"),
                                           "-1234.50",
                                           "1",
                                           "093015",
                                           "19950704",
                                           Cp932("メモ ") +
                                               std::string(80, 'x'),
                                           Cp932("ガイド")};
  ASSERT_EQ(KorInitField(login_, t, 0), 0u);
  for (USHORT f = 0; f < values.size(); ++f)
    ASSERT_EQ(Set(t, f, values[f]), 0u) << f;
  ASSERT_EQ(KorInsert(login_, t), 0u);
  // An empty record: every value null.
  ASSERT_EQ(KorInitField(login_, t, 0), 0u);
  ASSERT_EQ(Set(t, 0, "zzz"), 0u);
  ASSERT_EQ(KorInsert(login_, t), 0u);

  ASSERT_EQ(KorFetch(login_, t, 1, 0), 0u);
  for (USHORT f = 0; f < values.size(); ++f)
    EXPECT_EQ(Get(t, f), values[f]) << f;
  ASSERT_EQ(KorFetch(login_, t, 4, 0), 0u);
  EXPECT_EQ(Get(t, 0), "zzz");
  // A logical field is never null: it starts as false.
  for (USHORT f = 1; f < values.size(); ++f)
    EXPECT_EQ(Get(t, f), f == 2 ? "0" : "") << f;
  // What SQL sees.
  EXPECT_EQ(Sql("SELECT \"NUM\"::text || ' ' || \"DATE\"::text || ' ' || "
                "\"TIME\"::text || ' ' || \"FLAG\"::text "
                "FROM \"TYPES\" ORDER BY \"kor$pos\""),
            (std::vector<std::string>{"-1234.50 1995-07-04 09:30:15 true",
                                      "<null>"}));
  EXPECT_EQ(Sql("SELECT \"TEXT\" FROM \"TYPES\" WHERE \"kor$pos\" = 1"),
            std::vector<std::string>{"日本語のテキスト"});
  KorClose(login_, t);
}

TEST_F(PgBackend, FetchModesFollowTheIndexOrderAcrossWindows) {
  constexpr int kRows = 1500;
  MakeItems("SCAN", kRows);
  PHKORTABLE t = Open("SCAN");
  ULONG count = 0;
  ASSERT_EQ(KorQueryRecordCount(login_, t, &count), 0u);
  EXPECT_EQ(count, static_cast<ULONG>(kRows));
  ASSERT_EQ(KorSelectIndex(login_, t, 0), 0u);
  std::vector<std::string> names;
  for (KORSTATUS rc = KorFetch(login_, t, 1, 0); rc == 0;
       rc = KorFetch(login_, t, 4, 0))
    names.push_back(Get(t, 0));
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kRows));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // At the end: 9, and the last record stays loaded.
  EXPECT_EQ(Detail(KorFetch(login_, t, 4, 0)), 9);
  EXPECT_EQ(Get(t, 0), names.back());
  std::vector<std::string> backwards;
  for (KORSTATUS rc = KorFetch(login_, t, 2, 0); rc == 0;
       rc = KorFetch(login_, t, 3, 0))
    backwards.push_back(Get(t, 0));
  std::reverse(backwards.begin(), backwards.end());
  EXPECT_EQ(backwards, names);

  struct Case {
    USHORT mode;
    LONG pos;
    int expected; // index into names, or -1 for a refusal
    USHORT detail;
  };
  const Case cases[] = {
      {5, 1, 0, 0},
      {5, -1, kRows - 1, 0},
      {5, 700, 699, 0},
      {6, 5, 704, 0},
      {6, -3, 701, 0},
      {0, 0, 701, 0},
      {5, -10, kRows - 10, 0},
      {6, 20, -1, 9},
      {5, 0, -1, 212},
      {7, 1, -1, 211},
      {5, kRows + 1, -1, 9},
      {6, -(kRows), -1, 9},
      {1, 0, 0, 0},
      {3, 0, -1, 9},
  };
  int current = -1;
  for (const Case &c : cases) {
    const KORSTATUS rc = KorFetch(login_, t, c.mode, c.pos);
    if (c.expected < 0) {
      EXPECT_EQ(Detail(rc), c.detail) << c.mode << " " << c.pos;
      if (current >= 0) {
        EXPECT_EQ(Get(t, 0), names[current])
            << "after a refused " << c.mode << " " << c.pos;
      }
    } else {
      ASSERT_EQ(rc, 0u) << c.mode << " " << c.pos;
      EXPECT_EQ(Get(t, 0), names[c.expected]) << c.mode << " " << c.pos;
      current = c.expected;
    }
  }
  // A key the table does not have keeps the order.
  EXPECT_EQ(Detail(KorSelectIndex(login_, t, 5)), 6);
  ASSERT_EQ(KorFetch(login_, t, 5, 2), 0u);
  EXPECT_EQ(Get(t, 0), names[1]);
  // Physical order is the order of insertion; positions identify records.
  ASSERT_EQ(KorSelectIndex(login_, t, -1), 0u);
  ASSERT_EQ(KorFetch(login_, t, 5, 3), 0u);
  EXPECT_EQ(Get(t, 2), "row 2");
  ULONG pos = 0;
  ASSERT_EQ(KorGetCurrentPos(login_, t, &pos), 0u);
  ASSERT_EQ(KorFetch(login_, t, 1, 0), 0u);
  ASSERT_EQ(KorSetCurrentPos(login_, t, pos), 0u);
  EXPECT_EQ(Get(t, 2), "row 2");
  ASSERT_EQ(KorFetch(login_, t, 4, 0), 0u);
  EXPECT_EQ(Get(t, 2), "row 3");
  EXPECT_EQ(Detail(KorSetCurrentPos(login_, t, 999999)), 43);
  KorClose(login_, t);
}

TEST_F(PgBackend, DescendingKeysAndDuplicatesKeepTheirOrder) {
  Define("DESC", {{"K", 1, 5, 0}, {"V", 0, 10, 0}}, {{"BYK", {{0, 8}}}});
  PHKORTABLE t = Open("DESC");
  const char *rows[][2] = {{"3", "a"}, {"1", "b"}, {"3", "c"},
                           {"", "d"},  {"2", "e"}, {"3", "f"}};
  for (const auto &row : rows) {
    KorInitField(login_, t, 0);
    Set(t, 0, row[0]);
    Set(t, 1, row[1]);
    ASSERT_EQ(KorInsert(login_, t), 0u);
  }
  ASSERT_EQ(KorSelectIndex(login_, t, 0), 0u);
  std::string order;
  for (KORSTATUS rc = KorFetch(login_, t, 1, 0); rc == 0;
       rc = KorFetch(login_, t, 4, 0))
    order += Get(t, 1);
  // Descending values, equal ones in the order of insertion; null is below
  // every value, so last.
  EXPECT_EQ(order, "acfebd");
  std::string back;
  for (KORSTATUS rc = KorFetch(login_, t, 2, 0); rc == 0;
       rc = KorFetch(login_, t, 3, 0))
    back += Get(t, 1);
  EXPECT_EQ(back, std::string(order.rbegin(), order.rend()));
  KorClose(login_, t);
}

TEST_F(PgBackend, ChangesKeepTheChangedSinceReadRule) {
  MakeItems("CHG", 5);
  PHKORLOGIN other = Login();
  PHKORTABLE mine = Open("CHG");
  PHKORTABLE theirs = Open("CHG", other);
  ASSERT_EQ(KorSelectIndex(login_, mine, 1), 0u);
  ASSERT_EQ(KorSelectIndex(other, theirs, 1), 0u);
  ASSERT_EQ(KorFetch(login_, mine, 1, 0), 0u);
  ASSERT_EQ(KorFetch(other, theirs, 1, 0), 0u);
  // Without a change nothing is written.
  EXPECT_EQ(KorUpdateCurrent(login_, mine), 0u);
  ASSERT_EQ(Set(theirs, 2, "theirs", other), 0u);
  ASSERT_EQ(KorUpdateCurrent(other, theirs), 0u);
  ASSERT_EQ(Set(mine, 2, "mine"), 0u);
  EXPECT_EQ(Detail(KorUpdateCurrent(login_, mine)), 80);
  // Read again, then the change goes through.
  ASSERT_EQ(KorFetch(login_, mine, 0, 0), 0u);
  EXPECT_EQ(Get(mine, 2), "theirs");
  ASSERT_EQ(Set(mine, 2, "mine"), 0u);
  EXPECT_EQ(KorUpdateCurrent(login_, mine), 0u);
  EXPECT_EQ(Sql("SELECT \"NOTE\" FROM \"CHG\" WHERE \"QTY\" = 0.25"),
            std::vector<std::string>{"mine"});
  // A unique key refuses a repeated value.
  ASSERT_EQ(Set(mine, 1, "1.25"), 0u);
  EXPECT_EQ(Detail(KorUpdateCurrent(login_, mine)), 5);
  ASSERT_EQ(KorFetch(login_, mine, 0, 0), 0u);
  // Delete loads the following record; the last leaves an empty buffer.
  ASSERT_EQ(KorDeleteCurrent(login_, mine), 0u);
  EXPECT_EQ(Get(mine, 1), "1.25");
  ASSERT_EQ(KorFetch(login_, mine, 2, 0), 0u);
  ASSERT_EQ(KorDeleteCurrent(login_, mine), 0u);
  EXPECT_EQ(Get(mine, 1), "");
  ULONG count = 0;
  ASSERT_EQ(KorQueryRecordCount(login_, mine, &count), 0u);
  EXPECT_EQ(count, 3u);
  // A record another session deleted cannot be changed.
  ASSERT_EQ(KorFetch(other, theirs, 2, 0), 0u);
  ASSERT_EQ(KorFetch(login_, mine, 2, 0), 0u);
  ASSERT_EQ(KorDeleteCurrent(login_, mine), 0u);
  ASSERT_EQ(Set(theirs, 2, "late", other), 0u);
  EXPECT_EQ(Detail(KorUpdateCurrent(other, theirs)), 80);
}

TEST_F(PgBackend, LocksAndTransactionsHoldAgainstAnotherSession) {
  MakeItems("LCK", 4);
  PHKORLOGIN other = Login();
  PHKORTABLE mine = Open("LCK");
  PHKORTABLE theirs = Open("LCK", other);
  ASSERT_EQ(KorFetch(login_, mine, 1, 0), 0u);
  ASSERT_EQ(KorFetch(other, theirs, 1, 0), 0u);
  ASSERT_EQ(KorLockCurrent(login_, mine), 0u);
  EXPECT_EQ(Detail(KorLockCurrent(other, theirs)), 84);
  ASSERT_EQ(Set(theirs, 2, "x", other), 0u);
  EXPECT_EQ(Detail(KorUpdateCurrent(other, theirs)), 84);
  EXPECT_EQ(Detail(KorDeleteCurrent(other, theirs)), 84);
  // The holder may change its locked record.
  ASSERT_EQ(Set(mine, 2, "held"), 0u);
  EXPECT_EQ(KorUpdateCurrent(login_, mine), 0u);
  ASSERT_EQ(KorUnlock(login_, mine), 0u);
  ASSERT_EQ(KorFetch(other, theirs, 0, 0), 0u);
  EXPECT_EQ(KorLockCurrent(other, theirs), 0u);
  ASSERT_EQ(KorUnlock(other, theirs), 0u);

  // A transaction's reads lock what they read, until it ends; its changes
  // are undone by a rollback, with the counts of every open table.
  ASSERT_EQ(KorBeginWork(login_), 0u);
  EXPECT_EQ(Detail(KorBeginWork(login_)), 37);
  ASSERT_EQ(KorFetch(login_, mine, 5, 2), 0u);
  ASSERT_EQ(KorFetch(other, theirs, 5, 2), 0u);
  EXPECT_EQ(Detail(KorLockCurrent(other, theirs)), 84);
  KorInitField(login_, mine, 0);
  Set(mine, 0, "NEW");
  Set(mine, 1, "99");
  ASSERT_EQ(KorInsert(login_, mine), 0u);
  ULONG count = 0;
  ASSERT_EQ(KorQueryRecordCount(login_, mine, &count), 0u);
  EXPECT_EQ(count, 5u);
  ASSERT_EQ(KorQueryRecordCount(other, theirs, &count), 0u);
  EXPECT_EQ(count, 4u);
  ASSERT_EQ(KorRollbackWork(login_), 0u);
  ASSERT_EQ(KorQueryRecordCount(login_, mine, &count), 0u);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(KorLockCurrent(other, theirs), 0u);
  EXPECT_EQ(Detail(KorCommitWork(login_)), 39);
}

TEST_F(PgBackend, AKilledClientsTransactionIsRolledBackAndItsLocksGo) {
  MakeItems("KILL", 3);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    PHKORLOGIN login = Login();
    PHKORTABLE t = Open("KILL", login);
    bool ok = login != 0 && t != 0 && KorFetch(login, t, 1, 0) == 0 &&
              KorLockCurrent(login, t) == 0 && KorBeginWork(login) == 0;
    KorInitField(login, t, 0);
    Set(t, 0, "GHOST", login);
    Set(t, 1, "77", login);
    ok = ok && KorInsert(login, t) == 0;
    const char answer = ok ? 'y' : 'n';
    (void)!write(ready[1], &answer, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char answer = 0;
  const bool told = read(ready[0], &answer, 1) == 1;
  close(ready[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(told);
  ASSERT_EQ(answer, 'y');

  PHKORTABLE t = Open("KILL");
  ASSERT_EQ(KorFetch(login_, t, 1, 0), 0u);
  // The server notices the lost connection at once; allow it a moment.
  KORSTATUS locked = 1;
  for (int i = 0; i < 100 && locked != 0; ++i) {
    locked = KorLockCurrent(login_, t);
    if (locked != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(locked, 0u);
  ULONG count = 0;
  ASSERT_EQ(KorQueryRecordCount(login_, t, &count), 0u);
  EXPECT_EQ(count, 3u);
  KorClose(login_, t);
}

TEST_F(PgBackend, OpenModesShareAndExclude) {
  MakeItems("MODES", 1);
  PHKORLOGIN other = Login();
  PHKORTABLE shared = Open("MODES");
  PHKORTABLE exclusive = 0;
  std::string name = "MODES";
  EXPECT_EQ(Detail(KorOpen(other, &exclusive, name.data(), 1)), 85);
  ASSERT_EQ(KorClose(login_, shared), 0u);
  ASSERT_EQ(KorOpen(other, &exclusive, name.data(), 1), 0u);
  PHKORTABLE again = 0;
  EXPECT_EQ(Detail(KorOpen(login_, &again, name.data(), 0)), 85);
  ASSERT_EQ(KorClose(other, exclusive), 0u);
  PHKORTABLE reader = Open("MODES", login_, 2);
  ASSERT_EQ(KorFetch(login_, reader, 1, 0), 0u);
  ASSERT_EQ(Set(reader, 2, "no"), 0u);
  EXPECT_EQ(Detail(KorUpdateCurrent(login_, reader)), 46);
  // A table that does not exist, as the engine reports a missing file.
  PHKORTABLE missing = 0;
  std::string none = "/some/dir/NOSUCH";
  EXPECT_EQ(Detail(KorOpen(login_, &missing, none.data(), 0)), 602);
}

// The same rows in a table of the table engine and one on the server: every
// condition must select the same records in the same order, whether the
// server judges it, the P-code does, or both share it.
TEST_F(PgBackend, FiltersSelectWhatTheTableEngineSelects) {
  char dir[] = "/tmp/korpgsql-filter-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string engine = "Btrieve";
  PHKORLOGIN local = 0;
  char empty[1] = "";
  ASSERT_EQ(KorLogin2(&local, empty, empty, empty, empty, engine.data()), 0u);
  logins_.push_back(local);
  const std::vector<FieldSpec> fields = {{"NAME", 0, 20, 0},
                                         {"QTY", 1, 7, 2},
                                         {"NOTE", 0, 20, 0},
                                         {"KANA", 0, 30, 0}};
  const std::vector<IndexSpec> indexes = {{"BYNAME", {{0, 0}}}};
  const std::string localName = std::string(dir) + "/FLT";
  Define(localName, fields, indexes, local);
  Define("FLT", fields, indexes);
  PHKORTABLE there = Open("FLT");
  PHKORTABLE here = Open(localName, local);
  struct RowSpec {
    const char *name;
    const char *qty;
    const char *note;
    const char *kana;
  };
  const RowSpec rows[] = {
      {"abc", "1.5", "abc", "アイウ"}, {"abd", "", "x", "イアン"},
      {"b", "-2", "", "ｱｲｳ"},          {"B", "0", "b", "カキクケコ"},
      {"", "7.25", "q", ""},           {"ア", "3", "ア", "アア"},
      {"b c", "99", "b c", "ン"},      {"a_c", "2.5", "a_c", "ガイドン"},
      {"zz", "1000", "z", "ア"},       {"x", "", "", "%ア%"},
      {"ｱｲ", "4", "", "ア"},           {"漢字", "5", "", ""},
  };
  for (const RowSpec &row : rows) {
    for (const auto &[login, t] :
         {std::pair{login_, there}, std::pair{local, here}}) {
      ASSERT_EQ(KorInitField(login, t, 0), 0u);
      ASSERT_EQ(Set(t, 0, Cp932(row.name), login), 0u);
      ASSERT_EQ(Set(t, 1, row.qty, login), 0u);
      ASSERT_EQ(Set(t, 2, Cp932(row.note), login), 0u);
      ASSERT_EQ(Set(t, 3, Cp932(row.kana), login), 0u);
      ASSERT_EQ(KorInsert(login, t), 0u);
    }
  }
  const char *conditions[] = {
      "QTY > 5",
      "QTY >= 0",
      "QTY < 3",
      "QTY = 0",
      "QTY <> 2",
      "QTY > 2.5 AND QTY < 8",
      "QTY >= -2",
      "NAME = 'abc'",
      "NAME <> 'abc'",
      "NAME > 'b'",
      "NAME <= 'b'",
      "NAME = ''",
      "NAME <> ''",
      "NAME > ''",
      "NAME < 'zzz'",
      "$LIKE(KANA, '%ア%')",
      "$LIKE(KANA, 'ア%')",
      "$LIKE(KANA, '%ン')",
      "$LIKE(KANA, '%')",
      "$LIKE(KANA, 'ア')",
      "$LIKE(NAME, 'a_c')",
      "$LIKE(KANA, '%\\%%')",
      "QTY > 1 OR NAME = 'x'",
      "NAME > 'ア'",
      "$LIKE(KANA, '%ア%') AND QTY > 2",
      "$LIKE(KANA, '%ア_') AND QTY > 0",
      "QTY = 1.50000000000000001",
      "NOTE = NAME",
      "QTY + 1 > 3",
      "$UPPER(NAME) = 'B'",
      "QTY > 1 OR NOTE = NAME",
      "NAME >= 'b' AND NAME < 'c'",
  };
  auto selected = [&](PHKORLOGIN login, PHKORTABLE t, std::string *names,
                      ULONG *count) -> KORSTATUS {
    names->clear();
    for (KORSTATUS rc = KorFetch(login, t, 1, 0); rc == 0;
         rc = KorFetch(login, t, 4, 0))
      *names += Get(t, 0, login) + "|";
    std::string backwards;
    for (KORSTATUS rc = KorFetch(login, t, 2, 0); rc == 0;
         rc = KorFetch(login, t, 3, 0)) {
      backwards.insert(0, Get(t, 0, login) + "|");
    }
    EXPECT_EQ(backwards, *names);
    return KorQueryRecordCount(login, t, count);
  };
  for (const LONG index : {-1L, 0L}) {
    ASSERT_EQ(KorSelectIndex(login_, there, index), 0u);
    ASSERT_EQ(KorSelectIndex(local, here, index), 0u);
    for (const char *condition : conditions) {
      std::string text = Cp932(condition);
      const KORSTATUS localSet = KorSetFilter(local, here, text.data());
      ASSERT_EQ(KorSetFilter(login_, there, text.data()), localSet)
          << condition;
      if (localSet != 0)
        continue;
      std::string expected, actual;
      ULONG expectedCount = 0, actualCount = 0;
      ASSERT_EQ(selected(local, here, &expected, &expectedCount), 0u)
          << condition;
      ASSERT_EQ(selected(login_, there, &actual, &actualCount), 0u)
          << condition;
      EXPECT_EQ(kor::platform::Cp932ToUtf8(actual).text,
                kor::platform::Cp932ToUtf8(expected).text)
          << condition;
      EXPECT_EQ(actualCount, expectedCount) << condition;
      // Absolute fetches count through the filter from either end.
      for (const LONG pos : {2L, -2L}) {
        const KORSTATUS localRc = KorFetch(local, here, 5, pos);
        EXPECT_EQ(KorFetch(login_, there, 5, pos), localRc)
            << condition << " " << pos;
        if (localRc == 0) {
          EXPECT_EQ(Get(there, 0), Get(here, 0, local))
              << condition << " " << pos;
        }
      }
    }
  }
  // A condition that does not compile, or is not logical, is refused alike
  // and leaves the filter in force.
  for (const char *bad : {"NOSUCH = 1", "QTY + 1", "QTY >"}) {
    std::string text = bad;
    EXPECT_EQ(KorSetFilter(login_, there, text.data()),
              KorSetFilter(local, here, text.data()))
        << bad;
  }
  // Searches: with no filter the condition is used for the one fetch; with
  // a filter both hold, and the filter stays.
  ASSERT_EQ(KorClearFilter(login_, there), 0u);
  ASSERT_EQ(KorSelectIndex(login_, there, 0), 0u);
  std::string search = "QTY > 2";
  ASSERT_EQ(KorFetch(login_, there, 1, 0), 0u);
  ASSERT_EQ(KorSearch(login_, there, 4, search.data()), 0u);
  EXPECT_EQ(Get(there, 0), "a_c");
  ASSERT_EQ(KorFetch(login_, there, 4, 0), 0u);
  EXPECT_EQ(Get(there, 0), "abc");
  std::string filter = "$LIKE(NAME, 'a%')";
  ASSERT_EQ(KorSetFilter(login_, there, filter.data()), 0u);
  ASSERT_EQ(KorSearch(login_, there, 2, search.data()), 0u);
  EXPECT_EQ(Get(there, 0), "a_c");
  std::string none = "QTY > 5000";
  EXPECT_EQ(Detail(KorSearch(login_, there, 1, none.data())), 9);
  EXPECT_EQ(Get(there, 0), "a_c");
  EXPECT_EQ(Detail(KorSearch(login_, there, 5, search.data())), 211);
  std::string number = "QTY + 1";
  EXPECT_EQ(Detail(KorSearch(login_, there, 1, number.data())), 209);
  ULONG count = 0;
  ASSERT_EQ(KorQueryRecordCount(login_, there, &count), 0u);
  EXPECT_EQ(count, 3u);
  KorClose(login_, there);
  KorClose(local, here);
  std::filesystem::remove_all(dir);
}

} // namespace
