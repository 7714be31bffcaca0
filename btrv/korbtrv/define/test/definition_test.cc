// The definition calls and what the record manager is handed: the type
// rules, which calls each definition state allows, field changes by mode,
// fields that no key may use, the key segment and file layout blocks of both
// schema layouts, the page size from the user profile, and owners.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "btrv/korbtrv/define/test/define_fixture.h"
#include "btrv/korbtrv/status/korerror.h"
#include "kor/btr.h"

namespace kor::testing {
namespace {

// --- Type rules -------------------------------------------------------------

struct TypeRow {
  // Each row gives one field's type, display length (ldsp), decimals (lsyo) and kref as input, the
  // status expected from _DbmCheckFieldParam, and the values expected afterwards; the name only
  // labels the generated test.
  const char* name = "";
  BYTE type = 0;
  USHORT ldsp = 0, lsyo = 0;
  // The MemoInKey and LongTextInKey rows show that a nonzero kref makes types 5 and 6 refused with
  // kErrMemoFieldInKey; for the other types the value changes nothing the rows check.
  BYTE kref = 0;
  USHORT rc = 0;
  // These expectations are read only when rc is zero, so rows that expect a refusal leave them at
  // zero.
  USHORT wantLdsp = 0, wantLsyo = 0, wantLeng = 0, wantKeyType = 0;
};

class TypeRuleTest : public ::testing::TestWithParam<TypeRow> {};

TEST_P(TypeRuleTest, FixesDisplayDecimalsAndStoredLength) {
  const TypeRow& row = GetParam();
  SCMPARAMS p{};
  p.type = row.type;
  p.ldsp = row.ldsp;
  p.lsyo = row.lsyo;
  p.kref = row.kref;
  // 999 is a stored length that no row expects, so if it survives on an accepted field the check
  // did not set the length, and a refused field must still hold it.
  p.leng = 999;
  ASSERT_EQ(_DbmCheckFieldParam(&p), row.rc);
  // On a refusal only the display length and stored length are checked, to prove the call wrote
  // nothing.
  if (row.rc != 0) {
    EXPECT_EQ(p.ldsp, row.ldsp) << "a refused field keeps its values";
    EXPECT_EQ(p.leng, 999);
    return;
  }
  EXPECT_EQ(p.ldsp, row.wantLdsp);
  EXPECT_EQ(p.lsyo, row.wantLsyo);
  EXPECT_EQ(p.leng, row.wantLeng);
  // _DbmDataType returns the key type and writes the stored length into its second argument, and
  // that length must agree with the leng the check just wrote.
  USHORT length = 0;
  EXPECT_EQ(_DbmDataType(&p, &length), row.wantKeyType);
  EXPECT_EQ(length, row.wantLeng);
}

// Columns are name, type, ldsp, lsyo, kref, rc, then the expected ldsp, lsyo, leng and key type.
// NumberCapped traces the caps: 20 digits becomes 15, its 20 decimals become 14 (one below the
// digits), and it is stored in 8 bytes with key type 2. Text keeps its display length as its
// stored length and loses its decimals. Time becomes display 6 in 4 bytes, date becomes display 8
// in 4 bytes, and memo shows 1024 but stores 0 bytes.
INSTANTIATE_TEST_SUITE_P(
    Types, TypeRuleTest,
    ::testing::Values(TypeRow{"Text", 0, 20, 3, 1, 0, 20, 0, 20, 11}, TypeRow{"TextCapped", 0, 2000, 0, 0, 0, 1024, 0, 1024, 11},
                      TypeRow{"TextEmpty", 0, 0, 0, 0, 0, 0, 0, 0, 11},
                      TypeRow{"NumberCapped", 1, 20, 20, 1, 0, 15, 14, 8, 2},
                      TypeRow{"NumberKept", 1, 7, 2, 0, 0, 7, 2, 8, 2},
                      TypeRow{"NumberAllDecimals", 1, 5, 5, 0, 0, 5, 4, 8, 2},
                      TypeRow{"NumberNoDigits", 1, 0, 3, 0, 0, 0, 0, 8, 2},
                      TypeRow{"Logical", 2, 9, 3, 1, 0, 1, 0, 1, 7}, TypeRow{"Time", 3, 0, 2, 0, 0, 6, 0, 4, 4},
                      TypeRow{"Date", 4, 30, 0, 0, 0, 8, 0, 4, 3}, TypeRow{"Memo", 5, 10, 0, 0, 0, 1024, 0, 0, 1},
                      TypeRow{"MemoInKey", 5, 10, 0, 1, kErrMemoFieldInKey},
                      TypeRow{"LongText", 6, 0, 0, 0, 0, 128, 0, 128, 11},
                      TypeRow{"LongTextInKey", 6, 0, 0, 2, kErrMemoFieldInKey},
                      TypeRow{"Unknown", 7, 5, 0, 0, kErrBadFieldType}, TypeRow{"Unknown255", 255, 5, 0, 1, kErrBadFieldType}),
    [](const auto& info) { return std::string(info.param.name); });

// For an unknown type no key type is reported and the length argument is left as the caller set
// it, 77 here. Null pointers give kNoKeyType, or kErrUnreachableBlock from the check.
TEST(DataType, UnknownTypeHasNoKeyType) {
  SCMPARAMS p{};
  p.type = 7;
  USHORT length = 77;
  EXPECT_EQ(_DbmDataType(&p, &length), kNoKeyType);
  EXPECT_EQ(length, 77);
  EXPECT_EQ(_DbmDataType(nullptr, nullptr), kNoKeyType);
  EXPECT_EQ(_DbmCheckFieldParam(nullptr), kErrUnreachableBlock);
}

// --- Definition states ------------------------------------------------------

class StateTest : public DefineTest {};

// A table opened with mode 0 refuses every definition call except adding an index after the
// existing ones, editing its keys, and building it.
TEST_F(StateTest, TableOpenForUseTakesOnlyNewIndexes) {
  CreateSales();
  // Mode 0 opens the table for use, not for redefinition.
  const LHANDLE Tno = Open(Table("SALES"), 0);
  USHORT fno = 0xFFFF;
  const USHORT word = 5;
  EXPECT_EQ(DbmAddField(hLog_, Tno, &fno, "X"), kErrNotInDefinitionMode);
  EXPECT_EQ(DbmModifyField(hLog_, Tno, 0, 4, &word), kErrNotInDefinitionMode);
  EXPECT_EQ(DbmModifyField(hLog_, Tno, 0, 1, "Y"), kErrNotInDefinitionMode);
  EXPECT_EQ(DbmDropField(hLog_, Tno, 5), kErrNotInDefinitionMode);
  USHORT ino = 0;
  EXPECT_EQ(DbmAddIndex(hLog_, Tno, &ino, "FRONT"), kErrNotInDefinitionMode) << "inside the old list";
  USHORT kno = 0xFFFF;
  EXPECT_EQ(DbmAddKey(hLog_, Tno, 0, &kno, 1), kErrNotInDefinitionMode);
  EXPECT_EQ(DbmModifyKey(hLog_, Tno, 0, 0, 7, &word), kErrNotInDefinitionMode);
  EXPECT_EQ(DbmDropKey(hLog_, Tno, 0, 0), kErrNotInDefinitionMode);
  EXPECT_EQ(DbmModifyIndex(hLog_, Tno, 0, 1, "NEW"), kErrNotInDefinitionMode);
  EXPECT_EQ(DbmDropIndex(hLog_, Tno, 0), kErrNotInDefinitionMode);
  EXPECT_EQ(DbmCreateTable(hLog_, Tno, 0), kErrNotInDefinitionMode);
  EXPECT_EQ(DbmChangeName(hLog_, Tno, Table("OTHER").c_str()), kErrNotInDefinitionMode);

  // At the end of the list an index can be added, edited and built.
  ino = 0xFFFF;
  // 0xFFFF asks for a place at the end, and the call writes back the number given, which is 1
  // here, after the table's one index 0.
  ASSERT_EQ(DbmAddIndex(hLog_, Tno, &ino, "BYPRICE"), 0);
  EXPECT_EQ(ino, 1);
  ASSERT_EQ(DbmAddKey(hLog_, Tno, ino, &kno, 1), 0);
  // Mode 7 of DbmModifyKey sets the segment's attribute word; here it makes the new key run in
  // descending order.
  const USHORT descending = kSegmentDescending;
  ASSERT_EQ(DbmModifyKey(hLog_, Tno, ino, kno, 7, &descending), 0);
  ASSERT_EQ(DbmModifyIndex(hLog_, Tno, ino, 1, "PRICEDOWN"), 0);
  char comment[62] = {};
  // The comment can still be read in this state; only the status is checked.
  EXPECT_EQ(DbmQueryInfo(hLog_, Tno, 4, comment), 0);
  // This builds only the new key in the existing data file.
  ASSERT_EQ(DbmCreateIndex(hLog_, Tno), 0);
  ULONG count = 0;
  ASSERT_EQ(DbmSelectIndex(hLog_, Tno, 1), 0) << "the new index's key is the data file's second";
  // The first fetch in the new index's order must land on the record whose field 1 DbmGetValue
  // gives as 3.00.
  ASSERT_EQ(DbmFetch(hLog_, Tno, kFetchFirst, 0), 0);
  char price[32] = {};
  ASSERT_EQ(DbmGetValue(hLog_, Tno, 1, price, nullptr), 0);
  EXPECT_STREQ(price, "3.00");
  // Building the key adds or drops no records, so the count stays 4.
  ASSERT_EQ(DbmQueryRecordCount(hLog_, Tno, &count), 0);
  EXPECT_EQ(count, 4u);
  ASSERT_EQ(DbmClose(hLog_, Tno), 0);

  // The schema file keeps its old list and the key was a temporary one.
  const LHANDLE again = Open(Table("SALES"), 0);
  USHORT indexes = 0;
  EXPECT_EQ(DbmQueryIndex(hLog_, again, nullptr, kScmModeCount, &indexes), 0);
  EXPECT_EQ(indexes, 1);
  EXPECT_EQ(Record(again).idxcnt1, 1);
  EXPECT_EQ(DbmClose(hLog_, again), 0);
}

// Three states are walked in turn: no name (3), a new name without files (2), and a created table
// (1).
TEST_F(StateTest, CreationCallsFollowTheState) {
  // State 3: a definition without a name cannot be created.
  const LHANDLE nameless = Open("", 4);
  AddFields(nameless, {{"A", 0, 4}});
  EXPECT_EQ(DbmCreateTable(hLog_, nameless, 0), kErrNotInDefinitionMode);
  EXPECT_EQ(DbmCreateIndex(hLog_, nameless), kErrNotInDefinitionMode);
  EXPECT_EQ(DbmChangeOwner(hLog_, nameless, 1), kErrNotInDefinitionMode);
  // State 2: a new table has no data file to build keys in yet.
  const LHANDLE fresh = Open(Table("NEW"), 4);
  // A definition with no fields is refused before anything is written.
  EXPECT_EQ(DbmCreateTable(hLog_, fresh, 0), kErrCreateRefused) << "no fields";
  AddFields(fresh, {{"A", 0, 4}, {"M1", 5}, {"M2", 5}});
  EXPECT_EQ(DbmCreateIndex(hLog_, fresh), kErrNotInDefinitionMode);
  EXPECT_EQ(DbmChangeOwner(hLog_, fresh, 1), kErrNotInDefinitionMode);
  EXPECT_EQ(DbmCreateTable(hLog_, fresh, 0), kErrTooManyMemoFields);
  EXPECT_EQ(TableFiles(), std::vector<std::string>{"NEW.ZBS"}) << "nothing created";
  // Dropping field 2 removes M2 and leaves a single memo field, which the create accepts.
  ASSERT_EQ(DbmDropField(hLog_, fresh, 2), 0);
  ASSERT_EQ(DbmCreateTable(hLog_, fresh, 0), 0);
  // Once created, the definition counts as open for reading and writing, which enables key
  // building and owner changes.
  EXPECT_EQ(Record(fresh).scmd, kScmReadWrite);
  // State 1 after a create: keys and owner can be redone, the table rebuilt.
  EXPECT_EQ(DbmCreateIndex(hLog_, fresh), 0);
  EXPECT_EQ(DbmChangeOwner(hLog_, fresh, 1), 0);
  // A field added after the create is taken up by a second create of the same handle.
  AddFields(fresh, {{"B", 1, 5}});
  EXPECT_EQ(DbmCreateTable(hLog_, fresh, 0), 0);
  EXPECT_EQ(DbmClose(hLog_, fresh), 0);
  EXPECT_EQ(DbmClose(hLog_, nameless), 0);
  // Both creates leave the new table without records.
  EXPECT_EQ(Rows(Table("NEW")), std::vector<Row>{});
}

// Table numbers 1 and 49 were never opened in this login, and login handle 0 is refused before the
// table number is looked at.
TEST_F(StateTest, BadHandlesAreRefused) {
  USHORT n = 0;
  EXPECT_EQ(DbmAddField(hLog_, 1, &n, "A"), kErrBadTableNumber);
  EXPECT_EQ(DbmCreateTable(hLog_, 49, 0), kErrBadTableNumber);
  EXPECT_EQ(DbmQueryInfo(0, 1, 1, &n), kErrLoginHandleZero);
}

// --- Field changes ------------------------------------------------------------

class FieldChangeTest : public DefineTest {
 protected:
  // Each test gets fields NAME (text 200), CODE (text 50), NUM (number 9 digits, 2 decimals) and
  // NOTE (text 10), plus index K over fields 0 and 1 as a key 250 bytes long.
  void SetUp() override {
    DefineTest::SetUp();
    Tno_ = Open(Table("T"), 4);
    AddFields(Tno_, {{"NAME", 0, 200}, {"CODE", 0, 50}, {"NUM", 1, 9, 2}, {"NOTE", 0, 10}});
    AddIndex(Tno_, {"K", {{0}, {1}}});
  }
  // Mode 0 of DbmQueryField fills the whole descriptor; the field number goes in by address.
  SCMPARAMS Field(USHORT fno) {
    SCMPARAMS p{};
    EXPECT_EQ(DbmQueryField(hLog_, Tno_, &fno, 0, &p), 0);
    return p;
  }
  LHANDLE Tno_ = 0;
};

// One call of DbmModifyField: the field, the mode, the word passed by address as the new value,
// the status expected, and the type and lengths the field must then show.
struct ModeRow {
  const char* name = "";
  USHORT field = 0;
  USHORT mode = 0;
  USHORT word = 0;
  USHORT rc = 0;
  BYTE type = 0;
  USHORT ldsp = 0, lsyo = 0, leng = 0;
};

class FieldModeTest : public FieldChangeTest, public ::testing::WithParamInterface<ModeRow> {};

TEST_P(FieldModeTest, ChangesThroughTheTypeRules) {
  const ModeRow& row = GetParam();
  // Field 9 does not exist, so there is no descriptor to read before or after; only the status is
  // checked.
  if (row.rc == kScmBadField) {
    EXPECT_EQ(DbmModifyField(hLog_, Tno_, row.field, row.mode, &row.word), row.rc);
    return;
  }
  const SCMPARAMS before = Field(row.field);
  EXPECT_EQ(DbmModifyField(hLog_, Tno_, row.field, row.mode, &row.word), row.rc);
  const SCMPARAMS after = Field(row.field);
  if (row.rc != 0) {
    // A refused change must leave every byte of the descriptor as it was.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "unchanged";
    return;
  }
  EXPECT_EQ(after.type, row.type);
  EXPECT_EQ(after.ldsp, row.ldsp);
  EXPECT_EQ(after.lsyo, row.lsyo);
  EXPECT_EQ(after.leng, row.leng);
  EXPECT_STREQ(after.name, before.name);
}

// Modes 2, 4, 5, 7 and 8 set the type, display length, decimals, attribute and initial value, and
// modes 3, 6 and 9 are refused. DecimalsCapped asks NUM (9 digits) for 12 decimals and gets 8.
// KeyOver255 widens NAME to 206, so the key K would be 206 + 50 = 256 bytes, and it is refused
// with kScmKeyTooLong. TypeToNumber keeps NOTE's display length of 10 and stores it in 8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Modes, FieldModeTest,
    ::testing::Values(ModeRow{"TypeToDate", 3, 2, 4, 0, 4, 8, 0, 4}, ModeRow{"TypeToNumber", 3, 2, 1, 0, 1, 10, 0, 8},
                      ModeRow{"DisplayOfText", 3, 4, 30, 0, 0, 30, 0, 30},
                      ModeRow{"DisplayOfNumber", 2, 4, 40, 0, 1, 15, 2, 8},
                      ModeRow{"DecimalsCapped", 2, 5, 12, 0, 1, 9, 8, 8}, ModeRow{"Attribute", 3, 7, 0x1FF, 0, 0, 10, 0, 10},
                      ModeRow{"InitialValue", 3, 8, 3, 0, 0, 10, 0, 10},
                      ModeRow{"StoredLengthIsNotTheCallers", 3, 3, 5, kErrUnsupportedMode},
                      ModeRow{"OffsetMode", 3, 6, 5, kErrUnsupportedMode},
                      ModeRow{"OtherMode", 3, 9, 5, kErrUnsupportedMode},
                      ModeRow{"UnknownType", 3, 2, 7, kErrBadFieldType},
                      ModeRow{"KeyFieldToMemo", 1, 2, 5, kErrMemoFieldInKey},
                      ModeRow{"KeyFieldToLongText", 0, 2, 6, kErrMemoFieldInKey},
                      ModeRow{"KeyOver255", 0, 4, 206, kScmKeyTooLong}, ModeRow{"NoSuchField", 9, 4, 5, kScmBadField}),
    [](const auto& info) { return std::string(info.param.name); });

// Mode 0 replaces the whole descriptor but keeps the field's name, runs the type rules (20/20
// becomes 15/14, stored in 8 bytes), and ignores the caller's length and offset. The offset
// becomes 200 + 50 + 8 = 258, the sum of the fields before it.
TEST_F(FieldChangeTest, WholeDescriptorAndRename) {
  SCMPARAMS p = Field(3);
  std::strcpy(p.name, "IGNORED");
  p.type = 1;
  p.ldsp = 20;
  p.lsyo = 20;
  p.attr = 0x40;
  p.init = 2;
  p.leng = 1;
  p.offs = 99;
  ASSERT_EQ(DbmModifyField(hLog_, Tno_, 3, 0, &p), 0);
  const SCMPARAMS after = Field(3);
  EXPECT_STREQ(after.name, "NOTE");
  EXPECT_EQ(after.type, 1);
  EXPECT_EQ(after.ldsp, 15);
  EXPECT_EQ(after.lsyo, 14);
  EXPECT_EQ(after.leng, 8);
  EXPECT_EQ(after.offs, 258) << "laid out after the fields before it";
  EXPECT_EQ(after.attr, 0x40);
  EXPECT_EQ(after.init, 2);

  // Mode 1 renames the field; a 21-character name is refused, and a null value for mode 4 is
  // refused with kScmBadMode.
  ASSERT_EQ(DbmModifyField(hLog_, Tno_, 3, 1, "REMARK"), 0);
  EXPECT_STREQ(Field(3).name, "REMARK");
  EXPECT_EQ(DbmModifyField(hLog_, Tno_, 3, 1, "ABCDEFGHIJKLMNOPQRSTU"), kScmNameTooLong);
  EXPECT_EQ(DbmModifyField(hLog_, Tno_, 3, 4, nullptr), kScmBadMode);
}

// Fields 4 (memo) and 5 (long text) can neither be added as segments nor swapped into an existing
// segment. Key 1 of index 0 is K's segment on CODE, which can be moved to the number field 2.
TEST_F(FieldChangeTest, KeylessFieldsCannotBecomeSegments) {
  AddFields(Tno_, {{"MEMO", 5}, {"LONG", 6}});
  USHORT kno = 0xFFFF;
  EXPECT_EQ(DbmAddKey(hLog_, Tno_, 0, &kno, 4), kErrMemoFieldInKey);
  EXPECT_EQ(DbmAddKey(hLog_, Tno_, 0, &kno, 5), kErrMemoFieldInKey);
  USHORT field = 5;
  EXPECT_EQ(DbmModifyKey(hLog_, Tno_, 0, 1, kScmModeSegmentField, &field), kErrMemoFieldInKey);
  field = 2;
  EXPECT_EQ(DbmModifyKey(hLog_, Tno_, 0, 1, kScmModeSegmentField, &field), 0);
  USHORT segmentField = 0;
  USHORT k = 1;
  EXPECT_EQ(DbmQueryKey(hLog_, Tno_, 0, &k, kScmModeSegmentField, &segmentField), 0);
  EXPECT_EQ(segmentField, 2);
  // Index 5 does not exist, so the status is about the index, not the field.
  EXPECT_EQ(DbmAddKey(hLog_, Tno_, 5, &kno, 2), kScmBadIndex);
}

// Info modes 2 and 3 are refused for writing, and a definition not yet created reads header length
// 0 through mode 2; mode 4 stores and returns the comment.
TEST_F(FieldChangeTest, HeaderLengthsBelongToTheEngine) {
  const USHORT word = 4;
  EXPECT_EQ(DbmModifyInfo(hLog_, Tno_, 2, &word), kErrUnsupportedMode);
  EXPECT_EQ(DbmModifyInfo(hLog_, Tno_, 3, &word), kErrUnsupportedMode);
  ASSERT_EQ(DbmModifyInfo(hLog_, Tno_, 4, "sales of the year"), 0);
  char comment[62] = {};
  ASSERT_EQ(DbmQueryInfo(hLog_, Tno_, 4, comment), 0);
  EXPECT_STREQ(comment, "sales of the year");
  USHORT header = 9;
  EXPECT_EQ(DbmQueryInfo(hLog_, Tno_, 2, &header), 0);
  EXPECT_EQ(header, 0);
}

// --- Names ------------------------------------------------------------------

TEST_F(StateTest, ChangeNameGivesANamelessDefinitionItsFiles) {
  // A nameless definition stays at kScmNoFile until it gets a name that fits; a name
  // kTableNameSize characters long is refused, and so is a null one.
  const LHANDLE Tno = Open("", 4);
  AddFields(Tno, {{"A", 0, 4}});
  EXPECT_EQ(DbmChangeName(hLog_, Tno, std::string(kTableNameSize, 'x').c_str()), kScmNameTooLong);
  EXPECT_EQ(DbmChangeName(hLog_, Tno, nullptr), kErrUnreachableBlock);
  EXPECT_EQ(Record(Tno).scmd, kScmNoFile);
  ASSERT_EQ(DbmChangeName(hLog_, Tno, Table("FIRST").c_str()), 0);
  EXPECT_EQ(Record(Tno).scmd, kScmNew);
  EXPECT_EQ(std::string(Record(Tno).fname), Table("FIRST"));
  // A second new name leaves no file behind under the first.
  ASSERT_EQ(DbmChangeName(hLog_, Tno, Table("SECOND").c_str()), 0);
  ASSERT_EQ(DbmCreateTable(hLog_, Tno, 0), 0);
  EXPECT_EQ(TableFiles(), (std::vector<std::string>{"SECOND.ZBD", "SECOND.ZBS"}));
  ASSERT_EQ(DbmClose(hLog_, Tno), 0);
}

// Mode 3 opens the existing table for redefinition; after a rename, the create makes a second,
// empty table and leaves SALES with all its records.
TEST_F(StateTest, ChangeNameOfARedefinitionLeavesTheOldTable) {
  CreateSales();
  const LHANDLE Tno = Open(Table("SALES"), 3);
  ASSERT_EQ(DbmChangeName(hLog_, Tno, Table("COPY").c_str()), 0);
  ASSERT_EQ(DbmCreateTable(hLog_, Tno, 0), 0);
  ASSERT_EQ(DbmClose(hLog_, Tno), 0);
  EXPECT_EQ(Rows(Table("SALES")), Sorted(SalesRows()));
  EXPECT_EQ(Rows(Table("COPY")), std::vector<Row>{}) << "a new table, without records";
}

// --- Blocks for the record manager --------------------------------------------

std::vector<BYTE> Bytes(const BYTE* p, std::size_t n) { return std::vector<BYTE>(p, p + n); }

// One segment of the block handed to the record manager; only the length's low byte is written.
struct Segment16 {
  USHORT offset, length, flags;
  BYTE type;
};

// The block starts with a two-byte little-endian byte count, then 16 bytes per segment: offset in
// bytes 0-1, length in byte 2, flags in bytes 4-5, key type in byte 10, and zero elsewhere. Only
// the low byte of the count is set, so the helper serves up to 15 segments.
std::vector<BYTE> SegmentBlock(const std::vector<Segment16>& segments) {
  std::vector<BYTE> block(2 + 16 * segments.size(), 0);
  block[0] = static_cast<BYTE>(16 * segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    BYTE* s = block.data() + 2 + 16 * i;
    s[0] = static_cast<BYTE>(segments[i].offset);
    s[1] = static_cast<BYTE>(segments[i].offset >> 8);
    s[2] = static_cast<BYTE>(segments[i].length);
    s[4] = static_cast<BYTE>(segments[i].flags);
    s[5] = static_cast<BYTE>(segments[i].flags >> 8);
    s[10] = segments[i].type;
  }
  return block;
}

class BlockTest : public DefineTest {
 protected:
  // A schema in memory with the given fields (type, display length,
  // extended type).
  LHANDLE Schema(bool extended, const std::vector<std::tuple<BYTE, USHORT, BYTE>>& fields,
                 const std::string& file = "") {
    LHANDLE h = 0;
    // An empty file name keeps the schema in memory only, and the last argument chooses the
    // extended layout.
    EXPECT_EQ(ScmOpen(&h, file.c_str(), file.empty() ? kScmNoFile : kScmNew, extended ? 1 : 0), 0);
    for (const auto& [type, ldsp, xtype] : fields) {
      USHORT fno = 0xFFFF;
      EXPECT_EQ(ScmAddField(h, &fno, ("F" + std::to_string(fno)).c_str()), 0);
      SCMPARAMS p{};
      p.type = type;
      p.ldsp = ldsp;
      // The field goes through the type rules first, so that mode 0 stores lengths that are
      // already fixed.
      EXPECT_EQ(_DbmCheckFieldParam(&p), 0);
      EXPECT_EQ(ScmModifyField(h, fno, 0, &p), 0);
      const USHORT x = xtype;
      if (extended) {
        // Mode 10 sets the extended type, and it is used only with the extended layout.
        EXPECT_EQ(ScmModifyField(h, fno, 10, &x), 0);
      }
    }
    return h;
  }
  // This appends a segment on field fno at the end of index ino and gives it an attribute through
  // mode 7.
  void Segment(LHANDLE h, USHORT ino, USHORT fno, USHORT attribute) {
    USHORT kno = 0xFFFF;
    ASSERT_EQ(ScmAddKey(h, ino, &kno, fno), 0);
    ASSERT_EQ(ScmModifyKey(h, ino, kno, 7, &attribute), 0);
  }
  // The buffer is filled with 0xEE so that stray bytes would show; the result is cut to the two
  // count bytes plus the count they hold.
  std::vector<BYTE> IndexBlock(LHANDLE h, USHORT ino) {
    BYTE work[kScmIndexWorkSize];
    std::memset(work, 0xEE, sizeof work);
    EXPECT_EQ(_DbmMakeIndexParam(h, ino, work), 0);
    return Bytes(work, 2 + (work[0] | (work[1] << 8)));
  }
};

// In the expected blocks, offsets are one more than the field offsets, for example the date at 18
// appears as 19. Every segment has 0x0180, has 0x0001 unless it has kSegmentUnique, and has 0x0010
// unless it is its index's last segment. Descending adds 0x0040, modifiable adds 0x0002, and
// attribute 0x80 adds nothing seen here.
TEST_F(BlockTest, StandardSegmentsFromTheirFields) {
  const LHANDLE h = Schema(false, {{0, 10, 0}, {1, 7, 0}, {5, 0, 0}, {4, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  USHORT ino = 0xFFFF;
  ASSERT_EQ(ScmAddIndex(h, &ino, "A"), 0);
  Segment(h, ino, 3, kSegmentUnique | kSegmentDescending);
  Segment(h, ino, 1, kSegmentModifiable);
  Segment(h, ino, 5, 0x80);
  ino = 0xFFFF;
  ASSERT_EQ(ScmAddIndex(h, &ino, "EMPTY"), 0);
  ino = 0xFFFF;
  ASSERT_EQ(ScmAddIndex(h, &ino, "B"), 0);
  Segment(h, ino, 4, 0);
  // Offsets: text 0/10, number 10/8, memo behind the fixed part, date 18,
  // logical 22, time 23.
  EXPECT_EQ(IndexBlock(h, 0), SegmentBlock({{19, 4, 0x0180 | 0x0040 | 0x0010, 3},
                                            {11, 8, 0x0180 | 0x0001 | 0x0002 | 0x0010, 2},
                                            {24, 4, 0x0180 | 0x0001, 4}}));
  // An index without segments gives only a zero count.
  EXPECT_EQ(IndexBlock(h, 1), std::vector<BYTE>({0, 0}));
  EXPECT_EQ(IndexBlock(h, 2), SegmentBlock({{23, 1, 0x0181, 7}}));
  BYTE work[kScmIndexWorkSize];
  // Index 3 does not exist; a null work area is refused before anything is written.
  EXPECT_EQ(_DbmMakeIndexParam(h, 3, work), kScmBadIndex);
  EXPECT_EQ(_DbmMakeIndexParam(h, 0, nullptr), kErrUnreachableBlock);
  ScmClose(h);
}

TEST_F(BlockTest, ExtendedSegmentsTakeTheirKeyTypeFromTheExtendedType) {
  // Extended types 20 (blank-padded text), 16 (day number), 17 (seconds),
  // 21 (full-width padded), 4 passed through.
  const std::string file = Table("X.ZBS");
  // The stored lengths are 10, 4, 4, 6 and 4, so the fields lie at 0, 10, 14, 18 and 24, which
  // appear as 1, 11, 15, 19 and 25 in the block.
  LHANDLE h = Schema(true, {{0, 10, 20}, {4, 0, 16}, {3, 0, 17}, {0, 6, 21}, {3, 0, 4}}, file);
  USHORT ino = 0xFFFF;
  ASSERT_EQ(ScmAddIndex(h, &ino, "ALL"), 0);
  // Only the last segment is unique, so it alone lacks 0x0001, and it lacks 0x0010 as the last
  // segment.
  for (USHORT f = 0; f < 5; ++f) Segment(h, ino, f, f == 4 ? kSegmentUnique : 0);
  const std::vector<BYTE> fromFields = IndexBlock(h, 0);
  EXPECT_EQ(fromFields, SegmentBlock({{1, 10, 0x0191, 0},
                                      {11, 4, 0x0191, 1},
                                      {15, 4, 0x0191, 1},
                                      {19, 6, 0x0191, 0},
                                      {25, 4, 0x0180, 4}}));
  // Written and read back, every segment carries its own offset and length.
  ASSERT_EQ(ScmUpdate(h), 0);
  ASSERT_EQ(ScmClose(h), 0);
  ASSERT_EQ(ScmOpen(&h, file.c_str(), kScmReadOnly, 0), 0);
  EXPECT_EQ(IndexBlock(h, 0), fromFields);
  ASSERT_EQ(ScmClose(h), 0);

  // A segment of its own: 2 bytes from offset 12, inside the day number.
  std::string image = platform::testing::ReadWholeFile(file);
  // The two patched bytes give segment 0 an offset and length of its own, 12 and 2, which override
  // the date field's 10 and 4; 12 lies inside the date at 10 to 13 and appears 1-based as 13.
  const std::size_t index = 122 + 5 * 34;
  image[index + 26] = 12;  // xkoffs of segment 0
  image[index + 58] = 2;   // xklen of segment 0
  WriteWholeFile(file, image);
  ASSERT_EQ(ScmOpen(&h, file.c_str(), kScmReadOnly, 0), 0);
  const std::vector<BYTE> own = IndexBlock(h, 0);
  const std::vector<BYTE> expected = SegmentBlock({{13, 2, 0x0191, 1}});
  // Only segment 0 was patched, so its 16 bytes alone are compared.
  EXPECT_EQ(std::vector<BYTE>(own.begin() + 2, own.begin() + 18), std::vector<BYTE>(expected.begin() + 2, expected.end()));
  ASSERT_EQ(ScmClose(h), 0);
}

struct XtypeRow {
  const char* name;
  BYTE type;
  USHORT ldsp;
  BYTE xtype;
  BYTE keyType;
};

class ExtendedKeyTypeTest : public BlockTest, public ::testing::WithParamInterface<XtypeRow> {};

// Byte 2 + 10 is the first segment's key type. Text padded with blanks (20) gives 0, a day-number
// date (16) and a time in seconds (17) give 1, and standard numbers, dates, times and logicals
// give 2, 3, 4 and 7; the other extended types pass through unchanged.
TEST_P(ExtendedKeyTypeTest, FollowsTheFormTheFieldIsStoredIn) {
  const XtypeRow& row = GetParam();
  const LHANDLE h = Schema(true, {{row.type, row.ldsp, row.xtype}});
  USHORT ino = 0xFFFF;
  ASSERT_EQ(ScmAddIndex(h, &ino, "K"), 0);
  Segment(h, ino, 0, 0);
  EXPECT_EQ(IndexBlock(h, 0).at(2 + 10), row.keyType);
  ScmClose(h);
}

INSTANTIATE_TEST_SUITE_P(
    Xtypes, ExtendedKeyTypeTest,
    ::testing::Values(XtypeRow{"TextZstring", 0, 8, 11, 11}, XtypeRow{"TextString", 0, 8, 0, 0},
                      XtypeRow{"TextCounted", 0, 8, 10, 10}, XtypeRow{"TextBlankPadded", 0, 8, 20, 0},
                      XtypeRow{"NumberInteger", 1, 5, 1, 1}, XtypeRow{"NumberBfloat", 1, 5, 9, 9},
                      XtypeRow{"NumberDecimal", 1, 5, 5, 5},
                      // Numbers, dates, times and logicals in their standard forms.
                      XtypeRow{"NumberStandard", 1, 5, 0, 2}, XtypeRow{"DateStandard", 4, 8, 0, 3},
                      XtypeRow{"DateDayNumber", 4, 8, 16, 1}, XtypeRow{"TimeStandard", 3, 6, 11, 4},
                      XtypeRow{"TimeSeconds", 3, 6, 17, 1}, XtypeRow{"Logical", 2, 1, 0, 7}),
    [](const auto& info) { return std::string(info.param.name); });

struct PageRow {
  const char* profile;  // "" for none
  USHORT textLength;    // one text field of this length makes the record
  USHORT pageSize;
};

class PageSizeTest : public BlockTest, public ::testing::WithParamInterface<PageRow> {};

// The record is one memo field plus text fields of at most 1000 each, so 2000 becomes two fields
// of 1000; the expected reclen equals the text length, so the memo adds nothing to it.
TEST_P(PageSizeTest, FromTheUserProfileWhenTheRecordIsShorter) {
  const PageRow& row = GetParam();
  if (row.profile[0] != '\0') SetPageSize(row.profile);
  std::vector<std::tuple<BYTE, USHORT, BYTE>> fields{{5, 0, 0}};
  // Each pass takes up to 1000 off what is left, until nothing remains.
  for (USHORT left = row.textLength; left > 0; left = static_cast<USHORT>(left - std::min<USHORT>(left, 1000))) {
    fields.emplace_back(0, std::min<USHORT>(left, 1000), 0);
  }
  const LHANDLE h = Schema(false, fields);
  // The block holds a two-byte length, 16, followed by the FSPEC.
  BYTE block[18];
  ASSERT_EQ(_DbmMakeFileParam(h, block), 0);
  FSPEC spec{};
  std::memcpy(&spec, block + 2, sizeof spec);
  EXPECT_EQ(block[0] | (block[1] << 8), 16);
  // (Packed members are read into values, not bound to references.)
  EXPECT_EQ(USHORT{spec.reclen}, row.textLength);
  EXPECT_EQ(USHORT{spec.pagsiz}, row.pageSize);
  EXPECT_EQ(USHORT{spec.idxcnt}, 0);
  EXPECT_EQ(ULONG{spec.reccnt}, 0u);
  EXPECT_EQ(USHORT{spec.flflag}, 1);
  EXPECT_EQ(USHORT{spec.sysrsv}, 0);
  EXPECT_EQ(USHORT{spec.palloc}, 0);
  ScmClose(h);
}

// A profile size is taken only when the record is shorter than it: 1024 serves a 500-byte record
// but not a 1024- or 2000-byte one. 8192, a negative size, junk and no profile all give 4096.
INSTANTIATE_TEST_SUITE_P(Profiles, PageSizeTest,
                         ::testing::Values(PageRow{"", 500, 4096}, PageRow{"8192", 500, 4096},
                                           PageRow{"1024", 2000, 4096}, PageRow{"1024", 500, 1024},
                                           PageRow{"1024", 1024, 4096}, PageRow{"2048", 100, 2048},
                                           PageRow{"-512", 100, 4096}, PageRow{"junk", 100, 4096}));

// A table created with profile size 1024 belongs to the login's user KOR, so another owner name is
// refused with 51. The status info holds the page size little-endian in bytes 2-3.
TEST_F(DefineTest, DataFileGetsTheProfilesPageSizeAndTheOwner) {
  SetPageSize("1024");
  CreateSales();
  std::string path = Table("SALES.ZBD");
  LHANDLE h = 0;
  std::string stranger = "OTHER";
  EXPECT_EQ(BtrOpen2(&h, reinterpret_cast<PBYTE>(path.data()), reinterpret_cast<PBYTE>(stranger.data()), 0), 51)
      << "the login's user owns the new data file";
  std::string owner = "KOR";
  ASSERT_EQ(BtrOpen2(&h, reinterpret_cast<PBYTE>(path.data()), reinterpret_cast<PBYTE>(owner.data()), 0), 0);
  BYTE info[512] = {};
  USHORT length = sizeof info;
  ASSERT_EQ(BtrStatus(h, info, &length), 0);
  EXPECT_EQ(info[2] | (info[3] << 8), 1024);
  ASSERT_EQ(BtrClose(h), 0);

  // The owner can be taken away, and set again.
  const LHANDLE Tno = Open(Table("SALES"), 3);
  // Owner mode 0 lets any name open the data file, and mode 1 sets the owner again.
  ASSERT_EQ(DbmChangeOwner(hLog_, Tno, 0), 0);
  EXPECT_EQ(BtrOpen2(&h, reinterpret_cast<PBYTE>(path.data()), reinterpret_cast<PBYTE>(stranger.data()), 0), 0);
  ASSERT_EQ(BtrClose(h), 0);
  ASSERT_EQ(DbmChangeOwner(hLog_, Tno, 1), 0);
  EXPECT_EQ(BtrOpen2(&h, reinterpret_cast<PBYTE>(path.data()), reinterpret_cast<PBYTE>(stranger.data()), 0), 51);
  ASSERT_EQ(DbmClose(hLog_, Tno), 0);
}

}  // namespace
}  // namespace kor::testing
