// korsh driven as users script it: the shell runs as a child process on a
// script against a table built for the test, and its transcript and exit
// status are checked; the status messages are checked in process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "btrv/korbtrv/engine/test/table_builder.h"
#include "tools/korload/catalogue_data.h"
#include "tools/korload/loader.h"
#include "tools/korsh/status_text.h"

namespace kor {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::BuildTable;
using testing::ReadWholeFile;
using testing::ScratchDirectory;
using testing::StandardTable;
using testing::WriteWholeFile;

// What one run of korsh left: its standard output and errors, and its exit status. The status is
// -1 when KORSH was not set and nothing ran.
struct Transcript {
  std::string output;
  int exitStatus = -1;
};

class KorshTest : public ::testing::Test {
 protected:
  // Each test gets a fresh scratch directory with the standard table T built in it.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(BuildTable(dir_ / "T.ZBS", dir_ / "T.ZBD", StandardTable()));
  }

  // Runs korsh on `script` with standard output and errors into one file;
  // `environment` ("NAME=value ") comes before the command.
  Transcript Korsh(const std::string& script, const std::string& environment = "") {
    // KORSH holds the path of the korsh binary under test.
    const char* korsh = std::getenv("KORSH");
    EXPECT_NE(korsh, nullptr);
    if (korsh == nullptr) return {};
    WriteWholeFile(dir_ / "script", script);
    // echo writes korsh's own exit status to rc, so std::system answers echo's status, 0, while rc
    // holds korsh's. timeout ends a run that hangs for 60 seconds.
    const std::string command = environment + "timeout 60 '" + std::string(korsh) + "' < '" + (dir_ / "script") +
                                "' > '" + (dir_ / "out") + "' 2>&1; echo $? > '" + (dir_ / "rc") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return Transcript{ReadWholeFile(dir_ / "out"), std::atoi(ReadWholeFile(dir_ / "rc").c_str())};
  }

  ScratchDirectory dir_;
};

// One session writes two records; a second, read-only session sees them and counts them under a
// filter.
TEST_F(KorshTest, ScriptedSessionWritesRecordsThatAnotherSessionCounts) {
  const Transcript run = Korsh("login\n"
                        "open " + (dir_ / "T") + "\n"
                        "fields\n"
                        "init\n"
                        "set 0 いちご\n"
                        "set 1 12.5\n"
                        "insert\n"
                        "init\n"
                        "set 0 りんご\n"
                        "set 0 Snow \u2603\n"
                        "insert\n"
                        "count\n"
                        "fetch first\n"
                        "show\n"
                        "fetch last\n"
                        "fetch next\n"
                        "close\n");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  const std::string& out = run.output;
  EXPECT_THAT(out, HasSubstr(": number\n"));
  EXPECT_THAT(out, AnyOf(HasSubstr("5 NOTE: memo\n"), HasSubstr("5 5: memo\n")));
  EXPECT_THAT(out, HasSubstr("stored as: 12.50\n"));
  // In "Snow ☃" five one-byte characters come before the snowman, so it is byte 6. That set fails,
  // and field 0 keeps りんご.
  EXPECT_THAT(out, HasSubstr("error: the text has no code page 932 form (byte 6"));
  // Both inserts happened, the second with りんご.
  EXPECT_THAT(out, HasSubstr("2 records\n"));
  EXPECT_THAT(out, AnyOf(HasSubstr("0 NAME: いちご\n"), HasSubstr("0 0: いちご\n")));
  EXPECT_THAT(out, HasSubstr(": 12.50\n"));
  // fetch next after fetch last runs past the end.
  EXPECT_THAT(out, HasSubstr("status 0x0009000A: end of data (class 10, detail 9)\n"));
  // No character came out replaced by a question mark.
  EXPECT_THAT(out, Not(HasSubstr("?")));

  // Mode 2 opens read-only; the records are the ones the first session wrote.
  const Transcript again = Korsh("login\nopen " + (dir_ / "T") + " 2\ncount\nfetch abs -1\nshow\n"
                              "filter PRICE > 10\ncount\n");
  EXPECT_EQ(again.exitStatus, 0) << again.output;
  EXPECT_THAT(again.output, HasSubstr("2 records\n"));
  EXPECT_THAT(again.output, HasSubstr(": りんご\n"));
  // The filter answers ok, and only the record priced 12.5 passes PRICE > 10.
  EXPECT_THAT(again.output, HasSubstr("ok\n1 records\n"));
}

// fetch before login is an error but not a usage error. frobnicate is a usage error, so the script
// stops there and count never runs.
TEST_F(KorshTest, FailingCallsAreReportedAndUnknownCommandsEndTheScript) {
  const Transcript run = Korsh("fetch first\n"
                        "login\n"
                        "open " + (dir_ / "missing") + "\n"
                        "open " + (dir_ / "T") + " 1\n"
                        "fetch 7 0\n"
                        "frobnicate\n"
                        "count\n");
  EXPECT_EQ(run.exitStatus, 2) << run.output;
  EXPECT_THAT(run.output, HasSubstr("error: not logged in"));
  EXPECT_THAT(run.output, HasSubstr("(class 4, detail "));
  // Mode 7 passes the shell's own check, and the engine refuses it.
  EXPECT_THAT(run.output, HasSubstr("status 0x00D30002: wrong argument (class 2, detail 211): fetch mode must be 0 to 6\n"));
  EXPECT_THAT(run.output, HasSubstr("error: unknown command \"frobnicate\""));
  EXPECT_THAT(run.output, Not(HasSubstr("records")));
}

// Each ending follows a begun transaction with two deletes. Whatever the ending, the rollback
// notice prints and all three records are still there.
TEST_F(KorshTest, ATransactionLeftOpenIsRolledBackAndSaidSo) {
  std::string fill = "login\nopen " + (dir_ / "T") + "\n";
  for (const char* name : {"a", "b", "c"}) fill += std::string("init\nset 0 ") + name + "\ninsert\n";
  ASSERT_EQ(Korsh(fill).exitStatus, 0);
  struct Ending {
    const char* name;
    const char* script;  // after begin and two deletes
  };
  // For "typo", delte is an unknown command, so the script stops before its rollback and the
  // destructor's rollback undoes the deletes. "end of input" also reaches the destructor.
  for (const Ending& ending : {Ending{"typo", "delte\nrollback\n"}, Ending{"close", "close\n"},
                               Ending{"logout", "logout\n"}, Ending{"quit", "quit\n"}, Ending{"end of input", ""}}) {
    const Transcript run = Korsh("login\nopen " + (dir_ / "T") + "\nbegin\nfetch first\ndelete\nfetch first\ndelete\n" +
                                 ending.script);
    EXPECT_THAT(run.output, HasSubstr("the open transaction was rolled back")) << ending.name;
    const Transcript count = Korsh("login\nopen " + (dir_ / "T") + " 2\ncount\n");
    EXPECT_THAT(count.output, HasSubstr("3 records")) << ending.name;
  }
  // The commit clears inWork_, so close rolls nothing back and the one delete stays.
  const Transcript committed = Korsh("login\nopen " + (dir_ / "T") + "\nbegin\nfetch first\ndelete\ncommit\nclose\n");
  EXPECT_THAT(committed.output, Not(HasSubstr("rolled back")));
  EXPECT_THAT(Korsh("login\nopen " + (dir_ / "T") + " 2\ncount\n").output, HasSubstr("2 records"));
}

// Checks the second comparison in Set: U+301C goes in and U+FF5E comes back, so "stored as" prints
// even though the stored bytes match.
TEST_F(KorshTest, CharactersStoredAsAnotherSaySo) {
  const Transcript run = Korsh("login\nopen " + (dir_ / "T") + "\ninit\nset 0 A\u301CB\nset 0 plain\n");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("stored as: A\uFF5EB\n"));
  EXPECT_THAT(run.output, Not(HasSubstr("stored as: plain")));
}

// Every line ends in CR LF; Run drops the CR, so neither the commands nor the stored text "crlf"
// carry it.
TEST_F(KorshTest, ScriptsWithCrLfLineEndsWork) {
  const Transcript run = Korsh("login\r\nopen " + (dir_ / "T") + "\r\ninit\r\nset 0 crlf\r\ninsert\r\ncount\r\n");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("1 records"));
  // A second session lists crlf with no CR before the line end.
  EXPECT_THAT(Korsh("login\nopen " + (dir_ / "T") + "\nfetch first\nlist 0\n").output, HasSubstr("crlf\n1 records"));
}

// list walks every record. The position it restores afterwards makes the update change the first
// record, not the last one listed.
TEST_F(KorshTest, ListingKeepsTheFetchedRecordCurrent) {
  std::string script = "login\nopen " + (dir_ / "T") + "\n";
  for (const char* name : {"first", "second", "third"}) script += std::string("init\nset 0 ") + name + "\ninsert\n";
  script += "index -1\nfetch first\nlist 0\nset 0 changed\nupdate\nindex -1\nlist 0\n";
  const Transcript run = Korsh(script);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  // In physical order the changed record stays first.
  EXPECT_THAT(run.output, HasSubstr("changed\nsecond\nthird\n3 records"));
}

// Index 0 orders by name and index -1 by insertion. search sideways is a usage error, so the exit
// status is 2.
TEST_F(KorshTest, ListsRecordsInIndexOrderAndSearches) {
  std::string script = "login\nopen " + (dir_ / "T") + "\n";
  for (const char* row : {"pear 3", "apple 12", "fig 7"}) {
    std::string name(row);
    const std::size_t space = name.find(' ');
    script += "init\nset 0 " + name.substr(0, space) + "\nset 1 " + name.substr(space + 1) + "\ninsert\n";
  }
  // list NAME 1 mixes a field name and a field number.
  script += "index 0\nlist NAME 1\nindex -1\nlist 0\nsearch first PRICE > 5\nshow\nsearch sideways PRICE\n";
  const Transcript run = Korsh(script);
  EXPECT_EQ(run.exitStatus, 2) << run.output;
  // Prices print with two decimals, as the engine stores them.
  EXPECT_THAT(run.output, HasSubstr("apple | 12.00\nfig | 7.00\npear | 3.00\n3 records\n"));
  EXPECT_THAT(run.output, HasSubstr("pear\napple\nfig\n3 records\n"));
  // In physical order, search first PRICE > 5 passes pear (3) and stops at apple (12).
  EXPECT_THAT(run.output, AnyOf(HasSubstr("0 NAME: apple\n"), HasSubstr("0 0: apple\n")));
  EXPECT_THAT(run.output, HasSubstr("error: use: search first|last|prev|next <expression>"));
}

// A table with an index without duplicates, loaded the way korload loads
// the catalogue.
class KorshFailureTest : public KorshTest {
 protected:
  // Loads the table ITEMS into dir_ from a def and a tsv file with korload: codes 100 and 200
  // under the unique index BYCODE.
  void SetUp() override {
    KorshTest::SetUp();
    const std::string data = dir_ / "data";
    ASSERT_TRUE(std::filesystem::create_directory(data));
    WriteWholeFile(data + "/ITEMS.def", "field 0 CODE text 3 required\nfield 1 NAME text 20\n"
                                         "index 0 BYCODE CODE:unique\n");
    WriteWholeFile(data + "/ITEMS.tsv", "CODE\tNAME\n100\tapple\n200\tpear\n");
    korload::Problems problems;
    const std::vector<korload::Table> tables = korload::ReadCatalogue(data, problems);
    ASSERT_TRUE(problems.empty()) << problems.lines()[0];
    std::string error;
    ASSERT_EQ(korload::LoadTables(tables, dir_.path(), {}, error), korload::LoadResult::kLoaded) << error;
  }
};

// Each row logs in, runs its commands and expects the added words after the status. No failing
// call changes the exit status from 0.
TEST_F(KorshFailureTest, FailingCallsSayWhatHappened) {
  const std::string items = "open " + (dir_ / "ITEMS") + "\n";
  struct Row {
    const char* name;
    std::string commands;  // after the login
    std::string said;
  } const rows[] = {
      {"missing table", "open " + (dir_ / "MISSING"),
       "(class 4, detail 602): the schema file of the table does not exist; looked for " + (dir_ / "MISSING.ZBS")},
      {"missing directory", "open " + (dir_ / "none/MISSING"),
       "(class 4, detail 603): the directory of the table does not exist; looked for " +
           (dir_ / "none/MISSING.ZBS") + " in " + (dir_ / "none") + ", which is not a directory"},
      {"filter ends early", items + "filter CODE =",
       "(class 15, detail 1001): syntax error in the expression; at byte 7: the expression ends where"},
      {"unclosed text", items + "filter NAME = 'pear",
       "(class 15, detail 1001): syntax error in the expression; at byte 8: \"'pear\""},
      {"unknown field", items + "filter NOPE = 1", "is not a field of the table; no field named NOPE (at byte 1)"},
      {"unknown field after a double-byte text", items + "filter NAME = 'りんご' AND ミス = 1",
       "no field named ミス (at byte 24)"},
      {"unknown function", items + "search first NAME = 'x' AND $FROB(1)", "no function $FROB (at byte 16;"},
      {"mixed types", items + "filter CODE = 1 AND NAME = 'x'", "noticed at byte 10: \"AND NAME = 'x'\""},
      {"not a condition", items + "filter NAME", "(class 2, detail 209): the filter is not a condition"},
      {"duplicate key on insert", items + "init\nset 0 100\ninsert",
       "(class 7, detail 5): duplicate key: another record holds this key value of an index without "
       "duplicates; change the value; the index is 0 BYCODE, whose key CODE = '100' another record holds"},
      {"duplicate key on update", items + "index 0\nfetch last\nset 0 100\nupdate",
       "the index is 0 BYCODE, whose key CODE = '100' another record holds"},
  };
  // Byte positions count the UTF-8 text as typed. In "NAME = 'りんご' AND ミス = 1", each kana takes
  // three bytes, so ミス starts at byte 24.
  for (const Row& row : rows) {
    const Transcript run = Korsh("login\n" + row.commands + "\n");
    EXPECT_EQ(run.exitStatus, 0) << row.name << "\n" << run.output;
    EXPECT_THAT(run.output, HasSubstr(row.said)) << row.name;
  }
  // A record updated without touching its key is no duplicate of itself.
  const Transcript same = Korsh("login\n" + items + "index 0\nfetch first\nset 1 fig\nupdate\n");
  // No status line at all means every call answered ok.
  EXPECT_THAT(same.output, Not(HasSubstr("status"))) << same.output;
}

// The profile names two engines, one whose library does not exist; KOR_PROFILE_PATH points the run
// at this profile.
TEST_F(KorshFailureTest, ALoginTheDispatcherRefusesSaysWhy) {
  WriteWholeFile(dir_ / "KORSQL.INI", "[sqlkorvans]\ndatabase=Btrieve:KORBTRVD;Ghost:NOSUCH\n");
  const std::string profile = "KOR_PROFILE_PATH='" + dir_.path() + "' ";
  // An engine KORSQL.INI does not name.
  const Transcript unknown = Korsh("login Nope\n", profile);
  EXPECT_THAT(unknown.output, HasSubstr("(class 1, detail 0); KORSQL.INI names no engine Nope (its engines: "
                                        "Btrieve:KORBTRVD;Ghost:NOSUCH)"));
  // An engine it names whose library does not load.
  const Transcript missing = Korsh("login Ghost\n", profile);
  EXPECT_THAT(missing.output, HasSubstr("(class 1, detail 0); the library NOSUCH of the engine Ghost does not "
                                        "load: NOSUCH.so is not found along KOR_MODULE_PATH"));
  EXPECT_THAT(Korsh("login Btrieve\n", profile).output, HasSubstr("ok\n"));
}

// The blocks of docs/filters.md: its table (a def and a tsv block) and its
// korsh transcripts, commands and their "→ " answers, which must be what
// korsh answers.
class FilterDocumentTest : public KorshTest {
 protected:
  // One fenced block of the page: the word after the opening fence, and the lines up to the
  // closing fence.
  struct Block {
    std::string kind;
    std::string text;
  };
  static std::vector<Block> Blocks(const std::string& markdown) {
    std::vector<Block> blocks;
    std::size_t at = 0;
    // Only fences that follow a newline are found, so a block starting at the very first byte of
    // the page is skipped.
    while ((at = markdown.find("\n```", at)) != std::string::npos) {
      const std::size_t kindEnd = markdown.find('\n', at + 4);
      const std::size_t end = markdown.find("\n```", kindEnd);
      if (kindEnd == std::string::npos || end == std::string::npos) break;
      // text runs from the line after the opening fence through the newline before the closing
      // fence. Every line of it therefore ends in a newline, which the transcript loop below
      // needs.
      blocks.push_back({markdown.substr(at + 4, kindEnd - at - 4), markdown.substr(kindEnd + 1, end - kindEnd)});
      // Moves past the closing fence so it is not taken for an opening one.
      at = end + 4;
    }
    return blocks;
  }
};

TEST_F(FilterDocumentTest, EveryExampleAnswersAsWritten) {
  const char* root = std::getenv("KOR_TEST_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  const std::vector<Block> blocks = Blocks(ReadWholeFile(std::string(root) + "/docs/filters.md"));
  const std::string data = dir_ / "data";
  ASSERT_TRUE(std::filesystem::create_directory(data));
  int transcripts = 0;
  for (const Block& block : blocks) {
    // The last def block and the last tsv block of the page win.
    if (block.kind == "def") WriteWholeFile(data + "/ITEMS.def", block.text);
    if (block.kind == "tsv") WriteWholeFile(data + "/ITEMS.tsv", block.text);
  }
  korload::Problems problems;
  const std::vector<korload::Table> tables = korload::ReadCatalogue(data, problems);
  ASSERT_TRUE(problems.empty()) << problems.lines()[0];
  std::string error;
  ASSERT_EQ(korload::LoadTables(tables, dir_.path(), {}, error), korload::LoadResult::kLoaded) << error;
  const std::string answer = "\u2192 ";
  for (const Block& block : blocks) {
    if (block.kind != "korsh") continue;
    ++transcripts;
    std::string script = "login\nopen " + (dir_ / "ITEMS") + "\n";
    // login and open each answer ok before the block's own lines.
    std::string expected = "ok\nok\n";
    std::size_t start = 0;
    for (std::size_t end; (end = block.text.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = block.text.substr(start, end - start);
      // A line starting with the arrow is an answer korsh must print; any other line is a command.
      if (line.rfind(answer, 0) == 0) {
        expected += line.substr(answer.size()) + "\n";
      } else {
        script += line + "\n";
      }
    }
    const Transcript run = Korsh(script);
    EXPECT_EQ(run.exitStatus, 0) << block.text;
    // The whole transcript must match, so any extra message fails the test.
    EXPECT_EQ(run.output, expected) << block.text;
  }
  // Zero transcripts would otherwise pass without checking anything.
  EXPECT_GE(transcripts, 5) << "the page's examples were not found";
}

// Checks StatusMessage on chosen statuses. The class is in the low half and the detail in the high
// half: 0x0009000A is class 10, detail 9, and 0x00D30002 is class 2, detail 211.
TEST(KorshStatusTest, MessagesNameClassAndDetail) {
  struct Row {
    KORSTATUS status;
    const char* message;
  } const rows[] = {
      {0, "ok"},
      {0x0009000A, "status 0x0009000A: end of data (class 10, detail 9)"},
      {0x0054000B, "status 0x0054000B: record held by another user (class 11, detail 84): the record is locked "
                   "by another user; try again when it is released"},
      {0x0050000B, "status 0x0050000B: record held by another user (class 11, detail 80): conflict: the record "
                   "was changed by another user since it was read; fetch it again and repeat the change"},
      {KOR_STATUS_NOT_SUPPORTED, "status 0x0385000F: other error (class 15, detail 901): this engine does not "
                                 "offer the call"},
      {0x00630002, "status 0x00630002: wrong argument (class 2, detail 99)"},  // no words: the class alone
      {KOR_STATUS_NO_LOGIN, "status 0x00000001: no login, or the engine does not offer this call (class 1, detail 0)"},
      {0x00010020, "status 0x00010020: unknown class (class 32, detail 1)"},
      {0x00330005, "status 0x00330005: wrong owner (class 5, detail 51): the table is protected by the owner name of "
                   "the user who created it; log in with that user name (login - NAME) to open it"},
  };
  for (const Row& row : rows) EXPECT_EQ(korsh::StatusMessage(row.status), row.message);
}

}  // namespace
}  // namespace kor
