// Tests of the database manager below the API front: the file-name rule,
// login handles, what an open in each mode leaves in the table record, the
// release of everything a failed open took, and the end of the record
// manager under open tables. The configuration (KORSQL.INI with number-null
// mode 1 and three open attempts) comes from the test's environment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "btrv/korbtrv/dlb/dlb.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/engine/test/table_builder.h"
#include "btrv/korbtrv/field/field.h"
#include "btrv/korbtrv/status/korerror.h"

namespace kor {
namespace {

using testing::BuildTable;
using testing::ScratchDirectory;
using testing::StandardTable;

// One table name with the schema file name (mode 0) and data file name (mode 1) that
// DbmMakeFileName must make from it.
struct FileNameRow {
  const char* table;
  const char* schema;
  const char* data;
};

class FileNameTest : public ::testing::TestWithParam<FileNameRow> {};

// Per the rows: no extension gets .ZBS/.ZBD appended; .BAK, .TMP and .SEM each swap for their own
// pair ($BS/$BD, TBS/TBD, SBS/SBD); any other extension, lowercase "bak" included, is kept for the
// data file and replaced by .ZBS for the schema, so the match is case-sensitive.
TEST_P(FileNameTest, ExtensionChoosesThePair) {
  const FileNameRow& row = GetParam();
  char name[kTableNameSize];
  ASSERT_EQ(DbmMakeFileName(name, row.table, 0), 0);
  EXPECT_STREQ(name, row.schema);
  ASSERT_EQ(DbmMakeFileName(name, row.table, 1), 0);
  EXPECT_STREQ(name, row.data);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNameTest,
    ::testing::Values(FileNameRow{"X", "X.ZBS", "X.ZBD"}, FileNameRow{"X.BAK", "X.$BS", "X.$BD"},
                      FileNameRow{"X.TMP", "X.TBS", "X.TBD"}, FileNameRow{"X.SEM", "X.SBS", "X.SBD"},
                      FileNameRow{"X.DAT", "X.ZBS", "X.DAT"}, FileNameRow{"X.bak", "X.ZBS", "X.bak"},
                      FileNameRow{"/data/sales", "/data/sales.ZBS", "/data/sales.ZBD"},
                      // A dot in a directory is no extension of the table name.
                      FileNameRow{"/d.v/X", "/d.v/X.ZBS", "/d.v/X.ZBD"},
                      FileNameRow{"/d.v/X.BAK", "/d.v/X.$BS", "/d.v/X.$BD"},
                      FileNameRow{"a.b.TMP", "a.b.TBS", "a.b.TBD"}, FileNameRow{"", ".ZBS", ".ZBD"},
                      // 表ソ: second bytes 0x5C, an ordinary name byte here.
                      FileNameRow{"\x95\x5C\x83\x5C", "\x95\x5C\x83\x5C.ZBS", "\x95\x5C\x83\x5C.ZBD"}));

// Only modes 0 and 1 exist. The name must fit kTableNameSize with its terminator: 123 bytes plus
// ".ZBS" make 127 and fit, and one more byte gives kScmNameTooLong.
TEST(FileName, RefusesOtherModesAndNamesThatDoNotFit) {
  char name[kTableNameSize];
  EXPECT_EQ(DbmMakeFileName(name, "X", 2), kErrUnsupportedMode);
  const std::string longest(kTableNameSize - 5, 'a');  // with ".ZBS" exactly 127 bytes
  EXPECT_EQ(DbmMakeFileName(name, longest.c_str(), 0), 0);
  EXPECT_EQ(std::string(name), longest + ".ZBS");
  EXPECT_EQ(DbmMakeFileName(name, (longest + "a").c_str(), 0), kScmNameTooLong);
  EXPECT_EQ(DbmMakeFileName(name, std::string(300, 'a').c_str(), 1), kScmNameTooLong);
  // Written over its own buffer.
  std::strcpy(name, "T.BAK");
  // Source and destination may be one buffer, so the name must be read before or as it is
  // overwritten: "T.BAK" becomes "T.$BD" in place.
  ASSERT_EQ(DbmMakeFileName(name, name, 1), 0);
  EXPECT_STREQ(name, "T.$BD");
}

// The engine started for each test, with a table directory.
class EngineTest : public ::testing::Test {
 protected:
  // Each test runs in a freshly started engine, and TearDown ends it even when the test ended it
  // itself.
  void SetUp() override { ASSERT_EQ(DbmInitialize(0), 0); }
  void TearDown() override { DbmTerminate(); }

  // A table name inside this test's scratch directory; the table calls add the file extensions
  // themselves.
  std::string Table(const std::string& name) const { return dir_ / name; }
  bool Build(const std::string& name, const testing::TableSpec& spec = StandardTable(),
             const std::string& dataName = "") {
    // Builds the schema as name.ZBS and the data file as name.ZBD, or under dataName (also in the
    // scratch directory) when the table keeps its data elsewhere.
    return BuildTable(Table(name) + ".ZBS", dataName.empty() ? Table(name) + ".ZBD" : Table(dataName), spec);
  }
  LHANDLE Login(const char* user = "KOR") {
    LHANDLE h = 0;
    EXPECT_EQ(DbmLogin(&h, user), 0);
    return h;
  }
  // The table record of an open table.
  BTBL& Record(LHANDLE hLog, LHANDLE Tno) {
    // _DbmBeginTask checks the login and table number and hands out the records; the task is ended
    // at once, and the record lives on in the login's table slot until the table is closed.
    PLOG pLog = nullptr;
    PTBL pTbl = nullptr;
    EXPECT_EQ(_DbmBeginTask(hLog, &pLog, Tno, &pTbl), 0);
    _DbmEndTask(pLog, pTbl);
    // On a failed lookup a shared empty record is returned, so the caller's expectations fail
    // instead of dereferencing null.
    static BTBL none;
    return pTbl != nullptr ? *pTbl : none;
  }
  USHORT SchemaInfo(const BTBL& table, USHORT mode) {
    // Preset to a value no query answer here has, so a call that writes nothing shows.
    USHORT value = 0xEEEE;
    EXPECT_EQ(ScmQueryInfo(table.hScm, mode, &value), 0);
    return value;
  }

  ScratchDirectory dir_;
};

TEST_F(EngineTest, NumberNullModeIsReadAtStart) { EXPECT_EQ(NumberNullMode(), 1); }

TEST_F(EngineTest, LoginHandlesAreCheckedOnEveryUse) {
  ASSERT_TRUE(Build("T"));
  const LHANDLE live = Login();
  LHANDLE gone = Login();
  ASSERT_EQ(DbmLogout(gone), 0);
  LHANDLE Tno = 0;
  // Zero, a logged-out handle, an arbitrary number and a neighbour of a live handle must all be
  // refused the same way, by every call that takes a login.
  for (const LHANDLE bad : {LHANDLE{0}, gone, LHANDLE{0x12345678}, live + 1}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(DbmOpen(bad, &Tno, Table("T").c_str(), 0), kErrLoginHandleZero);
    // A refused open still sets the table number out-parameter to 0xFFFFFFFF rather than leaving
    // it unchanged.
    EXPECT_EQ(Tno, 0xFFFFFFFFu);
    EXPECT_EQ(DbmClose(bad, 1), kErrLoginHandleZero);
    EXPECT_EQ(DbmSetValue(bad, 1, 0, "A"), kErrLoginHandleZero);
    EXPECT_EQ(DbmLogout(bad), kErrLoginHandleZero);
  }
  // A new login does not bring the old handle back to life.
  const LHANDLE again = Login();
  // The freed handle is not reused for the next login, so a caller holding the old one cannot
  // reach someone else's session.
  EXPECT_NE(again, gone);
  EXPECT_EQ(DbmOpen(gone, &Tno, Table("T").c_str(), 0), kErrLoginHandleZero);
  EXPECT_EQ(DbmOpen(again, &Tno, Table("T").c_str(), 0), 0);
  EXPECT_EQ(DbmLogout(again), 0);
  EXPECT_EQ(DbmLogout(live), 0);
}

TEST_F(EngineTest, UserNameRule) {
  LHANDLE h = 0;
  // At most 8 bytes of user name: 9 are refused, 8 are stored whole with their terminator in the
  // 10-byte field.
  EXPECT_EQ(DbmLogin(&h, "ABCDEFGHI"), kErrUserNameTooLong);
  EXPECT_EQ(DbmLogin(nullptr, "A"), kErrUnreachableBlock);
  ASSERT_EQ(DbmLogin(&h, "ABCDEFGH"), 0);
  PLOG pLog = nullptr;
  ASSERT_EQ(_DbmBeginLogin(h, &pLog), 0);
  EXPECT_STREQ(pLog->user, "ABCDEFGH");
  LHANDLE anonymous = 0;
  // A null user name is accepted and stored as an empty one.
  ASSERT_EQ(DbmLogin(&anonymous, nullptr), 0);
  ASSERT_EQ(_DbmBeginLogin(anonymous, &pLog), 0);
  EXPECT_STREQ(pLog->user, "");
  DbmLogout(h);
  DbmLogout(anonymous);
}

TEST_F(EngineTest, DataModesOpenSchemaAndDataFile) {
  ASSERT_TRUE(Build("T"));
  const LHANDLE h = Login();
  LHANDLE Tno = 0;
  // Modes 0 to 2 all open the schema read-only (scmd 0) and keep the data file open; only oMode
  // records the difference.
  for (USHORT mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(DbmOpen(h, &Tno, Table("T").c_str(), mode), 0);
    const BTBL& t = Record(h, Tno);
    EXPECT_EQ(t.scmd, 0);
    EXPECT_EQ(t.oMode, mode);
    EXPECT_NE(t.hDbm, kNoDataFile);
    // The standard table has three schema indexes but only two keys in its data file, so idxcnt1
    // and idxcnt2 differ.
    EXPECT_EQ(t.idxcnt2, 3) << "every index of the schema";
    EXPECT_EQ(t.idxcnt1, 2) << "the keys of the data file";
    EXPECT_EQ(t.useidx, -1);
    EXPECT_EQ(t.absNo, -1);
    EXPECT_EQ(t.allCount, -1);
    EXPECT_EQ(t.sIdxNo, NoKeyRanges());
    // 20 + 8 + 1 + 4 + 4 bytes of fixed part and room for a memo.
    EXPECT_EQ(t.buflen, 37 + 1024);
    EXPECT_EQ(t.dBflg, 0);
    EXPECT_EQ(RecordDataLength(t), 37);
    EXPECT_STREQ(t.fname, Table("T").c_str());
    ASSERT_EQ(DbmClose(h, Tno), 0);
  }
  DbmLogout(h);
}

// One definition open: the mode passed to DbmOpen, whether and in which layout the table exists
// beforehand, and the schema mode and version the open must give.
struct DefinitionRow {
  const char* name;
  USHORT mode;
  bool existing;       // the table is built first
  bool extendedTable;  // ... in the extended layout
  USHORT scmd;
  USHORT version;
};

class DefinitionModeTest : public EngineTest, public ::testing::WithParamInterface<DefinitionRow> {};

TEST_P(DefinitionModeTest, SchemaModeAndLayout) {
  const DefinitionRow& row = GetParam();
  testing::TableSpec spec = StandardTable();
  spec.extended = row.extendedTable;
  if (row.existing) {
    ASSERT_TRUE(Build("T", spec));
  }
  const LHANDLE h = Login();
  LHANDLE Tno = 0;
  // Rows expecting kScmNoFile open with an empty name, giving a schema held only in memory.
  const std::string name = row.scmd == kScmNoFile ? "" : Table("T");
  ASSERT_EQ(DbmOpen(h, &Tno, name.c_str(), row.mode), 0);
  const BTBL& t = Record(h, Tno);
  EXPECT_EQ(t.scmd, row.scmd);
  EXPECT_EQ(t.hDbm, kNoDataFile) << "no data file is kept open for a definition";
  // Info mode 5 is the schema version; modes 2 and 3 are the record and field header sizes, zero
  // in both layouts here.
  EXPECT_EQ(SchemaInfo(t, 5), row.version);
  EXPECT_EQ(SchemaInfo(t, 2), 0) << "record header";
  EXPECT_EQ(SchemaInfo(t, 3), 0) << "field header";
  USHORT fields = 0;
  ASSERT_EQ(ScmQueryField(t.hScm, nullptr, kScmModeCount, &fields), 0);
  // Only a redefinition loads the existing fields; every new schema starts empty, even over an
  // existing table.
  EXPECT_EQ(fields, row.scmd == kScmReadWrite ? StandardTable().fields.size() : 0u);
  // A redefinition holds the schema file open for writing, so even a read-only share-all open by
  // another caller is refused.
  if (row.existing && row.scmd == kScmReadWrite) {
    // Held for writing: others get no access.
    EXPECT_EQ(DlbOpen(nullptr, (Table("T") + ".ZBS").c_str(), platform::OPEN_ACTION_OPEN_IF_EXISTS,
                      platform::OPEN_ACCESS_READONLY | platform::OPEN_SHARE_DENYNONE),
              kDlbErrorBase + 32);
  }
  ASSERT_EQ(DbmClose(h, Tno), 0);
  // A new schema never written leaves no file behind; an existing one stays.
  EXPECT_EQ(platform::testing::Exists(Table("T") + ".ZBS"), row.existing);
  DbmLogout(h);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, DefinitionModeTest,
    ::testing::Values(DefinitionRow{"Redefine", 3, true, false, kScmReadWrite, kScmVersionStandard},
                      DefinitionRow{"RedefineExtendedAsStandard", 3, true, true, kScmReadWrite, kScmVersionStandard},
                      DefinitionRow{"Define", 4, false, false, kScmNew, kScmVersionStandard},
                      DefinitionRow{"DefineOverExisting", 4, true, false, kScmNew, kScmVersionStandard},
                      DefinitionRow{"DefineWithoutName", 4, false, false, kScmNoFile, kScmVersionStandard},
                      DefinitionRow{"RedefineKeepsExtended", 5, true, true, kScmReadWrite, kScmVersionExtended},
                      DefinitionRow{"RedefineKeepsStandard", 5, true, false, kScmReadWrite, kScmVersionStandard},
                      DefinitionRow{"DefineExtended", 6, false, false, kScmNew, kScmVersionExtended},
                      DefinitionRow{"DefineExtendedAboveSix", 9, false, false, kScmNew, kScmVersionExtended},
                      DefinitionRow{"DefineExtendedWithoutName", 6, false, false, kScmNoFile, kScmVersionExtended}),
    [](const ::testing::TestParamInfo<DefinitionRow>& info) { return std::string(info.param.name); });

TEST_F(EngineTest, FailedOpenReleasesTheSchema) {
  ASSERT_TRUE(Build("T"));
  // With the data file gone the schema opens but the data file does not.
  ASSERT_EQ(std::remove((Table("T") + ".ZBD").c_str()), 0);
  const LHANDLE h = Login();
  LHANDLE Tno = 0;
  EXPECT_EQ(DbmOpen(h, &Tno, Table("T").c_str(), 0), 12) << "the record manager's file-not-found";
  EXPECT_EQ(Tno, 0xFFFFFFFFu);
  // Nobody holds the schema file any more.
  EXPECT_EQ(DlbOpen(nullptr, (Table("T") + ".ZBS").c_str(), platform::OPEN_ACTION_OPEN_IF_EXISTS,
                    platform::OPEN_ACCESS_READWRITE | platform::OPEN_SHARE_DENYREADWRITE),
            0);
  // A redefinition also opens the data file, so it fails the same way.
  EXPECT_EQ(DbmOpen(h, &Tno, Table("T").c_str(), 3), 12) << "a redefinition needs the data file";
  // A missing schema fails in the file layer, not the record manager.
  EXPECT_EQ(DbmOpen(h, &Tno, Table("missing").c_str(), 0), kDlbErrorBase + 2);
  // 128 bytes plus any extension cannot fit kTableNameSize.
  EXPECT_EQ(DbmOpen(h, &Tno, std::string(kTableNameSize, 'a').c_str(), 0), kScmNameTooLong);
  EXPECT_EQ(DbmOpen(h, nullptr, Table("T").c_str(), 0), kErrUnreachableBlock);
  DbmLogout(h);
}

TEST_F(EngineTest, ExtendedSchemaNamesTheDataFileExtension) {
  // A directory with a dot: only the table's own file name counts.
  ASSERT_EQ(platform::testing::Exists(dir_.path()), true);
  // The subdirectory name holds a dot, which must not be taken as the table's extension.
  const std::string sub = "v1.0";
  std::filesystem::create_directory(Table(sub));
  testing::TableSpec spec = StandardTable();
  spec.extended = true;
  spec.dataExtension = "DAT";
  // The extended schema names DAT as its data extension, and the data file is built under that
  // name.
  ASSERT_TRUE(Build(sub + "/T", spec, sub + "/T.DAT"));
  const LHANDLE h = Login();
  LHANDLE Tno = 0;
  ASSERT_EQ(DbmOpen(h, &Tno, Table(sub + "/T").c_str(), 0), 0);
  // Opening by the bare name stores the data file's full name, the extension from the schema
  // added.
  EXPECT_STREQ(Record(h, Tno).fname, Table(sub + "/T.DAT").c_str());
  EXPECT_EQ(testing::KeyCount(Table(sub + "/T.DAT")), 2);
  ASSERT_EQ(DbmClose(h, Tno), 0);
  // A name with an extension keeps it.
  ASSERT_EQ(DbmOpen(h, &Tno, Table(sub + "/T.DAT").c_str(), 2), 0);
  EXPECT_STREQ(Record(h, Tno).fname, Table(sub + "/T.DAT").c_str());
  ASSERT_EQ(DbmClose(h, Tno), 0);
  DbmLogout(h);
}

TEST_F(EngineTest, EndOfTheRecordManagerLeavesNoStaleDataFileHandle) {
  ASSERT_TRUE(Build("A"));
  ASSERT_TRUE(Build("B"));
  const LHANDLE h = Login();
  LHANDLE a = 0;
  ASSERT_EQ(DbmOpen(h, &a, Table("A").c_str(), 0), 0);
  const LHANDLE oldData = Record(h, a).hDbm;
  // Ending the record manager under an open table marks the table as having no data file instead
  // of keeping a handle that no longer means anything.
  ASSERT_EQ(DbmTerminate(), 0);
  EXPECT_EQ(Record(h, a).hDbm, kNoDataFile);

  // Started again, another table may get the same record-manager handle.
  ASSERT_EQ(DbmInitialize(0), 0);
  LHANDLE b = 0;
  ASSERT_EQ(DbmOpen(h, &b, Table("B").c_str(), 0), 0);
  // The restarted record manager hands the second table the first table's old handle.
  EXPECT_EQ(Record(h, b).hDbm, oldData);
  // Closing the first table must not close the second one's data file.
  EXPECT_EQ(DbmClose(h, a), 0);
  USHORT keys = 0;
  // The second table's data file is still open and still reports its two keys.
  EXPECT_EQ(BtrQueryFileInfo(Record(h, b).hDbm, nullptr, nullptr, nullptr, &keys), 0);
  EXPECT_EQ(keys, 2);
  EXPECT_EQ(DbmLogout(h), 0);
}

}  // namespace
}  // namespace kor
