// A fixture for tests of the Kor API on either backend, through the
// dispatcher as a program reaches it: the table engine (tables in a
// temporary directory) or the server backend (a private server for the test
// process, one database for the run). A peer process plays a second machine.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <ostream>
#include <string>
#include <vector>

#include "btrv/korpgsql/testing/pg_server.h"
#include "kor/korapi.h"

namespace kor::pgtest {

struct Backend {
  const char* label;
  const char* engine;  // the engine name the login gives
  bool server;         // the server backend
};

inline void PrintTo(const Backend& backend, std::ostream* os) { *os << backend.label; }

inline USHORT Detail(KORSTATUS status) { return static_cast<USHORT>(status >> 16); }
std::string Cp932(const std::string& utf8);
std::string Utf8(const std::string& cp932);

struct FieldSpec {
  const char* name;
  BYTE type;
  USHORT ldsp;
  USHORT lsyo;
};
struct SegmentSpec {
  USHORT field;
  USHORT attribute;
};
struct IndexSpec {
  const char* name;
  std::vector<SegmentSpec> segments;
};

// Logins and tables on one backend, with the helpers the tests share.
class TableSession {
 public:
  // Starts what the backend needs and logs in; skips where the server
  // programs are missing.
  void Start(const Backend& backend);
  // Logs out and removes the session's directory.
  void Stop();

  // A login to the fixture's backend (0 on failure, with *status), logged
  // out at the end of the test; schema, where given, names the sub-database.
  PHKORLOGIN Login(KORSTATUS* status = nullptr, const std::string& password = {}, const char* schema = nullptr);
  // The same without the bookkeeping, for a peer process.
  PHKORLOGIN RawLogin(KORSTATUS* status, const std::string& password = {}, const char* schema = nullptr) const;
  // The name under which a program opens table `table` on this backend.
  std::string Name(const std::string& table) const;

  void Define(const std::string& table, const std::vector<FieldSpec>& fields, const std::vector<IndexSpec>& indexes,
              PHKORLOGIN login = 0);
  PHKORTABLE Open(const std::string& table, PHKORLOGIN login = 0, USHORT mode = 0);
  std::string Get(PHKORTABLE t, USHORT field, PHKORLOGIN login = 0);
  KORSTATUS Set(PHKORTABLE t, USHORT field, const std::string& value, PHKORLOGIN login = 0);
  // A table: NAME text 20 (index 0, duplicates), QTY number 7.2 (index 1,
  // unique), both modifiable, NOTE text 40; row i has the name N1xxxxx with xxxxx = i * 37 mod
  // rows, QTY i.25 and the note "row i".
  void MakeItems(const std::string& table, int rows);
  // Runs SQL on the server straight and returns the first column of each
  // row (server backend only).
  std::vector<std::string> Sql(const std::string& sql);

  Backend backend_{};
  PgServer* server_ = nullptr;
  std::string directory_;
  PHKORLOGIN login_ = 0;
  std::vector<PHKORLOGIN> logins_;
};

class KorTables : public TableSession, public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }
};

// A second process with its own login and the table open: the parent sends
// it one command at a time and reads its answer, each wait bounded. The
// process is killed when the peer goes.
class Peer {
 public:
  // Logs in with `login` (run in the child) and opens `table` there.
  Peer(const TableSession* session, const std::string& table);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool Ready() const { return ready_; }
  // Commands: "fetch MODE POS", "set FIELD VALUE", "get FIELD", "update",
  // "delete", "insert", "lock", "unlock", "begin", "commit", "rollback",
  // "count", "increment FIELD TIMES" (read, add one, write back; again on
  // 80 and 84). The answer is the status, then a text ("get", "count").
  KORSTATUS Do(const std::string& command, std::string* text = nullptr);
  // Ends the process at once, as a crash would, and waits for it.
  void Kill();

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool ready_ = false;
};

}  // namespace kor::pgtest
