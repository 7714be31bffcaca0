/*
 * Provides the helpers the table tests use to reach the Kor library, either through a table engine
 * working in a fresh temporary directory or through a shared PostgreSQL server with one database
 * per run. TableSession::Start picks the backend and logs in, and the other session calls (Define,
 * Open, Get, Set, MakeItems, Sql) then work through that login. Stop logs out every handle Login
 * kept and removes the directory. Peer forks a child that logs in on its own and runs one-line
 * commands sent down a pipe, replying with "status text" lines, so a test can act as a second
 * program.
 */
#include "btrv/korpgsql/test/tables_fixture.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/text/cp932.h"

namespace kor::pgtest {
namespace {

// Dropped and created once per run in Start; every server login from RawLogin and every Sql
// connection uses this database.
constexpr const char* kDatabase = "kor_tables_test";
// Longest wait for a peer's answer; a lock is never waited for, so anything
// near this is a fault.
constexpr int kPeerAnswerMs = 30000;

// Loops because a write to a pipe may take only part of the text; an error or a zero-byte write
// gives false so the caller can give up.
bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One line from fd within the time limit (without its newline).
bool ReadLine(int fd, std::string* line, int timeoutMs) {
  // Reads one byte at a time so nothing past the newline is taken from the pipe, leaving the next
  // answer in place. A timeout, a read error or end of input gives false. A negative timeout makes
  // poll wait with no limit.
  line->clear();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char c = 0;
    if (read(fd, &c, 1) != 1) return false;
    if (c == '\n') return true;
    *line += c;
  }
}

}  // namespace

// Only the converted text is kept; anything else the conversion reports is dropped.
std::string Cp932(const std::string& utf8) { return platform::Utf8ToCp932(utf8).text; }
std::string Utf8(const std::string& cp932) { return platform::Cp932ToUtf8(cp932).text; }

// Must come before every other session call. It records the backend, prepares its storage,
// initialises the library and logs in. A failed ASSERT returns only from Start, and login_ then
// stays unset.
void TableSession::Start(const Backend& backend) {
  backend_ = backend;
  if (backend.server) {
    server_ = PgServer::Shared();
    KOR_PGTEST_START_OR_SKIP(server_);
    // One database for the run, made by the first test that needs it.
    static bool made = false;
    if (!made) {
      std::string why;
      server_->DropDatabase(kDatabase, &why);
      ASSERT_TRUE(server_->CreateDatabase(kDatabase, &why)) << why;
      made = true;
    }
    // The library's connection reads these variables, so the host and port point at the test
    // server. The password and service variables are cleared so that only what is passed at login
    // applies.
    setenv("PGHOST", server_->Host().c_str(), 1);
    setenv("PGPORT", std::to_string(server_->Port()).c_str(), 1);
    unsetenv("PGPASSWORD");
    unsetenv("PGSERVICE");
  } else {
    // mkdtemp rewrites the XXXXXX in place, so the name must be a writable array rather than a
    // literal.
    char dir[] = "/tmp/kor-tables-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    directory_ = dir;
  }
  ASSERT_EQ(KorInitialize(0), 0u);
  KORSTATUS status = 0;
  login_ = Login(&status);
  ASSERT_NE(login_, 0u) << std::hex << status;
}

// Logs out every handle Login kept, including ones that came with a failing status, then
// terminates the library. An error while removing the directory is ignored.
void TableSession::Stop() {
  for (PHKORLOGIN login : logins_) KorLogout(login);
  logins_.clear();
  login_ = 0;
  KorTerminate();
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    directory_.clear();
  }
}

// Does not record the handle, so Peer's child can call it on the session's const copy. An empty
// password falls back to the server's own. The table engine gets an empty user, password and
// database. A null schema is passed as null rather than as an empty string.
PHKORLOGIN TableSession::RawLogin(KORSTATUS* status, const std::string& password, const char* schema) const {
  std::string engine = backend_.engine;
  std::string user = backend_.server ? server_->User() : "";
  std::string word = !password.empty() ? password : backend_.server ? server_->Password() : "";
  std::string database = backend_.server ? kDatabase : "";
  std::string sub = schema != nullptr ? schema : "";
  PHKORLOGIN login = 0;
  *status = KorLogin2(&login, user.data(), word.data(), database.data(), schema != nullptr ? sub.data() : nullptr,
                      engine.data());
  return login;
}

// Gives 0 whenever the status is nonzero. Any handle the library did return is still kept so Stop
// can log it out.
PHKORLOGIN TableSession::Login(KORSTATUS* status, const std::string& password, const char* schema) {
  KORSTATUS rc = 0;
  const PHKORLOGIN login = RawLogin(&rc, password, schema);
  if (status != nullptr) *status = rc;
  if (login != 0) logins_.push_back(login);
  return rc == 0 ? login : 0;
}

// On the table engine a table is a path inside the session directory. On the server the bare name
// is used.
std::string TableSession::Name(const std::string& table) const {
  return backend_.server ? table : directory_ + "/" + table;
}

// Field and index numbers follow their positions in the vectors. Each field gets its type, ldsp
// and lsyo through SCMPARAMS, and each index segment gets its attribute through KorModifyKey. A
// failed ASSERT returns early, and the open handle is not closed.
void TableSession::Define(const std::string& table, const std::vector<FieldSpec>& fields,
                       const std::vector<IndexSpec>& indexes, PHKORLOGIN login) {
  if (login == 0) login = login_;
  PHKORTABLE t = 0;
  std::string name = Name(table);
  ASSERT_EQ(KorOpen(login, &t, name.data(), 4), 0u);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    USHORT number = static_cast<USHORT>(i);
    std::string fieldName = Cp932(fields[i].name);
    ASSERT_EQ(KorAddField(login, t, &number, fieldName.data()), 0u);
    SCMPARAMS params{};
    params.type = fields[i].type;
    params.ldsp = fields[i].ldsp;
    params.lsyo = fields[i].lsyo;
    ASSERT_EQ(KorModifyField(login, t, number, 0, &params), 0u) << fields[i].name;
  }
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    USHORT number = static_cast<USHORT>(i);
    std::string indexName = indexes[i].name;
    ASSERT_EQ(KorAddIndex(login, t, &number, indexName.data()), 0u);
    for (std::size_t s = 0; s < indexes[i].segments.size(); ++s) {
      USHORT segment = static_cast<USHORT>(s);
      ASSERT_EQ(KorAddKey(login, t, number, &segment, indexes[i].segments[s].field), 0u);
      USHORT attribute = indexes[i].segments[s].attribute;
      ASSERT_EQ(KorModifyKey(login, t, number, segment, 7, &attribute), 0u);
    }
  }
  ASSERT_EQ(KorCreateTable(login, t), 0u);
  ASSERT_EQ(KorClose(login, t), 0u);
}

// Uses EXPECT rather than ASSERT so the handle is still returned, possibly 0, and the caller
// decides what to do.
PHKORTABLE TableSession::Open(const std::string& table, PHKORLOGIN login, USHORT mode) {
  PHKORTABLE t = 0;
  std::string name = Name(table);
  EXPECT_EQ(KorOpen(login != 0 ? login : login_, &t, name.data(), mode), 0u) << table;
  return t;
}

// The value is read into a zeroed 1100-byte buffer and returned as a C string, so it stops at the
// first NUL. The reported type is discarded.
std::string TableSession::Get(PHKORTABLE t, USHORT field, PHKORLOGIN login) {
  char buffer[1100] = {};
  USHORT type = 0;
  EXPECT_EQ(KorGetValue(login != 0 ? login : login_, t, field, reinterpret_cast<PBYTE>(buffer), &type), 0u);
  return buffer;
}

// Copies the value because KorSetValue takes a non-const byte pointer.
KORSTATUS TableSession::Set(PHKORTABLE t, USHORT field, const std::string& value, PHKORLOGIN login) {
  std::string text = value;
  return KorSetValue(login != 0 ? login : login_, t, field, reinterpret_cast<PBYTE>(text.data()));
}

// Names are "N" followed by 100000 + (i*37) % rows. For example, with rows = 10, i = 1 gives
// N100007 and i = 2 gives N100004. With rows = 0 the loop never runs, so the modulo never divides
// by zero. All inserts happen in one unit of work.
void TableSession::MakeItems(const std::string& table, int rows) {
  Define(table, {{"NAME", 0, 20, 0}, {"QTY", 1, 7, 2}, {"NOTE", 0, 40, 0}},
         {{"BYNAME", {{0, 4}}}, {"BYQTY", {{1, 6}}}});
  PHKORTABLE t = Open(table);
  ASSERT_EQ(KorBeginWork(login_), 0u);
  for (int i = 0; i < rows; ++i) {
    ASSERT_EQ(KorInitField(login_, t, 0), 0u);
    ASSERT_EQ(Set(t, 0, "N" + std::to_string(100000 + (i * 37) % rows)), 0u);
    ASSERT_EQ(Set(t, 1, std::to_string(i) + ".25"), 0u);
    ASSERT_EQ(Set(t, 2, "row " + std::to_string(i)), 0u);
    ASSERT_EQ(KorInsert2(login_, t), 0u);
  }
  ASSERT_EQ(KorCommitWork(login_), 0u);
  KorClose(login_, t);
}

// Opens a new libpq connection for each call. It returns only the first column of each row and
// writes NULL as "<null>".
std::vector<std::string> TableSession::Sql(const std::string& sql) {
  std::vector<std::string> rows;
  if (!backend_.server) {
    ADD_FAILURE() << "SQL on the table engine";
    return rows;
  }
  PGconn* conn = PQconnectdb(server_->ConnInfo(kDatabase).c_str());
  PGresult* result = PQexec(conn, sql.c_str());
  EXPECT_TRUE(PQresultStatus(result) == PGRES_TUPLES_OK || PQresultStatus(result) == PGRES_COMMAND_OK)
      << PQresultErrorMessage(result);
  for (int r = 0; r < PQntuples(result); ++r) rows.push_back(PQgetisnull(result, r, 0) ? "<null>" : PQgetvalue(result, r, 0));
  PQclear(result);
  PQfinish(conn);
  return rows;
}

// The down pipe carries commands from parent to child, and the up pipe carries answers back. If
// pipe or fork fails, the constructor returns before ready_ is set.
Peer::Peer(const TableSession* session, const std::string& table) {
  int down[2], up[2];
  if (pipe(down) != 0 || pipe(up) != 0) return;
  pid_ = fork();
  if (pid_ < 0) return;
  if (pid_ == 0) {
    close(down[1]);
    close(up[0]);
    KORSTATUS status = 0;
    // The child logs in through RawLogin, so its handle is not kept by the session. Its first line
    // reports the login-or-open status on its own.
    const PHKORLOGIN login = session->RawLogin(&status);
    PHKORTABLE t = 0;
    std::string name = session->Name(table);
    if (status == 0) status = KorOpen(login, &t, name.data(), 0);
    if (!WriteAll(up[1], std::to_string(status) + "\n")) _exit(1);
    std::string line;
    // Waits with no limit and ends when the parent closes its end of the pipe.
    while (ReadLine(down[0], &line, -1)) {
      std::istringstream in(line);
      std::string verb;
      in >> verb;
      std::string text;
      KORSTATUS rc = 0;
      if (verb == "fetch") {
        int mode = 0;
        long pos = 0;
        in >> mode >> pos;
        rc = KorFetch(login, t, static_cast<USHORT>(mode), pos);
      } else if (verb == "set") {
        int field = 0;
        std::string value;
        in >> field >> value;
        // The value is read with >>, so it stops at whitespace, and a value sent by "set" cannot
        // contain a space.
        rc = KorSetValue(login, t, static_cast<USHORT>(field), reinterpret_cast<PBYTE>(value.data()));
      } else if (verb == "get") {
        int field = 0;
        in >> field;
        char buffer[1100] = {};
        USHORT type = 0;
        rc = KorGetValue(login, t, static_cast<USHORT>(field), reinterpret_cast<PBYTE>(buffer), &type);
        text = buffer;
      } else if (verb == "update") {
        rc = KorUpdateCurrent(login, t);
      } else if (verb == "delete") {
        rc = KorDeleteCurrent(login, t);
      } else if (verb == "insert") {
        rc = KorInsert(login, t);
      } else if (verb == "lock") {
        rc = KorLockCurrent(login, t);
      } else if (verb == "unlock") {
        rc = KorUnlock(login, t);
      } else if (verb == "begin") {
        rc = KorBeginWork(login);
      } else if (verb == "commit") {
        rc = KorCommitWork(login);
      } else if (verb == "rollback") {
        rc = KorRollbackWork(login);
      } else if (verb == "count") {
        ULONG count = 0;
        rc = KorQueryRecordCount(login, t, &count);
        text = std::to_string(count);
      } else if (verb == "increment") {
        int field = 0, times = 0;
        in >> field >> times;
        // i grows only on a full successful update. Details 80 and 84 clear rc, so that round is
        // retried instead of counted. Any other failure ends the loop and is reported.
        for (int i = 0; i < times && rc == 0;) {
          rc = KorFetch(login, t, 0, 0);
          char buffer[64] = {};
          USHORT type = 0;
          if (rc == 0) rc = KorGetValue(login, t, static_cast<USHORT>(field), reinterpret_cast<PBYTE>(buffer), &type);
          std::string next = std::to_string(std::atoi(buffer) + 1);
          if (rc == 0) rc = KorSetValue(login, t, static_cast<USHORT>(field), reinterpret_cast<PBYTE>(next.data()));
          if (rc == 0) rc = KorUpdateCurrent(login, t);
          const USHORT detail = Detail(rc);
          if (detail == 80 || detail == 84) {
            rc = 0;  // someone else changed it or holds it: read again
          } else if (rc == 0) {
            ++i;
          }
        }
      }
      if (!WriteAll(up[1], std::to_string(rc) + " " + text + "\n")) break;
    }
    // Leaves as a program does, so that its locks are gone by the time the
    // parent sees it end.
    KorClose(login, t);
    KorLogout(login);
    _exit(0);
  }
  close(down[0]);
  close(up[1]);
  to_ = down[1];
  from_ = up[0];
  std::string answer;
  // The peer is ready only when its first answer is exactly "0" within the time limit.
  ready_ = ReadLine(from_, &answer, kPeerAnswerMs) && answer == "0";
}

// Gives 0xFFFFFFFF when the command cannot be sent or no answer comes. The status is the text
// before the first space, and the rest of the line goes to text.
KORSTATUS Peer::Do(const std::string& command, std::string* text) {
  std::string answer;
  if (!WriteAll(to_, command + "\n") || !ReadLine(from_, &answer, kPeerAnswerMs)) {
    ADD_FAILURE() << "the peer did not answer " << command;
    return 0xFFFFFFFFu;
  }
  const std::size_t blank = answer.find(' ');
  if (text != nullptr) *text = blank == std::string::npos ? "" : answer.substr(blank + 1);
  return static_cast<KORSTATUS>(std::stoul(answer.substr(0, blank)));
}

// Sets pid_ to -1 after reaping, so the destructor does not wait for the child again.
void Peer::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Closing to_ gives the child end of input. The destructor then polls up to 100 times 50 ms, which
// is 5 seconds, before killing it.
Peer::~Peer() {
  if (to_ >= 0) close(to_);
  if (from_ >= 0) close(from_);
  if (pid_ > 0) {
    // Closing its input ends the loop; a peer that hangs is killed.
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      usleep(50000);
    }
    Kill();
  }
}

}  // namespace kor::pgtest
