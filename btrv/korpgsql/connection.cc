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

USHORT Connection::Exec(std::string_view sql, const std::vector<Param>& params, Result* out) noexcept {
  if (conn_ == nullptr) return kPgErrNoConnection;
  std::string text(sql);
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
  Result result(PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                             nullptr, 0));
  const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
    lastState_.clear();
    if (out != nullptr) *out = std::move(result);
    return 0;
  }
  const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
  lastState_ = state != nullptr ? state : "";
  lastError_ = result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_);
  if (PQstatus(conn_) != CONNECTION_OK) return kPgErrNoConnection;
  return StatusOfState(lastState_);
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
