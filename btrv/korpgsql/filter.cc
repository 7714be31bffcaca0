// Filters and searches on the server. A condition is compiled by the
// expression library against the table's fields, as the table engine does,
// so that its statuses are the engine's. Then its terms are translated into
// SQL where the server judges them exactly as the P-code does:
//   - a number field against a number constant of at most 15 significant
//     digits (the P-code compares doubles, the server decimals: below 16
//     digits the two orders agree); an empty number reads as 0;
//   - a text field against a string constant, by equality, or by order when
//     the constant is printable ASCII (the P-code puts double-byte and
//     half-width characters after every ASCII one, as code point order
//     does); an empty text reads as the empty string;
//   - $LIKE(text field, 'pattern') for a pattern of "%", a literal free of
//     "%", "_" and backslashes, and "%" (the matcher and the server agree on
//     prefix, suffix, inclusion and equality).
// A condition of AND terms sends its exact terms to the server and has the
// P-code judge what comes back; any other condition that is not exact as a
// whole is judged by the P-code alone.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "btrv/korbtrv/dlb/dlb.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/filter/filter.h"
#include "btrv/korbtrv/filter/filter_internal.h"
#include "btrv/korbtrv/schema/schema.h"
#include "btrv/korbtrv/status/korerror.h"
#include "btrv/korpgsql/pgsql.h"

namespace kor::pg {
namespace {

using filter_internal::Block;
using filter_internal::StreamReader;

// The longest literal of a LIKE pattern the matcher keeps as one piece.
constexpr std::size_t kMaxLikeLiteral = 120;
// Digits a double tells apart in every number.
constexpr int kExactDigits = 15;

struct Comparison {
  const char* token;
  const char* sql;
  bool (*holds)(int order);  // of the comparison's result: value against constant
};
constexpr Comparison kComparisons[] = {
    {"EQ", "=", [](int o) { return o == 0; }},  {"NE", "<>", [](int o) { return o != 0; }},
    {"LT", "<", [](int o) { return o < 0; }},   {"LE", "<=", [](int o) { return o <= 0; }},
    {"GT", ">", [](int o) { return o > 0; }},   {"GE", ">=", [](int o) { return o >= 0; }},
};

const Comparison* ComparisonOf(std::string_view token) {
  for (const Comparison& c : kComparisons) {
    if (token == c.token) return &c;
  }
  return nullptr;
}

bool IsLead(unsigned char byte) { return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC); }

bool PrintableAscii(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

// Significant digits of a plain decimal constant; -1 for anything else.
int SignificantDigits(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  int digits = 0;
  bool leading = true, point = false, any = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return -1;
    any = true;
    if (c != '0') leading = false;
    if (!leading) ++digits;
  }
  return any ? digits : -1;
}

struct FieldRef {
  USHORT position = 0;
  BYTE type = 0;
};

bool FindField(const PgTable& table, std::string_view name, FieldRef* field) {
  USHORT fno = 0;
  std::string text(name);
  if (ScmQueryField(table.t.hScm, &fno, kScmModeFind, text.data()) != 0) return false;
  if (fno >= table.columns.size()) return false;
  field->position = fno;
  field->type = table.columns[fno].type;
  return true;
}

// SQL of one comparison of a field with a constant, with the constant as
// the next parameter; empty when the server would not judge it exactly.
std::string ComparisonSql(const PgTable& table, const FieldRef& field, const Comparison& cmp, BYTE constantType,
                          std::string_view constant, std::vector<Param>* params) {
  const std::string& column = table.columns[field.position].ident;
  // What the P-code's empty value gives against the constant decides
  // whether a NULL column passes.
  bool emptyPasses = false;
  if (field.type == kTypeNumber && constantType == EXPR_TYPE_NUMBER) {
    const int digits = SignificantDigits(constant);
    if (digits < 0 || digits > kExactDigits) return {};
    const double c = std::strtod(std::string(constant).c_str(), nullptr);
    emptyPasses = cmp.holds(0.0 < c ? -1 : 0.0 > c ? 1 : 0);
  } else if ((field.type == kTypeText || field.type == kTypeMemo || field.type == kTypeLongText) &&
             constantType == EXPR_TYPE_STRING) {
    const bool ordering = cmp.token[0] != 'E' && cmp.token[0] != 'N';
    if (ordering && !PrintableAscii(constant)) return {};
    if (constant.empty()) {
      // Every text is at least the empty one.
      const bool all = cmp.holds(1) && cmp.holds(0);
      const bool none = !cmp.holds(1) && !cmp.holds(0);
      if (all) return "TRUE";
      if (none) return "FALSE";
      return cmp.holds(0) ? "(" + column + " IS NULL OR " + column + " = '')"
                          : "(" + column + " IS NOT NULL AND " + column + " <> '')";
    }
    emptyPasses = cmp.holds(-1);
  } else {
    return {};
  }
  params->push_back(std::string(constant));
  const std::string test = column + " " + cmp.sql + " ?";
  return emptyPasses ? "(" + test + " OR " + column + " IS NULL)" : test;
}

// SQL of $LIKE(field, pattern) when the server matches as the matcher does.
std::string LikeSql(const PgTable& table, const FieldRef& field, std::string_view pattern,
                    std::vector<Param>* params) {
  if (field.type != kTypeText && field.type != kTypeMemo && field.type != kTypeLongText) return {};
  std::size_t begin = 0, end = pattern.size();
  while (begin < end && pattern[begin] == '%') ++begin;
  while (end > begin && pattern[end - 1] == '%') {
    // A "%" that closes a double-byte character is its second byte.
    if (end - begin >= 2 && IsLead(static_cast<unsigned char>(pattern[end - 2]))) break;
    --end;
  }
  const std::string_view literal = pattern.substr(begin, end - begin);
  if (literal.empty()) return "TRUE";
  if (literal.size() > kMaxLikeLiteral) return {};
  for (std::size_t i = 0; i < literal.size(); ++i) {
    const auto byte = static_cast<unsigned char>(literal[i]);
    if (IsLead(byte) && i + 1 < literal.size()) {
      ++i;
      continue;
    }
    if (byte == '%' || byte == '_' || byte == '\\') return {};
  }
  params->push_back(std::string(pattern));
  return table.columns[field.position].ident + " LIKE ?";
}

// The terms of a converted condition. *sql gets what the server can judge
// (joined as the condition joins them), *exact whether that is all of it.
USHORT TranslateStream(const PgTable& table, const BYTE* stream, std::size_t size, Condition* condition,
                       bool* exact) {
  StreamReader reader(stream, size);
  std::vector<std::string> terms;
  std::vector<Param> params;
  bool allExact = true;
  std::string connector;
  for (;;) {
    BYTE code = 0;
    std::string_view text;
    if (!reader.Next(&code, &text)) return kErrConditionNotLogical;
    std::string term;
    std::vector<Param> termParams;
    if (code == EXPR_ITEM_FUNCTION) {
      // $LIKE(field, 'pattern') only.
      std::string name(text);
      for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      std::string_view fieldName, pattern;
      FieldRef field;
      if (name != "LIKE" || !reader.Next(&code, &text) || code != EXPR_ITEM_OPEN) return kErrConditionNotLogical;
      if (!reader.Next(&code, &fieldName) || code != EXPR_KIND_FILE_FIELD) return kErrConditionNotLogical;
      if (!reader.Next(&code, &text) || code != EXPR_ITEM_COMMA) return kErrConditionNotLogical;
      if (!reader.Next(&code, &pattern) || code != EXPR_TYPE_STRING) return kErrConditionNotLogical;
      if (!reader.Next(&code, &text) || code != EXPR_ITEM_CLOSE) return kErrConditionNotLogical;
      if (FindField(table, fieldName, &field)) term = LikeSql(table, field, pattern, &termParams);
    } else {
      if (code != EXPR_KIND_FILE_FIELD) return kErrConditionNotLogical;
      FieldRef field;
      const bool known = FindField(table, text, &field);
      if (!reader.Next(&code, &text) || code != EXPR_ITEM_BINARY_OP) return kErrConditionNotLogical;
      const Comparison* cmp = ComparisonOf(text);
      if (cmp == nullptr) return kErrConditionNotLogical;
      if (!reader.Next(&code, &text)) return kErrConditionNotLogical;
      if (known && code >= 0x01 && code <= 0x1F) term = ComparisonSql(table, field, *cmp, code, text, &termParams);
      // A field against a field stays with the P-code.
    }
    if (term.empty()) {
      allExact = false;
    } else {
      terms.push_back(term);
      params.insert(params.end(), termParams.begin(), termParams.end());
    }
    if (!reader.Next(&code, &text)) return kErrConditionNotLogical;
    if (code == 0) break;
    if (code != EXPR_ITEM_BINARY_OP || (text != "AND" && text != "OR")) return kErrConditionNotLogical;
    connector = std::string(text);
  }
  // Terms joined by OR narrow nothing unless every one is there.
  if (connector == "OR" && !allExact) return kErrConditionNotLogical;
  std::string sql;
  for (const std::string& term : terms) sql += (sql.empty() ? "" : " " + connector + " ") + term;
  condition->sql = sql;
  condition->params = std::move(params);
  *exact = allExact;
  return 0;
}

// Compiles a condition and finds what of it the server can judge.
USHORT MakeCondition(PgTable& table, const char* text, Condition* condition, bool* nothing) {
  *nothing = false;
  const ExpressionLibrary* library = _DbmExpressionLibrary();
  if (library == nullptr) return kErrNotSupported;
  LHANDLE code = 0;
  USHORT size = 0;
  if (const USHORT rc = _DbmCompileCondition(&table.t, text, &code, &size); rc != 0) return rc;
  if (size == 0) {
    *nothing = true;
    return 0;
  }
  const BYTE* pcode = static_cast<const BYTE*>(DlbMlock(code));
  const BYTE type = pcode != nullptr ? pcode[0] : 0;
  const BYTE flags = pcode != nullptr ? pcode[1] : 0;
  DlbMunlock(code);
  if (type != EXPR_TYPE_LOGICAL) {
    DlbMfree(code);
    return kErrConditionNotLogical;
  }
  condition->code = code;
  if (!filter_internal::ShapeFits(flags)) return 0;
  USHORT streamSize = 0;
  Block stream;
  if (filter_internal::CompileOnce(library->convert, _DbmCallbackOf(&table.t), &table.t, text, &stream,
                                   &streamSize) != 0 ||
      streamSize == 0) {
    return 0;
  }
  Condition translated;
  bool exact = false;
  if (TranslateStream(table, static_cast<const BYTE*>(stream.get()), streamSize, &translated, &exact) != 0) return 0;
  condition->sql = std::move(translated.sql);
  condition->params = std::move(translated.params);
  if (exact) {
    // The server judges it all: no P-code runs on the rows.
    DlbMfree(condition->code);
    condition->code = 0;
  }
  return 0;
}

void ForgetRows(PgTable& table) {
  DropWindow(table);
  table.t.absNo = -1;
  table.t.allCount = -1;
}

}  // namespace

void FreeCondition(Condition& condition) noexcept {
  if (condition.code != 0) DlbMfree(condition.code);
  condition.code = 0;
}

bool Passes(PgTable& table, const Row& row) noexcept {
  bool loaded = false;
  const ExpressionLibrary* library = _DbmExpressionLibrary();
  for (const Condition& condition : table.conditions) {
    if (condition.code == 0) continue;
    if (!loaded) {
      if (MakeCurrent(table, row) != 0) return false;
      loaded = true;
    }
    if (library == nullptr) return false;
    BYTE* code = static_cast<BYTE*>(DlbMlock(condition.code));
    if (code == nullptr) return false;
    BYTE result[EXPR_RESULT_SIZE];
    // A record the executor fails on counts as not passing.
    const bool pass = library->execute(_DbmCallbackOf(&table.t), &table.t, code, result) == 0 && result[1] != 0;
    DlbMunlock(condition.code);
    if (!pass) return false;
  }
  return true;
}

bool JudgedByClient(const PgTable& table) noexcept {
  for (const Condition& condition : table.conditions) {
    if (condition.code != 0) return true;
  }
  return false;
}

USHORT PgSetFilter(LHANDLE hLog, LHANDLE Tno, const char* text) noexcept {
  return WithPgTable(hLog, Tno, [&](PgLogin&, PgTable& table) -> USHORT {
    ForgetRows(table);
    if (text == nullptr || text[0] == '\0') {
      for (Condition& c : table.conditions) FreeCondition(c);
      table.conditions.clear();
      return 0;
    }
    Condition condition;
    bool nothing = false;
    // A condition that does not compile leaves the filter in force.
    if (const USHORT rc = MakeCondition(table, text, &condition, &nothing); rc != 0) return rc;
    for (Condition& c : table.conditions) FreeCondition(c);
    table.conditions.clear();
    if (!nothing) table.conditions.push_back(std::move(condition));
    return 0;
  });
}

USHORT PgSearch(LHANDLE hLog, LHANDLE Tno, USHORT mode, const char* text) noexcept {
  {
    PgLogin* login = nullptr;
    PgTable* table = nullptr;
    if (const USHORT rc = FindTable(hLog, Tno, &login, &table); rc != 0) return rc;
    if (mode < 1 || mode > 4) return kErrBadFetchMode;
    // A table without a filter takes the condition as its filter for the one
    // fetch; with a filter, the condition is judged beside it. Either way
    // the table's filter is as before afterwards.
    if (table->conditions.empty()) {
      if (const USHORT rc = PgSetFilter(hLog, Tno, text); rc != 0) return rc;
      const USHORT rc = PgFetch(hLog, Tno, mode, 0);
      PgSetFilter(hLog, Tno, nullptr);
      return rc;
    }
    Condition condition;
    bool nothing = false;
    if (const USHORT rc = MakeCondition(*table, text != nullptr ? text : "", &condition, &nothing); rc != 0) {
      return rc;
    }
    if (nothing) return PgFetch(hLog, Tno, mode, 0);
    table->conditions.push_back(std::move(condition));
    DropWindow(*table);
  }
  const USHORT rc = PgFetch(hLog, Tno, mode, 0);
  PgLogin* login = nullptr;
  PgTable* table = nullptr;
  if (FindTable(hLog, Tno, &login, &table) == 0) {
    FreeCondition(table->conditions.back());
    table->conditions.pop_back();
    DropWindow(*table);
  }
  return rc;
}

}  // namespace kor::pg
