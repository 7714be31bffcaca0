// korsh's own look into a failure: the expression compiler run on the
// filter text to find where it stops, a second read-only handle on the
// table to find which unique index a key value repeats, the file-name rule
// of the engine for a table that does not open, and the engine list of
// KORSQL.INI with the module loader for a login the dispatcher refuses.
#include "tools/korsh/explain.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "btrv/exprcalc/parser.h"
#include "btrv/korbtrv/prf/prf.h"
#include "btrv/korsql/engine_list.h"
#include "kor/exprcalc.h"
#include "platform/module/module.h"
#include "platform/text/cp932.h"

namespace kor::korsh {
namespace {

constexpr std::size_t kNameSize = 22;
constexpr std::size_t kPathSize = 1024;
constexpr USHORT kFindByName = 0xFFFE;
constexpr USHORT kCount = 0xFFFF;
constexpr USHORT kWholeDescriptor = 0;
constexpr USHORT kName = 1;
constexpr USHORT kSegmentField = 0xFFFD;
constexpr USHORT kSegmentAttribute = 7;
constexpr USHORT kSegmentUnique = 0x02;
constexpr USHORT kOpenReadOnly = 2;
constexpr USHORT kFetchFirst = 1;
constexpr USHORT kFetchNext = 4;
constexpr std::size_t kShownBytes = 20;

std::string Utf8(std::string_view cp932) {
  const platform::TextConversion converted = platform::Cp932ToUtf8(cp932);
  return converted.ok ? converted.text : std::string(cp932);
}

// The value type the engine gives a field of each field type.
constexpr USHORT kValueTypes[] = {EXPR_TYPE_STRING, EXPR_TYPE_NUMBER, EXPR_TYPE_LOGICAL, EXPR_TYPE_TIME,
                                  EXPR_TYPE_DATE,   EXPR_TYPE_STRING, EXPR_TYPE_STRING};

struct OpenTable {
  PHKORLOGIN login;
  PHKORTABLE table;
};

// Answers the compiler the value types of the table's fields, as the engine
// does while it compiles a filter.
USHORT FieldTypes(PVOID context, PSZ name, PVOID data, PUSHORT word) {
  const auto* open = static_cast<const OpenTable*>(context);
  if (data != nullptr || *word != EXPR_KIND_FILE_FIELD) return 1;
  USHORT field = 0;
  if (KorQueryField(open->login, open->table, &field, kFindByName, name) != 0) return 1;
  SCMPARAMS params{};
  if (KorQueryField(open->login, open->table, &field, kWholeDescriptor, &params) != 0) return 1;
  if (params.type >= std::size(kValueTypes)) return 1;
  *word = kValueTypes[params.type];
  return 0;
}

// The first bytes of a UTF-8 text, never cutting a character.
std::string Beginning(const std::string& text) {
  if (text.size() <= kShownBytes) return text;
  std::size_t end = kShownBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "...";
}

std::optional<std::string> FieldName(PHKORLOGIN login, PHKORTABLE table, USHORT field) {
  char name[kNameSize] = {};
  if (KorQueryField(login, table, &field, kName, name) != 0) return std::nullopt;
  name[kNameSize - 1] = '\0';
  return std::string(name);
}

// A name the compiler reads as one field reference: letters, digits, "_"
// and double-byte characters.
bool PlainName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
      ++i;
    } else if (!(std::isalnum(c) || c == '_' || (c >= 0xA0 && c <= 0xDF))) {
      return false;
    }
  }
  return true;
}

// A value of the record buffer as a constant of the expression language;
// none for a value that has no such form here.
std::optional<std::string> Constant(const std::string& value, USHORT type) {
  if (type == 1 || type == 2) {  // number, logical
    if (value.empty()) return std::nullopt;
    return value;
  }
  // A backslash before the closing quote would escape it.
  if (!value.empty() && value.back() == '\\') return std::nullopt;
  std::string quoted = "'";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < value.size()) {
      quoted += value.substr(i++, 2);
      continue;
    }
    if (c == '\'') quoted += '\\';
    quoted += value[i];
  }
  return quoted + "'";
}

// "FIELD = value AND ..." over the segments of an index, from the values
// in the record buffer; none when a segment cannot be written so.
std::optional<std::string> KeyCondition(PHKORLOGIN login, PHKORTABLE table, USHORT index, USHORT segments) {
  std::string condition;
  for (USHORT segment = 0; segment < segments; ++segment) {
    USHORT number = segment;
    USHORT field = 0;
    if (KorQueryKey(login, table, index, &number, kSegmentField, &field) != 0) return std::nullopt;
    const std::optional<std::string> name = FieldName(login, table, field);
    std::string value(kPathSize * 2, '\0');
    USHORT type = 0;
    if (!name || !PlainName(*name) ||
        KorGetValue(login, table, field, reinterpret_cast<PBYTE>(value.data()), &type) != 0) {
      return std::nullopt;
    }
    value.resize(value.find('\0'));
    const std::optional<std::string> constant = Constant(value, type);
    if (!constant) return std::nullopt;
    if (!condition.empty()) condition += " AND ";
    condition += *name + " = " + *constant;
  }
  return condition;
}

// Whether a record other than the one at `exclude` satisfies the condition
// on the second handle.
bool AnotherRecordHolds(PHKORLOGIN login, PHKORTABLE other, std::string condition, std::optional<ULONG> exclude) {
  if (KorSetFilter(login, other, condition.data()) != 0) return false;
  for (KORSTATUS status = KorFetch(login, other, kFetchFirst, 0); status == 0;
       status = KorFetch(login, other, kFetchNext, 0)) {
    ULONG position = 0;
    if (KorGetCurrentPos(login, other, &position) != 0) return false;
    if (!exclude || position != *exclude) return true;
  }
  return false;
}

bool Exists(const std::string& path932) {
  std::error_code ignored;
  return std::filesystem::exists(Utf8(path932), ignored);
}

}  // namespace

std::string ExpressionStop(PHKORLOGIN login, PHKORTABLE table, const std::string& expression932) {
  OpenTable open{login, table};
  const expr::ParseStop stop = expr::FindParseStop(expression932.c_str(), expr::FieldCallback{FieldTypes, &open});
  if (stop.status == EXPR_OK) return {};
  const std::string before = Utf8(expression932.substr(0, stop.offset));
  const std::string from = Utf8(expression932.substr(stop.offset));
  const std::string byte = "byte " + std::to_string(before.size() + 1);
  switch (stop.status) {
    case EXPR_ERR_FIELD:
      return "no field named " + Utf8(stop.name) + " (at " + byte + ")";
    case EXPR_ERR_FUNCTION:
      return "no function $" + Utf8(stop.name) + " (at " + byte + "; see docs/filters.md for the functions)";
    default:
      break;
  }
  // A type is judged when its operator is complete, which the next token shows.
  if (stop.status == EXPR_ERR_TYPE) {
    return "noticed at " + byte + (from.empty() ? ", the end of the expression" : ": \"" + Beginning(from) + "\"");
  }
  if (from.empty()) return "at " + byte + ": the expression ends where an operand or \")\" is still expected";
  return "at " + byte + ": \"" + Beginning(from) + "\"";
}

std::string DuplicatedIndex(PHKORLOGIN login, PHKORTABLE table, const std::string& tableName932, bool updating) {
  USHORT indexes = 0;
  USHORT unused = 0;
  if (KorQueryIndex(login, table, &unused, kCount, &indexes) != 0) return {};
  std::optional<ULONG> current;
  if (ULONG position = 0; updating && KorGetCurrentPos(login, table, &position) == 0) current = position;
  // The record buffer stays as it is: the search runs on a handle of its own.
  std::string name = tableName932;
  PHKORTABLE other = 0;
  if (KorOpen(login, &other, name.data(), kOpenReadOnly) != 0) return {};
  std::string found;
  for (USHORT index = 0; index < indexes && found.empty(); ++index) {
    USHORT segments = 0;
    USHORT first = 0;
    USHORT attribute = 0;
    if (KorQueryKey(login, table, index, &first, kCount, &segments) != 0 || segments == 0 ||
        KorQueryKey(login, table, index, &first, kSegmentAttribute, &attribute) != 0 ||
        (attribute & kSegmentUnique) == 0) {
      continue;
    }
    const std::optional<std::string> condition = KeyCondition(login, table, index, segments);
    if (!condition || !AnotherRecordHolds(login, other, *condition, current)) continue;
    char indexName[kNameSize] = {};
    USHORT number = index;
    KorQueryIndex(login, table, &number, kName, indexName);
    indexName[kNameSize - 1] = '\0';
    found = "the index is " + std::to_string(index) + " " + Utf8(indexName) + ", whose key " + Utf8(*condition) +
            " another record holds";
  }
  KorClose(login, other);
  return found;
}

std::string MissingTableFiles(PHKORLOGIN login, const std::string& tableName932) {
  std::string name = tableName932;
  char schema[kPathSize] = {};
  char data[kPathSize] = {};
  if (KorMakePath(login, schema, name.data(), 0) != 0 || KorMakePath(login, data, name.data(), 1) != 0) return {};
  if (!Exists(schema)) {
    const std::filesystem::path directory = std::filesystem::path(Utf8(schema)).parent_path();
    std::error_code ignored;
    if (!directory.empty() && !std::filesystem::is_directory(directory, ignored)) {
      return "looked for " + Utf8(schema) + " in " + directory.string() + ", which is not a directory";
    }
    return "looked for " + Utf8(schema);
  }
  if (!Exists(data)) return "looked for " + Utf8(data) + " (the schema file " + Utf8(schema) + " is there)";
  return {};
}

std::string EngineProblem(const std::string& engine932) {
  char list[korsql::kEngineListSize] = {};
  GetPrivateProfileString("sqlkorvans", "database", "", list, sizeof list, "KORSQL.INI");
  if (list[0] == '\0') {
    return "KORSQL.INI names no engine (section [sqlkorvans], key database; see docs/profiles.md for where it is "
           "looked up)";
  }
  char engine[korsql::kListEngineNameSize] = {};
  char library[korsql::kLibraryNameSize] = {};
  if (engine932.size() >= sizeof engine) return "the engine name " + Utf8(engine932) + " is too long";
  std::strcpy(engine, engine932.c_str());
  if (korsql::KorLoginNameGet(list, engine, library) != 0) {
    return "KORSQL.INI names no engine " + Utf8(engine932) + " (its engines: " + Utf8(list) + ")";
  }
  std::string module = library;
  module.erase(std::min(module.find('.'), module.size()));
  char failed[256] = {};
  platform::Module* loaded = platform::LoadModule(module.c_str(), failed, sizeof failed);
  if (loaded != nullptr) {
    platform::FreeModule(loaded);
    return {};
  }
  const std::string what = "the library " + Utf8(module) + " of the engine " + Utf8(engine) + " does not load: ";
  if (Utf8(failed) != Utf8(module)) return what + "it needs " + Utf8(failed) + ", which does not load";
  return what + Utf8(module) + ".so is not found along KOR_MODULE_PATH, beside the Kor libraries or in the "
                "system's library path, or is not a library";
}

}  // namespace kor::korsh
