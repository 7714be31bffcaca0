// Whole tables on the server backend through the dispatcher: drop, rename,
// copy, names, pack, sort, the table list and the table lock, and the
// redefinition of a table that has records (fields added or narrowed,
// indexes only, failures that leave the table as it was).
#include <string>
#include <vector>

#include "btrv/korpgsql/test/tables_fixture.h"

namespace kor::pgtest {
namespace {

// An index of one segment, added to a definition that is open.
struct OneSegmentIndex {
  const char* name;
  USHORT field;
  USHORT attribute;  // of its one segment
};

class PgTables : public KorTables {
 protected:
  void SetUp() override { Start(Backend{"Server", "Pg", true}); }

  // A further login that must succeed; schema names the sub-database.
  PHKORLOGIN NewLogin(const char* schema = nullptr) {
    KORSTATUS status = 0;
    const PHKORLOGIN login = Login(&status, {}, schema);
    EXPECT_EQ(status, 0u);
    return login;
  }

  // Positions and one column of a table, in physical order: "1:a 2:b".
  std::string Layout(const std::string& table, const std::string& column) {
    std::string text;
    for (const std::string& row : Sql("SELECT \"kor$pos\" || ':' || coalesce(\"" + column + "\"::text, '-') FROM \"" +
                                      table + "\" ORDER BY \"kor$pos\"")) {
      text += (text.empty() ? "" : " ") + row;
    }
    return text;
  }

  bool Exists(const std::string& table) {
    return Sql("SELECT to_regclass('\"" + table + "\"') IS NOT NULL") == std::vector<std::string>{"t"};
  }

  // Adds fields after the last one of a definition that is open.
  void DefineFields(PHKORTABLE t, const std::vector<FieldSpec>& fields) {
    for (const FieldSpec& field : fields) {
      USHORT number = 0xFFFF;
      std::string name = field.name;
      ASSERT_EQ(KorAddField(login_, t, &number, name.data()), 0u);
      SCMPARAMS params{};
      params.type = field.type;
      params.ldsp = field.ldsp;
      params.lsyo = field.lsyo;
      ASSERT_EQ(KorModifyField(login_, t, number, 0, &params), 0u) << field.name;
    }
  }

  void DefineIndex(PHKORTABLE t, const OneSegmentIndex& index) {
    USHORT number = 0xFFFF;
    std::string name = index.name;
    ASSERT_EQ(KorAddIndex(login_, t, &number, name.data()), 0u);
    USHORT segment = 0xFFFF;
    ASSERT_EQ(KorAddKey(login_, t, number, &segment, index.field), 0u);
    USHORT attribute = index.attribute;
    ASSERT_EQ(KorModifyKey(login_, t, number, segment, 7, &attribute), 0u);
  }

  KORSTATUS TryOpen(const std::string& table, PHKORLOGIN login = 0, USHORT mode = 0) {
    if (login == 0) login = login_;
    PHKORTABLE t = 0;
    std::string name = Name(table);
    const KORSTATUS rc = KorOpen(login, &t, name.data(), mode);
    if (rc == 0) KorClose(login, t);
    return rc;
  }

  void Insert(PHKORTABLE t, const std::vector<std::string>& values) {
    ASSERT_EQ(KorInitField(login_, t, 0), 0u);
    for (USHORT f = 0; f < values.size(); ++f) ASSERT_EQ(Set(t, f, values[f]), 0u) << values[f];
    ASSERT_EQ(KorInsert(login_, t), 0u);
  }

  // Inserts a record and gives its position.
  ULONG InsertAt(PHKORTABLE t, const std::vector<std::string>& values) {
    Insert(t, values);
    ULONG pos = 0;
    EXPECT_EQ(KorGetCurrentPos(login_, t, &pos), 0u);
    return pos;
  }

  // A field of the last record in the order of an index.
  std::string Last(PHKORTABLE t, LONG index, USHORT field) {
    EXPECT_EQ(KorSelectIndex(login_, t, index), 0u);
    EXPECT_EQ(KorFetch(login_, t, 2, 0), 0u);
    return Get(t, field);
  }

  // A table: NAME text 20 (index BYNAME), QTY number 7.2 (index BYQTY,
  // unique), NOTE text 40; rows "n<i>", "<i>.25", "row <i>" from i = 1 (not
  // the fixture's MakeItems).
  void MakeNumberedItems(const std::string& table, int rows) {
    Define(table, {{"NAME", 0, 20, 0}, {"QTY", 1, 7, 2}, {"NOTE", 0, 40, 0}},
           {{"BYNAME", {{0, 0}}}, {"BYQTY", {{1, 2}}}});
    PHKORTABLE t = Open(table);
    for (int i = 1; i <= rows; ++i) Insert(t, {"n" + std::to_string(i), std::to_string(i) + ".25", "row " + std::to_string(i)});
    KorClose(login_, t);
  }

  KORSTATUS Drop(const std::string& name, PHKORLOGIN login = 0) {
    std::string text = name;
    return KorDrop(login != 0 ? login : login_, text.data());
  }
  KORSTATUS Rename(const std::string& from, const std::string& to) {
    std::string a = from, b = to;
    return KorRename(login_, a.data(), b.data());
  }
  KORSTATUS Copy(USHORT mode, const std::string& from, const std::string& to) {
    std::string a = from, b = to;
    return KorCopy(login_, mode, a.data(), b.data());
  }
  KORSTATUS Pack(const std::string& name) {
    std::string text = name;
    return KorPack(login_, text.data());
  }
  KORSTATUS TableLock(const std::string& name, USHORT mode, PHKORLOGIN login = 0) {
    std::string text = name;
    return KorTableLock(login != 0 ? login : login_, text.data(), mode);
  }
};

TEST_F(PgTables, DropRenameCopyAndMakePathAnswerAsTheEngine) {
  MakeNumberedItems("ONE", 3);
  MakeNumberedItems("TWO", 1);
  EXPECT_EQ(Drop("NEVER"), 0u) << "a missing table is no failure";
  // Server tables without a definition are not this backend's to touch.
  ASSERT_EQ(Sql("CREATE TABLE \"PLAIN\" (x integer)").size(), 0u);
  EXPECT_EQ(Drop("PLAIN"), 0u);
  EXPECT_TRUE(Exists("PLAIN"));
  EXPECT_EQ(Detail(Rename("PLAIN", "PLAIN2")), 602);
  EXPECT_EQ(Detail(Rename("ONE", "PLAIN")), 80);
  EXPECT_EQ(Detail(Copy(0, "ONE", "PLAIN")), 80);
  EXPECT_EQ(Sql("SELECT count(*) FROM information_schema.columns WHERE table_name = 'PLAIN'"),
            std::vector<std::string>{"1"});

  // A taken name refuses the rename and changes nothing.
  EXPECT_EQ(Detail(Rename("ONE", "TWO")), 80);
  EXPECT_EQ(Detail(Rename("ONE", "/elsewhere/ONE")), 80) << "directories mean nothing on the server";
  EXPECT_EQ(Layout("ONE", "NAME"), "1:n1 2:n2 3:n3");
  EXPECT_EQ(Detail(Rename("NEVER", "OTHER")), 602);
  ASSERT_EQ(Rename("ONE", "UNO"), 0u);
  EXPECT_FALSE(Exists("ONE"));
  EXPECT_EQ(Detail(TryOpen("ONE")), 602);
  EXPECT_EQ(Sql("SELECT name FROM \"kor$schema\" WHERE name IN ('ONE', 'UNO')"), std::vector<std::string>{"UNO"});
  PHKORTABLE uno = Open("UNO");
  ASSERT_EQ(KorFetch(login_, uno, 2, 0), 0u);
  EXPECT_EQ(Get(uno, 2), "row 3");
  KorClose(login_, uno);

  // Mode 1 only asks whether the name is taken.
  EXPECT_EQ(Detail(Copy(1, "UNO", "TWO")), 80);
  EXPECT_EQ(Copy(1, "UNO", "FREE"), 0u);
  EXPECT_FALSE(Exists("FREE"));
  // Mode 0 replaces the target with the definition and records of the base,
  // positions included; new records go after them.
  ASSERT_EQ(Sql("DELETE FROM \"UNO\" WHERE \"kor$pos\" = 2").size(), 0u);
  ASSERT_EQ(Copy(0, "UNO", "TWO"), 0u);
  EXPECT_EQ(Layout("TWO", "NOTE"), "1:row 1 3:row 3");
  PHKORTABLE two = Open("TWO");
  EXPECT_EQ(InsertAt(two, {"n9", "9", "row 9"}), 4u);
  KorClose(login_, two);
  EXPECT_EQ(Detail(Copy(0, "UNO", "UNO")), 228);
  EXPECT_EQ(Detail(Copy(0, "NEVER", "TWO")), 602);
  EXPECT_EQ(Layout("TWO", "NOTE"), "1:row 1 3:row 3 4:row 9") << "a failed copy leaves the target";

  // A table another login has open is not taken from under it.
  PHKORLOGIN other = NewLogin();
  PHKORTABLE theirs = Open("UNO", other);
  EXPECT_EQ(Detail(Drop("UNO")), 85);
  EXPECT_EQ(Detail(Rename("UNO", "DOS")), 85);
  EXPECT_EQ(Detail(Copy(0, "TWO", "UNO")), 85);
  KorClose(other, theirs);
  ASSERT_EQ(Drop("UNO"), 0u);
  EXPECT_FALSE(Exists("UNO"));
  EXPECT_EQ(Sql("SELECT count(*) FROM \"kor$schema\" WHERE name = 'UNO'"), std::vector<std::string>{"0"});

  struct PathCase {
    const char* name;
    USHORT mode;
    const char* path;  // nullptr: refused with detail
    USHORT detail;
  };
  const PathCase paths[] = {{"/data/SALES", 0, "SALES", 0},
                            {"SALES.DAT", 1, "SALES.DAT", 0},
                            {"SALES", 2, nullptr, 217},
                            {"/d/0123456789012345678901234567890123456789012345678901234567890123", 0, nullptr, 233}};
  for (const PathCase& c : paths) {
    char path[128] = {};
    std::string name = c.name;
    const KORSTATUS rc = KorMakePath(login_, path, name.data(), c.mode);
    if (c.path != nullptr) {
      EXPECT_EQ(rc, 0u) << c.name;
      EXPECT_STREQ(path, c.path);
    } else {
      EXPECT_EQ(Detail(rc), c.detail) << c.name;
    }
  }
}

TEST_F(PgTables, PackRenumbersTheRecordsAndKeepsTheOldOnesAsBackup) {
  MakeNumberedItems("PACK.DAT", 6);
  ASSERT_EQ(Sql("DELETE FROM \"PACK.DAT\" WHERE \"kor$pos\" IN (2, 5)").size(), 0u);
  const std::string before = Layout("PACK.DAT", "NOTE");

  // Refused while another login has the table open; nothing changes.
  PHKORLOGIN other = NewLogin();
  PHKORTABLE theirs = Open("PACK.DAT", other, 2);
  EXPECT_EQ(Detail(Pack("PACK.DAT")), 85);
  EXPECT_EQ(Layout("PACK.DAT", "NOTE"), before);
  EXPECT_FALSE(Exists("PACK.BAK"));
  KorClose(other, theirs);

  ASSERT_EQ(Pack("PACK.DAT"), 0u);
  EXPECT_EQ(Layout("PACK.DAT", "NOTE"), "1:row 1 2:row 3 3:row 4 4:row 6");
  EXPECT_EQ(Layout("PACK.BAK", "NOTE"), before);
  // Both are whole tables: indexes, definitions, new positions.
  PHKORTABLE packed = Open("PACK.DAT");
  EXPECT_EQ(Last(packed, 1, 1), "6.25");
  EXPECT_EQ(InsertAt(packed, {"n7", "7", "row 7"}), 5u);
  ASSERT_EQ(KorInitField(login_, packed, 0), 0u);
  std::string seven = "7";
  ASSERT_EQ(KorSetValue(login_, packed, 1, reinterpret_cast<PBYTE>(seven.data())), 0u);
  EXPECT_EQ(Detail(KorInsert(login_, packed)), 5) << "the unique index came along";
  KorClose(login_, packed);
  EXPECT_EQ(Sql("SELECT count(*) FROM \"PACK.DAT\""), std::vector<std::string>{"5"});
  EXPECT_EQ(TryOpen("PACK.BAK"), 0u);

  // An empty table packs too, replacing the backup of the last pack.
  ASSERT_EQ(Sql("DELETE FROM \"PACK.DAT\"").size(), 0u);
  ASSERT_EQ(Pack("PACK.DAT"), 0u);
  EXPECT_EQ(Sql("SELECT count(*) FROM \"PACK.BAK\""), std::vector<std::string>{"0"});
  EXPECT_EQ(Detail(Pack("PACK.BAK")), 228) << "a backup cannot be packed onto itself";
  EXPECT_EQ(Detail(Pack("NEVER")), 602);
}

TEST_F(PgTables, SortWritesTheRecordsInTheOrderOfTheFields) {
  Define("SRC", {{"K", 1, 5, 0}, {"V", 0, 10, 0}, {"M", 5, 100, 0}}, {});
  PHKORTABLE t = Open("SRC");
  for (const auto& row : std::vector<std::vector<std::string>>{{"3", "a"}, {"1", "b"}, {"3", "c"}, {"", "d"}, {"2", "e"}}) {
    Insert(t, row);
  }
  KorClose(login_, t);
  struct SortCase {
    std::vector<std::vector<BYTE>> fields;  // field position, flag byte
    const char* order;                      // V in physical order
  };
  const SortCase cases[] = {
      {{{0, 0}}, "1:d 2:b 3:e 4:a 5:c"},           // empty first, ties in physical order
      {{{0, 0x08}}, "1:a 2:c 3:e 4:b 5:d"},        // descending: empty last
      {{{0, 0x08}, {1, 0x08}}, "1:c 2:a 3:e 4:b 5:d"},
  };
  for (const SortCase& c : cases) {
    std::vector<std::vector<BYTE>> bytes = c.fields;
    std::vector<PSZ> list;
    for (auto& field : bytes) list.push_back(reinterpret_cast<PSZ>(field.data()));
    std::string base = "SRC", sorted = "SORTED";
    ASSERT_EQ(KorSort(login_, 0, base.data(), sorted.data(), static_cast<USHORT>(list.size()), list.data()), 0u);
    EXPECT_EQ(Layout("SORTED", "V"), c.order);
  }
  EXPECT_EQ(Layout("SRC", "V"), "1:a 2:b 3:c 4:d 5:e") << "the base stays as it was";

  std::vector<BYTE> memo = {2, 0}, missing = {9, 0};
  std::string base = "SRC", sorted = "SORTED";
  PSZ memoList[] = {reinterpret_cast<PSZ>(memo.data())};
  PSZ missingList[] = {reinterpret_cast<PSZ>(missing.data())};
  EXPECT_EQ(Detail(KorSort(login_, 0, base.data(), sorted.data(), 1, memoList)), 216);
  EXPECT_EQ(Detail(KorSort(login_, 0, base.data(), sorted.data(), 1, missingList)), 402);
  EXPECT_EQ(Detail(KorSort(login_, 0, base.data(), sorted.data(), 0, memoList)), 404);
  EXPECT_EQ(Layout("SORTED", "V"), "1:c 2:a 3:e 4:b 5:d") << "refusals leave the last sort";
}

TEST_F(PgTables, TheTableListNamesEveryStoredTableOnceAndEnds) {
  ASSERT_EQ(Sql("CREATE SCHEMA listing").size(), 0u);
  PHKORLOGIN lister = NewLogin("listing");
  TBNAME entry{};
  // Nothing stored yet: the end at once.
  EXPECT_EQ(Detail(KorGetTableList(lister, 1, &entry)), 9);

  for (const char* name : {"B.DAT", "A", "C"}) Define(name, {{"F", 0, 10, 0}}, {}, lister);
  PHKORTABLE t = 0;
  std::string a = "A";
  ASSERT_EQ(KorOpen(lister, &t, a.data(), 3), 0u);
  std::string comment = "the first table";
  ASSERT_EQ(KorModifyInfo(lister, t, 4, comment.data()), 0u);
  ASSERT_EQ(KorCreateTable(lister, t), 0u);
  KorClose(lister, t);
  // A definition whose table is gone is no table.
  ASSERT_EQ(Sql("DROP TABLE listing.\"C\"").size(), 0u);

  auto list = [&]() {
    std::vector<std::string> names;
    KORSTATUS rc = KorGetTableList(lister, 1, &entry);
    for (int guard = 0; rc == 0 && guard < 100; ++guard) {
      names.push_back(std::string(entry.tbName) + "|" + entry.record + "|" + entry.label + "|" + entry.comment);
      rc = KorGetTableList(lister, 0, &entry);
    }
    EXPECT_EQ(Detail(rc), 9);
    EXPECT_EQ(Detail(KorGetTableList(lister, 0, &entry)), 9) << "the end stays the end";
    return names;
  };
  const std::vector<std::string> expected = {"A|||the first table", "B.DAT|||"};
  EXPECT_EQ(list(), expected);
  EXPECT_EQ(list(), expected) << "read again (from the dispatcher's cache)";
  // A drop clears the cache; the next list is the server's.
  std::string b = "B.DAT";
  ASSERT_EQ(KorDrop(lister, b.data()), 0u);
  EXPECT_EQ(list(), std::vector<std::string>{"A|||the first table"});
  // Tables of another schema are not this login's.
  EXPECT_EQ(Sql("SELECT count(*) FROM listing.\"kor$schema\""), std::vector<std::string>{"2"});
}

TEST_F(PgTables, ATableLockKeepsOthersOutUntilReleased) {
  MakeNumberedItems("LOCKED", 1);
  PHKORLOGIN other = NewLogin();
  ASSERT_EQ(TableLock("LOCKED", 1), 0u);
  EXPECT_EQ(TryOpen("LOCKED"), 0u) << "the holder itself may open it";
  EXPECT_EQ(Detail(TryOpen("LOCKED", other)), 85);
  EXPECT_EQ(Detail(TableLock("LOCKED", 1, other)), 85);
  EXPECT_EQ(Detail(Drop("LOCKED", other)), 85);
  ASSERT_EQ(TableLock("LOCKED", 0), 0u);
  EXPECT_EQ(TryOpen("LOCKED", other), 0u);
  // The lock is refused while another login has the table open.
  PHKORTABLE theirs = Open("LOCKED", other);
  EXPECT_EQ(Detail(TableLock("LOCKED", 1)), 85);
  KorClose(other, theirs);
  EXPECT_EQ(Detail(TableLock("LOCKED", 2)), 217);
  EXPECT_EQ(Detail(TableLock("NEVER", 1)), 602);
}

// Redefinitions of ITEMS (n<i>, <i>.25, row <i>) with a field added, a
// number narrowed, an index changed, and refused ones.
class PgRedefine : public PgTables {
 protected:
  // Opens the table for redefinition.
  PHKORTABLE Redefine(const std::string& name) { return Open(name, 0, 3); }
};

TEST_F(PgRedefine, ChangedFieldsKeepTheRecordsByNameTheirPositionsAndABackup) {
  MakeNumberedItems("ADD", 4);
  ASSERT_EQ(Sql("DELETE FROM \"ADD\" WHERE \"kor$pos\" = 2").size(), 0u);
  PHKORTABLE t = Redefine("ADD");
  // NOTE goes and a date takes its position: values follow their names, so
  // the date stays empty and nothing counts as left out.
  ASSERT_EQ(KorDropField(login_, t, 2), 0u);
  DefineFields(t, {{"WHEN", 4, 8, 0}});
  ASSERT_EQ(KorCreateTable(login_, t), 0u);
  ULONG notCopied = 99;
  ASSERT_EQ(KorQueryInfo(login_, t, 200, &notCopied), 0u);
  EXPECT_EQ(notCopied, 0u);
  KorClose(login_, t);

  EXPECT_EQ(Layout("ADD", "NAME"), "1:n1 3:n3 4:n4");
  EXPECT_EQ(Layout("ADD", "WHEN"), "1:- 3:- 4:-");
  EXPECT_EQ(Layout("ADD.BAK", "NOTE"), "1:row 1 3:row 3 4:row 4") << "the backup keeps the old table";
  PHKORTABLE added = Open("ADD");
  EXPECT_EQ(Last(added, 1, 1), "4.25");
  EXPECT_EQ(InsertAt(added, {"n5", "5", "20240229"}), 5u);
  KorClose(login_, added);
  EXPECT_EQ(TryOpen("ADD.BAK"), 0u);
}

TEST_F(PgRedefine, ANarrowedNumberLeavesTheValuesItCannotHoldEmpty) {
  MakeNumberedItems("NARROW", 3);
  ASSERT_EQ(Sql("UPDATE \"NARROW\" SET \"QTY\" = 12345.25 WHERE \"kor$pos\" = 2").size(), 0u);
  PHKORTABLE t = Redefine("NARROW");
  USHORT display = 4;
  ASSERT_EQ(KorModifyField(login_, t, 1, 4, &display), 0u);
  EXPECT_EQ(Detail(KorCreateTable(login_, t)), 227);
  ULONG notCopied = 0;
  ASSERT_EQ(KorQueryInfo(login_, t, 200, &notCopied), 0u);
  EXPECT_EQ(notCopied, 1u);
  KorClose(login_, t);
  EXPECT_EQ(Layout("NARROW", "QTY"), "1:1.25 2:- 3:3.25");
  EXPECT_EQ(Layout("NARROW.BAK", "QTY"), "1:1.25 2:12345.25 3:3.25") << "the backup keeps what was left out";
  EXPECT_EQ(Sql("SELECT numeric_precision FROM information_schema.columns WHERE table_name = 'NARROW' AND "
                "column_name = 'QTY'"),
            std::vector<std::string>{"4"});
}

TEST_F(PgRedefine, AnIndexChangeRemakesTheIndexesOnly) {
  MakeNumberedItems("IDX", 3);
  const std::string oid = Sql("SELECT '\"IDX\"'::regclass::oid")[0];
  PHKORTABLE t = Redefine("IDX");
  USHORT descending = 0x08;
  ASSERT_EQ(KorModifyKey(login_, t, 0, 0, 7, &descending), 0u);
  DefineIndex(t, {"BYNOTE", 2, 0});
  ASSERT_EQ(KorCreateTable(login_, t), 0u);
  KorClose(login_, t);
  EXPECT_EQ(Sql("SELECT '\"IDX\"'::regclass::oid")[0], oid) << "the same table, no copy";
  EXPECT_FALSE(Exists("IDX.BAK"));
  EXPECT_EQ(Sql("SELECT count(*) FROM pg_indexes WHERE tablename = 'IDX' AND indexdef LIKE '%\"NOTE\"%'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(Sql("SELECT count(*) FROM pg_indexes WHERE tablename = 'IDX' AND indexdef LIKE '%\"NAME\" DESC%'"),
            std::vector<std::string>{"1"});
  PHKORTABLE used = Open("IDX");
  ASSERT_EQ(KorSelectIndex(login_, used, 0), 0u);
  ASSERT_EQ(KorFetch(login_, used, 1, 0), 0u);
  EXPECT_EQ(Get(used, 0), "n3");
  ASSERT_EQ(KorSelectIndex(login_, used, 2), 0u);
  KorClose(login_, used);
}

TEST_F(PgRedefine, AFailedRedefinitionLeavesTheTableAsItWas) {
  MakeNumberedItems("KEEP", 3);
  ASSERT_EQ(Sql("UPDATE \"KEEP\" SET \"NOTE\" = 'same'").size(), 0u);
  const std::string oid = Sql("SELECT '\"KEEP\"'::regclass::oid")[0];
  const std::string image = Sql("SELECT md5(image) FROM \"kor$schema\" WHERE name = 'KEEP'")[0];
  struct Attempt {
    const char* what;
    bool addField;  // a field change (a copy) as well as the index
    USHORT detail;
  };
  // A unique index on NOTE, whose values repeat: refused by the index
  // alone, and by the copy into the remade table.
  for (const Attempt& attempt : {Attempt{"index only", false, 5}, Attempt{"with a new field", true, 5}}) {
    PHKORTABLE t = Redefine("KEEP");
    if (attempt.addField) DefineFields(t, {{"MORE", 0, 5, 0}});
    DefineIndex(t, {"UNIQUE_NOTE", 2, 2});
    EXPECT_EQ(Detail(KorCreateTable(login_, t)), attempt.detail) << attempt.what;
    KorClose(login_, t);
    EXPECT_EQ(Sql("SELECT '\"KEEP\"'::regclass::oid")[0], oid) << attempt.what;
    EXPECT_EQ(Sql("SELECT md5(image) FROM \"kor$schema\" WHERE name = 'KEEP'")[0], image) << attempt.what;
    EXPECT_EQ(Layout("KEEP", "NAME"), "1:n1 2:n2 3:n3") << attempt.what;
    EXPECT_FALSE(Exists("KEEP.BAK")) << attempt.what;
  }
  // Another login using the table keeps it as it is.
  PHKORLOGIN other = NewLogin();
  PHKORTABLE theirs = Open("KEEP", other, 2);
  PHKORTABLE t = Redefine("KEEP");
  DefineFields(t, {{"MORE", 0, 5, 0}});
  EXPECT_EQ(Detail(KorCreateTable(login_, t)), 85);
  KorClose(other, theirs);
  EXPECT_EQ(KorCreateTable(login_, t), 0u) << "once it is free";
  KorClose(login_, t);
  EXPECT_EQ(Layout("KEEP", "NAME"), "1:n1 2:n2 3:n3");
  EXPECT_TRUE(Exists("KEEP.BAK"));
}

TEST_F(PgRedefine, ANewNameMakesANewTableAndIndexesAddedInUseServeThatOpen) {
  MakeNumberedItems("ORIG", 2);
  PHKORTABLE t = Redefine("ORIG");
  std::string name = "/any/dir/RENAMED";
  EXPECT_EQ(KorChangeOwner(login_, t, 1), 0u) << "the server keeps its own rights";
  ASSERT_EQ(KorChangeName(login_, t, name.data()), 0u);
  EXPECT_EQ(Detail(KorChangeOwner(login_, t, 1)), 219) << "a new table has no owner yet";
  ASSERT_EQ(KorCreateTable(login_, t), 0u);
  KorClose(login_, t);
  EXPECT_EQ(Layout("ORIG", "NAME"), "1:n1 2:n2");
  EXPECT_EQ(Layout("RENAMED", "NAME"), "");

  PHKORTABLE used = Open("ORIG");
  EXPECT_EQ(Detail(KorChangeName(login_, used, name.data())), 219);
  // A unique index over repeated values is refused; another one serves
  // the open, and the stored definition does not change.
  ASSERT_EQ(Sql("UPDATE \"ORIG\" SET \"NOTE\" = 'same'").size(), 0u);
  DefineIndex(used, {"UNOTE", 2, 2});
  EXPECT_EQ(Detail(KorCreateIndex(login_, used)), 5);
  ASSERT_EQ(KorDropIndex(login_, used, 2), 0u);
  DefineIndex(used, {"BYNOTE", 0, 0x08});
  ASSERT_EQ(KorCreateIndex(login_, used), 0u);
  ASSERT_EQ(KorSelectIndex(login_, used, 2), 0u);
  ASSERT_EQ(KorFetch(login_, used, 1, 0), 0u);
  EXPECT_EQ(Get(used, 0), "n2");
  KorClose(login_, used);
  PHKORTABLE again = Open("ORIG");
  EXPECT_EQ(Detail(KorSelectIndex(login_, again, 2)), 6);
  KorClose(login_, again);
}

}  // namespace
}  // namespace kor::pgtest
