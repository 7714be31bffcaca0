// What only the server backend has: logins refused by the server with its
// reason, the server's own view of a table (columns and values SQL sees),
// and filters judged partly or wholly by the server, held against the table
// engine's answers on the same rows.
#include <string>
#include <utility>
#include <vector>

#include "btrv/korpgsql/test/tables_fixture.h"

namespace kor::pgtest {
namespace {

// Every test here uses a Backend with server set to true, so tables are server tables and Sql can
// be used.
class PgBackend : public KorTables {
 protected:
  void SetUp() override { Start(Backend{"Server", "Pg", true}); }
};

TEST_F(PgBackend, LoginsAreRefusedWithTheServersReason) {
  KORSTATUS status = 0;
  // The wrong password yields no login handle, but the raw status is still handed back. The hex
  // print shows the whole status if its detail differs.
  EXPECT_EQ(Login(&status, "not the password"), 0u);
  EXPECT_EQ(Detail(status), 231) << std::hex << status;
  // A name the server cannot keep whole is refused, not cut.
  PHKORTABLE t = 0;
  // Seventy characters is longer than the server keeps for a name, and the open must fail rather
  // than use a cut name.
  std::string tooLong(70, 'T');
  EXPECT_EQ(Detail(KorOpen(login_, &t, tooLong.data(), 0)), 233);
  // A statement the server refuses leaves its message for the login.
  std::string missing = "NOSUCH";
  EXPECT_EQ(Detail(KorOpen(login_, &t, missing.data(), 0)), 602);
  // Only the call's status is checked; the zeroed buffer is not examined.
  char message[256] = {};
  EXPECT_EQ(KorGetErrorMessage(login_, reinterpret_cast<PBYTE>(message)), 0u);
}

TEST_F(PgBackend, TablesAreServerTablesThatSqlReads) {
  Define("SQLVIEW", {{"TEXT", 0, 20, 0}, {"NUM", 1, 9, 2}, {"FLAG", 2, 1, 0}, {"TIME", 3, 6, 0}, {"DATE", 4, 8, 0}},
         {{"BYTEXT", {{0, 0}}}, {"BYNUM", {{1, 2}}}});
  // Five fields give six columns: the server table carries an integer column ahead of TEXT, NUM,
  // FLAG, TIME and DATE.
  EXPECT_EQ(Sql("SELECT data_type FROM information_schema.columns WHERE table_name = 'SQLVIEW' "
                "ORDER BY ordinal_position"),
            (std::vector<std::string>{"integer", "text", "numeric", "boolean", "time without time zone", "date"}));
  // Only the NUM index matches the pattern, and its definition must be UNIQUE.
  EXPECT_EQ(Sql("SELECT indexdef LIKE '%UNIQUE%' FROM pg_indexes WHERE tablename = 'SQLVIEW' AND indexdef LIKE "
                "'%NUM%'"),
            std::vector<std::string>{"t"});
  PHKORTABLE t = Open("SQLVIEW");
  ASSERT_EQ(KorInitField(login_, t, 0), 0u);
  // Values go in as the library's text forms. "-1234.5" in a two-decimal field reads in SQL as
  // -1234.50, "093015" as 09:30:15, "19950704" as 1995-07-04 and "1" as t.
  for (const auto& [field, value] : std::vector<std::pair<USHORT, std::string>>{
           {0, Cp932("日本語")}, {1, "-1234.5"}, {2, "1"}, {3, "093015"}, {4, "19950704"}}) {
    ASSERT_EQ(Set(t, field, value), 0u) << field;
  }
  ASSERT_EQ(KorInsert(login_, t), 0u);
  // The second row only has its fields initialised. concat_ws skips NULLs, so SQL shows just its
  // false FLAG as "f".
  ASSERT_EQ(KorInitField(login_, t, 0), 0u);
  ASSERT_EQ(KorInsert(login_, t), 0u);
  EXPECT_EQ(Sql("SELECT concat_ws(' ', \"TEXT\", \"NUM\", \"DATE\", \"TIME\", \"FLAG\") FROM \"SQLVIEW\" "
                "ORDER BY \"kor$pos\""),
            (std::vector<std::string>{"日本語 -1234.50 1995-07-04 09:30:15 t", "f"}));
  // A row that SQL writes is a record like any other.
  Sql("INSERT INTO \"SQLVIEW\" (\"TEXT\", \"NUM\") VALUES ('sql', 7)");
  // Under the NUM index this fetch lands on the row SQL wrote. Its 7 reads back as 7.00 because of
  // the field's two decimals.
  ASSERT_EQ(KorSelectIndex(login_, t, 1), 0u);
  ASSERT_EQ(KorFetch(login_, t, 2, 0), 0u);
  EXPECT_EQ(Get(t, 0), "sql");
  EXPECT_EQ(Get(t, 1), "7.00");
  KorClose(login_, t);
}

TEST_F(PgBackend, SqlCallsRunCheckAndOpenResults) {
  std::string create = "CREATE TABLE plain (a integer, b text, n numeric(6,1))";
  ASSERT_EQ(KorDynamicSql(login_, create.data()), 0u);
  // Converted because the library takes CP932 text and the statement holds a Japanese literal.
  std::string insert = Cp932("INSERT INTO plain VALUES (1, 'x', 2.5), (2, 'ワイ', NULL), (3, NULL, -1)");
  ASSERT_EQ(KorDynamicSql(login_, insert.data()), 0u);
  std::string bad = "INSERT INTO nowhere VALUES (1)";
  EXPECT_EQ(Detail(KorDynamicSql(login_, bad.data())), 12);
  char message[256] = {};
  ASSERT_EQ(KorGetErrorMessage(login_, reinterpret_cast<PBYTE>(message)), 0u);
  // The server's message must name the missing table.
  EXPECT_NE(std::string(message).find("nowhere"), std::string::npos) << message;

  // A check parses and plans without running, and spoils no transaction.
  MakeItems("CHECKED", 0);
  PHKORTABLE items = Open("CHECKED");
  ASSERT_EQ(KorBeginWork(login_), 0u);
  ASSERT_EQ(KorInitField(login_, items, 0), 0u);
  ASSERT_EQ(Set(items, 0, "kept"), 0u);
  ASSERT_EQ(KorInsert(login_, items), 0u);
  // Starts at 9 so that both 0 and 1 must have been written by the check.
  USHORT answer = 9;
  std::string wrong = "SELEKT 1";
  ASSERT_EQ(KorSqlCheck(login_, &answer, wrong.data()), 0u);
  EXPECT_EQ(answer, 0);
  std::string right = "DELETE FROM plain";
  ASSERT_EQ(KorSqlCheck(login_, &answer, right.data()), 0u);
  EXPECT_EQ(answer, 1);
  ASSERT_EQ(KorCommitWork(login_), 0u);
  ULONG count = 0;
  ASSERT_EQ(KorQueryRecordCount(login_, items, &count), 0u);
  // One record after commit shows the checks left the open unit of work intact. Three rows in
  // plain show the checked DELETE never ran.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(Sql("SELECT count(*) FROM plain"), std::vector<std::string>{"3"});
  KorClose(login_, items);

  // A query's result opens as a read-only table.
  std::string query = "SELECT a, b, n, a * 2 AS twice, a > 1 AS big FROM plain ORDER BY a DESC";
  // Opening the same query a second time after closing must give the same result.
  for (int round = 0; round < 2; ++round) {
    PHKORTABLE t = 0;
    ASSERT_EQ(KorDynamicSqlOpen(login_, &t, query.data(), 0, nullptr), 0u);
    USHORT fields = 0, none = 0;
    ASSERT_EQ(KorQueryField(login_, t, &none, 0xFFFF, &fields), 0u);
    // One field per select-list item, including the computed twice and big.
    EXPECT_EQ(fields, 5);
    std::string rows;
    for (KORSTATUS rc = KorFetch(login_, t, 1, 0); rc == 0; rc = KorFetch(login_, t, 4, 0)) {
      rows += Get(t, 0) + "," + Utf8(Get(t, 1)) + "," + Get(t, 2) + "," + Get(t, 3) + "," + Get(t, 4) + ";";
    }
    // Rows come back by a descending. NULL text or numeric reads as empty, numeric(6,1) keeps one
    // decimal (-1 becomes -1.0), and the boolean big reads as 1 or 0.
    EXPECT_EQ(rows, "3,,-1.0,6,1;2,ワイ,,4,1;1,x,2.5,2,0;");
    std::string filter = "twice > 3";
    ASSERT_EQ(KorSetFilter(login_, t, filter.data()), 0u);
    ASSERT_EQ(KorQueryRecordCount(login_, t, &count), 0u);
    // The filter can use a computed column: twice is 6 and 4 for a = 3 and 2, which makes two
    // records.
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(KorFetch(login_, t, 1, 0), 0u);
    ASSERT_EQ(Set(t, 1, "no"), 0u);
    // Query results are read-only, so an update is refused.
    EXPECT_EQ(Detail(KorUpdateCurrent(login_, t)), 46);
    ASSERT_EQ(KorClose(login_, t), 0u);
  }
  std::string broken = "SELECT FROM WHERE";
  PHKORTABLE t = 0;
  EXPECT_EQ(Detail(KorDynamicSqlOpen(login_, &t, broken.data(), 0, nullptr)), 232);
}

// The same rows in a table of the table engine and one on the server: every
// condition must select the same records in the same order, whether the
// server judges it, the P-code does, or both share it.
TEST_F(PgBackend, FiltersSelectWhatTheTableEngineSelects) {
  TableSession local;
  local.Start(Backend{"TableEngine", "Btrieve", false});
  const std::vector<FieldSpec> fields = {{"NAME", 0, 20, 0}, {"QTY", 1, 7, 2}, {"NOTE", 0, 20, 0}, {"KANA", 0, 30, 0}};
  const std::vector<IndexSpec> indexes = {{"BYNAME", {{0, 0}}}};
  local.Define("FLT", fields, indexes);
  Define("FLT", fields, indexes);
  PHKORTABLE there = Open("FLT");
  PHKORTABLE here = local.Open("FLT");
  // Both tables get identical fields, indexes and rows; each side is reached through its own
  // login.
  const PHKORLOGIN near = local.login_;
  struct RowSpec {
    const char* name;
    const char* qty;
    const char* note;
    const char* kana;
  };
  // The rows cover edge cases: an empty name, empty quantities, upper and lower case, half-width
  // and full-width kana, kanji, and data holding % and _.
  const RowSpec rows[] = {
      {"abc", "1.5", "abc", "アイウ"}, {"abd", "", "x", "イアン"},       {"b", "-2", "", "ｱｲｳ"},
      {"B", "0", "b", "カキクケコ"},   {"", "7.25", "q", ""},             {"ア", "3", "ア", "アア"},
      {"b c", "99", "b c", "ン"},       {"a_c", "2.5", "a_c", "ガイドン"}, {"zz", "1000", "z", "ア"},
      {"x", "", "", "%ア%"},            {"ｱｲ", "4", "", "ア"},             {"漢字", "5", "", ""},
  };
  for (const RowSpec& row : rows) {
    // Each row is written to the server table and the table-engine table alike.
    for (const auto& [login, t] : {std::pair{login_, there}, std::pair{near, here}}) {
      ASSERT_EQ(KorInitField(login, t, 0), 0u);
      ASSERT_EQ(Set(t, 0, Cp932(row.name), login), 0u);
      ASSERT_EQ(Set(t, 1, row.qty, login), 0u);
      ASSERT_EQ(Set(t, 2, Cp932(row.note), login), 0u);
      ASSERT_EQ(Set(t, 3, Cp932(row.kana), login), 0u);
      ASSERT_EQ(KorInsert(login, t), 0u);
    }
  }
  const char* conditions[] = {
      "QTY > 5",
      "QTY >= 0",
      "QTY < 3",
      "QTY = 0",
      "QTY <> 2",
      "QTY > 2.5 AND QTY < 8",
      "QTY >= -2",
      "NAME = 'abc'",
      "NAME <> 'abc'",
      "NAME > 'b'",
      "NAME <= 'b'",
      "NAME = ''",
      "NAME <> ''",
      "NAME > ''",
      "NAME < 'zzz'",
      "$LIKE(KANA, '%ア%')",
      "$LIKE(KANA, 'ア%')",
      "$LIKE(KANA, '%ン')",
      "$LIKE(KANA, '%')",
      "$LIKE(KANA, 'ア')",
      "$LIKE(NAME, 'a_c')",
      "$LIKE(KANA, '%\\%%')",
      "QTY > 1 OR NAME = 'x'",
      "NAME > 'ア'",
      "$LIKE(KANA, '%ア%') AND QTY > 2",
      "$LIKE(KANA, '%ア_') AND QTY > 0",
      "QTY = 1.50000000000000001",
      "NOTE = NAME",
      "QTY + 1 > 3",
      "$UPPER(NAME) = 'B'",
      "QTY > 1 OR NOTE = NAME",
      "NAME >= 'b' AND NAME < 'c'",
  };
  // Names in fetch order (checked against the reverse order), and the count.
  auto selected = [&](PHKORLOGIN login, PHKORTABLE t, std::string* names, ULONG* count) -> KORSTATUS {
    names->clear();
    // Modes 1 then 4 walk forward. Modes 2 then 3 must walk in reverse, so prepending each name
    // rebuilds the forward string.
    for (KORSTATUS rc = KorFetch(login, t, 1, 0); rc == 0; rc = KorFetch(login, t, 4, 0)) {
      *names += Get(t, 0, login) + "|";
    }
    std::string backwards;
    for (KORSTATUS rc = KorFetch(login, t, 2, 0); rc == 0; rc = KorFetch(login, t, 3, 0)) {
      backwards.insert(0, Get(t, 0, login) + "|");
    }
    EXPECT_EQ(backwards, *names);
    return KorQueryRecordCount(login, t, count);
  };
  // Every condition is tried under both index settings, -1 and 0.
  for (const LONG index : {-1L, 0L}) {
    ASSERT_EQ(KorSelectIndex(login_, there, index), 0u);
    ASSERT_EQ(KorSelectIndex(near, here, index), 0u);
    for (const char* condition : conditions) {
      std::string text = Cp932(condition);
      const KORSTATUS localSet = KorSetFilter(near, here, text.data());
      // The server must accept or refuse a condition exactly as the table engine does. Conditions
      // both refuse are skipped.
      ASSERT_EQ(KorSetFilter(login_, there, text.data()), localSet) << condition;
      if (localSet != 0) continue;
      std::string expected, actual;
      ULONG expectedCount = 0, actualCount = 0;
      ASSERT_EQ(selected(near, here, &expected, &expectedCount), 0u) << condition;
      ASSERT_EQ(selected(login_, there, &actual, &actualCount), 0u) << condition;
      // Compared as UTF-8 so a mismatch prints legible names.
      EXPECT_EQ(Utf8(actual), Utf8(expected)) << condition << " in order " << index;
      EXPECT_EQ(actualCount, expectedCount) << condition;
      // Absolute fetches count through the filter from either end.
      for (const LONG pos : {2L, -2L}) {
        const KORSTATUS localRc = KorFetch(near, here, 5, pos);
        EXPECT_EQ(KorFetch(login_, there, 5, pos), localRc) << condition << " " << pos;
        if (localRc == 0) {
          EXPECT_EQ(Get(there, 0), Get(here, 0, near)) << condition << " " << pos;
        }
      }
    }
  }
  // A condition that does not compile, or is not logical, is refused alike.
  for (const char* bad : {"NOSUCH = 1", "QTY + 1", "QTY >"}) {
    std::string text = bad;
    EXPECT_EQ(KorSetFilter(login_, there, text.data()), KorSetFilter(near, here, text.data())) << bad;
  }
  // Searches: with no filter the condition serves the one fetch; with a
  // filter both hold, and the filter stays.
  ASSERT_EQ(KorClearFilter(login_, there), 0u);
  ASSERT_EQ(KorSelectIndex(login_, there, 0), 0u);
  std::string search = "QTY > 2";
  ASSERT_EQ(KorFetch(login_, there, 1, 0), 0u);
  ASSERT_EQ(KorSearch(login_, there, 4, search.data()), 0u);
  // a_c (QTY 2.5) is the first name after the starting row in this order with QTY above 2.
  EXPECT_EQ(Get(there, 0), "a_c");
  ASSERT_EQ(KorFetch(login_, there, 4, 0), 0u);
  // The plain fetch reaches abc with QTY 1.5, so the condition held for that one search only.
  EXPECT_EQ(Get(there, 0), "abc");
  std::string filter = "$LIKE(NAME, 'a%')";
  ASSERT_EQ(KorSetFilter(login_, there, filter.data()), 0u);
  ASSERT_EQ(KorSearch(login_, there, 2, search.data()), 0u);
  // Of the names matching a%, namely abc, abd and a_c, only a_c has QTY above 2.
  EXPECT_EQ(Get(there, 0), "a_c");
  std::string none = "QTY > 5000";
  EXPECT_EQ(Detail(KorSearch(login_, there, 1, none.data())), 9);
  // A search that finds nothing leaves the current record where it was.
  EXPECT_EQ(Get(there, 0), "a_c");
  EXPECT_EQ(Detail(KorSearch(login_, there, 5, search.data())), 211);
  std::string number = "QTY + 1";
  EXPECT_EQ(Detail(KorSearch(login_, there, 1, number.data())), 209);
  ULONG count = 0;
  ASSERT_EQ(KorQueryRecordCount(login_, there, &count), 0u);
  // Three records match a%, so the filter is still in force after the searches.
  EXPECT_EQ(count, 3u);
  KorClose(login_, there);
  KorClose(near, here);
  local.Stop();
}

}  // namespace
}  // namespace kor::pgtest
