// One connection to the database server: statements with bound text
// parameters, their results, and the statuses that server errors become.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kor/btrcalls.h"
#include "kor/kortypes.h"

namespace kor::pg {

// Statuses of this backend beyond those it shares with the table engine.
enum PgErrNo : USHORT {
  kPgErrNoConnection = 230,   // the server cannot be reached or the connection broke
  kPgErrLoginRefused = 231,   // the server refused the user, the password or the database
  kPgErrStatement = 232,      // the server refused a statement; KorGetErrorMessage tells why
  kPgErrNameTooLong = 233,    // a table name longer than the server's identifiers
  kPgErrNoSchema = 234,       // a table without a stored definition
};

struct ResultDeleter {
  void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// A parameter: its text, or no value for SQL NULL.
using Param = std::optional<std::string>;

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects with libpq's keywords and values (the environment and the
  // service file supply the rest); 0, kPgErrLoginRefused or
  // kPgErrNoConnection. The message of a failure is kept, with any password
  // in it removed by the server's own wording (libpq never repeats one).
  USHORT Open(const std::vector<std::pair<std::string, std::string>>& settings) noexcept;
  bool IsOpen() const noexcept { return conn_ != nullptr; }

  // Runs one statement with its parameters as texts. On success *out holds
  // the result and 0 is returned; otherwise the status of the error, whose
  // message LastError() keeps.
  // Statements with parameters are kept prepared unless `keep` says not
  // (a text that will not come again).
  USHORT Exec(std::string_view sql, const std::vector<Param>& params, Result* out, bool keep = true) noexcept;
  USHORT Exec(std::string_view sql, Result* out = nullptr) noexcept { return Exec(sql, {}, out); }

  // Whether the server would take the statement (parsed and planned, not
  // run); a refusal leaves its message.
  bool Check(std::string_view sql) noexcept;

  // The SQLSTATE of the last failed statement, and its message.
  const std::string& LastState() const noexcept { return lastState_; }
  const std::string& LastError() const noexcept { return lastError_; }
  void KeepError(std::string message) noexcept { lastError_ = std::move(message); }

  // Drops the statements this connection keeps prepared.
  void ForgetPrepared() noexcept;

  // A name quoted as an identifier for this connection's encoding.
  std::string Identifier(std::string_view name) const;

  PGconn* Raw() const noexcept { return conn_; }

 private:
  PGconn* conn_ = nullptr;
  std::string lastState_;
  std::string lastError_;
  std::unordered_map<std::string, std::string> prepared_;  // statement text to its name
  unsigned long preparedCount_ = 0;                         // names given so far
};

// The status of an SQLSTATE.
USHORT StatusOfState(std::string_view state) noexcept;

// Text of a result cell, or no value for NULL.
inline Param Cell(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return std::nullopt;
  return std::string(PQgetvalue(result, row, column), PQgetlength(result, row, column));
}

}  // namespace kor::pg
