// The private test server: who may log in and how, databases made and
// dropped, TLS, connection string quoting, and that no server process
// outlives Stop() or a killed owner.
#include "btrv/korpgsql/testing/pg_server.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kor::pgtest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Deleter for Conn. libpq hands back a PGconn even when the connection fails, and that object
// still has to go through PQfinish.
struct ConnCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;

// Blocks until the connection is made or has failed. Callers tell which by PQstatus, never by a
// null pointer.
Conn Connect(const std::string& conninfo) { return Conn(PQconnectdb(conninfo.c_str())); }

// The single value `sql` returns, or the error.
std::string Query(PGconn* conn, const std::string& sql) {
  // Assumes the statement is a single query whose result can be read as text.
  PGresult* r = PQexec(conn, sql.c_str());
  // Only exactly one row counts as an answer. Zero or two rows fall to the error branch, where the
  // server's error message may be empty, which leaves just "error: ".
  const bool one = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
  std::string out = one ? PQgetvalue(r, 0, 0) : std::string("error: ") + PQresultErrorMessage(r);
  PQclear(r);
  return out;
}

// The process state from /proc ('Z' for a zombie), or 0 when it is gone.
char ProcessState(pid_t pid) {
  // Reads the process state from /proc. A process that is gone, or whose stat cannot be read,
  // yields 0.
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return 0;
  // The command name in parentheses may itself contain ')' or spaces, so the last ')' is the one
  // that ends it. The state letter sits two characters later, after one space, as in "123
  // (postgres) S 1 ...".
  const size_t paren = stat.rfind(')');
  return paren + 2 < stat.size() ? stat[paren + 2] : 0;
}

// A zombie has already exited and only waits to be reaped, so it counts as dead here.
bool Alive(pid_t pid) {
  const char state = ProcessState(pid);
  return state != 0 && state != 'Z';
}

// `pid` and its children: the server and the processes it has started.
std::set<pid_t> ProcessTree(pid_t pid) {
  // Only one level deep: direct children whose parent pid is `pid`, plus `pid` itself even when it
  // is gone.
  std::set<pid_t> tree{pid};
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    // Entries whose stat cannot be read, such as processes that ended during the scan, are
    // skipped.
    if (!std::getline(in, stat) || stat.rfind(')') == std::string::npos) continue;
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    char state;
    pid_t ppid = 0;
    // The field after the state is the parent pid.
    rest >> state >> ppid;
    if (ppid == pid) tree.insert(std::stoi(entry.path().filename()));
  }
  return tree;
}

// The processes of `pids` still alive after waiting at most `limit` for them.
std::set<pid_t> Survivors(const std::set<pid_t>& pids, Clock::duration limit) {
  // Polls every 20 ms until all of `pids` are dead or the deadline passes. There is always at
  // least one pass, even with a zero limit.
  const auto deadline = Clock::now() + limit;
  std::set<pid_t> alive;
  do {
    alive.clear();
    for (pid_t p : pids)
      if (Alive(p)) alive.insert(p);
    if (alive.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < deadline);
  return alive;
}

class PgServerTest : public testing::Test {
 protected:
  // Each test first makes sure the shared server is running. The first SetUp starts it, and later
  // ones reuse it.
  void SetUp() override { KOR_PGTEST_START_OR_SKIP(server_); }
  // Initialised in the constructor, before SetUp runs. The Shared() instance is never stopped by
  // these tests.
  PgServer* server_ = PgServer::Shared();
};

TEST_F(PgServerTest, LoginsNeedThePasswordOverTcpOnly) {
  struct Case {
    const char* name;
    std::string conninfo;
    const char* refusal;  // nullptr: accepted
  };
  // An empty value drops the password keyword altogether. The passfile points at a file that does
  // not exist, so no password file can supply one. libpq then refuses before authenticating.
  const std::string tcp_without_password =
      server_->ConnInfo("postgres", {{"password", ""}, {"passfile", server_->Directory() + "/no-passfile"}});
  // Cases with no expected refusal must log in and run queries. The rest must fail with a message
  // containing the given text. An unknown user is expected to get the same message as a wrong
  // password.
  const Case cases[] = {
      {"password over TCP", server_->ConnInfo("postgres"), nullptr},
      {"Unix socket", server_->SocketConnInfo("postgres"), nullptr},
      {"wrong password", server_->ConnInfo("postgres", {{"password", server_->Password() + "x"}}),
       "password authentication failed"},
      {"no password over TCP", tcp_without_password, "no password supplied"},
      {"unknown user", server_->ConnInfo("postgres", {{"user", "kor_nobody"}}), "password authentication failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conn conn = Connect(c.conninfo);
    // Read before the status is checked, so it can explain a failure either way.
    const std::string error = PQerrorMessage(conn.get());
    if (c.refusal != nullptr) {
      EXPECT_NE(PQstatus(conn.get()), CONNECTION_OK);
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
      continue;
    }
    // ASSERT ends the whole test at the first accepted case that fails to connect.
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << error;
    EXPECT_EQ(Query(conn.get(), "SELECT 1"), "1");
    // Both accepted paths, TCP with a password and the trusted socket, must end up as the server's
    // own test user.
    EXPECT_EQ(Query(conn.get(), "SELECT current_user"), server_->User());
  }
}

TEST_F(PgServerTest, CreatesAndDropsDatabases) {
  // Spaces, double quotes and single quotes exercise QuoteIdentifier in
  // CreateDatabase/DropDatabase and QuoteConnValue in ConnInfo.
  const std::string name = "kor test \"odd\" 'name'";
  std::string why;
  ASSERT_TRUE(server_->CreateDatabase(name, &why)) << why;
  {
    Conn conn = Connect(server_->ConnInfo(name));
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    EXPECT_EQ(Query(conn.get(), "SELECT current_database()"), name);
    EXPECT_EQ(Query(conn.get(), "SHOW server_encoding"), "UTF8");
    // Checks that the database was created with the C collation and character type, as
    // CreateDatabase promises.
    EXPECT_EQ(Query(conn.get(), "SELECT datcollate || '/' || datctype FROM pg_database"
                                " WHERE datname = current_database()"),
              "C/C");
    // An open connection does not keep the database from being dropped.
    ASSERT_TRUE(server_->DropDatabase(name, &why)) << why;
  }
  // The temporary Conn is closed at the end of this full expression.
  EXPECT_NE(PQstatus(Connect(server_->ConnInfo(name)).get()), CONNECTION_OK);
  // IF EXISTS turns the second drop into a success.
  EXPECT_TRUE(server_->DropDatabase(name, &why)) << why;  // already gone
  // Execute must report the server's error text through `why`.
  EXPECT_FALSE(server_->Execute("postgres", "SELECT no_such_column", &why));
  EXPECT_NE(why.find("no_such_column"), std::string::npos) << why;
}

TEST_F(PgServerTest, RequiredTlsIsUsed) {
  // TLS depends on the openssl command being present, so its absence is a skip rather than a
  // failure.
  if (!server_->TlsEnabled()) GTEST_SKIP() << "no TLS: " << server_->TlsUnavailable();
  Conn conn = Connect(server_->ConnInfo("postgres", {{"sslmode", "require"}}));
  ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  // Checked from both ends: libpq says TLS is in use, and the server's pg_stat_ssl row for this
  // backend agrees.
  EXPECT_EQ(PQsslInUse(conn.get()), 1);
  EXPECT_EQ(Query(conn.get(), "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"), "t");
}

// Needs no server. Checks that QuoteConnValue output parses back to the same value, including
// quotes, backslashes, connection-string punctuation and multi-byte UTF-8.
TEST(PgServerConnInfoTest, ValuesSurviveLibpqParsing) {
  const std::string values[] = {"plain", "with space", "it's", "back\\slash", "\\'", "=;\"", "ünïcödé"};
  for (const std::string& v : values) {
    SCOPED_TRACE(v);
    const std::string conninfo = "dbname=" + QuoteConnValue(v) + " user=" + QuoteConnValue("u");
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    ASSERT_NE(options, nullptr) << error;
    // PQconninfoParse returns every known keyword, terminated by a null keyword. Only dbname and
    // user are compared.
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
      if (std::string(o->keyword) == "dbname") {
        // o->val is compared against a std::string, so this is a string comparison, not a pointer
        // comparison.
        EXPECT_EQ(o->val, v);
      } else if (std::string(o->keyword) == "user") {
        EXPECT_STREQ(o->val, "u");
      }
    }
    PQconninfoFree(options);
  }
}

TEST(PgServerProgramsTest, MissingProgramsAreReportedPlainly) {
  // An explicit bin_dir with no programs in it has to be reported as missing, not as a failed
  // start.
  PgServer server(PgServerOptions{.tls = false, .bin_dir = "/nonexistent/bin"});
  std::string why;
  EXPECT_FALSE(server.Start(&why));
  EXPECT_TRUE(server.ProgramsMissing());
  EXPECT_TRUE(why.starts_with("PostgreSQL server programs not installed (")) << why;
  EXPECT_FALSE(server.Running());
}

// Uses its own server so that stopping it leaves the shared one running.
TEST(PgServerLifeTest, StopEndsTheServerAndItsProcessesAndRemovesTheDirectory) {
  PgServer server;
  KOR_PGTEST_START_OR_SKIP(&server);
  // Captured while the server runs. Its child processes show up as children of ServerPid().
  const std::set<pid_t> tree = ProcessTree(server.ServerPid());
  const std::string dir = server.Directory();
  EXPECT_GT(tree.size(), 1u) << "the server's own processes were not seen";
  EXPECT_TRUE(fs::exists(dir + "/data/PG_VERSION"));

  server.Stop();
  // Checked right after Stop() returns, with no waiting, so Stop() must not return while any of
  // the server's processes remain.
  for (pid_t p : tree) EXPECT_FALSE(Alive(p)) << "process " << p << " outlived Stop()";
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(server.Running());
  EXPECT_EQ(server.ServerPid(), -1);
}

// A child process that ends with the test, whatever happens.
struct ChildGuard {
  // Starts as fork()'s result, so it is -1 on failure and 0 in the child. Kill() does nothing for
  // either.
  pid_t pid = -1;
  // Kills and reaps it (waiting at most 10 s); its wait status, or -1.
  int Kill() {
    int status = -1;
    if (pid <= 0) return status;
    // Reaps by polling waitpid with WNOHANG every 5 ms, for at most 10 s.
    kill(pid, SIGKILL);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Reset so the destructor cannot signal the pid again after it has been reaped and perhaps
    // reused.
    pid = -1;
    return status;
  }
  ~ChildGuard() { Kill(); }
};

// Removes a directory when it goes out of scope.
struct DirGuard {
  std::string dir;
  ~DirGuard() {
    std::error_code ec;
    // Removal errors are ignored, and an empty path means nothing to remove.
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

TEST(PgServerLifeTest, ServerDiesWithItsKilledOwner) {
  int report[2];
  // O_CLOEXEC keeps the write end out of the programs the server start executes. Only the owner
  // holds it, so the reader sees end of file once the owner is gone.
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  ChildGuard child{fork()};
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    // The owner: starts a server, says where it is, and waits to be killed.
    close(report[0]);
    // The owner is killed if the test process dies first, and ends on SIGALRM after 60 s in any
    // case. Either way it cannot outlive the test for long.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(60);
    // Started from the child's only thread. That thread ends only when the child is killed, which
    // is the event under test.
    PgServer server;
    std::string why;
    // Reports "<server pid> <directory>" on success, or "missing <reason>" or "failed <reason>".
    const std::string line =
        server.Start(&why) ? std::to_string(server.ServerPid()) + " " + server.Directory() + "\n"
                           : (server.ProgramsMissing() ? "missing " : "failed ") + why + "\n";
    // _exit leaves at once, without running the parent's exit handlers copied into the child.
    if (write(report[1], line.data(), line.size()) < 0) _exit(1);
    for (;;) pause();
  }
  // Without closing the parent's copy of the write end, read would never see end of file.
  close(report[1]);
  std::string line;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  pollfd p{report[0], POLLIN, 0};
  char buf[4096];
  // Waits in 100 ms polls for one full line, for at most 60 s. End of file or a read error stops
  // the loop early.
  while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
    if (poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = read(report[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, n);
  }
  close(report[0]);
  // Strips the 8-character "missing " prefix.
  if (line.starts_with("missing ")) GTEST_SKIP() << line.substr(8);
  pid_t server_pid = 0;
  DirGuard server_dir;  // the killed owner leaves the server's files behind
  // A "failed ..." line does not parse as a pid, so server_pid stays 0 and the assertion below
  // shows the line.
  std::istringstream(line) >> server_pid >> server_dir.dir;
  ASSERT_GT(server_pid, 0) << "the child's server did not start: " << line;
  // Taken while the owner lives. After the server dies, its children would no longer name it as
  // their parent.
  const std::set<pid_t> tree = ProcessTree(server_pid);
  ASSERT_TRUE(Alive(server_pid));
  EXPECT_GT(tree.size(), 1u) << "the server's own processes were not seen";

  const int status = child.Kill();
  // Proves the owner died from this SIGKILL, not from its alarm or an early exit.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child wait status " << status;
  const std::set<pid_t> survivors = Survivors(tree, std::chrono::seconds(10));
  EXPECT_EQ(survivors, std::set<pid_t>{});
  // Clears away any process that outlived the owner, so it does not linger after a failure.
  for (pid_t p : survivors) kill(p, SIGKILL);
}

}  // namespace
}  // namespace kor::pgtest
