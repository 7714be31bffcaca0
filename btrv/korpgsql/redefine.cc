// Redefining a table that has records, and the other definition calls on
// an open table that reach the server: indexes built after an open, a new
// name for a definition, its owner.
//
// A redefinition that keeps the fields as they were only makes the SQL
// indexes anew. Any change of the fields makes the table anew: the old one
// goes to the backup name (the extension replaced by ".BAK"), the new one
// is made under the table's name and the records are copied over, each
// value read as the old field gives it and written as the new field takes
// it; a value the new field cannot take leaves that field empty and is
// counted (227 when there were any). The whole rebuild is one unit on the
// server: when any step fails the table and its definition stay as they
// were, and only the definition in memory keeps the changes.
#include <cstring>
#include <vector>

#include "btrv/korbtrv/define/define.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/prf/prf.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"
#include "btrv/korpgsql/pgsql.h"

namespace kor::pg {
namespace {

// KORSQL.INI [バックアップ] 作成モード: whether a rebuild keeps its backup.
constexpr const char* kIniFile = "KORSQL.INI";
constexpr const char* kBackupSection = "\x83\x6F\x83\x62\x83\x4E\x83\x41\x83\x62\x83\x76";
constexpr const char* kBackupModeKey = "\x8D\xEC\x90\xAC\x83\x82\x81\x5B\x83\x68";

// Rows the record copy reads and writes at a time; a statement takes at
// most 65535 parameters.
constexpr int kCopyRows = 500;
constexpr int kMaxParams = 65535;

bool KeepsBackup() {
  char mode[kTableNameSize];
  GetPrivateProfileString(kBackupSection, kBackupModeKey, "YES", mode, sizeof mode, kIniFile);
  return mode[0] != 'n' && mode[0] != 'N';
}

bool IsText(BYTE type) { return type == kTypeText || type == kTypeMemo || type == kTypeLongText; }
bool IsDateOrTime(BYTE type) { return type == kTypeTime || type == kTypeDate; }

// The text of a value of a field of type from, for a field of type to:
// a logical reads as "Y" or "N" in a text and as nothing in a date or a
// time; a date or a time is nothing in a logical or in the other of the
// two. Other texts go as they are and the new field reads them itself.
void ConvertText(BYTE from, BYTE to, char* text) {
  if (from == kTypeLogical && IsText(to)) {
    std::strcpy(text, text[0] == '1' ? "Y" : "N");
  } else if ((from == kTypeLogical && IsDateOrTime(to)) ||
             (IsDateOrTime(from) && (to == kTypeLogical || (IsDateOrTime(to) && to != from)))) {
    text[0] = '\0';
  }
}

std::vector<std::string> FieldNames(LHANDLE hScm) {
  std::vector<std::string> names;
  SINF* s = _ScmBeginTask(hScm);
  if (s == nullptr) return names;
  for (USHORT p = 0; p < s->field.count; ++p) {
    const ITEM& item = s->field.item[s->field.order[p]];
    names.emplace_back(item.name, strnlen(item.name, sizeof item.name));
  }
  _ScmEndTask(s);
  return names;
}

// Which field of the old table fills each field of the new one (-1: none):
// the field of the same name, or with wOpt the field at the same position.
std::vector<int> SourceFields(const PgTable& old, const PgTable& table, USHORT wOpt) {
  const std::vector<std::string> oldNames = FieldNames(old.t.hScm);
  const std::vector<std::string> newNames = FieldNames(table.t.hScm);
  std::vector<int> sources(newNames.size(), -1);
  for (std::size_t d = 0; d < newNames.size(); ++d) {
    if (wOpt != 0) {
      if (d < oldNames.size()) sources[d] = static_cast<int>(d);
      continue;
    }
    for (std::size_t s = 0; s < oldNames.size(); ++s) {
      if (oldNames[s] == newNames[d]) sources[d] = static_cast<int>(s);
    }
  }
  return sources;
}

// Copies the rows of the server table `source` (laid out as old) into the
// new table (laid out as table), keeping their positions; *notCopied
// counts the values the new fields could not take.
class RecordCopy {
 public:
  RecordCopy(PgLogin& login, PgTable& old, PgTable& table, USHORT wOpt)
      : login_(login), old_(old), table_(table), sources_(SourceFields(old, table, wOpt)) {
    for (std::size_t f = 0; f < old_.columns.size(); ++f) {
      std::size_t size = 0;
      if (_DbmValueTextSize(&old_.t, static_cast<USHORT>(f), &size) == 0 && size > text_.size()) text_.resize(size);
    }
    text_.resize(std::max<std::size_t>(text_.size(), 2));
  }

  USHORT Run(const std::string& source, ULONG* notCopied) {
    const int perStatement = std::min<int>(kCopyRows, kMaxParams / static_cast<int>(table_.columns.size() + 1));
    std::string columns;
    for (const Column& column : old_.columns) columns += ", " + column.ident;
    if (const USHORT rc = login_.conn.Exec("DECLARE kor_copy NO SCROLL CURSOR FOR SELECT " +
                                           std::string(kPositionColumn) + columns + " FROM " + source +
                                           " ORDER BY " + kPositionColumn);
        rc != 0) {
      return rc;
    }
    for (;;) {
      Result rows;
      if (const USHORT rc =
              login_.conn.Exec("FETCH FORWARD " + std::to_string(perStatement) + " FROM kor_copy", {}, &rows);
          rc != 0) {
        return rc;
      }
      const int count = PQntuples(rows.get());
      if (count == 0) break;
      if (const USHORT rc = Insert(rows.get(), count, notCopied); rc != 0) return rc;
    }
    return login_.conn.Exec("CLOSE kor_copy");
  }

 private:
  // Writes the rows of one fetch with one statement.
  USHORT Insert(const PGresult* rows, int count, ULONG* notCopied) {
    const std::size_t width = table_.columns.size() + 1;
    std::string sql = "INSERT INTO " + table_.ident + " (" + kPositionColumn;
    for (const Column& column : table_.columns) sql += ", " + column.ident;
    sql += ") VALUES ";
    std::vector<Param> params;
    params.reserve(width * static_cast<std::size_t>(count));
    for (int r = 0; r < count; ++r) {
      sql += r > 0 ? ", (" : "(";
      for (std::size_t c = 0; c < width; ++c) {
        sql += (c > 0 ? ", $" : "$") + std::to_string(params.size() + c + 1);
      }
      sql += ")";
      params.push_back(Cell(rows, r, 0));
      if (const USHORT rc = ConvertRow(rows, r, &params, notCopied); rc != 0) return rc;
    }
    return login_.conn.Exec(sql, params, nullptr);
  }

  // The values of one old row as the new fields take them.
  USHORT ConvertRow(const PGresult* rows, int r, std::vector<Param>* params, ULONG* notCopied) {
    if (const USHORT rc = _DbmInitRecord(&old_.t, 0); rc != 0) return rc;
    for (std::size_t f = 0; f < old_.columns.size(); ++f) {
      const Param value = Cell(rows, r, static_cast<int>(f + 1));
      if (!value) continue;
      const std::string text = KorText(old_.columns[f].type, *value);
      if (_DbmSetValue(&old_.t, static_cast<USHORT>(f), text.c_str()) != 0) ++*notCopied;
    }
    if (const USHORT rc = _DbmInitRecord(&table_.t, 0); rc != 0) return rc;
    for (std::size_t d = 0; d < sources_.size(); ++d) {
      if (sources_[d] < 0) continue;
      const auto s = static_cast<USHORT>(sources_[d]);
      USHORT type = 0;
      if (_GetValue(&old_.t, s, text_.data(), text_.size(), &type) != 0 || text_[0] == '\0') continue;
      ConvertText(old_.columns[s].type, table_.columns[d].type, text_.data());
      if (text_[0] != '\0' && _DbmSetValue(&table_.t, static_cast<USHORT>(d), text_.data()) != 0) ++*notCopied;
    }
    std::vector<Param> values;
    if (const USHORT rc = BufferValues(table_, &values); rc != 0) return rc;
    params->insert(params->end(), values.begin(), values.end());
    return 0;
  }

  PgLogin& login_;
  PgTable& old_;
  PgTable& table_;
  std::vector<int> sources_;
  std::vector<char> text_;
};

// The table made anew under its name from the definition in memory, with
// the records of the old one (now under the backup name) copied over.
USHORT Rebuild(PgLogin& login, PgTable& old, PgTable& table, const TableName& self, const TableName& backup,
               USHORT wOpt, ULONG* notCopied) {
  if (const USHORT rc = ClaimTable(login, self, &table); rc != 0) return rc;
  if (const USHORT rc = DropTable(login, backup); rc != 0) return rc;
  if (const USHORT rc = RenameTable(login, self, backup); rc != 0) return rc;
  if (const USHORT rc = BuildTable(login, table); rc != 0) return rc;
  if (const USHORT rc = RecordCopy(login, old, table, wOpt).Run(backup.ident, notCopied); rc != 0) return rc;
  if (const USHORT rc = SyncPositions(login, self.ident); rc != 0) return rc;
  // Values left out stay in the backup, whatever the profile says.
  if (*notCopied == 0 && !KeepsBackup()) return DropTable(login, backup);
  return 0;
}

}  // namespace

bool SameFields(LHANDLE oldScm, LHANDLE newScm) noexcept {
  const SINF* before = _ScmBeginTask(oldScm);
  if (before == nullptr) return false;
  const SINF* after = _ScmBeginTask(newScm);
  bool same = after != nullptr && before->field.count == after->field.count;
  for (USHORT p = 0; same && p < after->field.count; ++p) {
    const ITEM& a = before->field.item[before->field.order[p]];
    const ITEM& b = after->field.item[after->field.order[p]];
    same = std::strncmp(a.name, b.name, sizeof a.name) == 0 && a.type == b.type && a.leng == b.leng &&
           a.ldsp == b.ldsp && a.lsyo == b.lsyo;
  }
  if (after != nullptr) _ScmEndTask(const_cast<SINF*>(after));
  _ScmEndTask(const_cast<SINF*>(before));
  return same;
}

USHORT RebuildIndexes(PgLogin& login, PgTable& table) {
  Result result;
  if (const USHORT rc = login.conn.Exec(
          "SELECT n.nspname, c.relname FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
          "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE i.indrelid = to_regclass($1) AND NOT i.indisprimary",
          {table.ident}, &result);
      rc != 0) {
    return rc;
  }
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    if (const USHORT rc = login.conn.Exec("DROP INDEX " + login.conn.Identifier(PQgetvalue(result.get(), r, 0)) +
                                          "." + login.conn.Identifier(PQgetvalue(result.get(), r, 1)));
        rc != 0) {
      return rc;
    }
  }
  SINF* s = _ScmBeginTask(table.t.hScm);
  if (s == nullptr) return kScmBadHandle;
  const std::vector<std::string> indexes = IndexStatements(login.conn, *s, table.ident);
  _ScmEndTask(s);
  for (const std::string& index : indexes) {
    if (const USHORT rc = login.conn.Exec(index); rc != 0) return rc;
  }
  return StoreDefinition(login, table);
}

USHORT RedefineTable(PgLogin& login, PgTable& table, USHORT wOpt) noexcept {
  table.t.valuesNotCopied = 0;
  const TableName self{table.name, table.ident};
  LoadedTable old;
  if (const USHORT rc = LoadTable(login, self, &old); rc != 0) return rc;
  ULONG notCopied = 0;
  USHORT rc = 0;
  if (SameFields(old->t.hScm, table.t.hScm)) {
    rc = AsOneUnit(login, [&]() -> USHORT {
      if (const USHORT claimed = ClaimTable(login, self, &table); claimed != 0) return claimed;
      return RebuildIndexes(login, table);
    });
  } else {
    TableName backup;
    rc = BackupName(login, self, &backup);
    // A table under its own backup name would replace itself.
    if (rc == 0 && backup.name == self.name) rc = kErrSameTableFile;
    // The record buffer of the table takes the new layout for the copy.
    if (rc == 0) rc = DescribeColumns(login.conn, table);
    if (rc == 0) {
      rc = AsOneUnit(login, [&] { return Rebuild(login, *old, table, self, backup, wOpt, &notCopied); });
    }
  }
  if (rc != 0) return rc;
  table.t.valuesNotCopied = notCopied;
  if (const USHORT described = DescribeColumns(login.conn, table); described != 0) return described;
  if (const USHORT cleared = _DbmInitRecord(&table.t, 0); cleared != 0) return cleared;
  return notCopied > 0 ? kErrValuesNotCopied : 0;
}

USHORT PgCreateIndex(LHANDLE hLog, LHANDLE Tno) noexcept {
  return WithPgTable(hLog, Tno, [&](PgLogin& login, PgTable& table) -> USHORT {
    if (table.t.scmd == kScmNew || table.t.scmd == kScmNoFile) return kErrNotInDefinitionMode;
    if (table.t.scmd == kScmReadWrite) {
      // A definition being changed: its indexes are made anew on the
      // server, as long as the fields are those of the table (a change of
      // fields is made by KorCreateTable).
      const TableName self{table.name, table.ident};
      LoadedTable old;
      if (const USHORT rc = LoadTable(login, self, &old); rc != 0) return rc;
      if (!SameFields(old->t.hScm, table.t.hScm)) return kErrNotInDefinitionMode;
      const USHORT rc = AsOneUnit(login, [&]() -> USHORT {
        if (const USHORT claimed = ClaimTable(login, self, &table); claimed != 0) return claimed;
        return RebuildIndexes(login, table);
      });
      return rc != 0 ? rc : DescribeColumns(login.conn, table);
    }
    // A table open for use: the indexes added since the open serve this
    // open only, ordered by the server without an index of their own, and
    // go with the close. A unique one is refused (5) when the records
    // already repeat its values.
    SINF* s = _ScmBeginTask(table.t.hScm);
    if (s == nullptr) return kScmBadHandle;
    std::vector<std::string> uniqueKeys;
    for (USHORT p = table.t.idxcnt2; p < s->index.count; ++p) {
      const KTBL& key = s->index.ktbl[s->index.order[p]];
      if (key.kcnt == 0 || (key.katt[0] & 0x02) == 0) continue;
      std::string columns;
      for (USHORT k = 0; k < key.kcnt; ++k) {
        const ITEM& item = s->field.item[key.kfno[k]];
        columns += (k > 0 ? ", " : "") +
                   login.conn.Identifier(std::string_view(item.name, strnlen(item.name, sizeof item.name)));
      }
      uniqueKeys.push_back(columns);
    }
    _ScmEndTask(s);
    for (const std::string& columns : uniqueKeys) {
      Result result;
      if (const USHORT rc = login.conn.Exec("SELECT EXISTS (SELECT 1 FROM " + table.ident + " GROUP BY " + columns +
                                                " HAVING count(*) > 1)",
                                            {}, &result);
          rc != 0) {
        return rc;
      }
      if (std::strcmp(PQgetvalue(result.get(), 0, 0), "t") == 0) return BTR_STATUS_DUPLICATE_KEY;
    }
    return 0;
  });
}

USHORT PgChangeName(LHANDLE hLog, LHANDLE Tno, const char* name) noexcept {
  return WithPgTable(hLog, Tno, [&](PgLogin& login, PgTable& table) -> USHORT {
    if (table.t.scmd == kScmReadOnly) return kErrNotInDefinitionMode;
    TableName renamed;
    if (const USHORT rc = NameTable(login, name, &renamed); rc != 0) return rc;
    // The definition becomes a new table of that name; the table it was
    // read from stays as it is.
    std::strcpy(table.t.fname, name);
    table.name = renamed.name;
    table.ident = renamed.ident;
    table.t.scmd = kScmNew;
    return 0;
  });
}

USHORT PgChangeOwner(LHANDLE hLog, LHANDLE Tno, USHORT) noexcept {
  return WithPgTable(hLog, Tno, [&](PgLogin&, PgTable& table) -> USHORT {
    if (table.t.scmd == kScmNew || table.t.scmd == kScmNoFile) return kErrNotInDefinitionMode;
    // Who may use a table is the server's own rights; a table has no owner
    // name to set or remove.
    return 0;
  });
}

}  // namespace kor::pg
