// The SQL calls of the server backend. KorDynamicSql runs a statement the
// program gives (running it is the call's job: the program's own SQL, on
// its own login); KorSqlCheck asks the server whether a statement would
// run, without running it; KorDynamicSqlOpen opens the result of a query as
// a read-only table, so that the fetch calls, filters and field values work
// on it as on any table.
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

// Type numbers of the server's built-in types (pg_type.oid), fixed for
// every server.
enum ServerType : Oid {
  kBool = 16,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kOid = 26,
  kFloat4 = 700,
  kFloat8 = 701,
  kDate = 1082,
  kTime = 1083,
  kNumeric = 1700,
};

// The longest text a field of type 0 holds; longer results become memos.
constexpr USHORT kMaxTextField = 1024;
// Digits and decimals of a number column without its own.
constexpr USHORT kNumberDigits = 15;
constexpr USHORT kNumberDecimals = 4;

// The field of a result column: its type, display length and decimals.
SCMPARAMS FieldOf(Oid type, int modifier, long longestText) {
  SCMPARAMS field{};
  switch (type) {
    case kBool: field.type = kTypeLogical; field.ldsp = 1; break;
    case kDate: field.type = kTypeDate; field.ldsp = 8; break;
    case kTime: field.type = kTypeTime; field.ldsp = 6; break;
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
      field.type = kTypeNumber;
      field.ldsp = kNumberDigits;
      break;
    case kNumeric:
      field.type = kTypeNumber;
      field.ldsp = kNumberDigits;
      field.lsyo = kNumberDecimals;
      if (modifier >= 4) {
        // (precision << 16 | scale) + 4
        const int scale = (modifier - 4) & 0xFFFF;
        if (scale <= kNumberDigits) field.lsyo = static_cast<USHORT>(scale);
      }
      break;
    case kFloat4:
    case kFloat8:
      field.type = kTypeNumber;
      field.ldsp = kNumberDigits;
      field.lsyo = kNumberDecimals;
      break;
    default:
      // Any other value as its text.
      field.type = longestText > kMaxTextField ? kTypeMemo : kTypeText;
      field.ldsp = static_cast<USHORT>(longestText < 1 ? 1 : longestText > kMaxTextField ? kMaxTextField : longestText);
      break;
  }
  return field;
}

}  // namespace

USHORT PgDynamicSql(LHANDLE hLog, const char* sql) noexcept {
  PgLogin* login = FindLogin(hLog);
  if (login == nullptr) return kErrLoginHandleZero;
  if (sql == nullptr) return kErrUnreachableBlock;
  // Other sessions' changes may now show; windows fetched ahead go.
  for (auto& table : login->tables) {
    if (table) DropWindow(*table);
  }
  return login->conn.Exec(sql);
}

USHORT PgSqlCheck(LHANDLE hLog, PUSHORT pAns, const char* sql) noexcept {
  PgLogin* login = FindLogin(hLog);
  if (login == nullptr) return kErrLoginHandleZero;
  if (pAns == nullptr || sql == nullptr) return kErrUnreachableBlock;
  // A statement that fails to parse would spoil a running transaction: the
  // check runs inside a savepoint there, undone when it fails.
  if (!login->inWork) {
    *pAns = login->conn.Check(sql) ? 1 : 0;
    return 0;
  }
  if (const USHORT rc = login->conn.Exec("SAVEPOINT kor_check"); rc != 0) return rc;
  const bool taken = login->conn.Check(sql);
  *pAns = taken ? 1 : 0;
  // The refusal's message stays the one the login reports.
  const std::string message = login->conn.LastError();
  const USHORT rc = login->conn.Exec(taken ? "RELEASE SAVEPOINT kor_check" : "ROLLBACK TO SAVEPOINT kor_check");
  login->conn.KeepError(message);
  return rc;
}

USHORT PgDynamicSqlOpen(LHANDLE hLog, LHANDLE* pTno, const char* sql) noexcept {
  if (pTno == nullptr || sql == nullptr) return kErrUnreachableBlock;
  *pTno = 0xFFFFFFFFu;
  PgLogin* login = FindLogin(hLog);
  if (login == nullptr) return kErrLoginHandleZero;
  LHANDLE Tno = 1;
  while (Tno <= kMaxTables && login->tables[Tno - 1]) ++Tno;
  if (Tno > kMaxTables) return kErrTooManyTables;

  auto table = std::make_unique<PgTable>();
  table->name = "kor$query" + std::to_string(++login->queries);
  table->ident = login->conn.Identifier(table->name);
  table->temporary = true;
  // The result, numbered in the order the query gives it, in a table of the
  // session's own that goes with the close or the connection.
  if (const USHORT rc = login->conn.Exec("CREATE TEMP TABLE " + table->ident + " AS SELECT (row_number() OVER ())::integer AS " +
                                         kPositionColumn + ", q.* FROM (" + sql + ") AS q");
      rc != 0) {
    return rc;
  }
  auto drop = [&] { login->conn.Exec("DROP TABLE IF EXISTS " + table->ident); };
  Result shape;
  if (const USHORT rc = login->conn.Exec("SELECT * FROM " + table->ident + " LIMIT 0", {}, &shape); rc != 0) {
    drop();
    return rc;
  }
  // The longest text of each column, in code page 932 bytes.
  std::string lengths = "SELECT 0";
  for (int c = 1; c < PQnfields(shape.get()); ++c) {
    const std::string column = login->conn.Identifier(PQfname(shape.get(), c));
    lengths += ", coalesce(max(octet_length(convert_to(" + column + "::text, 'SJIS'))), 0)";
  }
  Result longest;
  if (const USHORT rc = login->conn.Exec(lengths + " FROM " + table->ident, {}, &longest); rc != 0) {
    drop();
    return rc;
  }
  BTBL& t = table->t;
  t.scmd = kScmNew;
  USHORT rc = ScmOpen(&t.hScm, "", kScmNoFile, 0);
  for (int c = 1; rc == 0 && c < PQnfields(shape.get()); ++c) {
    USHORT fno = static_cast<USHORT>(c - 1);
    rc = DefineAddField(t, &fno, PQfname(shape.get(), c));
    SCMPARAMS field = FieldOf(PQftype(shape.get(), c), PQfmod(shape.get(), c),
                              std::strtol(PQgetvalue(longest.get(), 0, c), nullptr, 10));
    if (rc == 0) rc = DefineModifyField(t, fno, 0, &field);
  }
  t.scmd = kScmReadOnly;
  t.oMode = kOpenReadOnly;
  t.hDbm = 0;
  t.useidx = -1;
  if (rc == 0) rc = DescribeColumns(login->conn, *table);
  if (rc == 0) rc = _DbmInitRecord(&t, 0);
  if (rc != 0) {
    if (t.hScm != 0) ScmClose(t.hScm);
    drop();
    return rc;
  }
  login->tables[Tno - 1] = std::move(table);
  *pTno = Tno;
  return 0;
}

}  // namespace kor::pg
