// Defining, creating, maintaining and searching tables end to end through
// the Kor API: KORSQL forwards to KORBTRVD, and the trace window sees each
// call in its own format.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "btrv/korbtrv/front/test/api_fixture.h"
#include "kor/korapi.h"

namespace kor {
namespace {

using namespace api_testing;

// The definition modes used here, 4 for the standard layout and 6 for the extended one; the engine
// test's mode table calls them Define and DefineExtended.
constexpr USHORT kDefineNew = 4;
constexpr USHORT kDefineNewExtended = 6;
// The key attribute byte that makes BYNO read the record with NO 10000 first and the one with 9
// last.
constexpr USHORT kDescending = 0x08;

// Formats a table number as the trace lines show it, with four hex digits after 0x; table 1 gives
// "0x0001".
std::string Hex(ULONG value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

class DefinitionTest : public ApiTest {
 protected:
  // Adds a field of a type and display length and returns its number.
  USHORT AddField(PHKORLOGIN h, PHKORTABLE t, const char* name, USHORT type, USHORT display) {
    // Preset to a value no call hands out, so a KorAddField that fails without writing the number
    // shows up in the returned value.
    USHORT fno = 0xEEEE;
    EXPECT_EQ(KorAddField(h, t, &fno, Text(name)), 0u) << name;
    // Field attribute 2 is the type and 4 the display length; the field query reads them back as
    // type and ldsp.
    EXPECT_EQ(KorModifyField(h, t, fno, 2, &type), 0u) << name;
    EXPECT_EQ(KorModifyField(h, t, fno, 4, &display), 0u) << name;
    return fno;
  }
  // Adds an index of one segment on field fno with the attribute byte.
  void AddIndex(PHKORLOGIN h, PHKORTABLE t, const char* name, USHORT fno, USHORT attribute) {
    USHORT ino = 0xEEEE;
    USHORT kno = 0xEEEE;
    // An ASSERT in a void helper leaves only the helper, so the calling test runs on and its later
    // checks report the damage.
    ASSERT_EQ(KorAddIndex(h, t, &ino, Text(name)), 0u);
    ASSERT_EQ(KorAddKey(h, t, ino, &kno, fno), 0u);
    // Key attribute 7 takes the attribute byte, such as kDescending.
    ASSERT_EQ(KorModifyKey(h, t, ino, kno, 7, &attribute), 0u);
  }
  void Insert(PHKORLOGIN h, PHKORTABLE t, const char* name, const char* number) {
    // Mode 0 clears the record buffer first, so no value from the previous insert carries over.
    ASSERT_EQ(KorInitField(h, t, 0), 0u);
    ASSERT_EQ(KorSetValue(h, t, 0, reinterpret_cast<PBYTE>(Text(name))), 0u);
    ASSERT_EQ(KorSetValue(h, t, 1, reinterpret_cast<PBYTE>(Text(number))), 0u);
    ASSERT_EQ(KorInsert(h, t), 0u);
  }
  // Field 0 of every record in the order of key `index` (-1: physical).
  std::vector<std::string> Names(PHKORLOGIN h, PHKORTABLE t, LONG index) {
    std::vector<std::string> names;
    EXPECT_EQ(KorSelectIndex(h, t, index), 0u);
    for (KORSTATUS s = KorFetch(h, t, 1, 0); s == 0; s = KorFetch(h, t, 4, 0)) names.push_back(Value(h, t, 0));
    return names;
  }
  // A table NAME (text 20), NO (number 6) with the index BYNO descending,
  // created in the given definition mode and holding three records.
  void MakeNumbered(PHKORLOGIN h, const std::string& name, USHORT mode) {
    PHKORTABLE t = 0;
    ASSERT_EQ(Open(h, name, mode, &t), 0u);
    // Field 0 is NAME, type 0 with display 20; field 1 is NO, type 1 with display 6.
    AddField(h, t, "NAME", 0, 20);
    AddField(h, t, "NO", 1, 6);
    AddIndex(h, t, "BYNO", 1, kDescending);
    ASSERT_EQ(KorCreateTable(h, t), 0u);
    ASSERT_EQ(KorClose(h, t), 0u);
    ASSERT_EQ(Open(h, name, 0, &t), 0u);
    // The physical order is 9, 10000, 90. Read through BYNO it is 10000, 90, 9, which is numeric
    // order. Descending text order would give "90", "9", "10000", so this check shows that NO
    // compares as a number.
    Insert(h, t, "nine", "9");
    Insert(h, t, "ten thousand", "10000");
    Insert(h, t, "ninety", "90");
    ASSERT_EQ(KorClose(h, t), 0u);
  }
};

// Runs each test once per definition mode, standard and extended.
class LayoutTest : public DefinitionTest, public ::testing::WithParamInterface<USHORT> {};

TEST_P(LayoutTest, DefinedTableReadsBackAndOrdersByItsIndex) {
  const PHKORLOGIN h = Login();
  MakeNumbered(h, "NUM", GetParam());

  PHKORTABLE t = 0;
  ASSERT_EQ(Open(h, "NUM", 0, &t), 0u);
  USHORT count = 0;
  // A null field number with selector 0xFFFF asks for the number of fields instead of one field's
  // parameters.
  ASSERT_EQ(KorQueryField(h, t, nullptr, 0xFFFF, &count), 0u);
  EXPECT_EQ(count, 2);
  SCMPARAMS field{};
  USHORT fno = 1;
  ASSERT_EQ(KorQueryField(h, t, &fno, 0, &field), 0u);
  EXPECT_STREQ(field.name, "NO");
  EXPECT_EQ(field.type, 1);
  // The stored length of NO is 8, while its display length is the 6 that was set.
  EXPECT_EQ(field.leng, 8);
  EXPECT_EQ(field.ldsp, 6);
  EXPECT_EQ(field.kref, 1);
  char indexName[22] = "";
  USHORT ino = 0;
  // Selector 1 writes the name of index number ino into a zero-filled 22-byte buffer.
  ASSERT_EQ(KorQueryIndex(h, t, &ino, 1, indexName), 0u);
  EXPECT_STREQ(indexName, "BYNO");
  // Index 0 is BYNO, read descending by number; -1 reads in physical order, which here is the
  // insertion order.
  EXPECT_EQ(Names(h, t, 0), (std::vector<std::string>{"ten thousand", "ninety", "nine"}));
  EXPECT_EQ(Names(h, t, -1), (std::vector<std::string>{"nine", "ten thousand", "ninety"}));
  EXPECT_EQ(KorClose(h, t), 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest, ::testing::Values(kDefineNew, kDefineNewExtended),
                         [](const ::testing::TestParamInfo<USHORT>& info) {
                           // Names each instance Standard or Extended after its mode.
                           return info.param == kDefineNew ? std::string("Standard") : std::string("Extended");
                         });

// A table open in mode 0 refuses a new field and a new create with Status(219, 2), but it accepts
// an index, which KorCreateIndex builds over the existing records.
TEST_F(DefinitionTest, TableOpenForUseTakesNewIndexesOnlyAtTheEnd) {
  const PHKORLOGIN h = Login();
  MakeNumbered(h, "NUM", kDefineNew);
  PHKORTABLE t = 0;
  ASSERT_EQ(Open(h, "NUM", 0, &t), 0u);
  USHORT fno = 0;
  EXPECT_EQ(KorAddField(h, t, &fno, Text("MORE")), Status(219, 2));
  EXPECT_EQ(KorCreateTable(h, t), Status(219, 2));
  AddIndex(h, t, "BYNAME", 0, 0);
  ASSERT_EQ(KorCreateIndex(h, t), 0u);
  // The new index BYNAME is number 1 and ascends on NAME as text: "nine" < "ninety" < "ten
  // thousand".
  EXPECT_EQ(Names(h, t, 1), (std::vector<std::string>{"nine", "ninety", "ten thousand"}));
  EXPECT_EQ(KorClose(h, t), 0u);
}

TEST_F(DefinitionTest, FileCallsTakeAnyLogin) {
  ASSERT_TRUE(Build("T"));
  // A dispatcher handle whose backend login failed reaches the backend with
  // no login of its own; the file calls do not look at it.
  PHKORLOGIN none = 0;
  // Nine bytes is one more than a user name may have, so the login fails with Status(201, 3).
  ASSERT_EQ(KorLogin(&none, Text("ABCDEFGHI"), nullptr, nullptr, nullptr), Status(201, 3));
  logins_.push_back(none);

  char path[128] = "";
  // Mode 1 gives the path of the table's data file; mode 2 is refused with Status(217, 2).
  EXPECT_EQ(KorMakePath(none, path, Text(Table("T")), 1), 0u);
  EXPECT_EQ(path, Data("T"));
  EXPECT_EQ(KorMakePath(none, path, Text(Table("T")), 2), Status(217, 2));
  // Copy mode 1 returns 0 but makes nothing when the target is missing, and mode 0 makes the
  // target. Once the target exists, mode 1 and a rename onto it both end with detail 80.
  EXPECT_EQ(KorCopy(none, 1, Text(Table("T")), Text(Table("U"))), 0u);
  EXPECT_FALSE(std::filesystem::exists(Data("U")));
  EXPECT_EQ(KorCopy(none, 0, Text(Table("T")), Text(Table("U"))), 0u);
  EXPECT_TRUE(std::filesystem::exists(Data("U")));
  EXPECT_EQ(KOR_STATUS_DETAIL(KorCopy(none, 1, Text(Table("T")), Text(Table("U")))), 80u);
  EXPECT_EQ(KOR_STATUS_DETAIL(KorRename(none, Text(Table("T")), Text(Table("U")))), 80u);
  EXPECT_EQ(KorRename(none, Text(Table("U")), Text(Table("V"))), 0u);
  EXPECT_EQ(KorDrop(none, Text(Table("V"))), 0u);
  EXPECT_EQ(KorDrop(none, Text(Table("V"))), 0u) << "missing files are no failure";
  EXPECT_FALSE(std::filesystem::exists(Data("V")));
  // T is still there after the copies, the refused rename and the drops.
  EXPECT_TRUE(std::filesystem::exists(Data("T")));
}

TEST_F(DefinitionTest, SortPackAndSearchThroughTheApi) {
  const PHKORLOGIN h = Login();
  MakeNumbered(h, "NUM", kDefineNew);

  // Each sort entry is a field number followed by an attribute byte; here that is NO, descending.
  BYTE byNumberDescending[] = {1, kDescending};
  PSZ fields[] = {reinterpret_cast<PSZ>(byNumberDescending)};
  // Sorts NUM into the new table SORTED, whose physical order then runs 10000, 90, 9.
  ASSERT_EQ(KorSort(h, 0, Text(Table("NUM")), Text(Table("SORTED")), 1, fields), 0u);
  PHKORTABLE t = 0;
  ASSERT_EQ(Open(h, "SORTED", 0, &t), 0u);
  EXPECT_EQ(Names(h, t, -1), (std::vector<std::string>{"ten thousand", "ninety", "nine"}));
  EXPECT_EQ(KorClose(h, t), 0u);

  // Packing leaves a file with the extension .$BD next to the table and keeps all three records.
  ASSERT_EQ(KorPack(h, Text(Table("NUM"))), 0u);
  EXPECT_TRUE(std::filesystem::exists(Table("NUM") + ".$BD"));
  ASSERT_EQ(Open(h, "NUM", 0, &t), 0u);
  EXPECT_EQ(Names(h, t, -1).size(), 3u);

  // The search runs along BYNO descending. Mode 1 finds the first match, 90, and mode 4 the next
  // one, 9. Another mode 4 has no match left and gives detail 9; mode 5 is refused with detail
  // 211.
  ASSERT_EQ(KorSelectIndex(h, t, 0), 0u);
  EXPECT_EQ(KorSearch(h, t, 1, Text("NO < 100")), 0u);
  EXPECT_EQ(Value(h, t, 0), "ninety");
  EXPECT_EQ(KorSearch(h, t, 4, Text("NO < 100")), 0u);
  EXPECT_EQ(Value(h, t, 0), "nine");
  EXPECT_EQ(KOR_STATUS_DETAIL(KorSearch(h, t, 4, Text("NO < 100"))), 9u);
  EXPECT_EQ(Value(h, t, 0), "nine") << "a failed search keeps the current record";
  EXPECT_EQ(KOR_STATUS_DETAIL(KorSearch(h, t, 5, Text("NO < 100"))), 211u);
  EXPECT_EQ(KorClose(h, t), 0u);
}

TEST_F(DefinitionTest, EachCallIsTracedInItsOwnFormat) {
  TraceViewer viewer;
  ASSERT_NE(viewer.Handle(), 0u);
  const PHKORLOGIN h = Login();
  ASSERT_TRUE(Build("T"));
  char word[] = "MUNGOLDY-FAWKE";
  // Mode 1 traces every call, not just failed ones. The result carries the trace message number in
  // its high 16 bits and 1 in its low 16 bits. Login and Build ran before the attach, so they
  // leave no line.
  ASSERT_EQ(KorAttachTrace(word, viewer.Handle(), 1), 0x14D20001u);

  PHKORTABLE t = 0;
  ASSERT_EQ(Open(h, "NEW", kDefineNew, &t), 0u);
  USHORT fno = 0;
  ASSERT_EQ(KorAddField(h, t, &fno, Text("NAME")), 0u);
  USHORT display = 10;
  ASSERT_EQ(KorModifyField(h, t, fno, 4, &display), 0u);
  SCMPARAMS field{};
  ASSERT_EQ(KorQueryField(h, t, nullptr, 0xFFFF, &field), 0u);
  USHORT ino = 0;
  ASSERT_EQ(KorAddIndex(h, t, &ino, Text("BYNAME")), 0u);
  USHORT kno = 0;
  ASSERT_EQ(KorAddKey(h, t, ino, &kno, fno), 0u);
  USHORT count = 0;
  ASSERT_EQ(KorQueryKey(h, t, ino, nullptr, 0xFFFF, &count), 0u);
  ASSERT_EQ(KorQueryIndex(h, t, nullptr, 0xFFFF, &count), 0u);
  ASSERT_EQ(KorCreateTable2(h, t, 1), 0u);
  ASSERT_EQ(KorClose(h, t), 0u);
  char path[128] = "";
  // This call fails, so its line has class 02, detail 217, and "(?)" where the path would be.
  EXPECT_NE(KorMakePath(h, path, Text("X"), 2), 0u);
  ASSERT_EQ(KorMakePath(h, path, Text("X"), 0), 0u);
  ASSERT_EQ(KorCopy(h, 1, Text("X"), Text("Y")), 0u);
  ASSERT_EQ(KorDrop(h, Text("X")), 0u);
  ASSERT_EQ(Open(h, "T", 0, &t), 0u);
  EXPECT_NE(KorSearch(h, t, 0, Text("PRICE > 1")), 0u);

  // The backend traces its own login handle, which the dispatcher's stands for.
  const std::vector<std::string> lines = viewer.Lines();
  ASSERT_FALSE(lines.empty());
  // The handle is the text from the first "0x" of the first line up to the comma after it. In
  // "00:KorOpen( 0x0003, ..." that is "0x0003", the backend's handle and not h.
  const std::size_t handleAt = lines[0].find("0x");
  const std::string H = lines[0].substr(handleAt, lines[0].find(',', handleAt) - handleAt);
  const std::string T = Hex(t);
  // Each line has the status class in two digits, then the call with its arguments, then "|" and
  // the detail. Table paths are cut to 20 characters, and value-pointer arguments leave an empty
  // slot.
  const std::vector<std::string> expected = {
      "00:KorOpen( " + H + ", 0x0001, \"" + Table("NEW").substr(0, 20) + "\", 4 )|0",
      "00:KorAddField( " + H + ", 0x0001, 0, \"NAME\" )|0",
      "00:KorModifyField( " + H + ", 0x0001, 0, 4, )|0",
      "00:KorQueryField( " + H + ", 0x0001, 0, 65535, )|0",
      "00:KorAddIndex( " + H + ", 0x0001, 0, \"BYNAME\" )|0",
      "00:KorAddKey( " + H + ", 0x0001, 0, 0, 0 )|0",
      "00:KorQueryKey( " + H + ", 0x0001, 0, 0, 65535, )|0",
      "00:KorQueryIndex( " + H + ", 0x0001, 0, 65535, )|0",
      "00:KorCreateTable2( " + H + ", 0x0001, 1 )|0",
      "00:KorClose( " + H + ", 0x0001 )|0",
      "02:KorMakePath( \"(?)\", \"X\", 2 )|217",
      "00:KorMakePath( \"X.ZBS\", \"X\", 0 )|0",
      "00:KorCopy( " + H + ", 1, \"X\", \"Y\" )|0",
      "00:KorDrop( \"X\" )|0",
      "00:KorOpen( " + H + ", " + T + ", \"" + Table("T").substr(0, 20) + "\", 0 )|0",
      "02:KorSearch( " + H + ", " + T + " 0 PRICE > 1 )|211",
  };
  // The lines are compared as a whole, so any extra, missing or reordered line fails the test.
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(KorClose(h, t), 0u);
}

}  // namespace
}  // namespace kor
