// Record changes, locks and transactions on the server. An update or a
// delete names the row by its position and the version that was read, so
// that a change by someone else in between is refused (80) instead of
// overwritten; a row another session has changed in an open transaction,
// or locked, is refused at once (84), never waited for.
//
// Record locks are the server's advisory locks on (table, position): a
// session lock from KorLockCurrent until KorUnlock, a transaction lock for
// each record a transaction reads. Every change takes the same lock for its
// own statement, so a record locked elsewhere cannot be changed.
#include <cstring>

#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"
#include "btrv/korpgsql/pgsql.h"

namespace kor::pg {

USHORT BufferValues(PgTable& table, std::vector<Param>* values) {
  values->clear();
  for (std::size_t f = 0; f < table.columns.size(); ++f) {
    char text[kMaxMemoLength + 64];
    USHORT type = 0;
    if (const USHORT rc = _GetValue(&table.t, static_cast<USHORT>(f), text, sizeof text, &type); rc != 0) return rc;
    values->push_back(ServerText(table.columns[f].type, text));
  }
  return 0;
}

namespace {

bool IsTrue(const PGresult* result, int row, int column) {
  return PQntuples(result) > row && std::strcmp(PQgetvalue(result, row, column), "t") == 0;
}

// Why a change of the current row touched nothing: gone or changed since
// it was read (80), or locked by another session (84).
USHORT WhyUnchanged(PgLogin& login, PgTable& table) {
  Row row;
  const USHORT rc = ReadRow(login, table, table.current->pos, &row);
  if (rc == BTR_STATUS_INVALID_RECORD_ADDRESS) return BTR_STATUS_CONFLICT;
  if (rc != 0) return rc;
  return row.version != table.current->version ? BTR_STATUS_CONFLICT : BTR_STATUS_RECORD_LOCKED;
}

USHORT CheckWritable(const PgTable& table) {
  if (table.t.hDbm == kNoDataFile) return BTR_STATUS_FILE_NOT_OPEN;
  if (table.t.oMode == kOpenReadOnly) return BTR_STATUS_ACCESS_DENIED;
  return 0;
}

// The statement's guard on the current row: still as it was read, and not
// locked by anyone else.
std::string TargetRow(const PgTable& table) {
  return "WITH target AS (SELECT " + std::string(kPositionColumn) + " AS p FROM " + table.ident + " WHERE " +
         kPositionColumn + " = $1 FOR UPDATE NOWAIT) ";
}
std::string TargetCondition() {
  return std::string(kPositionColumn) + " = target.p AND xmin::text = $2 AND pg_try_advisory_xact_lock($3::bigint)";
}


}  // namespace

Param ServerText(BYTE, const char* korText) {
  if (korText == nullptr || korText[0] == '\0') return std::nullopt;
  return std::string(korText);
}

std::string KorText(BYTE type, const std::string& serverText) {
  switch (type) {
    // The server's own form, or the form a record sent to it had.
    case kTypeLogical: return serverText == "t" || serverText == "1" ? "1" : "0";
    case kTypeDate:
    case kTypeTime: {
      std::string digits;
      for (char c : serverText) {
        if (c >= '0' && c <= '9') digits += c;
        if (c == '.') break;  // fractions of a second
      }
      return digits;
    }
    default: return serverText;
  }
}

USHORT PgInsert(LHANDLE hLog, LHANDLE Tno) noexcept {
  return WithPgTable(hLog, Tno, [&](PgLogin& login, PgTable& table) -> USHORT {
    table.t.absNo = -1;
    if (const USHORT rc = CheckWritable(table); rc != 0) return rc;
    std::vector<Param> values;
    if (const USHORT rc = BufferValues(table, &values); rc != 0) return rc;
    std::string columns, placeholders;
    for (std::size_t f = 0; f < table.columns.size(); ++f) {
      columns += (f ? ", " : "") + table.columns[f].ident;
      placeholders += (f ? ", $" : "$") + std::to_string(f + 1);
    }
    Result result;
    USHORT rc = login.conn.Exec("INSERT INTO " + table.ident + " (" + columns + ") VALUES (" + placeholders +
                                    ") RETURNING " + kPositionColumn + ", xmin::text",
                                values, &result);
    if (rc == 0) {
      // The record is the buffer's values as sent; the server gives its
      // position and version.
      DropWindow(table);
      table.current = Row{static_cast<ULONG>(std::strtoul(PQgetvalue(result.get(), 0, 0), nullptr, 10)),
                          PQgetvalue(result.get(), 0, 1), std::move(values)};
      table.t.dBflg = 0;
    }
    table.t.allCount = -1;
    return rc;
  });
}

USHORT PgUpdateCurrent(LHANDLE hLog, LHANDLE Tno) noexcept {
  return WithPgTable(hLog, Tno, [&](PgLogin& login, PgTable& table) -> USHORT {
    if ((table.t.dBflg & 1) == 0) return 0;
    if (const USHORT rc = CheckWritable(table); rc != 0) return rc;
    if (!table.current) return BTR_STATUS_INVALID_POSITIONING;
    std::vector<Param> values;
    if (const USHORT rc = BufferValues(table, &values); rc != 0) return rc;
    // A key whose segments are not modifiable keeps its value, as on the
    // table engine (10).
    for (const USHORT f : table.fixedKeyFields) {
      const Param& read = table.current->values[f];
      const std::string before = read ? KorText(table.columns[f].type, *read) : "";
      if (before != values[f].value_or("")) return BTR_STATUS_MODIFIABLE_KEY;
    }
    std::vector<Param> params = {std::to_string(table.current->pos), table.current->version,
                                 LockKey(table, table.current->pos)};
    std::string sets;
    for (std::size_t f = 0; f < table.columns.size(); ++f) {
      params.push_back(values[f]);
      sets += (f ? ", " : "") + table.columns[f].ident + " = $" + std::to_string(params.size());
    }
    Result result;
    if (const USHORT rc = login.conn.Exec(TargetRow(table) + "UPDATE " + table.ident + " SET " + sets +
                                              " FROM target WHERE " + TargetCondition() + " RETURNING xmin::text",
                                          params, &result);
        rc != 0) {
      return rc;
    }
    if (PQntuples(result.get()) != 1) return WhyUnchanged(login, table);
    DropWindow(table);
    table.current->version = PQgetvalue(result.get(), 0, 0);
    table.current->values = std::move(values);
    table.t.dBflg = 0;
    return 0;
  });
}

USHORT PgDeleteCurrent(LHANDLE hLog, LHANDLE Tno) noexcept {
  return WithPgTable(hLog, Tno, [&](PgLogin& login, PgTable& table) -> USHORT {
    if (const USHORT rc = CheckWritable(table); rc != 0) return rc;
    if (!table.current) return BTR_STATUS_INVALID_POSITIONING;
    Result result;
    if (const USHORT rc = login.conn.Exec(TargetRow(table) + "DELETE FROM " + table.ident + " USING target WHERE " +
                                              TargetCondition() + " RETURNING " + kPositionColumn,
                                          {std::to_string(table.current->pos), table.current->version,
                                           LockKey(table, table.current->pos)},
                                          &result);
        rc != 0) {
      return rc;
    }
    if (PQntuples(result.get()) != 1) return WhyUnchanged(login, table);
    if (table.t.allCount > 0) --table.t.allCount;
    table.locks.erase(table.current->pos);
    // The record that followed the deleted one becomes current; without one
    // the buffer is cleared, as by KorInitField.
    const Row deleted = *table.current;
    DropWindow(table);
    table.current.reset();
    if (FollowRow(login, table, deleted) != 0) {
      table.current.reset();
      _DbmInitRecord(&table.t, 0);
      table.t.absNo = -1;
    }
    table.t.dBflg = 0;
    return 0;
  });
}

USHORT PgLockCurrent(LHANDLE hLog, LHANDLE Tno) noexcept {
  return WithPgTable(hLog, Tno, [&](PgLogin& login, PgTable& table) -> USHORT {
    if (!table.current) return BTR_STATUS_INVALID_POSITIONING;
    const ULONG pos = table.current->pos;
    const bool held = table.locks.contains(pos);
    Result result;
    if (const USHORT rc = login.conn.Exec("SELECT " + table.selectList + ", " +
                                              (held ? "true" : "pg_try_advisory_lock($2::bigint)") + " FROM " +
                                              table.ident + " WHERE " + kPositionColumn + " = $1 FOR UPDATE NOWAIT",
                                          {std::to_string(pos), LockKey(table, pos)}, &result);
        rc != 0) {
      return rc;
    }
    if (PQntuples(result.get()) != 1) return BTR_STATUS_INVALID_RECORD_ADDRESS;
    if (!IsTrue(result.get(), 0, PQnfields(result.get()) - 1)) return BTR_STATUS_RECORD_LOCKED;
    table.locks.insert(pos);
    return MakeCurrent(table, RowOf(table, result.get(), 0));
  });
}

void ReleaseLocks(PgLogin& login, PgTable& table) noexcept {
  if (table.locks.empty()) return;
  std::string keys = "{";
  for (const ULONG pos : table.locks) keys += (keys.size() > 1 ? "," : "") + LockKey(table, pos);
  keys += "}";
  login.conn.Exec("SELECT pg_advisory_unlock(k) FROM unnest($1::bigint[]) AS k", {keys}, nullptr);
  table.locks.clear();
}

USHORT PgUnlock(LHANDLE hLog, LHANDLE Tno) noexcept {
  return WithPgTable(hLog, Tno, [&](PgLogin& login, PgTable& table) -> USHORT {
    ReleaseLocks(login, table);
    return 0;
  });
}

USHORT PgBeginWork(LHANDLE hLog) noexcept {
  PgLogin* login = FindLogin(hLog);
  if (login == nullptr) return kErrLoginHandleZero;
  if (login->inWork) return BTR_STATUS_TRANSACTION_ACTIVE;
  if (const USHORT rc = login->conn.Exec("BEGIN"); rc != 0) return rc;
  login->inWork = true;
  return 0;
}

USHORT PgCommitWork(LHANDLE hLog) noexcept {
  PgLogin* login = FindLogin(hLog);
  if (login == nullptr) return kErrLoginHandleZero;
  if (!login->inWork) return BTR_STATUS_NO_TRANSACTION;
  login->inWork = false;
  return login->conn.Exec("COMMIT");
}

USHORT PgRollbackWork(LHANDLE hLog) noexcept {
  PgLogin* login = FindLogin(hLog);
  if (login == nullptr) return 1;
  if (!login->inWork) return BTR_STATUS_NO_TRANSACTION;
  login->inWork = false;
  const USHORT rc = login->conn.Exec("ROLLBACK");
  for (auto& table : login->tables) {
    if (!table || table->t.hDbm == kNoDataFile) continue;
    DropWindow(*table);
    table->t.absNo = -1;
    table->t.allCount = -1;
  }
  return rc;
}

}  // namespace kor::pg
