// The catalogue's text form without an engine: the shipped data against the
// widths the catalogue program reads into, and the refusal of bad
// definitions, rows and references with their file and line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/files/test_support.h"
#include "platform/text/cp932.h"
#include "tools/korload/catalogue_data.h"

namespace kor::korload {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using platform::testing::ScratchDirectory;
using platform::testing::WriteWholeFile;

// Turns UTF-8 test literals into the code page 932 bytes that the parsed tables hold; only the
// `.text` member of the conversion result is used.
std::string Cp932(const std::string& utf8) { return platform::Utf8ToCp932(utf8).text; }
// The reverse conversion, so assertions can compare stored field values with UTF-8 literals such
// as "*" or "1".
std::string Utf8(const std::string& cp932) { return platform::Cp932ToUtf8(cp932).text; }

// Joins every recorded problem with a line feed after each, so a failing assertion prints all of
// them and HasSubstr can search the whole set at once.
std::string AllProblems(const Problems& problems) {
  std::string text;
  for (const std::string& line : problems.lines()) text += line + "\n";
  return text;
}

// The shipped catalogue lies under data/catalogue of the directory named by KOR_TEST_SOURCE_DIR;
// when the variable is unset the path is relative to the working directory.
std::string ShippedDirectory() {
  const char* root = std::getenv("KOR_TEST_SOURCE_DIR");
  return std::string(root == nullptr ? "." : root) + "/data/catalogue";
}

// A linear search by table name that returns null instead of failing, so callers can ASSERT_NE and
// stop with a clear message.
const Table* Find(const std::vector<Table>& tables, const std::string& name) {
  const auto found = std::find_if(tables.begin(), tables.end(), [&](const Table& t) { return t.def.name == name; });
  return found == tables.end() ? nullptr : &*found;
}

// The longest text a field can read back, for the values the catalogue
// program gives it (entry numbers and access counts are not negative).
std::size_t LongestText(const FieldDef& field) {
  // Gives the most characters a field's value can read back as text, which is compared with a
  // buffer width minus its terminator. A number gains one character for the decimal point only
  // when it has decimals: a field of length 7 with 2 decimals reads back as at most 8 characters.
  // No sign is counted, which is why the comment above limits this to values that are not
  // negative.
  switch (field.type) {
    case FieldType::kText: return field.displayLength;
    case FieldType::kNumber: return field.displayLength + (field.decimals > 0 ? 1 : 0);
    case FieldType::kLogical: return 1;
    case FieldType::kTime: return 6;
    case FieldType::kDate: return 8;
    case FieldType::kMemo: return 1024;
    case FieldType::kLongText: return 127;
  }
  // Reached only when the type holds a value outside the seven enumerators the switch covers.
  return 0;
}

// Reads the shipped catalogue once per test and stops early if there is any problem or WWW is
// absent, so each test can dereference www_ without checking it.
class ShippedCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tables_ = ReadCatalogue(ShippedDirectory(), problems_);
    ASSERT_TRUE(problems_.empty()) << AllProblems(problems_);
    www_ = Find(tables_, "WWW");
    ASSERT_NE(www_, nullptr);
  }
  // Stored values are in code page 932; this returns them as UTF-8 for comparison.
  std::string Value(const Row& row, std::size_t field) const { return Utf8(row.values[field]); }

  Problems problems_;
  std::vector<Table> tables_;
  const Table* www_ = nullptr;
};

TEST_F(ShippedCatalogueTest, EveryWwwFieldReadsIntoTheCatalogueProgramsBuffers) {
  // Buffer widths of the catalogue program, terminator included.
  constexpr std::size_t kWidths[22] = {6, 6, 31, 6, 31, 2, 21, 4, 31, 51, 61, 51, 81, 81, 81, 9, 6, 1025, 129, 2, 2, 15};
  const TableDef& def = www_->def;
  // kWidths has exactly 22 entries, so the count is asserted first to keep kWidths[f] in range.
  ASSERT_EQ(def.fields.size(), 22u);
  for (std::size_t f = 0; f < def.fields.size(); ++f) {
    // One is subtracted because each width counts the terminating byte.
    EXPECT_LE(LongestText(def.fields[f]), kWidths[f] - 1) << "field " << f << " " << def.fields[f].name;
  }
  // Field 10 holds the reading that the kana search filters on; its name is compared in code page
  // 932 because that is how definitions keep names.
  EXPECT_EQ(def.fields[10].name932, Cp932("カナ"));
  EXPECT_EQ(def.fields[17].type, FieldType::kMemo);
  EXPECT_EQ(def.fields[0].type, FieldType::kNumber);
  EXPECT_EQ(def.fields[21].type, FieldType::kNumber);
  // Negative access counts would still fit.
  EXPECT_LE(def.fields[21].displayLength + 1u, kWidths[21] - 1);
  // The country code of an entry holds every code COUNTRY has.
  const Table* country = Find(tables_, "COUNTRY");
  ASSERT_NE(country, nullptr);
  // WWW field 7 must be at least as long as COUNTRY's code field, so every country code fits in
  // it.
  EXPECT_LE(country->def.fields[0].displayLength, def.fields[7].displayLength);
}

TEST_F(ShippedCatalogueTest, IndexesTheProgramSelectsOrderAsNamed) {
  const TableDef& def = www_->def;
  // Only indexes 1, 3, 6 and 7 are checked by position below, but at least eight indexes must
  // exist.
  ASSERT_GE(def.indexes.size(), 8u);
  struct Expected {
    std::size_t index;
    std::size_t firstField;
    bool descending;
  };
  // Each case gives an index number, the field its first segment orders by, and whether that
  // segment descends; index 6 orders by access count, highest first.
  for (const Expected& e : {Expected{1, 7, false}, Expected{3, 0, false}, Expected{6, 21, true}, Expected{7, 11, false}}) {
    const IndexDef& index = def.indexes[e.index];
    ASSERT_FALSE(index.segments.empty()) << index.name;
    EXPECT_EQ(index.segments[0].field, e.firstField) << index.name;
    // Descending is one bit of the segment attribute, tested with kSegmentDescending.
    EXPECT_EQ((index.segments[0].attribute & kSegmentDescending) != 0, e.descending) << index.name;
  }
  for (const IndexDef& index : def.indexes) {
    // An empty index is refused before the inner loop reads its segments, because the index
    // numbers and the engine's key numbers would no longer match.
    ASSERT_FALSE(index.segments.empty()) << index.name << ": index and key numbers would part";
    for (const SegmentDef& segment : index.segments) {
      // The program updates entries in place: every key must allow it, and
      // entry numbers may repeat (a new entry can share a hidden one's).
      EXPECT_NE(segment.attribute & kSegmentModifiable, 0) << index.name;
      EXPECT_EQ(segment.attribute & kSegmentUnique, 0) << index.name;
    }
  }
}

TEST_F(ShippedCatalogueTest, SampleRowsCoverWhatTheProgramShows) {
  const std::vector<Row>& rows = www_->rows;
  // This is only a lower bound on the sample size; the exact count of 212 is checked by the
  // end-to-end load test.
  ASSERT_GE(rows.size(), 200u);
  std::map<std::string, int> kinds;
  std::set<long> numbers;
  // Both start values lie outside the expected range, so the first row replaces each of them.
  long lowestCount = 1L << 40;
  long highestCount = -1;
  int hidden = 0;
  for (const Row& row : rows) {
    // Field 5 is the entry's kind; counting each value lets the checks after the loop require
    // kinds 1, 2 and 3.
    ++kinds[Value(row, 5)];
    // Entry numbers go into a set whose size must equal the row count, so no number may repeat;
    // std::stol throws on text that is not a number, which fails the test.
    numbers.insert(std::stol(Value(row, 0)));
    const long count = std::stol(Value(row, 21));
    lowestCount = std::min(lowestCount, count);
    highestCount = std::max(highestCount, count);
    // A "*" in field 20 marks a hidden entry; the comparison adds 0 or 1.
    hidden += Value(row, 20) == "*";
    // Decodes the UTF-8 reading into code points. The lead byte gives the length (one byte below
    // 0x80, two below 0xE0, three below 0xF0, otherwise four) and keeps its low bits; each
    // following byte adds six bits. Example: "ア" is E3 82 A2, so the length is 3, the lead keeps
    // 0x03, then 0xC2, then 0x30A2.
    const std::u32string kana = [&] {
      std::u32string out;
      const std::string text = Value(row, 10);
      for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t point = length == 1 ? c : c & (0x3F >> (length - 1));
        for (int k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += point;
        i += length;
      }
      return out;
    }();
    ASSERT_FALSE(kana.empty()) << "line " << row.line;
    // Each character must lie in the katakana range U+30A1 to U+30FC; an empty reading has already
    // failed above.
    for (char32_t c : kana) EXPECT_TRUE(c >= U'\u30A1' && c <= U'\u30FC') << "line " << row.line << ": not katakana";
    // For kind 1 entries, field 12 must be an http URL whose host ends in one of the invented
    // domain endings listed below.
    if (Value(row, 5) == "1") {
      const std::string url = Value(row, 12);
      const std::string host = url.substr(7, url.find('/', 7) - 7);
      EXPECT_EQ(url.rfind("http://", 0), 0u) << url;
      const bool invented = host.ends_with(".example") || host.ends_with(".example.jp") || host.ends_with(".test");
      EXPECT_TRUE(invented) << url;
    }
  }
  EXPECT_GT(kinds["1"], 0);
  EXPECT_GT(kinds["2"], 0);
  EXPECT_GT(kinds["3"], 0);
  // The sizes are equal only when no entry number repeats.
  EXPECT_EQ(numbers.size(), rows.size());
  EXPECT_GE(*numbers.begin(), 10000);
  // Access counts must reach from below 10 to at least 100000, so the descending order of index 6
  // is exercised over a wide range.
  EXPECT_LT(lowestCount, 10);
  EXPECT_GE(highestCount, 100000);
  EXPECT_GT(hidden, 0);

  const Table* category = Find(tables_, "CATEGORY");
  ASSERT_NE(category, nullptr);
  // CATEGORY must have exactly twelve rows in file order; field 2 of row i must be "#" followed by
  // 257 + i, so the labels run from "#257" to "#268".
  ASSERT_EQ(category->rows.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(Value(category->rows[i], 2), "#" + std::to_string(257 + i));
  }
}

// A definition whose fields every row test shares.
constexpr const char* kRowDefinition =
    "field 0 番号 number 5 0 required\n"
    "field 1 名前 text 10\n"
    "field 2 日付 date\n"
    "field 3 区分 text 1 values=1|2\n"
    "field 4 メモ memo\n"
    "field 5 可否 logical\n"
    "field 6 時刻 time\n"
    "field 7 金額 number 7 2\n";
// Names every field of kRowDefinition in order, as ParseRows requires of the first line.
constexpr const char* kRowHeader = "番号\t名前\t日付\t区分\tメモ\t可否\t時刻\t金額\n";
constexpr const char* kGoodRow = "10000\tあいうえお\t19960229\t1\tmemo\t1\t235959\t-12345.5\n";

struct DefinitionCase {
  const char* name;
  std::string text;
  std::string expected;  // "<line>: <part of the message>", line 0 for the whole file
};

class DefinitionErrorTest : public ::testing::TestWithParam<DefinitionCase> {};

TEST_P(DefinitionErrorTest, IsRefusedWithItsLine) {
  TableDef def;
  Problems problems;
  ParseDefinition("T.def", GetParam().text, def, problems);
  const std::string& expected = GetParam().expected;
  // Cases marked "0: " expect the file name and ": " with no line number; all others become
  // "T.def:" followed by the line and the message. For example, "2: no field named B" becomes
  // "T.def:2: no field named B".
  const std::string prefix = expected.rfind("0: ", 0) == 0 ? "T.def: " + expected.substr(3) : "T.def:" + expected;
  EXPECT_THAT(AllProblems(problems), HasSubstr(prefix));
}

// Builds count fields numbered from 0 and named F0, F1 and so on, all of one type, for cases that
// need many fields.
std::string Fields(int count, const std::string& type) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "field " + std::to_string(i) + " F" + std::to_string(i) + " " + type + "\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefinitionErrorTest,
    ::testing::Values(
        DefinitionCase{"UnknownStatement", "field 0 A text 5\ntable X\n", "2: unknown statement \"table\""},
        DefinitionCase{"FieldOutOfOrder", "field 0 A text 5\nfield 2 B text 5\n", "2: field number \"2\" is out of order"},
        DefinitionCase{"UnknownType", "field 0 A string 5\n", "1: unknown field type \"string\""},
        DefinitionCase{"TextWithoutLength", "field 0 A text\n", "1: a text field needs a length"},
        DefinitionCase{"TextTooLong", "field 0 A text 2000\n", "1: a text field is 1 to 1024 long, not 2000"},
        DefinitionCase{"NumberTooLong", "field 0 A number 16\n", "1: a number field is 1 to 15 long, not 16"},
        DefinitionCase{"NumberDecimals", "field 0 A number 5 5\n", "1: a number field keeps fewer decimals"},
        DefinitionCase{"FixedLengthTypes", "field 0 A date 6\n", "1: a date field has the length 8"},
        DefinitionCase{"LongName", "field 0 あいうえおかきくけこX text 5\n", "1: the field name is 21 bytes long"},
        DefinitionCase{"DuplicateName", "field 0 A text 5\nfield 1 A number 3\n", "2: the field name A is used by field 0"},
        DefinitionCase{"UnknownOption", "field 0 A text 5 unique\n", "1: unknown field option \"unique\""},
        DefinitionCase{"ValueTooLong", "field 0 A text 1 values=1|10\n", "1: the value \"10\" is 2 bytes long"},
        DefinitionCase{"MemoKey", "field 0 A memo\nindex 0 I A\n", "2: the memo field A cannot be part of a key"},
        DefinitionCase{"LongTextKey", "field 0 A longtext\nindex 0 I A\n", "2: the longtext field A cannot be part"},
        DefinitionCase{"UnknownSegmentField", "field 0 A text 5\nindex 0 I B\n", "2: no field named B"},
        DefinitionCase{"UnknownSegmentFlag", "field 0 A text 5\nindex 0 I A:up\n", "2: unknown segment flag \"up\""},
        DefinitionCase{"IndexOutOfOrder", "field 0 A text 5\nindex 1 I A\n", "2: index number \"1\" is out of order"},
        DefinitionCase{"KeyTooLong", "field 0 A text 200\nfield 1 B text 100\nindex 0 I A B\n",
                       "3: the key would be 300 bytes long"},
        DefinitionCase{"TwoMemos", "field 0 A memo\nfield 1 B memo\n", "0: defines 2 memo fields"},
        DefinitionCase{"RecordTooLong", Fields(4, "text 1024"), "0: records would be 4096 bytes long"},
        DefinitionCase{"TooManySegments",
                       Fields(24, "number 3") + [] {
                         // Twelve indexes of two segments each cover F0 to F23, giving 24
                         // segments, one more than fit.
                         std::string text;
                         for (int i = 0; i < 12; ++i) {
                           text += "index " + std::to_string(i) + " I" + std::to_string(i) + " F" +
                                   std::to_string(2 * i) + " F" + std::to_string(2 * i + 1) + "\n";
                         }
                         return text;
                       }(),
                       "0: has 24 key segments in all, at most 23 fit"},
        DefinitionCase{"RefCounts", "field 0 A text 5\nref A OTHER X,Y\n", "2: the reference lists 1 fields here and 2"},
        DefinitionCase{"NoFields", "# nothing\n", "0: defines no fields"},
        DefinitionCase{"RowLimit", "field 0 A text 5\nrows none\n", "2: use: rows <most rows"}),
    [](const ::testing::TestParamInfo<DefinitionCase>& info) { return std::string(info.param.name); });

TEST(DefinitionTest, SegmentFlagsBecomeKeyAttributes) {
  TableDef def;
  Problems problems;
  // The text includes a comment, an empty line and a CRLF ending, all of which must pass without a
  // problem.
  ParseDefinition("T.def",
                  "# comment\n\nfield 0 A text 5\r\nfield 1 B number 4 1\nindex 0 I A:unique B:desc\nindex 1 J B:fixed\n",
                  def, problems);
  ASSERT_TRUE(problems.empty()) << AllProblems(problems);
  ASSERT_EQ(def.indexes.size(), 2u);
  // The expectations show three rules. Unique on one segment marks every segment of that index. A
  // segment without fixed is modifiable. Fixed alone leaves the attribute at 0. Desc adds
  // kSegmentDescending to the second segment only.
  EXPECT_EQ(def.indexes[0].segments[0].attribute, kSegmentUnique | kSegmentModifiable);
  EXPECT_EQ(def.indexes[0].segments[1].attribute, kSegmentUnique | kSegmentModifiable | kSegmentDescending);
  EXPECT_EQ(def.indexes[1].segments[0].attribute, 0);
  // The second number after "number" is kept as the count of decimals.
  EXPECT_EQ(def.fields[1].decimals, 1);
}

struct RowCase {
  const char* name;
  std::string row;       // the third line of the file (after the header and a good row)
  std::string expected;  // part of the message; empty: the row is accepted
};

class RowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowTest, IsJudgedWithItsLine) {
  TableDef def;
  def.name = "T";
  Problems problems;
  ParseDefinition("T.def", kRowDefinition, def, problems);
  ASSERT_TRUE(problems.empty()) << AllProblems(problems);
  std::vector<Row> rows;
  ParseRows("T.tsv", std::string(kRowHeader) + kGoodRow + GetParam().row + "\n", def, rows, problems);
  if (GetParam().expected.empty()) {
    EXPECT_TRUE(problems.empty()) << AllProblems(problems);
    EXPECT_EQ(rows.size(), 2u);
  } else {
    // A refused row must produce exactly one problem, so one bad value raises no follow-on
    // problems, and only the good row is kept.
    ASSERT_EQ(problems.lines().size(), 1u) << AllProblems(problems);
    EXPECT_THAT(problems.lines()[0], AllOf(StartsWith("T.tsv:3: "), HasSubstr(GetParam().expected)));
    EXPECT_EQ(rows.size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowTest,
    ::testing::Values(
        RowCase{"FewValues", "1\ta", "has 2 values, T has 8 fields"},
        RowCase{"ManyValues", "1\t\t\t\t\t0\t\t\t", "has 9 values"},
        RowCase{"TextTooLongInBytes", "1\tあいうえお1\t\t\t\t0\t\t", "field 1 名前: the value is 11 bytes long"},
        RowCase{"TrailingBlank", "1\tab \t\t\t\t0\t\t", "field 1 名前: the value ends with a blank"},
        RowCase{"NotANumber", "12a\t\t\t\t\t0\t\t", "field 0 番号: the value \"12a\" is not a number"},
        RowCase{"Exponent", "1e3\t\t\t\t\t0\t\t", "is not a number"},
        RowCase{"RequiredEmpty", "\t\t\t\t\t0\t\t", "field 0 番号: the value is empty, the field is required"},
        RowCase{"TooManyDigits", "100000\t\t\t\t\t0\t\t", "has more than 5 digits before the point"},
        RowCase{"TooManyDecimals", "1\t\t\t\t\t0\t\t1.234", "field 7 金額: the value \"1.234\" has 3 decimals"},
        RowCase{"DigitsBeforeDecimals", "1\t\t\t\t\t0\t\t100000.5", "has more than 5 digits before the point"},
        RowCase{"BadDate", "1\t\t19950230\t\t\t0\t\t", "field 2 日付: the value \"19950230\" is not a date"},
        RowCase{"ShortDate", "1\t\t1995023\t\t\t0\t\t", "is not a date"},
        RowCase{"NotAllowed", "1\t\t\t3\t\t0\t\t", "field 3 区分: the value \"3\" is not one of 1, 2"},
        RowCase{"MemoTooLong", "1\t\t\t\t" + std::string(1025, 'm') + "\t0\t\t", "field 4 メモ: the value is 1025 bytes"},
        RowCase{"LogicalTwo", "1\t\t\t\t\t2\t\t", "field 5 可否: the value \"2\" is not 0 or 1"},
        RowCase{"LogicalEmpty", "1\t\t\t\t\t\t\t", "a logical field always holds 0 or 1"},
        RowCase{"BadTime", "1\t\t\t\t\t0\t246000\t", "field 6 時刻: the value \"246000\" is not a time"},
        RowCase{"BadEscape", "1\ta\\x\t\t\t\t0\t\t", "field 1 名前: the value has a backslash at byte 2"},
        RowCase{"NoCp932Form", "1\tsnow\u2603\t\t\t\t0\t\t", "field 1 名前: the value has a character without a code page 932 form"},
        RowCase{"FullLength", "99999\tあいうえお\t\t2\t\t0\t000000\t99999.99", ""},
        RowCase{"LeadingZerosAndSign", "-00012\t\t\t\t\t1\t\t-0.5", ""},
        RowCase{"FullWidthBlankKept", "1\tあ\u3000\t\t\t\t0\t\t", ""},
        RowCase{"EscapesCountAsOneByte", "1\t\\t\\\\\\n12345\t\t\t\\r\\n\t0\t\t", ""}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

TEST(RowTest, RowLimitRefusesTheFirstRowTooMany) {
  TableDef def;
  def.name = "T";
  Problems problems;
  ParseDefinition("T.def", "field 0 A text 5\nrows 2\n", def, problems);
  ASSERT_TRUE(problems.empty()) << AllProblems(problems);
  std::vector<Row> rows;
  // Two rows under a limit of 2 are accepted.
  ParseRows("T.tsv", "A\na\nb\n", def, rows, problems);
  EXPECT_TRUE(problems.empty()) << AllProblems(problems);
  std::vector<Row> more;
  ParseRows("T.tsv", "A\na\nb\nc\nd\n", def, more, problems);
  EXPECT_THAT(AllProblems(problems), HasSubstr("T.tsv:4: is one row more than the 2 that T may have"));
  EXPECT_EQ(problems.lines().size(), 1u);
  EXPECT_EQ(more.size(), 2u);
}

TEST(RowTest, HeaderMustNameTheFields) {
  TableDef def;
  def.name = "T";
  Problems problems;
  ParseDefinition("T.def", "field 0 A text 5\nfield 1 B text 5\n", def, problems);
  std::vector<Row> rows;
  // The header names C where B belongs, so the first line is blamed and no row is kept.
  ParseRows("T.tsv", "A\tC\nx\ty\n", def, rows, problems);
  EXPECT_THAT(AllProblems(problems), HasSubstr("T.tsv:1: the first line must name the fields of T"));
  EXPECT_TRUE(rows.empty());
}

TEST(RowTest, EscapesAndLineEndsAreUndone) {
  TableDef def;
  Problems problems;
  ParseDefinition("T.def", "field 0 A text 10\nfield 1 M memo\n", def, problems);
  std::vector<Row> rows;
  // The input starts with a UTF-8 byte-order mark, uses CRLF endings and ends with an empty line.
  // The mark must not spoil the header match, the carriage returns are dropped, and the empty line
  // adds no row.
  ParseRows("T.tsv", "\xEF\xBB\xBF" "A\tM\r\nC:\\\\X\tone\\ntwo\\tthree\r\n\r\n", def, rows, problems);
  ASSERT_TRUE(problems.empty()) << AllProblems(problems);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].values[0], "C:\\X");
  EXPECT_EQ(rows[0].values[1], "one\ntwo\tthree");
  EXPECT_EQ(rows[0].line, 2);
}

// Two tables: codes with names, and entries that name them.
class CrossTableTest : public ::testing::Test {
 protected:
  // Parses one table from text held in memory, with file names built from the table name so
  // messages look like those of real files; the problems of every added table collect in
  // problems_.
  void Add(const std::string& name, const std::string& def, const std::string& rows) {
    Table table;
    table.def.name = name;
    table.defFile = name + ".def";
    table.rowFile = name + ".tsv";
    ParseDefinition(table.defFile, def, table.def, problems_);
    ParseRows(table.rowFile, rows, table.def, table.rows, problems_);
    tables_.push_back(std::move(table));
  }
  // Parsing must have raised no problem, so everything CheckTables adds is a cross-table problem.
  std::string Check() {
    EXPECT_TRUE(problems_.empty()) << AllProblems(problems_);
    CheckTables(tables_, problems_);
    return AllProblems(problems_);
  }
  void AddCodes(const std::string& rows) {
    // CODES is keyed on C through a unique index; C is a required number, so "001" and "1" are the
    // same key.
    Add("CODES", "field 0 C number 3 required\nfield 1 N text 10\nindex 0 K C:unique\n", "C\tN\n" + rows);
  }

  Problems problems_;
  std::vector<Table> tables_;
};

TEST_F(CrossTableTest, ReferencesMustNameARowWithTheSameNames) {
  AddCodes("1\tone\n2\ttwo\n");
  Add("ENTRIES", "field 0 C number 3\nfield 1 N text 10\nref C,N CODES C,N\n",
      "C\tN\n1\tone\n\t\n02\ttwo\n3\tthree\n2\tone\n\tone\n");
  const std::string problems = Check();
  EXPECT_THAT(problems, HasSubstr("ENTRIES.tsv:5: C,N \"3\", \"three\" name no row of CODES (C,N)"));
  EXPECT_THAT(problems, HasSubstr("ENTRIES.tsv:6: C,N \"2\", \"one\" name no row"));
  EXPECT_THAT(problems, HasSubstr("ENTRIES.tsv:7: C,N \"\", \"one\" name no row"));
  EXPECT_EQ(problems_.lines().size(), 3u) << problems;
}

TEST_F(CrossTableTest, UniqueKeysCompareNumbersByValue) {
  AddCodes("1\tone\n2\ttwo\n001\tagain\n");
  EXPECT_THAT(Check(), HasSubstr("CODES.tsv:4: has the key of line 2 again, but index K is unique"));
}

TEST_F(CrossTableTest, ReferencesToMissingTablesOrFields) {
  AddCodes("1\tone\n");
  Add("ENTRIES", "field 0 C number 3\nref C NOWHERE C\nref C CODES X\n", "C\n1\n");
  const std::string problems = Check();
  EXPECT_THAT(problems, HasSubstr("ENTRIES.def:2: the reference names no table NOWHERE"));
  EXPECT_THAT(problems, HasSubstr("ENTRIES.def:3: the reference names no field X of CODES"));
}

// One table per kind of problem. A has a value that is too long, B has no rows file, C has no
// definition, D.E has a dot in its name, and F has a bad definition. F's rows are not judged, so
// there are five problems in total.
TEST(ReadCatalogueTest, DirectoryProblemsNameTheirFiles) {
  ScratchDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  WriteWholeFile(dir / "A.def", "field 0 X text 3\n");
  WriteWholeFile(dir / "A.tsv", "X\nabcd\n");
  WriteWholeFile(dir / "B.def", "field 0 X text 3\n");
  WriteWholeFile(dir / "C.tsv", "X\n");
  WriteWholeFile(dir / "D.E.def", "field 0 X text 3\n");
  WriteWholeFile(dir / "F.def", "field 0 X nothing\n");
  WriteWholeFile(dir / "F.tsv", "this line is not judged\n");
  Problems problems;
  ReadCatalogue(dir.path(), problems);
  const std::string text = AllProblems(problems);
  EXPECT_THAT(text, HasSubstr(dir / "A.tsv:2: field 0 X: the value is 4 bytes long"));
  EXPECT_THAT(text, HasSubstr(dir / "B.tsv: is missing"));
  EXPECT_THAT(text, HasSubstr(dir / "C.tsv: has no definition C.def"));
  EXPECT_THAT(text, HasSubstr(dir / "D.E.def: the table name \"D.E\" must be a plain file name"));
  EXPECT_THAT(text, HasSubstr(dir / "F.def:1: unknown field type"));
  EXPECT_EQ(problems.lines().size(), 5u) << text;

  Problems missing;
  // A directory that does not exist gives a "cannot be read" problem for its path.
  ReadCatalogue(dir / "absent", missing);
  EXPECT_THAT(AllProblems(missing), HasSubstr(dir / "absent: cannot be read"));
}

TEST(ReadCatalogueTest, ReferencesAreCheckedBesideRowProblemsButNotAgainstIncompleteTables) {
  ScratchDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  WriteWholeFile(dir / "CODES.def", "field 0 C text 2 required\n");
  WriteWholeFile(dir / "CODES.tsv", "C\na\nbad\n");
  WriteWholeFile(dir / "KINDS.def", "field 0 K text 2 required\n");
  WriteWholeFile(dir / "KINDS.tsv", "K\nx\n");
  WriteWholeFile(dir / "USES.def", "field 0 C text 3\nfield 1 K text 2 required\nref C CODES C\nref K KINDS K\n");
  WriteWholeFile(dir / "USES.tsv", "C\tK\nbad\tx\na\ty\n");
  Problems problems;
  ReadCatalogue(dir.path(), problems);
  const std::string text = AllProblems(problems);
  EXPECT_THAT(text, HasSubstr(dir / "CODES.tsv:3: field 0 C: the value is 3 bytes long"));
  EXPECT_THAT(text, HasSubstr(dir / "USES.tsv:3: K \"y\" name no row of KINDS"));
  // The code "bad" is refused in CODES already; USES is not blamed for it.
  EXPECT_EQ(problems.lines().size(), 2u) << text;
}

}  // namespace
}  // namespace kor::korload
