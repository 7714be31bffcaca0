// The catalogue in text form as korload reads it: table definitions (.def)
// and rows (.tsv) in UTF-8, parsed and checked completely before any table
// is touched. Texts are kept in code page 932, the form the tables store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kor::korload {

// Field types as the table engine numbers them.
enum class FieldType : std::uint8_t { kText = 0, kNumber = 1, kLogical = 2, kTime = 3, kDate = 4, kMemo = 5, kLongText = 6 };

// Key segment attribute bits of the table engine.
inline constexpr std::uint8_t kSegmentUnique = 0x02;
inline constexpr std::uint8_t kSegmentModifiable = 0x04;
inline constexpr std::uint8_t kSegmentDescending = 0x08;

struct FieldDef {
  std::string name;   // as written (UTF-8), for messages
  std::string name932;
  FieldType type = FieldType::kText;
  std::uint16_t displayLength = 0;
  std::uint16_t decimals = 0;
  bool required = false;
  std::vector<std::string> values;  // code page 932; empty: any text
  int line = 0;
};

struct SegmentDef {
  std::size_t field = 0;
  std::uint8_t attribute = 0;
};

struct IndexDef {
  std::string name;
  std::string name932;
  std::vector<SegmentDef> segments;
  int line = 0;
};

// Fields of this table whose values must equal fields of a row of another.
struct RefDef {
  std::vector<std::size_t> fields;
  std::string table;
  std::vector<std::string> targetFields;  // names, resolved when all tables are read
  int line = 0;
};

struct TableDef {
  std::string name;  // the table's name, from its file names
  std::vector<FieldDef> fields;
  std::vector<IndexDef> indexes;
  std::vector<RefDef> refs;
  std::size_t maxRows = 0;  // 0: no limit
};

struct Row {
  int line = 0;
  std::vector<std::string> values;  // code page 932, one per field
};

struct Table {
  TableDef def;
  std::string defFile;  // file names used in messages
  std::string rowFile;
  std::vector<Row> rows;
  // Whether the definition, and every row, was taken without a problem;
  // checks between tables leave out what is incomplete rather than report
  // what follows from an earlier problem.
  bool defined = true;
  bool complete = true;
};

// Problems found in the input, each "file:line: message"; and warnings in
// the same form about input that loads, but not quite as written.
class Problems {
 public:
  void Add(std::string_view file, int line, std::string_view message);
  void Warn(std::string_view file, int line, std::string_view message);
  bool empty() const { return lines_.empty(); }
  const std::vector<std::string>& lines() const { return lines_; }
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  std::vector<std::string> lines_;
  std::vector<std::string> warnings_;
};

// The stored length of a field, which the record length limit counts.
std::size_t StoredLength(const FieldDef& field);

// Parses a definition file into `def` (whose name is set by the caller).
void ParseDefinition(std::string_view fileName, std::string_view text, TableDef& def, Problems& problems);

// Parses a row file against a parsed definition.
void ParseRows(std::string_view fileName, std::string_view text, const TableDef& def, std::vector<Row>& rows,
               Problems& problems);

// The problem with a value (code page 932) for a field, or the empty text.
std::string CheckValue(const FieldDef& field, std::string_view value);

// Whether two valid values of a field are the same value (numbers by value).
bool SameValue(const FieldDef& field, std::string_view a, std::string_view b);

// Checks what only all tables together can tell: references between tables
// and the keys of unique indexes.
void CheckTables(const std::vector<Table>& tables, Problems& problems);

// Reads every <TABLE>.def with its <TABLE>.tsv from a directory, in name order.
std::vector<Table> ReadCatalogue(const std::string& directory, Problems& problems);

}  // namespace kor::korload
