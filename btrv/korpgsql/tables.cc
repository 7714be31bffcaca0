// Opening, closing and creating tables on the server. A table is a server
// table with one column per field and a position column; its definition
// (the schema image, which keeps what SQL types cannot: display lengths,
// extended types, key attributes) is kept in a table of its own beside it.
#include <cstring>
#include <string_view>

#include "btrv/korbtrv/define/define.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"
#include "btrv/korpgsql/pgsql.h"

namespace kor::pg {
namespace {

// The largest identifier the server keeps whole.
constexpr std::size_t kMaxIdentifier = 63;
// The status of a table that does not exist, as the table engine reports
// a missing schema file.
constexpr USHORT kNoSuchTable = kErrSystemCallBase + 2;

// Writes bytes in the server's hex bytea text form: "\x" and then two lower-case digits per byte,
// high nibble first, so the bytes 0x1F 0xA0 become "\x1fa0".
std::string Hex(const BYTE* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "\\x";
  text.reserve(2 + 2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace

// Reverses Hex and takes upper-case digits too, so "\x1fA0" gives 0x1F 0xA0. It returns false
// without the "\x" prefix, with an odd length, or with a character that is not a digit. Because it
// clears first, a failure partway leaves only the bytes read so far.
bool Unhex(std::string_view text, std::vector<BYTE>* bytes) {
  if (!text.starts_with("\\x") || text.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  bytes->clear();
  for (std::size_t i = 2; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<BYTE>(high * 16 + low));
  }
  return true;
}

namespace {

// The SQL type of a field.
std::string SqlType(const ITEM& item) {
  // The top bit of the field type is masked off here and in DescribeColumns, so a flagged type
  // maps like its plain one.
  switch (item.type & 0x7F) {
    case kTypeNumber:
      // A number gets fixed precision only when the server can hold it (precision 1 to 1000, scale
      // not above precision). For example, ldsp 7 and lsyo 2 give numeric(7,2); any other pair
      // gives unconstrained numeric.
      if (item.ldsp >= 1 && item.ldsp <= 1000 && item.lsyo <= item.ldsp) {
        return "numeric(" + std::to_string(item.ldsp) + "," + std::to_string(item.lsyo) + ")";
      }
      return "numeric";
    case kTypeLogical: return "boolean";
    case kTypeTime: return "time(0)";
    case kTypeDate: return "date";
    default: return "text";
  }
}

// BuildTable uses this count to refuse a definition with more than one memo field.
USHORT CountMemoFields(const SINF& s) {
  USHORT count = 0;
  for (USHORT p = 0; p < s.field.count; ++p) {
    if ((s.field.item[s.field.order[p]].type & 0x7F) == kTypeMemo) ++count;
  }
  return count;
}

// Zeroing the handle lets PgOpen's failure path and PgClose call this on a table whose schema may
// already be closed or never opened.
void CloseSchema(PgTable& table) {
  if (table.t.hScm != 0) ScmClose(table.t.hScm);
  table.t.hScm = 0;
}

}  // namespace

// Columns and the select list follow the fields' display order (field.order). The select list
// starts with the position column and the row version (xmin), so cursor code can count on both
// before the field values.
USHORT DescribeColumns(const Connection& conn, PgTable& table) noexcept {
  SINF* s = _ScmBeginTask(table.t.hScm);
  if (s == nullptr) return kScmBadHandle;
  table.columns.clear();
  table.selectList = std::string(kPositionColumn) + ", xmin::text";
  for (USHORT p = 0; p < s->field.count; ++p) {
    const ITEM& item = s->field.item[s->field.order[p]];
    Column column;
    column.ident = conn.Identifier(std::string_view(item.name, strnlen(item.name, sizeof item.name)));
    column.type = static_cast<BYTE>(item.type & 0x7F);
    table.selectList += ", " + column.ident;
    table.columns.push_back(std::move(column));
  }
  // idxcnt2 keeps every index slot, while idxcnt1 counts only keys with at least one segment.
  // PgCreateIndex treats slots from idxcnt2 on as indexes added after the open.
  table.t.idxcnt2 = s->index.count;
  table.t.idxcnt1 = 0;
  table.fixedKeyFields.clear();
  // fixedKeyFields gets the display position of each segment field that lacks kSegmentModifiable.
  // A field used by two such keys appears twice.
  for (USHORT p = 0; p < s->index.count; ++p) {
    const KTBL& key = s->index.ktbl[s->index.order[p]];
    if (key.kcnt > 0) ++table.t.idxcnt1;
    for (USHORT k = 0; k < key.kcnt; ++k) {
      if ((key.katt[k] & kSegmentModifiable) != 0) continue;
      for (USHORT f = 0; f < s->field.count; ++f) {
        if (s->field.order[f] == key.kfno[k]) table.fixedKeyFields.push_back(f);
      }
    }
  }
  // The schema task ends before the record buffer is asked for field bytes.
  _ScmEndTask(s);
  for (std::size_t f = 0; f < table.columns.size(); ++f) {
    Column& column = table.columns[f];
    FieldBytes bytes;
    // Memo columns and fields the record buffer cannot place stay non-fixed, with no offset or
    // length.
    if (column.type == kTypeMemo || _DbmFindField(&table.t, static_cast<USHORT>(f), nullptr, &bytes) != 0) continue;
    column.fixed = true;
    column.offset = bytes.offset;
    column.length = bytes.length;
    column.xtype = bytes.xtype;
    column.decimals = bytes.item.lsyo;
  }
  return 0;
}

// One query returns both the stored image and the table's oid. to_regclass gives NULL when no
// server table has that name, so a stored definition without its table still reads as
// kNoSuchTable.
USHORT LoadDefinition(PgLogin& login, PgTable& table, unsigned long* oid) noexcept {
  Result result;
  const USHORT rc = login.conn.Exec(
      "SELECT s.image, to_regclass($2)::oid::bigint FROM " + std::string(kSchemaTable) + " s WHERE s.name = $1",
      {table.name, table.ident}, &result);
  if (rc == BTR_STATUS_FILE_NOT_FOUND) return kNoSuchTable;  // no table has been made yet
  if (rc != 0) return rc;
  // Zero rows means no definition stored under the name.
  if (PQntuples(result.get()) != 1 || PQgetisnull(result.get(), 0, 1)) return kNoSuchTable;
  std::vector<BYTE> image;
  if (!Unhex(PQgetvalue(result.get(), 0, 0), &image)) return kPgErrNoSchema;
  *oid = std::stoul(PQgetvalue(result.get(), 0, 1));
  // The definition lives only in memory (no schema file) and is filled from the image.
  if (const USHORT rc2 = ScmOpen(&table.t.hScm, "", kScmNoFile, 0); rc2 != 0) return rc2;
  SINF* s = _ScmBeginTask(table.t.hScm);
  if (s == nullptr) return kScmBadHandle;
  const USHORT parsed = _ScmParseImage(image.data(), image.size(), s);
  // Clearing modify marks the definition just read as unchanged.
  s->modify = 0;
  _ScmEndTask(s);
  return parsed != 0 ? kPgErrNoSchema : 0;
}

// Makes one statement per key that has segments; keys with zero segments are skipped. Uniqueness
// is taken from the first segment's attributes only.
std::vector<std::string> IndexStatements(const Connection& conn, const SINF& s, const std::string& ident) {
  std::vector<std::string> indexes;
  for (USHORT p = 0; p < s.index.count; ++p) {
    const KTBL& key = s.index.ktbl[s.index.order[p]];
    if (key.kcnt == 0) continue;
    const bool unique = (key.katt[0] & kSegmentUnique) != 0;
    std::string columns;
    for (USHORT k = 0; k < key.kcnt; ++k) {
      const ITEM& item = s.field.item[key.kfno[k]];
      const bool descending = (key.katt[k] & kSegmentDescending) != 0;
      if (k > 0) columns += ", ";
      columns += conn.Identifier(std::string_view(item.name, strnlen(item.name, sizeof item.name)));
      // Nulls sort as the lowest value in either direction: first when ascending, last when
      // descending.
      columns += descending ? " DESC NULLS LAST" : " ASC NULLS FIRST";
    }
    // A unique index treats nulls as equal, so two records whose key fields are both empty
    // collide.
    if (unique) {
      indexes.push_back("CREATE UNIQUE INDEX ON " + ident + " (" + columns + ") NULLS NOT DISTINCT");
    } else {
      // Non-unique keys end with the position column, so equal key values keep record order. For
      // example, a key on A ascending and B descending becomes (A ASC NULLS FIRST, B DESC NULLS
      // LAST, position).
      indexes.push_back("CREATE INDEX ON " + ident + " (" + columns + ", " + kPositionColumn + ")");
    }
  }
  return indexes;
}

// The update time is stamped into the definition before the image is built, and the creation time
// is kept as it was.
USHORT StoreDefinition(PgLogin& login, PgTable& table) noexcept {
  SINF* s = _ScmBeginTask(table.t.hScm);
  if (s == nullptr) return kScmBadHandle;
  const STIM now = _ScmNow();
  std::vector<BYTE> image(kScmMaxImageSize);
  s->update = now;
  const std::size_t size = _ScmBuildImage(s, s->create, now, image.data());
  _ScmEndTask(s);
  // The definition table is made on first use.
  if (const USHORT rc = login.conn.Exec(std::string("CREATE TABLE IF NOT EXISTS ") + kSchemaTable +
                                        " (name text PRIMARY KEY, image bytea NOT NULL)");
      rc != 0) {
    return rc;
  }
  // The upsert on name means storing again replaces the earlier image, so a rebuild or index
  // change overwrites rather than adds.
  return login.conn.Exec(std::string("INSERT INTO ") + kSchemaTable +
                             " (name, image) VALUES ($1, $2) ON CONFLICT (name) DO UPDATE SET image = $2",
                         {table.name, Hex(image.data(), size)}, nullptr);
}

// Everything needed from the definition is gathered before the schema task ends. The two refusals
// then come before anything is sent to the server.
USHORT BuildTable(PgLogin& login, PgTable& table) noexcept {
  SINF* s = _ScmBeginTask(table.t.hScm);
  if (s == nullptr) return kScmBadHandle;
  // The position column numbers rows by itself, but inserts may also give it explicitly, as the
  // record copy does.
  std::string create = "CREATE TABLE " + table.ident + " (" + kPositionColumn +
                       " integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
  for (USHORT p = 0; p < s->field.count; ++p) {
    const ITEM& item = s->field.item[s->field.order[p]];
    create += ", " + login.conn.Identifier(std::string_view(item.name, strnlen(item.name, sizeof item.name))) + " " +
              SqlType(item);
  }
  create += ")";
  const std::vector<std::string> indexes = IndexStatements(login.conn, *s, table.ident);
  const USHORT memos = CountMemoFields(*s);
  const USHORT fields = s->field.count;
  _ScmEndTask(s);
  if (fields == 0) return kErrCreateRefused;
  if (memos > 1) return kErrTooManyMemoFields;

  // Any table already under this name is dropped first. Callers run this inside AsOneUnit so a
  // later failure restores it.
  if (const USHORT rc = login.conn.Exec("DROP TABLE IF EXISTS " + table.ident); rc != 0) return rc;
  if (const USHORT rc = login.conn.Exec(create); rc != 0) return rc;
  for (const std::string& index : indexes) {
    if (const USHORT rc = login.conn.Exec(index); rc != 0) return rc;
  }
  return StoreDefinition(login, table);
}

USHORT MakeTable(PgLogin& login, PgTable& table) noexcept {
  return AsOneUnit(login, [&] { return BuildTable(login, table); });
}

// Only the text after the last '/' names the server table, so "data/CUST.DAT" gives "CUST.DAT". A
// null name gives an empty one.
USHORT ServerTableName(const char* given, std::string* name) noexcept {
  std::string_view text = given != nullptr ? given : "";
  if (const std::size_t slash = text.find_last_of('/'); slash != std::string_view::npos) text.remove_prefix(slash + 1);
  // Names longer than the server keeps whole are refused rather than cut short, since a cut name
  // could match another table.
  if (text.size() > kMaxIdentifier) return kPgErrNameTooLong;
  *name = std::string(text);
  return 0;
}

USHORT PgOpen(LHANDLE hLog, LHANDLE* pTno, const char* name, USHORT oMode) noexcept {
  if (pTno == nullptr) return kErrUnreachableBlock;
  *pTno = 0xFFFFFFFFu;
  PgLogin* login = FindLogin(hLog);
  if (login == nullptr) return kErrLoginHandleZero;
  // Table numbers are 1-based and the lowest free slot is taken.
  LHANDLE Tno = 1;
  while (Tno <= kMaxTables && login->tables[Tno - 1]) ++Tno;
  if (Tno > kMaxTables) return kErrTooManyTables;
  const char* given = name != nullptr ? name : "";
  // A name that fills kTableNameSize leaves no room for the terminator in fname.
  if (strnlen(given, kTableNameSize) == kTableNameSize) return kScmNameTooLong;

  auto table = std::make_unique<PgTable>();
  std::strcpy(table->t.fname, given);
  table->t.oMode = oMode;
  if (const USHORT rc = ServerTableName(given, &table->name); rc != 0) return rc;
  table->ident = login->conn.Identifier(table->name);

  USHORT rc = 0;
  // Modes below kDefineExisting open a table for use. The others open only a definition, whether
  // existing or new.
  if (oMode < kDefineExisting) {
    unsigned long oid = 0;
    table->t.scmd = kScmReadOnly;
    rc = LoadDefinition(*login, *table, &oid);
    if (rc == 0) {
      // The oid sits in the upper 32 bits of the lock key.
      table->lockKey = static_cast<std::int64_t>(oid) << 32;
      // The open holds the table's own lock: shared for shared and read-only
      // use, alone for exclusive use, so that an exclusive open and any
      // other open exclude each other as on a data file.
      Result result;
      rc = login->conn.Exec(oMode == kOpenExclusive ? "SELECT pg_try_advisory_lock($1::bigint)"
                                                    : "SELECT pg_try_advisory_lock_shared($1::bigint)",
                            {LockKey(*table, 0)}, &result);
      // The try-lock returns "t" on success; "f" means another open holds a lock that conflicts.
      if (rc == 0 && std::strcmp(PQgetvalue(result.get(), 0, 0), "t") != 0) rc = BTR_STATUS_FILE_LOCKED;
      if (rc == 0) table->tableLocked = true;
    }
  } else {
    const bool existing = oMode == kDefineExisting || oMode == kDefineExistingExtended;
    const USHORT xFlag = oMode >= kDefineExistingExtended ? 1 : 0;
    if (existing) {
      unsigned long oid = 0;
      table->t.scmd = kScmReadWrite;
      rc = LoadDefinition(*login, *table, &oid);
    } else {
      // An empty name gives a definition with no file, which PgCreateTable refuses to make.
      table->t.scmd = given[0] == '\0' ? kScmNoFile : kScmNew;
      rc = ScmOpen(&table->t.hScm, "", kScmNoFile, xFlag);
    }
    if (rc == 0 && oMode <= kDefineNew) rc = ScmModifyInfo(table->t.hScm, 5, &kScmVersionStandard);
    table->t.hDbm = kNoDataFile;
  }
  if (rc == 0) rc = DescribeColumns(login->conn, *table);
  // On failure the advisory lock taken above is released with the same mode and the schema is
  // closed. The PgTable is freed when table goes out of scope, so the slot stays free.
  if (rc != 0) {
    if (table->tableLocked) {
      login->conn.Exec(oMode == kOpenExclusive ? "SELECT pg_advisory_unlock($1::bigint)"
                                               : "SELECT pg_advisory_unlock_shared($1::bigint)",
                       {LockKey(*table, 0)}, nullptr);
    }
    CloseSchema(*table);
    return rc;
  }
  // Only opens for use get a data handle; definitions keep kNoDataFile.
  table->t.hDbm = oMode < kDefineExisting ? 0 : kNoDataFile;
  table->t.useidx = -1;
  _DbmInitRecord(&table->t, 0);
  login->tables[Tno - 1] = std::move(table);
  *pTno = Tno;
  return 0;
}

USHORT PgClose(LHANDLE hLog, LHANDLE Tno, bool endWork) noexcept {
  PgLogin* login = nullptr;
  PgTable* table = nullptr;
  if (const USHORT rc = FindTable(hLog, Tno, &login, &table); rc != 0) return rc;
  // endWork commits any open transaction first, so its work is not lost when the close happens
  // during logout.
  if (endWork && login->inWork) {
    login->conn.Exec("COMMIT");
    login->inWork = false;
  }
  ReleaseLocks(*login, *table);
  if (table->tableLocked) {
    // The unlock mode must match the lock taken at open: exclusive for kOpenExclusive, shared
    // otherwise.
    login->conn.Exec(table->t.oMode == kOpenExclusive ? "SELECT pg_advisory_unlock($1::bigint)"
                                                      : "SELECT pg_advisory_unlock_shared($1::bigint)",
                     {LockKey(*table, 0)}, nullptr);
  }
  for (Condition& condition : table->conditions) FreeCondition(condition);
  // Temporary tables exist only for their open and are dropped with it.
  if (table->temporary) login->conn.Exec("DROP TABLE IF EXISTS " + table->ident);
  CloseSchema(*table);
  login->tables[Tno - 1].reset();
  return 0;
}

USHORT PgCreateTable(LHANDLE hLog, LHANDLE Tno, USHORT wOpt) noexcept {
  return WithPgTable(hLog, Tno, [&](PgLogin& login, PgTable& table) -> USHORT {
    if (table.t.scmd == kScmReadOnly || table.t.scmd == kScmNoFile) return kErrNotInDefinitionMode;
    if (table.t.scmd == kScmReadWrite) {
      if (const USHORT rc = RedefineTable(login, table, wOpt); rc != 0) return rc;
      return DescribeColumns(login.conn, table);
    }
    // A new table is made whole or not at all.
    if (const USHORT rc = MakeTable(login, table); rc != 0) return rc;
    // Once a new table is made, the definition counts as existing, so a later call on this open
    // redefines it instead of making it again.
    table.t.scmd = kScmReadWrite;
    return DescribeColumns(login.conn, table);
  });
}

}  // namespace kor::pg
