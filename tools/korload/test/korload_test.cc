// korload end to end: the loader runs as a child process on the shipped
// catalogue (or a damaged copy of it) and the tables it built are read back
// through KORSQL in the orders the catalogue program selects; refused input
// and failed loads must leave the target directory as it was, and a run
// killed halfway is finished by the next one.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kor/korapi.h"
#include "platform/files/files.h"
#include "platform/files/test_support.h"
#include "platform/text/cp932.h"
#include "tools/korload/catalogue_data.h"
#include "tools/korload/loader.h"

namespace kor::korload {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using platform::testing::ReadWholeFile;
using platform::testing::ScratchDirectory;
using platform::testing::WriteWholeFile;

// Turns UTF-8 literals into the code page 932 bytes that KORSQL takes and returns.
std::string Cp932(const std::string& utf8) { return platform::Utf8ToCp932(utf8).text; }

// Resolves to data/catalogue under KOR_TEST_SOURCE_DIR, or under the working directory when that
// variable is unset.
std::string ShippedDirectory() {
  const char* root = std::getenv("KOR_TEST_SOURCE_DIR");
  return std::string(root == nullptr ? "." : root) + "/data/catalogue";
}

using Outcome = platform::testing::ProgramRun;

// Runs korload with the arguments, output and errors together.
Outcome Korload(const ScratchDirectory& scratch, const std::vector<std::string>& args) {
  // The outcome holds the exit status and the combined output, which the tests search for
  // messages.
  return platform::testing::RunProgram(scratch, "KORLOAD", args);
}

// A copy of the shipped catalogue that a test may damage.
std::string CopyOfShipped(const ScratchDirectory& scratch) {
  const std::string copy = scratch / "data";
  // Tests that damage data edit this copy under the scratch directory and never touch the shipped
  // files.
  std::filesystem::copy(ShippedDirectory(), copy);
  return copy;
}

// Replaces line `line` (from 1) of a file.
void ReplaceLine(const std::string& path, int line, const std::string& text) {
  std::string content = ReadWholeFile(path);
  std::size_t start = 0;
  // Skips line - 1 line feeds to find the start; when the line has no line feed after it, npos
  // makes the replacement run to the end of the file.
  for (int i = 1; i < line; ++i) start = content.find('\n', start) + 1;
  const std::size_t end = content.find('\n', start);
  content.replace(start, end - start, text);
  WriteWholeFile(path, content);
}

std::string Line(const std::string& path, int line) {
  const std::string content = ReadWholeFile(path);
  std::size_t start = 0;
  for (int i = 1; i < line; ++i) start = content.find('\n', start) + 1;
  // Uses the same walk as ReplaceLine; the returned text has no line feed.
  return content.substr(start, content.find('\n', start) - start);
}

// One login through KORSQL for reading the tables back.
class Reader {
 public:
  // Each Reader initializes the engine and logs in with empty strings for every login argument;
  // the destructor logs out and then terminates. Copying is deleted so one login is never logged
  // out twice.
  Reader() {
    KorInitialize(0);
    char empty[1] = "";
    EXPECT_EQ(KorLogin(&login_, empty, empty, empty, empty), 0u);
  }
  ~Reader() {
    KorLogout(login_);
    KorTerminate();
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The path goes to the API in code page 932; on failure the test is marked failed and a zero
  // handle is returned.
  PHKORTABLE Open(const std::string& path, USHORT mode = 2) {
    PHKORTABLE table = 0;
    std::string name = Cp932(path);
    EXPECT_EQ(KorOpen(login_, &table, name.data(), mode), 0u) << path;
    return table;
  }
  std::string Value(PHKORTABLE table, USHORT field) {
    // The 2048-byte buffer is larger than any WWW value, the longest being a 1024-byte memo; the
    // result is cut at its first zero byte.
    std::string buffer(2048, '\0');
    USHORT type = 0;
    EXPECT_EQ(KorGetValue(login_, table, field, reinterpret_cast<PBYTE>(buffer.data()), &type), 0u);
    buffer.resize(buffer.find('\0'));
    return buffer;
  }
  // Every row in the current order: the given fields of each.
  std::vector<std::vector<std::string>> Rows(PHKORTABLE table, const std::vector<USHORT>& fields) {
    std::vector<std::vector<std::string>> rows;
    // Fetches with mode 1 first and mode 4 after that until the status is nonzero, collecting the
    // given fields of each row in the order of the selected index.
    for (KORSTATUS status = KorFetch(login_, table, 1, 0); status == 0; status = KorFetch(login_, table, 4, 0)) {
      std::vector<std::string> row;
      for (USHORT field : fields) row.push_back(Value(table, field));
      rows.push_back(std::move(row));
    }
    return rows;
  }
  PHKORLOGIN login() const { return login_; }

 private:
  PHKORLOGIN login_ = 0;
};

class KorloadTest : public ::testing::Test {
 protected:
  // Each test starts from an empty directory named catalogue inside its own scratch directory.
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    target_ = scratch_ / "catalogue";
    std::filesystem::create_directory(target_);
  }
  // Sorting makes the ElementsAre comparisons independent of the order in which the directory is
  // listed.
  std::vector<std::string> TargetNames() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(target_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDirectory scratch_;
  std::string target_;
};

TEST_F(KorloadTest, ShippedCatalogueReadsBackInTheProgramsOrders) {
  const Outcome run = Korload(scratch_, {ShippedDirectory(), target_});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("WWW: 212 rows loaded"));
  // Each table must leave exactly a .ZBD and a .ZBS file, and nothing else may remain, in
  // particular no work directory.
  EXPECT_THAT(TargetNames(), ElementsAre("CATEGORY.ZBD", "CATEGORY.ZBS", "COUNTRY.ZBD", "COUNTRY.ZBS", "WWW.ZBD",
                                         "WWW.ZBS"));

  Problems problems;
  const std::vector<Table> tables = ReadCatalogue(ShippedDirectory(), problems);
  ASSERT_TRUE(problems.empty());
  const Table& www = tables[2];
  ASSERT_EQ(www.def.name, "WWW");

  Reader reader;
  // Tabs in stored order, as the program reads them after the open.
  const PHKORTABLE category = reader.Open(target_ + "/CATEGORY");
  // Reads CATEGORY fields 0 and 2 in stored order: codes run from 1 to 12 and labels from "#257"
  // onwards, in the order the rows were written.
  const auto tabs = reader.Rows(category, {0, 2});
  ASSERT_EQ(tabs.size(), 12u);
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    EXPECT_EQ(tabs[i][0], std::to_string(i + 1));
    EXPECT_EQ(tabs[i][1], "#" + std::to_string(257 + i));
  }

  const PHKORTABLE table = reader.Open(target_ + "/WWW");
  USHORT kana = 0;
  std::string kanaName = Cp932("カナ");
  // Looks the field up by its code page 932 name; the result must be 10, the field the reading is
  // kept in.
  ASSERT_EQ(KorQueryField(reader.login(), table, &kana, 0xFFFE, kanaName.data()), 0u);
  EXPECT_EQ(kana, 10);

  // Every row reads back as written, memo included.
  ASSERT_EQ(KorSelectIndex(reader.login(), table, 3), 0u);
  std::vector<USHORT> all(22);
  for (USHORT f = 0; f < 22; ++f) all[f] = f;
  const auto rows = reader.Rows(table, all);
  ASSERT_EQ(rows.size(), www.rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Values are compared as raw code page 932 bytes, the form ReadCatalogue keeps them in.
    EXPECT_EQ(rows[i], www.rows[i].values) << "row of line " << www.rows[i].line;
  }

  struct Order {
    LONG index;
    USHORT field;     // the field the index orders by
    bool number;
    bool descending;
  };
  // Each order gives the index, the field it sorts by, whether that field compares as a number,
  // and whether it descends; these are the four index cases the catalogue test checks by
  // definition.
  for (const Order& order : {Order{1, 7, false, false}, Order{3, 0, true, false}, Order{6, 21, true, true},
                             Order{7, 11, false, false}}) {
    SCOPED_TRACE("index " + std::to_string(order.index));
    ASSERT_EQ(KorSelectIndex(reader.login(), table, order.index), 0u);
    const auto sorted = reader.Rows(table, {order.field, 0});
    ASSERT_EQ(sorted.size(), www.rows.size());
    for (std::size_t i = 1; i < sorted.size(); ++i) {
      const auto& a = sorted[i - 1];
      const auto& b = sorted[i];
      // Ties go by entry number, lowest first.
      if (a[0] == b[0]) {
        EXPECT_LT(std::stol(a[1]), std::stol(b[1]));
      } else if (order.number) {
        // For two different numbers, only a descending index puts the larger one first. Example:
        // counts of 500 then 20 give true, which index 6 requires.
        EXPECT_EQ(std::stol(a[0]) > std::stol(b[0]), order.descending) << a[0] << " / " << b[0];
      } else {
        // Comparing one byte past the shorter length takes in its terminator, so a code that is a
        // prefix of another sorts first, as byte order does.
        EXPECT_LT(std::memcmp(a[0].c_str(), b[0].c_str(), std::min(a[0].size(), b[0].size()) + 1), 0)
            << "codes in byte order";
      }
    }
  }

  // The kana search of the program finds the entries whose reading holds the text.
  const std::string sapporo = Cp932("サッポロ");
  // Counts the source rows whose reading contains サッポロ in code page 932; the filtered record count
  // must equal this number.
  const auto expected = std::count_if(www.rows.begin(), www.rows.end(), [&](const Row& row) {
    return row.values[10].find(sapporo) != std::string::npos;
  });
  ASSERT_GT(expected, 0);
  std::string filter = Cp932("$LIKE(カナ,'%サッポロ%')");
  // The filter expression is passed in code page 932 as well.
  ASSERT_EQ(KorSetFilter(reader.login(), table, filter.data()), 0u);
  ULONG count = 0;
  ASSERT_EQ(KorQueryRecordCount(reader.login(), table, &count), 0u);
  EXPECT_EQ(count, static_cast<ULONG>(expected));
}

// The loaded tables open in the Kor shell, which lists the entries in each
// order the catalogue program selects exactly as the API delivers them.
TEST_F(KorloadTest, ShellListsTheEntriesInEachIndexOrder) {
  ASSERT_EQ(Korload(scratch_, {ShippedDirectory(), target_}).exitStatus, 0);
  // The shell's path comes from KORSH; the test fails when it is unset.
  const char* korsh = std::getenv("KORSH");
  ASSERT_NE(korsh, nullptr);
  Reader reader;
  const PHKORTABLE table = reader.Open(target_ + "/WWW");
  for (const LONG index : {1, 3, 6, 7}) {
    SCOPED_TRACE("index " + std::to_string(index));
    // The script logs in, opens WWW, selects the index and lists four fields by name; the Reader
    // below reads the same fields as numbers 0, 7, 21 and 11.
    WriteWholeFile(scratch_ / "script", "login\nopen " + target_ + "/WWW 2\nindex " + std::to_string(index) +
                                            "\nlist 番号 国コード アクセス回数 提供者\n");
    const std::string command = "'" + std::string(korsh) + "' < '" + (scratch_ / "script") + "' > '" +
                                (scratch_ / "listed") + "' 2>&1";
    // Output and errors both go to one file, so any error text breaks the exact comparison.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string listed = ReadWholeFile(scratch_ / "listed");

    ASSERT_EQ(KorSelectIndex(reader.login(), table, index), 0u);
    // Three "ok" lines for login, open and index, then one line per row with the fields in UTF-8
    // joined by " | ", then the record count.
    std::string expected = "ok\nok\nok\n";
    const auto rows = reader.Rows(table, {0, 7, 21, 11});
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) expected += (i == 0 ? "" : " | ") + platform::Cp932ToUtf8(row[i]).text;
      expected += "\n";
    }
    expected += std::to_string(rows.size()) + " records\n";
    EXPECT_EQ(listed, expected);
  }
}

TEST_F(KorloadTest, CountingAnAccessUpdatesTheEntryInPlace) {
  ASSERT_EQ(Korload(scratch_, {ShippedDirectory(), target_}).exitStatus, 0);
  Reader reader;
  const PHKORTABLE table = reader.Open(target_ + "/WWW", 0);
  // Index 6 orders by access count, highest first.
  ASSERT_EQ(KorSelectIndex(reader.login(), table, 6), 0u);
  ASSERT_EQ(KorFetch(reader.login(), table, 2, 0), 0u);  // the least used entry
  const long before = std::stol(reader.Value(table, 21));
  std::string raised = std::to_string(before + 1000000);
  ASSERT_EQ(KorSetValue(reader.login(), table, 21, reinterpret_cast<PBYTE>(raised.data())), 0u);
  // The update works because every segment of the WWW indexes is modifiable, including the key on
  // the field being changed.
  ASSERT_EQ(KorUnlock(reader.login(), table), 0u);
  ASSERT_EQ(KorUpdateCurrent(reader.login(), table), 0u);
  // The first row of the descending order must now be the changed entry, so its raised count must
  // exceed every other count.
  ASSERT_EQ(KorFetch(reader.login(), table, 1, 0), 0u);
  EXPECT_EQ(reader.Value(table, 21), raised);
}

struct BadLine {
  const char* name;
  const char* file;
  int line;
  int field;  // the field that gets the text, -1: the whole line
  std::string text;
  std::string expected;
};

class BadInputTest : public KorloadTest, public ::testing::WithParamInterface<BadLine> {};

// Replaces one line or one field of a copy of the shipped data, then expects exit status 1, a
// message with the file and line, and an empty target.
TEST_P(BadInputTest, IsRefusedBeforeAnyTableIsMade) {
  const std::string data = CopyOfShipped(scratch_);
  const BadLine& bad = GetParam();
  const std::string path = data + "/" + bad.file;
  std::string line = Line(path, bad.line);
  if (bad.field < 0) {
    line = bad.text;
  } else {
    std::vector<std::string> values;
    std::size_t start = 0;
    // Splits the line at tabs and keeps empty values, so the positions match the definition's
    // field numbers; the chosen field is then replaced and the line joined again.
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      values.push_back(line.substr(start, tab - start));
    }
    values.push_back(line.substr(start));
    values[static_cast<std::size_t>(bad.field)] = bad.text;
    line.clear();
    for (std::size_t i = 0; i < values.size(); ++i) line += (i ? "\t" : "") + values[i];
  }
  ReplaceLine(path, bad.line, line);
  const Outcome run = Korload(scratch_, {data, target_});
  EXPECT_EQ(run.exitStatus, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr(path + ":" + std::to_string(bad.line) + ": " + bad.expected));
  EXPECT_THAT(run.output, HasSubstr("nothing was loaded"));
  // The refusal must come before any table file or work directory appears.
  EXPECT_TRUE(TargetNames().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        BadLine{"WrongFieldCount", "WWW.tsv", 40, -1, "10038\t1", "has 2 values, WWW has 22 fields"},
        BadLine{"TextTooLong", "WWW.tsv", 41, 9, "情報名が長すぎて五十バイトに入りきらない場合のテストです",
                "field 9 情報名: the value is 56 bytes long"},
        BadLine{"NumberDoesNotParse", "WWW.tsv", 42, 21, "12x", "field 21 アクセス回数: the value \"12x\" is not"},
        BadLine{"CodeReferringToNothing", "WWW.tsv", 43, 1, "99", "分類コード1,分類名1 \"99\""},
        BadLine{"CountryNameMismatch", "WWW.tsv", 44, 8, "火星", "国コード,国名"},
        BadLine{"NoCp932Form", "WWW.tsv", 45, 14, "snow \u2603", "field 14 概要: the value has a character without"},
        BadLine{"DuplicateCategoryCode", "CATEGORY.tsv", 3, 0, "1", "has the key of line 2 again"},
        BadLine{"BadDefinition", "COUNTRY.def", 3, -1, "field 0 コード text 3 requierd", "unknown field option"}),
    [](const ::testing::TestParamInfo<BadLine>& info) { return std::string(info.param.name); });

TEST_F(KorloadTest, ExistingTablesStayUnlessReplaced) {
  ASSERT_EQ(Korload(scratch_, {ShippedDirectory(), target_}).exitStatus, 0);
  // Kept so the refused run can be shown to leave the old file unchanged byte for byte.
  const std::string before = ReadWholeFile(target_ + "/CATEGORY.ZBD");

  const std::string data = CopyOfShipped(scratch_);
  ReplaceLine(data + "/CATEGORY.tsv", 2, "1\t道しるべ\t#257");
  // Entries name tabs by code and name: rename the tab in them too.
  std::string www = ReadWholeFile(data + "/WWW.tsv");
  const std::string oldTab = "\t1\t羅針盤\t";
  // The tabs on both sides of the pattern make it match only whole fields.
  for (std::size_t at; (at = www.find(oldTab)) != std::string::npos;) www.replace(at, oldTab.size(), "\t1\t道しるべ\t");
  WriteWholeFile(data + "/WWW.tsv", www);

  const Outcome refused = Korload(scratch_, {data, target_});
  EXPECT_EQ(refused.exitStatus, 1) << refused.output;
  EXPECT_THAT(refused.output, HasSubstr("the target already holds the table CATEGORY (give --replace"));
  EXPECT_EQ(ReadWholeFile(target_ + "/CATEGORY.ZBD"), before);
  EXPECT_EQ(TargetNames().size(), 6u);

  // With --replace the same data loads, the target still holds six files, and the first CATEGORY
  // row has the new name.
  const Outcome replaced = Korload(scratch_, {data, target_, "--replace"});
  ASSERT_EQ(replaced.exitStatus, 0) << replaced.output;
  EXPECT_EQ(TargetNames().size(), 6u);
  Reader reader;
  const PHKORTABLE category = reader.Open(target_ + "/CATEGORY");
  ASSERT_EQ(KorFetch(reader.login(), category, 1, 0), 0u);
  EXPECT_EQ(reader.Value(category, 1), Cp932("道しるべ"));
}

TEST_F(KorloadTest, AReplaceThatCannotMoveAnOpenTableLeavesTheOldOnes) {
  ASSERT_EQ(Korload(scratch_, {ShippedDirectory(), target_}).exitStatus, 0);
  const std::string before = ReadWholeFile(target_ + "/WWW.ZBD");
  Reader reader;
  // The handle stays open during the load, so the old WWW cannot be moved aside.
  const PHKORTABLE held = reader.Open(target_ + "/WWW", 0);  // as the catalogue program holds it
  const Outcome run = Korload(scratch_, {ShippedDirectory(), target_, "--replace"});
  EXPECT_EQ(run.exitStatus, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr("moving the old table WWW aside"));
  // The handle is closed before checking, so the listing and the byte comparison see the target as
  // the failed run left it.
  ASSERT_EQ(KorClose(reader.login(), held), 0u);
  EXPECT_THAT(TargetNames(), ElementsAre("CATEGORY.ZBD", "CATEGORY.ZBS", "COUNTRY.ZBD", "COUNTRY.ZBS", "WWW.ZBD",
                                         "WWW.ZBS"))
      << "the old tables are back and no work directory is left behind";
  EXPECT_EQ(ReadWholeFile(target_ + "/WWW.ZBD"), before);
  const PHKORTABLE category = reader.Open(target_ + "/CATEGORY");
  EXPECT_EQ(reader.Rows(category, {0}).size(), 12u);
}

TEST_F(KorloadTest, FailuresBeforeLoadingLeaveTheTargetAlone) {
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string expected;
  };
  // Usage errors exit with status 2 and the other failures with 1; none of them may create
  // anything in the target.
  const std::vector<Case> cases = {
      {{ShippedDirectory(), target_, "--engine", "NoSuchEngine"}, 1,
       "login to the engine NoSuchEngine: status 0x00000001: no login, or the engine does not offer this call "
       "(class 1, detail 0); KORSQL.INI names no engine NoSuchEngine"},
      {{ShippedDirectory(), target_ + "/no/such"}, 1, "the target directory " + target_ + "/no/such does not exist"},
      {{ShippedDirectory()}, 2, "usage: korload"},
      {{ShippedDirectory(), target_, "--engine"}, 2, "usage: korload"},
      {{ShippedDirectory(), target_, "--force"}, 2, "usage: korload"},
      {{ShippedDirectory(), target_, "extra"}, 2, "usage: korload"},
  };
  for (const Case& c : cases) {
    const Outcome run = Korload(scratch_, c.args);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.output;
    EXPECT_THAT(run.output, HasSubstr(c.expected));
    EXPECT_TRUE(TargetNames().empty());
  }
  // --check takes only the data directory, loads nothing and reports counts per table.
  const Outcome check = Korload(scratch_, {"--check", ShippedDirectory()});
  EXPECT_EQ(check.exitStatus, 0) << check.output;
  EXPECT_THAT(check.output, HasSubstr("WWW: 22 fields, 8 indexes, 212 rows checked"));
  // A target that is refused is refused before any row is checked.
  EXPECT_THAT(Korload(scratch_, {ShippedDirectory(), target_ + "/no/such"}).output, Not(HasSubstr("rows checked")));
}

TEST_F(KorloadTest, CharactersStoredAsOthersAreNamedPerRowAndFieldAndStillLoad) {
  const std::string data = CopyOfShipped(scratch_);
  // A country of its own at the end, which no entry names.
  std::string rows = ReadWholeFile(data + "/COUNTRY.tsv");
  ASSERT_EQ(rows.back(), '\n');
  const int line = static_cast<int>(std::count(rows.begin(), rows.end(), '\n')) + 1;
  // Each of these characters is stored by code page 932 as a different one; the warnings list
  // every pair per field, in the order they appear.
  WriteWholeFile(data + "/COUNTRY.tsv", rows + "998\t試験\u301C\u2212\u301C\tTest \u2016 x\n");
  const std::string at = "COUNTRY.tsv:" + std::to_string(line) + ": warning: COUNTRY row " + std::to_string(line - 1);
  const std::string field1 = at + ", field 1 国名: code page 932 stores \u301C (U+301C) as \uFF5E (U+FF5E), "
                                  "\u2212 (U+2212) as \uFF0D (U+FF0D)\n";
  const std::string field2 = at + ", field 2 英語名: code page 932 stores \u2016 (U+2016) as \u2225 (U+2225)\n";
  const Outcome check = Korload(scratch_, {"--check", data});
  EXPECT_EQ(check.exitStatus, 0) << check.output;
  EXPECT_THAT(check.output, HasSubstr(field1));
  EXPECT_THAT(check.output, HasSubstr(field2));
  const Outcome run = Korload(scratch_, {data, target_});
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr(field1));
  std::size_t warnings = 0;
  for (std::size_t at = run.output.find("warning:"); at != std::string::npos; at = run.output.find("warning:", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 2u) << "one a field, none for the shipped rows";

  Reader reader;
  const PHKORTABLE country = reader.Open(target_ + "/COUNTRY");
  const auto stored = reader.Rows(country, {0, 1, 2});
  ASSERT_FALSE(stored.empty());
  // The row stores the replacement characters, so a load with warnings still succeeds with what
  // code page 932 keeps.
  EXPECT_EQ(stored.back(), (std::vector<std::string>{"998", Cp932("試験\uFF5E\uFF0D\uFF5E"), Cp932("Test \u2225 x")}));
}

TEST_F(KorloadTest, AMissingTargetIsMadeInAnExistingDirectoryAndGoneWhenNothingLoaded) {
  // The parent directory exists, so the missing target is created.
  const Outcome made = Korload(scratch_, {ShippedDirectory(), target_ + "/new"});
  EXPECT_EQ(made.exitStatus, 0) << made.output;
  EXPECT_TRUE(std::filesystem::exists(target_ + "/new/WWW.ZBD"));
  // A load that fails at login removes the directory it created.
  const Outcome failed = Korload(scratch_, {ShippedDirectory(), target_ + "/other", "--engine", "NoSuchEngine"});
  EXPECT_EQ(failed.exitStatus, 1) << failed.output;
  EXPECT_FALSE(std::filesystem::exists(target_ + "/other"));
}

TEST_F(KorloadTest, OnlyRegularFilesAreRead) {
  // A directory and a pipe named like a catalogue's files: a problem each, no wait.
  const std::string data = CopyOfShipped(scratch_);
  std::filesystem::remove(data + "/WWW.tsv");
  // A pipe would block whoever opens it for reading; it must be refused as not a regular file
  // instead.
  ASSERT_EQ(mkfifo((data + "/WWW.tsv").c_str(), 0600), 0);
  std::filesystem::remove(data + "/COUNTRY.def");
  std::filesystem::create_directory(data + "/COUNTRY.def");
  const Outcome run = Korload(scratch_, {"--check", data});
  EXPECT_EQ(run.exitStatus, 1) << run.output;
  EXPECT_THAT(run.output, HasSubstr("WWW.tsv: cannot be read (it must be a regular file"));
  EXPECT_THAT(run.output, HasSubstr("COUNTRY.def: cannot be read"));
}

// --- Runs that ended halfway ---------------------------------------------------------

// The target as a first load left it, copied for each round.
class EndedRunTest : public KorloadTest {
 protected:
  // One full load is made per test and kept as pristine, so each round can reset the target by
  // copying rather than loading again.
  void SetUp() override {
    KorloadTest::SetUp();
    ASSERT_EQ(Korload(scratch_, {ShippedDirectory(), target_}).exitStatus, 0);
    pristine_ = scratch_ / "pristine";
    std::filesystem::copy(target_, pristine_);
  }
  void FreshTarget() {
    std::filesystem::remove_all(target_);
    std::filesystem::copy(pristine_, target_);
  }
  // The work directories in the target.
  std::vector<std::string> WorkDirectories() const {
    std::vector<std::string> names = TargetNames();
    // Work directories are the entries whose names start with ".korload-".
    std::erase_if(names, [](const std::string& n) { return n.rfind(".korload-", 0) != 0; });
    return names;
  }
  // Every table whole, with the shipped number of rows.
  void ExpectCatalogue() {
    EXPECT_THAT(TargetNames(), ElementsAre("CATEGORY.ZBD", "CATEGORY.ZBS", "COUNTRY.ZBD", "COUNTRY.ZBS", "WWW.ZBD",
                                           "WWW.ZBS"));
    Problems problems;
    Reader reader;
    // Each table opened from the target must hold as many records as the shipped file has rows.
    for (const Table& table : ReadCatalogue(ShippedDirectory(), problems)) {
      const PHKORTABLE t = reader.Open(target_ + "/" + table.def.name);
      ULONG count = 0;
      EXPECT_EQ(KorQueryRecordCount(reader.login(), t, &count), 0u);
      EXPECT_EQ(count, table.rows.size()) << table.def.name;
      KorClose(reader.login(), t);
    }
  }

  std::string pristine_;
};

// A replace killed at each of its moves: the next run on the target
// finishes it, says so, and leaves no work directory.
TEST_F(EndedRunTest, ReplaceKilledAtEachMoveIsFinishedByTheNextRun) {
  std::vector<Table> tables;
  Problems problems;
  tables = ReadCatalogue(ShippedDirectory(), problems);
  ASSERT_TRUE(problems.empty());
  // Round n kills the child at the n-th call of moveStep; the rounds grow until a run finishes
  // without being killed, up to step 19.
  unsigned step = 1;
  for (; step < 20; ++step) {
    SCOPED_TRACE("killed at move " + std::to_string(step));
    FreshTarget();
    // The load runs in a forked child so that SIGKILL ends it with no cleanup at all; alarm ends a
    // hung child after 60 seconds.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(60);
      LoadOptions options;
      options.replace = true;
      options.moveStep = [step](unsigned at) {
        if (at == step) raise(SIGKILL);
      };
      std::string error;
      // _exit keeps the child from running the parent's test teardown and static destructors.
      _exit(LoadTables(tables, target_, options, error) == LoadResult::kLoaded ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    // Any other end, such as the alarm or a failed load, fails the test.
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    // A run that finishes means the step lies past the last move.
    if (!killed) break;
    // The killed run must leave exactly its own work directory for the next run to find.
    ASSERT_EQ(WorkDirectories().size(), 1u);
    const Outcome next = Korload(scratch_, {ShippedDirectory(), target_, "--replace"});
    EXPECT_EQ(next.exitStatus, 0) << next.output;
    EXPECT_THAT(next.output, HasSubstr("of an ended korload"));
    ExpectCatalogue();
  }
  EXPECT_GT(step, 6u) << "the marker and six moves (three tables aside, three in)";
  ExpectCatalogue();
}

// Work directories: one whose run ended goes, one whose run still holds
// its lock stays, and so does one without a lock whose process runs.
TEST_F(EndedRunTest, OnlyWorkDirectoriesOfEndedRunsAreRemoved) {
  // A child that exits at once yields the process number of a run that has ended, used as the name
  // of a dead run's directory.
  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const std::string dead = target_ + "/.korload-" + std::to_string(ended);
  // Named after this test's own running process with a suffix and given no lock; it must stay.
  const std::string unlocked = target_ + "/.korload-" + std::to_string(getpid()) + "-7";
  // Stays while the child below holds its lock and goes once the child is killed, so for a
  // directory with a lock file the lock, not the number in its name, decides.
  const std::string locked = target_ + "/.korload-1-3";
  for (const std::string& dir : {dead, unlocked, locked}) {
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    // Each directory gets a partial table file, so removal has to handle a directory that is not
    // empty.
    WriteWholeFile(dir + "/CATEGORY.ZBS", "a table being built");
  }
  // The child creates the lock file with reading and writing denied to others and keeps it open
  // until it is killed.
  platform::testing::HoldingChild live([&]() -> std::uint32_t {
    platform::FileHandle h = 0;
    return platform::FileOpen((locked + "/lock").c_str(), platform::OPEN_ACTION_CREATE_IF_NEW,
                              platform::OPEN_ACCESS_READWRITE | platform::OPEN_SHARE_DENYREADWRITE, &h);
  });
  ASSERT_TRUE(live.held());
  const Outcome run = Korload(scratch_, {ShippedDirectory(), target_, "--replace"});
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("removed the work directory .korload-" + std::to_string(ended)));
  EXPECT_THAT(WorkDirectories(), ElementsAre(".korload-1-3", ".korload-" + std::to_string(getpid()) + "-7"));
  // Killing the child frees the lock, so the next run removes .korload-1-3.
  live.Kill();
  const Outcome after = Korload(scratch_, {ShippedDirectory(), target_, "--replace"});
  EXPECT_EQ(after.exitStatus, 0) << after.output;
  EXPECT_THAT(WorkDirectories(), ElementsAre(".korload-" + std::to_string(getpid()) + "-7"))
      << "the lock of an ended run is free; a directory without one stays while its process runs";
}

}  // namespace
}  // namespace kor::korload
