// The records of the server backend: one login per connection to the
// database server, up to 48 open tables under it. A table keeps the table
// engine's table record, so that its schema, record buffer and field values
// work exactly as the engine's; the rows themselves live on the server.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "btrv/korbtrv/engine/tables.h"
#include "btrv/korpgsql/connection.h"
#include "kor/kortypes.h"

namespace kor::pg {

// The column that numbers the rows of a table: the position of a record.
inline constexpr const char* kPositionColumn = "\"kor$pos\"";
// The table that keeps each table's definition (its schema image).
inline constexpr const char* kSchemaTable = "\"kor$schema\"";

// One row as the server sent it: its position, its version (changes check
// it) and the text of each field by position, no value for NULL.
struct Row {
  ULONG pos = 0;
  std::string version;
  std::vector<Param> values;
};

struct Column {
  std::string ident;  // quoted column name
  BYTE type = 0;      // data type of the field
  // Where the field's stored form lies in the record, for the fields of
  // fixed place (all but the memo): a row loads into the record without a
  // look-up per field.
  bool fixed = false;
  USHORT offset = 0;
  USHORT length = 0;
  USHORT xtype = 0;
  USHORT decimals = 0;
};

// One segment of an index order.
struct OrderPart {
  USHORT field = 0;
  bool descending = false;
};

// Rows fetched ahead in the order of the table, around the current one.
struct Window {
  std::vector<Row> rows;  // in the fetching order, ascending
  std::size_t at = 0;     // the current row's place
  bool valid = false;
  // The rows a new window replaced during the fetch under way, so that a
  // fetch that fails can put them back.
  std::vector<Row> replaced;
  bool replacedThisFetch = false;
};

// A condition in force on a table's fetches: what the server judges (SQL
// with "?" for each of its parameters; empty for nothing) and the P-code
// that judges each row the server returns (0 when the server judges it all).
struct Condition {
  std::string sql;
  std::vector<Param> params;
  LHANDLE code = 0;
};

struct PgTable {
  BTBL t;                        // schema, record buffer, index, counts
  std::string name;              // the table's name on the server
  std::string ident;             // quoted
  std::vector<Column> columns;   // by field position
  std::vector<USHORT> fixedKeyFields;  // fields of key segments that may not change
  std::string selectList;        // position, version and every column
  std::int64_t lockKey = 0;      // base of the table's lock keys
  std::vector<OrderPart> order;  // of the current index; empty: by position
  bool orderUnique = false;      // the index holds each key value once
  Window window;
  std::optional<Row> current;    // the current record
  std::size_t windowSize = 0;    // rows the next window asks for
  std::vector<Condition> conditions;  // the filter; a search's condition beside it
  std::set<ULONG> locks;         // positions locked until KorUnlock
  bool tableLocked = false;      // the open holds the table's lock
  bool temporary = false;        // a query's result, dropped at the close
};

struct PgLogin {
  Connection conn;
  std::array<std::unique_ptr<PgTable>, kMaxTables> tables;
  bool inWork = false;  // a transaction is running
  ULONG queries = 0;     // results opened as tables so far
};

// The login of a live handle, or nullptr.
PgLogin* FindLogin(LHANDLE hLog) noexcept;
// The login and its open table numbered Tno: 200 or 202 otherwise.
USHORT FindTable(LHANDLE hLog, LHANDLE Tno, PgLogin** login, PgTable** table) noexcept;

template <class Body>
USHORT WithPgTable(LHANDLE hLog, LHANDLE Tno, Body&& body) noexcept {
  PgLogin* login = nullptr;
  PgTable* table = nullptr;
  if (const USHORT rc = FindTable(hLog, Tno, &login, &table); rc != 0) return rc;
  return body(*login, *table);
}

// Sessions.
USHORT PgLogin2(LHANDLE* phLog, const char* user, const char* password, const char* database,
                const char* schema) noexcept;
USHORT PgLogout(LHANDLE hLog) noexcept;

// Tables: open modes as the table engine's (0 shared, 1 exclusive, 2 read
// only; 3 and 5 redefine, 4 and 6 define a new table).
USHORT PgOpen(LHANDLE hLog, LHANDLE* pTno, const char* name, USHORT oMode) noexcept;
USHORT PgClose(LHANDLE hLog, LHANDLE Tno, bool endWork) noexcept;
// wOpt: how a redefinition copies the records: by field name (0) or by
// field position (any other value).
USHORT PgCreateTable(LHANDLE hLog, LHANDLE Tno, USHORT wOpt = 0) noexcept;
// The server name of a table: the last part of a path (a directory means
// nothing on the server; the login's database and schema take its place),
// extension included; kPgErrNameTooLong beyond the server's 63 bytes.
USHORT ServerTableName(const char* given, std::string* name) noexcept;

// Reads the stored definition of the table named table.name into a new
// in-memory schema (table.t.hScm), with the table's object number on the
// server; 602 when there is no such table, as for a missing schema file.
USHORT LoadDefinition(PgLogin& login, PgTable& table, unsigned long* oid) noexcept;
// Makes the table of table.t's schema anew under table.name (dropping one
// of that name), with its indexes and stored definition, as one unit.
USHORT MakeTable(PgLogin& login, PgTable& table) noexcept;
// KorCreateTable on a table open for redefinition (modes 3 and 5): the
// table takes its new definition and keeps its records.
USHORT RedefineTable(PgLogin& login, PgTable& table, USHORT wOpt) noexcept;

// Runs statements as one unit: inside the login's transaction when one is
// running, else in one of their own.
template <class Body>
USHORT AsOneUnit(PgLogin& login, Body&& body) {
  if (login.inWork) {
    if (const USHORT rc = login.conn.Exec("SAVEPOINT kor_unit"); rc != 0) return rc;
    const USHORT rc = body();
    login.conn.Exec(rc == 0 ? "RELEASE SAVEPOINT kor_unit" : "ROLLBACK TO SAVEPOINT kor_unit");
    return rc;
  }
  if (const USHORT rc = login.conn.Exec("BEGIN"); rc != 0) return rc;
  const USHORT rc = body();
  if (rc != 0) {
    login.conn.Exec("ROLLBACK");
    return rc;
  }
  return login.conn.Exec("COMMIT");
}

// Fetching.
USHORT PgSelectIndex(LHANDLE hLog, LHANDLE Tno, LONG Ino) noexcept;
USHORT PgFetch(LHANDLE hLog, LHANDLE Tno, USHORT mode, LONG mpos) noexcept;
USHORT PgGetCurrentPos(LHANDLE hLog, LHANDLE Tno, PULONG pRpos) noexcept;
USHORT PgSetCurrentPos(LHANDLE hLog, LHANDLE Tno, ULONG pos) noexcept;
USHORT PgQueryRecordCount(LHANDLE hLog, LHANDLE Tno, PULONG pCount) noexcept;
// Loads row into the table's record buffer and makes it current.
USHORT MakeCurrent(PgTable& table, const Row& row) noexcept;
// Reads the row at pos (4 when there is none).
USHORT ReadRow(PgLogin& login, PgTable& table, ULONG pos, Row* row, bool lock = false) noexcept;
// Makes the row after anchor in the table's order current (9 without one).
USHORT FollowRow(PgLogin& login, PgTable& table, const Row& anchor) noexcept;
// The rows that pass the table's conditions.
USHORT CountRows(PgLogin& login, PgTable& table, PULONG pCount) noexcept;
// Forgets rows fetched ahead (after changes).
void DropWindow(PgTable& table) noexcept;
// The row of a result row: position, version, then the columns.
Row RowOf(const PgTable& table, const PGresult* result, int r);

// Filters and searches.
USHORT PgSetFilter(LHANDLE hLog, LHANDLE Tno, const char* text) noexcept;
USHORT PgSearch(LHANDLE hLog, LHANDLE Tno, USHORT mode, const char* text) noexcept;
void FreeCondition(Condition& condition) noexcept;
// Whether some condition needs the P-code on the rows, and whether row
// passes every condition's P-code (loading it into the record buffer).
bool JudgedByClient(const PgTable& table) noexcept;
bool Passes(PgTable& table, const Row& row) noexcept;

// SQL: a statement run, checked, or its result opened as a table.
USHORT PgDynamicSql(LHANDLE hLog, const char* sql) noexcept;
USHORT PgSqlCheck(LHANDLE hLog, PUSHORT pAns, const char* sql) noexcept;
USHORT PgDynamicSqlOpen(LHANDLE hLog, LHANDLE* pTno, const char* sql) noexcept;
// The columns, select list and key facts of a table from its schema.
USHORT DescribeColumns(const Connection& conn, PgTable& table) noexcept;

// Changes, locks and transactions.
// KorInsert and KorInsert2 alike: the server gives counts at each asking,
// so there is no cached count to keep or to recount.
USHORT PgInsert(LHANDLE hLog, LHANDLE Tno) noexcept;
USHORT PgUpdateCurrent(LHANDLE hLog, LHANDLE Tno) noexcept;
USHORT PgDeleteCurrent(LHANDLE hLog, LHANDLE Tno) noexcept;
USHORT PgLockCurrent(LHANDLE hLog, LHANDLE Tno) noexcept;
USHORT PgUnlock(LHANDLE hLog, LHANDLE Tno) noexcept;
USHORT PgBeginWork(LHANDLE hLog) noexcept;
USHORT PgCommitWork(LHANDLE hLog) noexcept;
USHORT PgRollbackWork(LHANDLE hLog) noexcept;
// Releases the record locks a table holds.
void ReleaseLocks(PgLogin& login, PgTable& table) noexcept;

// The lock key of a record of a table (the table's own lock: position 0).
inline std::string LockKey(const PgTable& table, ULONG pos) {
  return std::to_string(table.lockKey + static_cast<std::int64_t>(pos));
}

// Kor texts and server texts of a field value.
Param ServerText(BYTE type, const char* korText);
std::string KorText(BYTE type, const std::string& serverText);

}  // namespace kor::pg

// --- Whole tables and redefinition (maintain.cc, redefine.cc) -----------
struct TBNAME;
namespace kor {
struct SINF;
}

namespace kor::pg {

// The bytes of a bytea value in the server's hex text form.
bool Unhex(std::string_view text, std::vector<BYTE>* bytes);
// The SQL statements that make the indexes of schema s on the table ident.
std::vector<std::string> IndexStatements(const Connection& conn, const SINF& s, const std::string& ident);
// Stores table.t's schema image as the definition of table.name.
USHORT StoreDefinition(PgLogin& login, PgTable& table) noexcept;
// MakeTable's statements, inside a unit the caller runs.
USHORT BuildTable(PgLogin& login, PgTable& table) noexcept;
// The values of the record buffer, as server texts.
USHORT BufferValues(PgTable& table, std::vector<Param>* values);

// A table named by a caller: its server name and that name quoted.
struct TableName {
  std::string name;
  std::string ident;
};
// The server name of a caller's table name (ServerTableName), quoted for
// the login's connection.
USHORT NameTable(const PgLogin& login, const char* given, TableName* table);
// The backup name of a table: its extension replaced by ".BAK".
USHORT BackupName(const PgLogin& login, const TableName& table, TableName* backup);
// Makes sure no one else uses the table until the running unit ends: 85
// when another session has it open or locked, or this login has it open
// (except the table `except`); a missing table is no failure.
USHORT ClaimTable(PgLogin& login, const TableName& table, const PgTable* except = nullptr);
// Drops a table and its stored definition; a name without a stored
// definition is no table of this backend and is left alone.
USHORT DropTable(PgLogin& login, const TableName& table);
// Renames a table and its stored definition.
USHORT RenameTable(PgLogin& login, const TableName& from, const TableName& to);
// Whether a table or a stored definition of that name exists.
USHORT TableExists(PgLogin& login, const TableName& table, bool* exists);
// A table record of a stored definition, not open under a login; its
// schema closes with it.
struct LoadedTableDeleter {
  void operator()(PgTable* table) const noexcept;
};
using LoadedTable = std::unique_ptr<PgTable, LoadedTableDeleter>;
// Loads a stored table's definition into a table record with its columns
// and an empty record buffer (602 when there is none).
USHORT LoadTable(PgLogin& login, const TableName& name, LoadedTable* table);
// Brings the identity of table's positions past its largest position.
USHORT SyncPositions(PgLogin& login, const std::string& ident);

// Whole-table calls.
USHORT PgDrop(LHANDLE hLog, const char* name) noexcept;
USHORT PgRename(LHANDLE hLog, const char* oldName, const char* newName) noexcept;
USHORT PgCopy(LHANDLE hLog, USHORT mode, const char* baseName, const char* newName) noexcept;
USHORT PgMakePath(char* path, const char* name, USHORT mode) noexcept;
USHORT PgPack(LHANDLE hLog, const char* name) noexcept;
USHORT PgSort(LHANDLE hLog, const char* baseName, const char* newName, USHORT fields, char** params) noexcept;
USHORT PgGetTableList(LHANDLE hLog, USHORT mode, TBNAME* entry) noexcept;
USHORT PgTableLock(LHANDLE hLog, const char* name, USHORT mode) noexcept;
// Definition calls on an open table.
USHORT PgCreateIndex(LHANDLE hLog, LHANDLE Tno) noexcept;
USHORT PgChangeName(LHANDLE hLog, LHANDLE Tno, const char* name) noexcept;
USHORT PgChangeOwner(LHANDLE hLog, LHANDLE Tno, USHORT set) noexcept;
// Makes the SQL indexes of table's schema anew (the records stay) and
// stores its definition; the caller runs the unit.
USHORT RebuildIndexes(PgLogin& login, PgTable& table);
// Whether two schemas have the same fields (names, types, lengths, order).
bool SameFields(LHANDLE oldScm, LHANDLE newScm) noexcept;

}  // namespace kor::pg
