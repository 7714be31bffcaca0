#include "btrv/korpgsql/connection.h"

#include <cstring>

namespace kor::pg {

Connection::~Connection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

USHORT Connection::Open(const std::vector<std::pair<std::string, std::string>>& settings) noexcept {
  std::vector<const char*> keywords, values;
  for (const auto& [keyword, value] : settings) {
    keywords.push_back(keyword.c_str());
    values.push_back(value.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PQconnectdbParams(keywords.data(), values.data(), 0);
  if (conn == nullptr) {
    lastError_ = "out of memory";
    return kPgErrNoConnection;
  }
  if (PQstatus(conn) != CONNECTION_OK) {
    lastError_ = PQerrorMessage(conn);
    // A server that answered but refused the login says so with its
    // authentication or catalogue errors; anything else is no connection.
    const bool answered = lastError_.find("password") != std::string::npos ||
                          lastError_.find("authentication") != std::string::npos ||
                          lastError_.find("does not exist") != std::string::npos ||
                          lastError_.find("no pg_hba.conf entry") != std::string::npos;
    PQfinish(conn);
    return answered ? kPgErrLoginRefused : kPgErrNoConnection;
  }
  // Notices (a table that was not there to drop, say) are for people at a
  // terminal; a library keeps quiet.
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  conn_ = conn;
  return 0;
}

namespace {

// Statements a connection keeps prepared at most; others run unprepared.
constexpr std::size_t kMaxPrepared = 256;

bool Succeeded(const PGresult* result) {
  const ExecStatusType status = result != nullptr ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string StateOf(const PGresult* result) {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  return state != nullptr ? state : "";
}

// A prepared statement that the table it reads no longer fits (its columns
// changed or it went): prepared again, it may run.
bool StalePlan(std::string_view state) {
  return state == "0A000" || state == "42703" || state == "42P01" || state == "26000";
}

bool ChangesTables(std::string_view sql) {
  return sql.starts_with("CREATE") || sql.starts_with("DROP") || sql.starts_with("ALTER");
}

}  // namespace

// Statements with parameters are prepared once per connection and run by
// name afterwards: the server parses and plans each text once. Statements
// that make, change or drop tables forget the prepared ones first.
USHORT Connection::Exec(std::string_view sql, const std::vector<Param>& params, Result* out, bool keep) noexcept {
  if (conn_ == nullptr) return kPgErrNoConnection;
  std::string text(sql);
  if (ChangesTables(text)) ForgetPrepared();
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
  const int count = static_cast<int>(values.size());
  Result result;
  auto prepared = prepared_.find(text);
  if (prepared == prepared_.end() && keep && !params.empty() && prepared_.size() < kMaxPrepared) {
    std::string name = "kor$" + std::to_string(++preparedCount_);
    if (Result made(PQprepare(conn_, name.c_str(), text.c_str(), count, nullptr)); Succeeded(made.get())) {
      prepared = prepared_.emplace(text, std::move(name)).first;
    } else {
      result = std::move(made);  // the statement's own error, as an unprepared run would give it
    }
  }
  if (!result) {
    if (prepared != prepared_.end()) {
      result.reset(PQexecPrepared(conn_, prepared->second.c_str(), count, values.data(), nullptr, nullptr, 0));
      // Outside a transaction a stale plan is dropped and the text run again.
      if (!Succeeded(result.get()) && StalePlan(StateOf(result.get())) &&
          PQtransactionStatus(conn_) == PQTRANS_IDLE) {
        Result(PQexec(conn_, ("DEALLOCATE \"" + prepared->second + "\"").c_str()));
        prepared_.erase(prepared);
        result.reset(PQexecParams(conn_, text.c_str(), count, nullptr, values.data(), nullptr, nullptr, 0));
      }
    } else {
      result.reset(PQexecParams(conn_, text.c_str(), count, nullptr, values.data(), nullptr, nullptr, 0));
    }
  }
  if (Succeeded(result.get())) {
    lastState_.clear();
    if (out != nullptr) *out = std::move(result);
    return 0;
  }
  lastState_ = StateOf(result.get());
  lastError_ = result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_);
  if (PQstatus(conn_) != CONNECTION_OK) return kPgErrNoConnection;
  return StatusOfState(lastState_);
}

void Connection::ForgetPrepared() noexcept {
  if (prepared_.empty()) return;
  prepared_.clear();
  Result(PQexec(conn_, "DEALLOCATE ALL"));
}

bool Connection::Check(std::string_view sql) noexcept {
  if (conn_ == nullptr) return false;
  const std::string text(sql);
  Result prepared(PQprepare(conn_, "kor$check", text.c_str(), 0, nullptr));
  const bool taken = prepared && PQresultStatus(prepared.get()) == PGRES_COMMAND_OK;
  if (!taken) {
    lastError_ = prepared ? PQresultErrorMessage(prepared.get()) : PQerrorMessage(conn_);
    return false;
  }
  Result(PQexec(conn_, "DEALLOCATE \"kor$check\""));
  return true;
}

std::string Connection::Identifier(std::string_view name) const {
  if (conn_ != nullptr) {
    if (char* quoted = PQescapeIdentifier(conn_, name.data(), name.size()); quoted != nullptr) {
      std::string text(quoted);
      PQfreemem(quoted);
      return text;
    }
  }
  std::string text = "\"";
  for (char c : name) {
    if (c == '"') text += '"';
    text += c;
  }
  return text + "\"";
}

USHORT StatusOfState(std::string_view state) noexcept {
  struct Entry {
    const char* state;
    USHORT status;
  };
  static constexpr Entry kStates[] = {
      {"23505", BTR_STATUS_DUPLICATE_KEY},  // unique_violation
      {"55P03", BTR_STATUS_RECORD_LOCKED},  // lock_not_available
      {"40P01", 78},      // deadlock_detected
      {"40001", BTR_STATUS_CONFLICT},      // serialization_failure
      {"42P01", BTR_STATUS_FILE_NOT_FOUND},  // undefined_table
      {"42P07", BTR_STATUS_FILE_EXISTS},    // duplicate_table
      {"22003", 214},                  // numeric_value_out_of_range
      {"22001", 214},                  // string_data_right_truncation
      {"22007", 214},                  // invalid_datetime_format
      {"22008", 214},                  // datetime_field_overflow
  };
  for (const Entry& e : kStates) {
    if (state == e.state) return e.status;
  }
  if (state.starts_with("08")) return kPgErrNoConnection;
  return kPgErrStatement;
}

}  // namespace kor::pg
