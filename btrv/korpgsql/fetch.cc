// Fetching from the server: the order of an index as ORDER BY over its
// columns and the position, and windows of rows fetched ahead by keyset
// paging (the rows after or before the current one in that order), so that
// stepping through a table costs one round trip per window, not per record.
#include <algorithm>
#include <cstring>

#include "btrv/korbtrv/define/define.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"
#include "btrv/korpgsql/pgsql.h"

namespace kor::pg {
namespace {

enum FetchMode : USHORT { kCurrent = 0, kFirst, kLast, kPrevious, kNext, kAbsolute, kRelative };

// Rows a window asks for: few after a jump, more while a scan goes on.
constexpr std::size_t kFirstWindow = 16;
constexpr std::size_t kLargestWindow = 1024;

// Equal keys keep the order of insertion, whatever the key's direction.
std::string OrderBy(const PgTable& table, bool backward) {
  std::string text;
  for (const OrderPart& part : table.order) {
    const bool descending = part.descending != backward;
    text += text.empty() ? "" : ", ";
    text += table.columns[part.field].ident;
    text += descending ? " DESC NULLS LAST" : " ASC NULLS FIRST";
  }
  if (!table.orderUnique) {
    text += text.empty() ? "" : ", ";
    text += std::string(kPositionColumn) + (backward ? " DESC" : " ASC");
  }
  return text;
}

std::string Placeholder(std::vector<Param>* params, Param value) {
  params->push_back(std::move(value));
  return "$" + std::to_string(params->size());
}

// The rows that come after row in the travel order (the table's order, or
// its reverse when backward). Null sorts below every value. The first
// segment also gets a plain bound, so that the server can start the index
// scan there instead of filtering from the start.
std::string Beyond(const PgTable& table, const Row& row, bool backward, std::vector<Param>* params) {
  std::string tail;
  if (!table.orderUnique) {
    tail = std::string(kPositionColumn) + (backward ? " < " : " > ") + Placeholder(params, std::to_string(row.pos));
  } else {
    tail = "FALSE";
  }
  std::string bound;
  for (std::size_t i = table.order.size(); i-- > 0;) {
    const OrderPart& part = table.order[i];
    const std::string& column = table.columns[part.field].ident;
    const Param& value = row.values[part.field];
    const bool up = part.descending == backward;  // travel goes to larger values
    std::string past, same;
    if (!value) {
      past = up ? column + " IS NOT NULL" : "FALSE";
      same = column + " IS NULL";
    } else {
      const std::string p = Placeholder(params, value);
      past = up ? column + " > " + p : "(" + column + " < " + p + " OR " + column + " IS NULL)";
      same = column + " = " + p;
      if (i == 0) bound = up ? column + " >= " + p : "(" + column + " <= " + p + " OR " + column + " IS NULL)";
    }
    tail = "(" + past + " OR (" + same + " AND " + tail + "))";
  }
  return bound.empty() ? tail : bound + " AND " + tail;
}

// The server's part of the table's conditions, with its parameters
// numbered on from those already in params.
std::string ConditionSql(const PgTable& table, std::vector<Param>* params) {
  std::string where;
  for (const Condition& condition : table.conditions) {
    if (condition.sql.empty()) continue;
    std::string sql;
    std::size_t next = 0;
    for (const char c : condition.sql) {
      if (c == '?') {
        sql += Placeholder(params, condition.params[next++]);
      } else {
        sql += c;
      }
    }
    where += (where.empty() ? "(" : " AND (") + sql + ")";
  }
  return where;
}

// Up to limit rows in travel order, after anchor (from the start without
// one), skipping offset rows first, among the rows the server's part of the
// conditions lets through.
USHORT Query(PgLogin& login, PgTable& table, const Row* anchor, bool backward, long offset, std::size_t limit,
             std::vector<Row>* rows) {
  std::vector<Param> params;
  std::string where = ConditionSql(table, &params);
  if (anchor != nullptr) where += (where.empty() ? "" : " AND ") + Beyond(table, *anchor, backward, &params);
  std::string sql = "SELECT " + table.selectList + " FROM " + table.ident;
  if (!where.empty()) sql += " WHERE " + where;
  sql += " ORDER BY " + OrderBy(table, backward);
  // Window sizes are few: each size is a text of its own, prepared once and
  // planned for that size. A jump by an offset is planned for its offset
  // and not kept.
  sql += " LIMIT " + std::to_string(limit);
  if (offset > 0) sql += " OFFSET " + std::to_string(offset);
  Result result;
  if (const USHORT rc = login.conn.Exec(sql, params, &result, offset == 0); rc != 0) return rc;
  rows->clear();
  const int count = PQntuples(result.get());
  for (int r = 0; r < count; ++r) rows->push_back(RowOf(table, result.get(), r));
  return 0;
}

// Puts rows fetched in travel order into the window and makes the first
// one current.
USHORT Take(PgTable& table, std::vector<Row> rows, bool backward) {
  if (rows.empty()) return BTR_STATUS_END_OF_FILE;
  if (backward) std::reverse(rows.begin(), rows.end());
  if (!table.window.replacedThisFetch) {
    table.window.replaced = std::move(table.window.rows);
    table.window.replacedThisFetch = true;
  }
  table.window.rows = std::move(rows);
  table.window.at = backward ? table.window.rows.size() - 1 : 0;
  table.window.valid = true;
  return MakeCurrent(table, table.window.rows[table.window.at]);
}

// Makes current the row skip passing rows on from anchor (from the start
// of the travel order without one), with the passing rows after it as the
// window. Without P-code to run, the server skips; otherwise batches of rows
// are judged here until enough have passed.
USHORT Walk(PgLogin& login, PgTable& table, const Row* anchor, bool backward, long skip, std::size_t size) {
  std::vector<Row> rows;
  if (!JudgedByClient(table)) {
    if (const USHORT rc = Query(login, table, anchor, backward, skip, size, &rows); rc != 0) return rc;
    return Take(table, std::move(rows), backward);
  }
  std::optional<Row> from;
  if (anchor != nullptr) from = *anchor;
  for (;;) {
    if (const USHORT rc = Query(login, table, from ? &*from : nullptr, backward, 0, size, &rows); rc != 0) return rc;
    std::vector<Row> passing;
    for (const Row& row : rows) {
      if (!Passes(table, row)) continue;
      if (skip > 0) {
        --skip;
      } else {
        passing.push_back(row);
      }
    }
    if (!passing.empty() || rows.size() < size) return Take(table, std::move(passing), backward);
    from = rows.back();
    size = std::min(kLargestWindow, size * 2);
  }
}

// The key columns and position of the row skip rows into the travel order:
// the index alone answers (an index-only scan), where skipping whole rows
// would read each one. false when there is no such row.
USHORT KeyAt(PgLogin& login, PgTable& table, bool backward, long skip, std::optional<Row>* found) {
  std::vector<Param> params;
  const std::string where = ConditionSql(table, &params);
  std::string columns = kPositionColumn;
  for (const OrderPart& part : table.order) columns += ", " + table.columns[part.field].ident;
  std::string sql = "SELECT " + columns + " FROM " + table.ident;
  if (!where.empty()) sql += " WHERE " + where;
  sql += " ORDER BY " + OrderBy(table, backward) + " LIMIT 1 OFFSET " + std::to_string(skip);
  Result result;
  if (const USHORT rc = login.conn.Exec(sql, params, &result, false); rc != 0) return rc;
  found->reset();
  if (PQntuples(result.get()) != 1) return 0;
  Row row;
  row.pos = static_cast<ULONG>(std::strtoul(PQgetvalue(result.get(), 0, 0), nullptr, 10));
  row.values.resize(table.columns.size());
  for (std::size_t k = 0; k < table.order.size(); ++k) {
    row.values[table.order[k].field] = Cell(result.get(), 0, static_cast<int>(k + 1));
  }
  *found = std::move(row);
  return 0;
}

USHORT FromEnd(PgLogin& login, PgTable& table, bool backward, long skip) {
  table.windowSize = kFirstWindow;
  if (skip > 1 && !JudgedByClient(table)) {
    // A jump: the row before the target from the index, then the window
    // from there.
    std::optional<Row> before;
    if (const USHORT rc = KeyAt(login, table, backward, skip - 1, &before); rc != 0) return rc;
    if (!before) return BTR_STATUS_END_OF_FILE;
    return Walk(login, table, &*before, backward, 0, table.windowSize);
  }
  return Walk(login, table, nullptr, backward, skip, table.windowSize);
}

USHORT Step(PgLogin& login, PgTable& table, bool backward, long skip) {
  if (!table.current) return BTR_STATUS_INVALID_POSITIONING;
  Window& w = table.window;
  if (w.valid && skip == 0) {
    if (!backward && w.at + 1 < w.rows.size()) return MakeCurrent(table, w.rows[++w.at]);
    if (backward && w.at > 0) return MakeCurrent(table, w.rows[--w.at]);
  }
  // A scan that goes on asks for more rows each time.
  table.windowSize = skip == 0 && w.valid ? std::min(kLargestWindow, std::max(kFirstWindow, table.windowSize * 2))
                                          : kFirstWindow;
  const Row anchor = *table.current;
  return Walk(login, table, &anchor, backward, skip, table.windowSize);
}

// Inside a transaction, the record a fetch makes current is locked as a
// read of the transaction locks it.
USHORT LockInWork(PgLogin& login, PgTable& table) {
  if (!login.inWork || !table.current) return 0;
  Result result;
  const USHORT rc = login.conn.Exec(
      "SELECT pg_try_advisory_xact_lock($2::bigint) FROM " + table.ident + " WHERE " + kPositionColumn +
          " = $1 FOR UPDATE NOWAIT",
      {std::to_string(table.current->pos), LockKey(table, table.current->pos)}, &result);
  if (rc != 0) return rc;
  if (PQntuples(result.get()) == 1 && std::strcmp(PQgetvalue(result.get(), 0, 0), "t") != 0) {
    return BTR_STATUS_RECORD_LOCKED;
  }
  return 0;
}

USHORT RunMode(PgLogin& login, PgTable& table, USHORT mode, LONG mpos) {
  switch (mode) {
    case kCurrent: {
      if (!table.current) return BTR_STATUS_INVALID_POSITIONING;
      Row row;
      if (const USHORT rc = ReadRow(login, table, table.current->pos, &row); rc != 0) return rc;
      return MakeCurrent(table, row);
    }
    case kFirst: return FromEnd(login, table, false, 0);
    case kLast: return FromEnd(login, table, true, 0);
    case kPrevious: return Step(login, table, true, 0);
    case kNext: return Step(login, table, false, 0);
    case kAbsolute:
      if (mpos == 0) return kErrPositionZero;
      return mpos > 0 ? FromEnd(login, table, false, mpos - 1) : FromEnd(login, table, true, -(mpos + 1));
    case kRelative:
      if (mpos == 0) return kErrPositionZero;
      return mpos > 0 ? Step(login, table, false, mpos - 1) : Step(login, table, true, -(mpos + 1));
    default: return kErrBadFetchMode;
  }
}

}  // namespace

Row RowOf(const PgTable& table, const PGresult* result, int r) {
  Row row;
  row.pos = static_cast<ULONG>(std::strtoul(PQgetvalue(result, r, 0), nullptr, 10));
  row.version = PQgetvalue(result, r, 1);
  row.values.reserve(table.columns.size());
  for (std::size_t c = 0; c < table.columns.size(); ++c) row.values.push_back(Cell(result, r, static_cast<int>(c + 2)));
  return row;
}

// Decimals of a plain number text.
std::size_t DecimalsOf(const std::string& text) {
  const std::size_t point = text.find('.');
  return point == std::string::npos ? 0 : text.size() - point - 1;
}

USHORT MakeCurrent(PgTable& table, const Row& row) noexcept {
  if (const USHORT rc = _DbmInitRecord(&table.t, 0); rc != 0) return rc;
  for (std::size_t f = 0; f < row.values.size(); ++f) {
    if (!row.values[f]) continue;
    const Column& column = table.columns[f];
    const std::string& server = *row.values[f];
    const bool plain = column.type == kTypeText || column.type == kTypeLongText || column.type == kTypeNumber;
    const std::string converted = plain ? std::string() : KorText(column.type, server);
    const std::string& text = plain ? server : converted;
    // A field of fixed place takes the text's stored form at once; a number
    // with more decimals than its field (a query's result) is rounded by
    // the field layer as any value set.
    if (column.fixed && (column.type != kTypeNumber || DecimalsOf(text) <= column.decimals)) {
      bool changed = false;
      if (const USHORT rc = _DbmStrToDbm(RecordBytes(table.t) + column.offset, text.c_str(), column.type, column.xtype,
                                         column.length, column.decimals, &changed);
          rc != 0) {
        return rc;
      }
    } else if (const USHORT rc = _DbmSetValue(&table.t, static_cast<USHORT>(f), text.c_str()); rc != 0) {
      return rc;
    }
  }
  table.t.dBflg = 0;
  // Assigned, not built anew: the current row's strings keep their room.
  if (table.current) {
    *table.current = row;
  } else {
    table.current = row;
  }
  return 0;
}

USHORT FollowRow(PgLogin& login, PgTable& table, const Row& anchor) noexcept {
  table.windowSize = kFirstWindow;
  if (const USHORT rc = Walk(login, table, &anchor, false, 0, table.windowSize); rc != 0) return rc;
  return LockInWork(login, table);
}

USHORT CountRows(PgLogin& login, PgTable& table, PULONG pCount) noexcept {
  std::vector<Param> params;
  const std::string where = ConditionSql(table, &params);
  if (!JudgedByClient(table)) {
    Result result;
    if (const USHORT rc = login.conn.Exec(
            "SELECT count(*) FROM " + table.ident + (where.empty() ? "" : " WHERE " + where), params, &result);
        rc != 0) {
      return rc;
    }
    *pCount = static_cast<ULONG>(std::strtoul(PQgetvalue(result.get(), 0, 0), nullptr, 10));
    return 0;
  }
  // Every row the server lets through is judged here; the record that was
  // current is loaded again afterwards.
  const std::optional<Row> current = table.current;
  ULONG count = 0;
  std::optional<Row> from;
  std::vector<Row> rows;
  USHORT rc = 0;
  for (;;) {
    if ((rc = Query(login, table, from ? &*from : nullptr, false, 0, kLargestWindow, &rows)) != 0) break;
    for (const Row& row : rows) count += Passes(table, row) ? 1 : 0;
    if (rows.size() < kLargestWindow) break;
    from = rows.back();
  }
  if (current) {
    MakeCurrent(table, *current);
  } else {
    _DbmInitRecord(&table.t, 0);
  }
  if (rc == 0) *pCount = count;
  return rc;
}

void DropWindow(PgTable& table) noexcept {
  table.window.valid = false;
  table.window.rows.clear();
  table.window.replaced.clear();
}

USHORT ReadRow(PgLogin& login, PgTable& table, ULONG pos, Row* row, bool lock) noexcept {
  Result result;
  const USHORT rc = login.conn.Exec("SELECT " + table.selectList + " FROM " + table.ident + " WHERE " +
                                        kPositionColumn + " = $1" + (lock ? " FOR UPDATE NOWAIT" : ""),
                                    {std::to_string(pos)}, &result);
  if (rc != 0) return rc;
  if (PQntuples(result.get()) != 1) return BTR_STATUS_INVALID_RECORD_ADDRESS;
  *row = RowOf(table, result.get(), 0);
  return 0;
}

USHORT PgSelectIndex(LHANDLE hLog, LHANDLE Tno, LONG Ino) noexcept {
  return WithPgTable(hLog, Tno, [&](PgLogin&, PgTable& table) -> USHORT {
    table.t.absNo = -1;
    if (Ino < 0) {
      table.order.clear();
      table.orderUnique = false;
      table.t.useidx = -1;
      DropWindow(table);
      return 0;
    }
    // Key Ino is the Ino-th index that has segments.
    SINF* s = _ScmBeginTask(table.t.hScm);
    if (s == nullptr) return kScmBadHandle;
    const KTBL* key = nullptr;
    LONG seen = 0;
    for (USHORT p = 0; p < s->index.count && key == nullptr; ++p) {
      const KTBL& k = s->index.ktbl[s->index.order[p]];
      if (k.kcnt > 0 && seen++ == Ino) key = &k;
    }
    std::vector<OrderPart> order;
    bool unique = false;
    if (key != nullptr) {
      unique = (key->katt[0] & kSegmentUnique) != 0;
      for (USHORT k = 0; k < key->kcnt; ++k) {
        OrderPart part;
        for (USHORT p = 0; p < s->field.count; ++p) {
          if (s->field.order[p] == key->kfno[k]) part.field = p;
        }
        part.descending = (key->katt[k] & kSegmentDescending) != 0;
        order.push_back(part);
      }
    }
    _ScmEndTask(s);
    if (key == nullptr) return BTR_STATUS_INVALID_KEY_NUMBER;
    table.order = std::move(order);
    table.orderUnique = unique;
    table.t.useidx = Ino;
    DropWindow(table);
    return 0;
  });
}

USHORT PgFetch(LHANDLE hLog, LHANDLE Tno, USHORT mode, LONG mpos) noexcept {
  return WithPgTable(hLog, Tno, [&](PgLogin& login, PgTable& table) -> USHORT {
    if (mode > kRelative) return kErrBadFetchMode;
    const std::optional<Row> before = table.current;
    // Where the window stood: only its place and state, the rows stay put
    // unless a new window replaces them (Take keeps them aside).
    const std::size_t at = table.window.at;
    const bool valid = table.window.valid;
    table.window.replacedThisFetch = false;
    USHORT rc = RunMode(login, table, mode, mpos);
    if (rc == 0) rc = LockInWork(login, table);
    if (rc != 0) {
      // The record that was current stays current and loaded.
      if (table.window.replacedThisFetch) table.window.rows = std::move(table.window.replaced);
      table.window.at = at;
      table.window.valid = valid;
      if (before) {
        MakeCurrent(table, *before);
      } else {
        table.current.reset();
        _DbmInitRecord(&table.t, 0);
      }
    }
    table.window.replaced.clear();
    table.window.replacedThisFetch = false;
    table.t.dBflg = 0;
    return rc;
  });
}

USHORT PgGetCurrentPos(LHANDLE hLog, LHANDLE Tno, PULONG pRpos) noexcept {
  return WithPgTable(hLog, Tno, [&](PgLogin&, PgTable& table) -> USHORT {
    if (pRpos == nullptr) return kErrUnreachableBlock;
    if (!table.current) return BTR_STATUS_INVALID_POSITIONING;
    *pRpos = table.current->pos;
    return 0;
  });
}

USHORT PgSetCurrentPos(LHANDLE hLog, LHANDLE Tno, ULONG pos) noexcept {
  return WithPgTable(hLog, Tno, [&](PgLogin& login, PgTable& table) -> USHORT {
    table.t.absNo = -1;
    Row row;
    if (const USHORT rc = ReadRow(login, table, pos, &row); rc != 0) return rc;
    DropWindow(table);
    if (const USHORT rc = MakeCurrent(table, row); rc != 0) return rc;
    return LockInWork(login, table);
  });
}

USHORT PgQueryRecordCount(LHANDLE hLog, LHANDLE Tno, PULONG pCount) noexcept {
  return WithPgTable(hLog, Tno, [&](PgLogin& login, PgTable& table) -> USHORT {
    if (pCount == nullptr) return kErrUnreachableBlock;
    if (table.t.hDbm == kNoDataFile && table.t.scmd == kScmNew) {
      *pCount = 0;
      return 0;
    }
    if (const USHORT rc = CountRows(login, table, pCount); rc != 0) return rc;
    table.t.allCount = static_cast<LONG>(*pCount);
    return 0;
  });
}

}  // namespace kor::pg
