// Whole tables on the server: drop, rename, copy, pack and sort, the list
// of stored tables and a table's own lock. A table is its server table and
// its stored definition together; every call that changes tables changes
// both in one unit, so a failure leaves them as they were.
//
// A table someone uses cannot be dropped, renamed, replaced or packed
// under them: such a call first claims the table for its unit (85 while
// another session holds it open or locked, or this login has it open).
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"
#include "btrv/korpgsql/pgsql.h"
#include "kor/korapi.h"

namespace kor::pg {
namespace {

// The target name of a rename is taken (a table or a stored definition):
// what the table engine answers for a file that exists.
constexpr USHORT kNameTaken = 80;
// No table of that name, as PgOpen reports it.
constexpr USHORT kNoSuchTable = kErrSystemCallBase + 2;
constexpr USHORT kRecordCountsDiffer = 2;
// A sort parameter's flag byte asks for a descending segment.
constexpr BYTE kFlagDescending = 0x08;
// A table's backup name has this extension in place of its own.
constexpr const char* kBackupExtension = ".BAK";

bool IsTrue(const PGresult* result, int row = 0, int column = 0) {
  return PQntuples(result) > row && std::strcmp(PQgetvalue(result, row, column), "t") == 0;
}

template <class Body>
USHORT WithLogin(LHANDLE hLog, Body&& body) {
  PgLogin* login = FindLogin(hLog);
  if (login == nullptr) return kErrLoginHandleZero;
  return body(*login);
}

USHORT HasSchemaTable(PgLogin& login, bool* has) {
  Result result;
  if (const USHORT rc = login.conn.Exec("SELECT to_regclass($1) IS NOT NULL", {kSchemaTable}, &result); rc != 0) {
    return rc;
  }
  *has = IsTrue(result.get());
  return 0;
}

// Whether the server table and the stored definition of a name exist.
USHORT Lookup(PgLogin& login, const TableName& table, bool* serverTable, bool* definition) {
  Result result;
  if (const USHORT rc = login.conn.Exec("SELECT to_regclass($1) IS NOT NULL", {table.ident}, &result); rc != 0) {
    return rc;
  }
  *serverTable = IsTrue(result.get());
  *definition = false;
  bool has = false;
  if (const USHORT rc = HasSchemaTable(login, &has); rc != 0 || !has) return rc;
  if (const USHORT rc = login.conn.Exec(std::string("SELECT EXISTS (SELECT 1 FROM ") + kSchemaTable +
                                            " WHERE name = $1)",
                                        {table.name}, &result);
      rc != 0) {
    return rc;
  }
  *definition = IsTrue(result.get());
  return 0;
}

// The columns of a table as a list: "a", "b", ...
std::string ColumnList(const PgTable& table) {
  std::string list;
  for (const Column& column : table.columns) list += ", " + column.ident;
  return list;
}

// Makes the table `to` with the definition of the loaded table `from` and
// fills it with from's rows (read from the server table `source`), their
// positions numbered as `positions` says: kor$pos keeps them, an ORDER BY
// renumbers them from 1 in that order.
USHORT MakeFilledCopy(PgLogin& login, PgTable& from, const std::string& source, const TableName& to,
                      const std::string& positions) {
  const std::string columns = ColumnList(from);
  from.name = to.name;
  from.ident = to.ident;
  if (const USHORT rc = BuildTable(login, from); rc != 0) return rc;
  if (const USHORT rc = login.conn.Exec("INSERT INTO " + to.ident + " (" + kPositionColumn + columns + ") SELECT " +
                                        positions + columns + " FROM " + source);
      rc != 0) {
    return rc;
  }
  return SyncPositions(login, to.ident);
}

// The table a copy or sort makes: claimed for the unit, and refused (80)
// when the name belongs to a server table that is not one of ours.
USHORT ClaimTarget(PgLogin& login, const TableName& target) {
  bool serverTable = false, definition = false;
  if (const USHORT rc = Lookup(login, target, &serverTable, &definition); rc != 0) return rc;
  if (serverTable && !definition) return kNameTaken;
  return ClaimTable(login, target);
}

// Runs body(from) in one unit on the loaded definition of the table base.
template <class Body>
USHORT FromTable(PgLogin& login, const TableName& base, Body&& body) {
  LoadedTable from;
  if (const USHORT rc = LoadTable(login, base, &from); rc != 0) return rc;
  return AsOneUnit(login, [&] { return body(*from); });
}

// The ORDER BY list of a sort's parameters, as an index of these fields
// would order the records: empty values first, equal ones in physical
// order.
USHORT SortOrder(const PgTable& from, USHORT fields, char** params, std::string* order) {
  for (USHORT i = 0; i < fields; ++i) {
    const auto* param = reinterpret_cast<const BYTE*>(params[i]);
    if (param[0] >= from.columns.size()) return kScmBadField;
    const Column& column = from.columns[param[0]];
    if (column.type == kTypeMemo || column.type == kTypeLongText) return kErrMemoFieldInKey;
    *order += column.ident + ((param[1] & kFlagDescending) != 0 ? " DESC NULLS LAST, " : " ASC NULLS FIRST, ");
  }
  *order += kPositionColumn;
  return 0;
}

// Per login: the table list being read, and how far.
struct TableList {
  std::vector<TBNAME> entries;
  std::size_t next = 0;
};

std::mutex& ListsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<LHANDLE, TableList>& Lists() {
  static std::map<LHANDLE, TableList> lists;
  return lists;
}

// The entry of a stored table: its name and the comment of its definition.
// false for a name that does not fit the entry.
bool MakeEntry(const std::string& name, const std::string& imageText, TBNAME* entry) {
  std::memset(entry, 0, sizeof *entry);
  if (name.size() >= sizeof entry->tbName) return false;
  std::memcpy(entry->tbName, name.data(), name.size());
  std::vector<BYTE> image;
  LHANDLE hScm = 0;
  if (!Unhex(imageText, &image) || ScmOpen(&hScm, "", kScmNoFile, 0) != 0) return true;
  if (SINF* s = _ScmBeginTask(hScm); s != nullptr) {
    if (_ScmParseImage(image.data(), image.size(), s) == 0) {
      std::memcpy(entry->comment, s->comment, strnlen(s->comment, sizeof s->comment));
    }
    _ScmEndTask(s);
  }
  ScmClose(hScm);
  return true;
}

USHORT ReadTableList(PgLogin& login, TableList* list) {
  list->entries.clear();
  list->next = 0;
  bool has = false;
  if (const USHORT rc = HasSchemaTable(login, &has); rc != 0 || !has) return rc;
  // Definitions whose table is gone (dropped by other means) are not tables.
  Result result;
  if (const USHORT rc = login.conn.Exec(std::string("SELECT s.name, s.image FROM ") + kSchemaTable +
                                            " s WHERE to_regclass(quote_ident(s.name)) IS NOT NULL ORDER BY s.name",
                                        {}, &result);
      rc != 0) {
    return rc;
  }
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    TBNAME entry;
    if (MakeEntry(PQgetvalue(result.get(), r, 0), PQgetvalue(result.get(), r, 1), &entry)) {
      list->entries.push_back(entry);
    }
  }
  return 0;
}

}  // namespace

USHORT NameTable(const PgLogin& login, const char* given, TableName* table) {
  if (given == nullptr || given[0] == '\0') return kNoSuchTable;
  if (strnlen(given, kTableNameSize) == kTableNameSize) return kScmNameTooLong;
  if (const USHORT rc = ServerTableName(given, &table->name); rc != 0) return rc;
  if (table->name.empty()) return kNoSuchTable;
  table->ident = login.conn.Identifier(table->name);
  return 0;
}

USHORT BackupName(const PgLogin& login, const TableName& table, TableName* backup) {
  const std::size_t dot = table.name.rfind('.');
  const std::string name = table.name.substr(0, dot) + kBackupExtension;
  return NameTable(login, name.c_str(), backup);
}

USHORT ClaimTable(PgLogin& login, const TableName& table, const PgTable* except) {
  for (const auto& open : login.tables) {
    if (open && open.get() != except && open->name == table.name) return BTR_STATUS_FILE_LOCKED;
  }
  // Every open holds the table's own lock (LockKey(table, 0)), shared or
  // alone: taking it alone for the unit keeps out whoever has the table.
  Result result;
  if (const USHORT rc = login.conn.Exec(
          "SELECT pg_try_advisory_xact_lock(c.oid::bigint << 32) FROM pg_class c WHERE c.oid = to_regclass($1)",
          {table.ident}, &result);
      rc != 0) {
    return rc;
  }
  if (PQntuples(result.get()) == 0) return 0;
  if (!IsTrue(result.get())) return BTR_STATUS_FILE_LOCKED;
  // A session whose transaction still reads the table holds it too; the
  // unit does not wait for it.
  const USHORT rc = login.conn.Exec("LOCK TABLE " + table.ident + " IN ACCESS EXCLUSIVE MODE NOWAIT");
  if (rc != 0 && login.conn.LastState() == "55P03") return BTR_STATUS_FILE_LOCKED;
  return rc;
}

USHORT DropTable(PgLogin& login, const TableName& table) {
  // A server table without a stored definition is not a table of ours.
  bool serverTable = false, definition = false;
  if (const USHORT rc = Lookup(login, table, &serverTable, &definition); rc != 0 || !definition) return rc;
  if (const USHORT rc = ClaimTable(login, table); rc != 0) return rc;
  if (const USHORT rc = login.conn.Exec("DROP TABLE IF EXISTS " + table.ident); rc != 0) return rc;
  return login.conn.Exec(std::string("DELETE FROM ") + kSchemaTable + " WHERE name = $1", {table.name}, nullptr);
}

USHORT RenameTable(PgLogin& login, const TableName& from, const TableName& to) {
  if (const USHORT rc = login.conn.Exec("ALTER TABLE " + from.ident + " RENAME TO " + to.ident); rc != 0) return rc;
  return login.conn.Exec(std::string("UPDATE ") + kSchemaTable + " SET name = $2 WHERE name = $1",
                         {from.name, to.name}, nullptr);
}

USHORT TableExists(PgLogin& login, const TableName& table, bool* exists) {
  bool serverTable = false, definition = false;
  const USHORT rc = Lookup(login, table, &serverTable, &definition);
  *exists = serverTable || definition;
  return rc;
}

USHORT LoadTable(PgLogin& login, const TableName& name, LoadedTable* table) {
  LoadedTable loaded(new PgTable);
  loaded->name = name.name;
  loaded->ident = name.ident;
  std::memcpy(loaded->t.fname, name.name.c_str(), name.name.size() + 1);
  unsigned long oid = 0;
  USHORT rc = LoadDefinition(login, *loaded, &oid);
  if (rc == 0) rc = DescribeColumns(login.conn, *loaded);
  if (rc == 0) {
    loaded->t.hDbm = 0;
    rc = _DbmInitRecord(&loaded->t, 0);
  }
  if (rc == 0) *table = std::move(loaded);
  return rc;
}

void LoadedTableDeleter::operator()(PgTable* table) const noexcept {
  if (table->t.hScm != 0) ScmClose(table->t.hScm);
  delete table;
}

USHORT SyncPositions(PgLogin& login, const std::string& ident) {
  return login.conn.Exec("SELECT setval(pg_get_serial_sequence($1, 'kor$pos'), m) FROM (SELECT max(" +
                             std::string(kPositionColumn) + ") AS m FROM " + ident + ") AS last WHERE m IS NOT NULL",
                         {ident}, nullptr);
}

USHORT PgDrop(LHANDLE hLog, const char* name) noexcept {
  return WithLogin(hLog, [&](PgLogin& login) -> USHORT {
    TableName table;
    if (const USHORT rc = NameTable(login, name, &table); rc != 0) return rc;
    return AsOneUnit(login, [&] { return DropTable(login, table); });
  });
}

USHORT PgRename(LHANDLE hLog, const char* oldName, const char* newName) noexcept {
  return WithLogin(hLog, [&](PgLogin& login) -> USHORT {
    TableName from, to;
    if (const USHORT rc = NameTable(login, oldName, &from); rc != 0) return rc;
    if (const USHORT rc = NameTable(login, newName, &to); rc != 0) return rc;
    bool taken = false;
    if (const USHORT rc = TableExists(login, to, &taken); rc != 0) return rc;
    if (taken) return kNameTaken;
    bool serverTable = false, definition = false;
    if (const USHORT rc = Lookup(login, from, &serverTable, &definition); rc != 0) return rc;
    if (!serverTable || !definition) return kNoSuchTable;
    return AsOneUnit(login, [&]() -> USHORT {
      if (const USHORT rc = ClaimTable(login, from); rc != 0) return rc;
      return RenameTable(login, from, to);
    });
  });
}

USHORT PgCopy(LHANDLE hLog, USHORT mode, const char* baseName, const char* newName) noexcept {
  return WithLogin(hLog, [&](PgLogin& login) -> USHORT {
    TableName base, copy;
    if (const USHORT rc = NameTable(login, newName, &copy); rc != 0) return rc;
    if (mode != 0) {
      bool taken = false;
      if (const USHORT rc = TableExists(login, copy, &taken); rc != 0) return rc;
      return taken ? kNameTaken : 0;
    }
    if (const USHORT rc = NameTable(login, baseName, &base); rc != 0) return rc;
    if (base.name == copy.name) return kErrSameTableFile;
    // The copy keeps the positions of the records, as a copy of files does.
    return FromTable(login, base, [&](PgTable& from) -> USHORT {
      if (const USHORT claimed = ClaimTarget(login, copy); claimed != 0) return claimed;
      return MakeFilledCopy(login, from, base.ident, copy, kPositionColumn);
    });
  });
}

USHORT PgMakePath(char* path, const char* name, USHORT mode) noexcept {
  if (mode > 1) return kErrUnsupportedMode;
  if (path == nullptr) return kErrUnreachableBlock;
  std::string server;
  if (const USHORT rc = ServerTableName(name, &server); rc != 0) return rc;
  std::memcpy(path, server.c_str(), server.size() + 1);
  return 0;
}

USHORT PgPack(LHANDLE hLog, const char* name) noexcept {
  return WithLogin(hLog, [&](PgLogin& login) -> USHORT {
    TableName table, backup;
    if (const USHORT rc = NameTable(login, name, &table); rc != 0) return rc;
    if (const USHORT rc = BackupName(login, table, &backup); rc != 0) return rc;
    // A table under its own backup name would replace itself.
    if (backup.name == table.name) return kErrSameTableFile;
    return FromTable(login, table, [&](PgTable& from) -> USHORT {
      if (const USHORT claimed = ClaimTable(login, table); claimed != 0) return claimed;
      if (const USHORT dropped = DropTable(login, backup); dropped != 0) return dropped;
      if (const USHORT renamed = RenameTable(login, table, backup); renamed != 0) return renamed;
      // The fresh table numbers the records anew in their physical order.
      if (const USHORT made = MakeFilledCopy(login, from, backup.ident, table,
                                             std::string("row_number() OVER (ORDER BY ") + kPositionColumn + ")");
          made != 0) {
        return made;
      }
      Result result;
      if (const USHORT counted = login.conn.Exec(
              "SELECT (SELECT count(*) FROM " + table.ident + ") = (SELECT count(*) FROM " + backup.ident + ")", {},
              &result);
          counted != 0) {
        return counted;
      }
      return IsTrue(result.get()) ? USHORT{0} : kRecordCountsDiffer;
    });
  });
}

USHORT PgSort(LHANDLE hLog, const char* baseName, const char* newName, USHORT fields, char** params) noexcept {
  return WithLogin(hLog, [&](PgLogin& login) -> USHORT {
    if (fields == 0) return kScmBadKey;
    if (params == nullptr) return kErrUnreachableBlock;
    for (USHORT i = 0; i < fields; ++i) {
      if (params[i] == nullptr) return kErrUnreachableBlock;
    }
    TableName base, sorted;
    if (const USHORT rc = NameTable(login, baseName, &base); rc != 0) return rc;
    if (const USHORT rc = NameTable(login, newName, &sorted); rc != 0) return rc;
    if (base.name == sorted.name) return kErrSameTableFile;
    return FromTable(login, base, [&](PgTable& from) -> USHORT {
      std::string order;
      if (const USHORT rc = SortOrder(from, fields, params, &order); rc != 0) return rc;
      if (const USHORT claimed = ClaimTarget(login, sorted); claimed != 0) return claimed;
      return MakeFilledCopy(login, from, base.ident, sorted, "row_number() OVER (ORDER BY " + order + ")");
    });
  });
}

USHORT PgGetTableList(LHANDLE hLog, USHORT mode, TBNAME* entry) noexcept {
  return WithLogin(hLog, [&](PgLogin& login) -> USHORT {
    if (entry == nullptr) return kErrUnreachableBlock;
    std::lock_guard<std::mutex> guard(ListsMutex());
    TableList& list = Lists()[hLog];
    if (mode == 1) {
      if (const USHORT rc = ReadTableList(login, &list); rc != 0) return rc;
    }
    if (list.next >= list.entries.size()) return BTR_STATUS_END_OF_FILE;
    *entry = list.entries[list.next++];
    return 0;
  });
}

USHORT PgTableLock(LHANDLE hLog, const char* name, USHORT mode) noexcept {
  return WithLogin(hLog, [&](PgLogin& login) -> USHORT {
    if (mode > 1) return kErrUnsupportedMode;
    TableName table;
    if (const USHORT rc = NameTable(login, name, &table); rc != 0) return rc;
    Result result;
    if (const USHORT rc = login.conn.Exec(std::string("SELECT ") +
                                              (mode == 1 ? "pg_try_advisory_lock" : "pg_advisory_unlock") +
                                              "(c.oid::bigint << 32) FROM pg_class c WHERE c.oid = to_regclass($1)",
                                          {table.ident}, &result);
        rc != 0) {
      return rc;
    }
    if (PQntuples(result.get()) == 0) return kNoSuchTable;
    // Releasing a lock that is not held changes nothing.
    return mode == 1 && !IsTrue(result.get()) ? USHORT{BTR_STATUS_FILE_LOCKED} : USHORT{0};
  });
}

}  // namespace kor::pg
