// A private PostgreSQL server for the tests of one process.
//
// Start() makes a temporary directory (under $TMPDIR, else /tmp), runs initdb
// into it and starts the server program `postgres` as a child process:
//  - it listens on 127.0.0.1 at a free port, where logins need the password
//    (SCRAM), and on a Unix socket in the temporary directory, where logins
//    are trusted;
//  - it runs without fsync, full page writes or synchronous commit: fast, and
//    only fit for data that may be lost;
//  - as root it runs as the unprivileged `postgres` account (else `nobody`),
//    since initdb and postgres refuse to run as root;
//  - it receives SIGQUIT (immediate shutdown) when the thread that started it
//    ends, so a test that crashes or is killed leaves no server behind. Start
//    it from a thread that outlives it, normally the main thread;
//  - with TLS asked for and the `openssl` command at hand, it also takes
//    sslmode=require connections, with a self-signed certificate.
// Stop(), or the destructor, shuts it down (waiting at most 20 s before
// SIGKILL) and removes the directory.
//
// The server programs are those in `pg_config --bindir` when it has them, else
// those of the highest version under /usr/lib/postgresql. Without them Start()
// fails and ProgramsMissing() is true; KOR_PGTEST_START_OR_SKIP skips the
// test then.
//
// A process that forks keeps its server to itself: Stop() in a forked child
// neither signals the server nor removes its directory.
//
// Not for use from several threads at once.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>

namespace kor::pgtest {

struct PgServerOptions {
  bool tls = false;     // also serve TLS when the openssl command is available
  std::string bin_dir;  // where initdb and postgres are; empty: looked for
};

class PgServer {
 public:
  explicit PgServer(PgServerOptions options = {});
  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // The server of this test process, with TLS asked for; started by the first
  // Start() and stopped when the process exits.
  static PgServer* Shared();

  // Starts the server, unless it runs already. A failure is kept: later calls
  // give the same reason without trying again, until Stop().
  bool Start(std::string* why);
  void Stop();

  bool Running() const;
  bool ProgramsMissing() const;  // the last Start() found no server programs
  bool TlsEnabled() const;       // the running server also serves TLS
  std::string TlsUnavailable() const;  // why TLS was asked for but is off

  std::string Host() const { return "127.0.0.1"; }
  int Port() const;
  std::string SocketDir() const;
  std::string User() const { return "kor_test"; }
  std::string Password() const;
  pid_t ServerPid() const;  // -1 when not running
  std::string Directory() const;  // the temporary directory
  std::string LogTail(size_t lines = 20) const;  // the server's log

  // A libpq connection string for `dbname` over TCP with the password.
  // `overrides` replaces or adds keywords (e.g. sslmode); an empty value
  // leaves that keyword out.
  std::string ConnInfo(const std::string& dbname,
                       const std::map<std::string, std::string>& overrides = {}) const;
  // The same over the Unix socket, where no password is needed.
  std::string SocketConnInfo(const std::string& dbname) const;

  // Runs one statement (or several, separated by semicolons, outside a
  // transaction block) in `dbname`.
  bool Execute(const std::string& dbname, const std::string& sql, std::string* why) const;
  // CREATE DATABASE with UTF8 encoding and the C collation, from template0.
  bool CreateDatabase(const std::string& name, std::string* why) const;
  // DROP DATABASE IF EXISTS, ending its open connections.
  bool DropDatabase(const std::string& name, std::string* why) const;

 private:
  bool Launch(std::string* why);

  PgServerOptions options_;
  pid_t owner_ = -1;  // the process that started the server
  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
  std::string password_;
  std::string failure_;
  std::string tls_unavailable_;
  bool tls_ = false;
  bool programs_missing_ = false;
};

// `value` as a connection string value: in single quotes, with quotes and
// backslashes escaped.
std::string QuoteConnValue(std::string_view value);
// `name` as an SQL identifier: in double quotes, with double quotes doubled.
std::string QuoteIdentifier(std::string_view name);

}  // namespace kor::pgtest

// In a test body or SetUp(): starts `server` (a PgServer*), skipping the test
// when the server programs are not installed and failing it when the server
// does not start.
#define KOR_PGTEST_START_OR_SKIP(server)                                \
  do {                                                                  \
    std::string kor_pgtest_why;                                         \
    if (!(server)->Start(&kor_pgtest_why)) {                            \
      if ((server)->ProgramsMissing()) GTEST_SKIP() << kor_pgtest_why;  \
      FAIL() << kor_pgtest_why;                                         \
    }                                                                   \
  } while (false)
