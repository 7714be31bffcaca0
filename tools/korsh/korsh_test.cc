// korsh driven as users script it: the shell runs as a child process on a
// script against a table built for the test, and its transcript and exit
// status are checked; the status messages are checked in process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "btrv/korbtrv/engine/test/table_builder.h"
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

struct Transcript {
  std::string output;
  int exitStatus = -1;
};

class KorshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(BuildTable(dir_ / "T.ZBS", dir_ / "T.ZBD", StandardTable()));
  }

  // Runs korsh on `script` with standard output and errors into one file.
  Transcript Korsh(const std::string& script) {
    const char* korsh = std::getenv("KORSH");
    EXPECT_NE(korsh, nullptr);
    if (korsh == nullptr) return {};
    WriteWholeFile(dir_ / "script", script);
    const std::string command = "'" + std::string(korsh) + "' < '" + (dir_ / "script") + "' > '" +
                                (dir_ / "out") + "' 2>&1; echo $? > '" + (dir_ / "rc") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return Transcript{ReadWholeFile(dir_ / "out"), std::atoi(ReadWholeFile(dir_ / "rc").c_str())};
  }

  ScratchDirectory dir_;
};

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
  EXPECT_THAT(out, HasSubstr("error: the text has no code page 932 form (byte 6"));
  EXPECT_THAT(out, HasSubstr("2 records\n"));
  EXPECT_THAT(out, AnyOf(HasSubstr("0 NAME: いちご\n"), HasSubstr("0 0: いちご\n")));
  EXPECT_THAT(out, HasSubstr(": 12.50\n"));
  EXPECT_THAT(out, HasSubstr("status 0x0009000A: end of data (class 10, detail 9)\n"));
  EXPECT_THAT(out, Not(HasSubstr("?")));

  const Transcript again = Korsh("login\nopen " + (dir_ / "T") + " 2\ncount\nfetch abs -1\nshow\n"
                              "filter PRICE > 10\ncount\n");
  EXPECT_EQ(again.exitStatus, 0) << again.output;
  EXPECT_THAT(again.output, HasSubstr("2 records\n"));
  EXPECT_THAT(again.output, HasSubstr(": りんご\n"));
  EXPECT_THAT(again.output, HasSubstr("ok\n1 records\n"));
}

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
  EXPECT_THAT(run.output, HasSubstr("status 0x00D30002: wrong argument (class 2, detail 211)\n"));
  EXPECT_THAT(run.output, HasSubstr("error: unknown command \"frobnicate\""));
  EXPECT_THAT(run.output, Not(HasSubstr("records")));
}

TEST_F(KorshTest, ATransactionLeftOpenIsRolledBackAndSaidSo) {
  std::string fill = "login\nopen " + (dir_ / "T") + "\n";
  for (const char* name : {"a", "b", "c"}) fill += std::string("init\nset 0 ") + name + "\ninsert\n";
  ASSERT_EQ(Korsh(fill).exitStatus, 0);
  struct Ending {
    const char* name;
    const char* script;  // after begin and two deletes
  };
  for (const Ending& ending : {Ending{"typo", "delte\nrollback\n"}, Ending{"close", "close\n"},
                               Ending{"logout", "logout\n"}, Ending{"quit", "quit\n"}, Ending{"end of input", ""}}) {
    const Transcript run = Korsh("login\nopen " + (dir_ / "T") + "\nbegin\nfetch first\ndelete\nfetch first\ndelete\n" +
                                 ending.script);
    EXPECT_THAT(run.output, HasSubstr("the open transaction was rolled back")) << ending.name;
    const Transcript count = Korsh("login\nopen " + (dir_ / "T") + " 2\ncount\n");
    EXPECT_THAT(count.output, HasSubstr("3 records")) << ending.name;
  }
  const Transcript committed = Korsh("login\nopen " + (dir_ / "T") + "\nbegin\nfetch first\ndelete\ncommit\nclose\n");
  EXPECT_THAT(committed.output, Not(HasSubstr("rolled back")));
  EXPECT_THAT(Korsh("login\nopen " + (dir_ / "T") + " 2\ncount\n").output, HasSubstr("2 records"));
}

TEST_F(KorshTest, CharactersStoredAsAnotherSaySo) {
  const Transcript run = Korsh("login\nopen " + (dir_ / "T") + "\ninit\nset 0 A\u301CB\nset 0 plain\n");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("stored as: A\uFF5EB\n"));
  EXPECT_THAT(run.output, Not(HasSubstr("stored as: plain")));
}

TEST_F(KorshTest, ScriptsWithCrLfLineEndsWork) {
  const Transcript run = Korsh("login\r\nopen " + (dir_ / "T") + "\r\ninit\r\nset 0 crlf\r\ninsert\r\ncount\r\n");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("1 records"));
  EXPECT_THAT(Korsh("login\nopen " + (dir_ / "T") + "\nfetch first\nlist 0\n").output, HasSubstr("crlf\n1 records"));
}

TEST_F(KorshTest, ListingKeepsTheFetchedRecordCurrent) {
  std::string script = "login\nopen " + (dir_ / "T") + "\n";
  for (const char* name : {"first", "second", "third"}) script += std::string("init\nset 0 ") + name + "\ninsert\n";
  script += "index -1\nfetch first\nlist 0\nset 0 changed\nupdate\nindex -1\nlist 0\n";
  const Transcript run = Korsh(script);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("changed\nsecond\nthird\n3 records"));
}

TEST_F(KorshTest, ListsRecordsInIndexOrderAndSearches) {
  std::string script = "login\nopen " + (dir_ / "T") + "\n";
  for (const char* row : {"pear 3", "apple 12", "fig 7"}) {
    std::string name(row);
    const std::size_t space = name.find(' ');
    script += "init\nset 0 " + name.substr(0, space) + "\nset 1 " + name.substr(space + 1) + "\ninsert\n";
  }
  script += "index 0\nlist NAME 1\nindex -1\nlist 0\nsearch first PRICE > 5\nshow\nsearch sideways PRICE\n";
  const Transcript run = Korsh(script);
  EXPECT_EQ(run.exitStatus, 2) << run.output;
  EXPECT_THAT(run.output, HasSubstr("apple | 12.00\nfig | 7.00\npear | 3.00\n3 records\n"));
  EXPECT_THAT(run.output, HasSubstr("pear\napple\nfig\n3 records\n"));
  EXPECT_THAT(run.output, AnyOf(HasSubstr("0 NAME: apple\n"), HasSubstr("0 0: apple\n")));
  EXPECT_THAT(run.output, HasSubstr("error: use: search first|last|prev|next <expression>"));
}

TEST(KorshStatusTest, MessagesNameClassAndDetail) {
  struct Row {
    KORSTATUS status;
    const char* message;
  } const rows[] = {
      {0, "ok"},
      {0x0009000A, "status 0x0009000A: end of data (class 10, detail 9)"},
      {0x0054000B, "status 0x0054000B: record held by another user (class 11, detail 84)"},
      {KOR_STATUS_NOT_SUPPORTED, "status 0x0385000F: other error (class 15, detail 901)"},
      {KOR_STATUS_NO_LOGIN, "status 0x00000001: no login, or the engine does not offer this call (class 1, detail 0)"},
      {0x00010020, "status 0x00010020: unknown class (class 32, detail 1)"},
      {0x00330005, "status 0x00330005: wrong owner (class 5, detail 51): the table is protected by the owner name of "
                   "the user who created it; log in with that user name (login - NAME) to open it"},
  };
  for (const Row& row : rows) EXPECT_EQ(korsh::StatusMessage(row.status), row.message);
}

}  // namespace
}  // namespace kor
