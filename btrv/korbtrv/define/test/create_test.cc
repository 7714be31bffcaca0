// Creating and rebuilding tables: definitions that come back the same after
// a reopen in both schema layouts, rebuilds that rebuild keys in place or
// copy the records, the backup kept or deleted by KORSQL.INI, and failures
// at every step of a rebuild after which all the records are still there.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "btrv/korbtrv/define/test/define_fixture.h"
#include "btrv/korbtrv/status/korerror.h"
#include "kor/btr.h"

namespace kor::testing {
namespace {

// The whole definition of a table as the query calls report it.
struct Definition {
  std::vector<SCMPARAMS> fields;
  std::vector<std::string> indexNames;
  std::vector<std::vector<std::pair<USHORT, USHORT>>> segments;  // field position, attribute

  bool operator==(const Definition& o) const {
    if (fields.size() != o.fields.size()) return false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (std::memcmp(&fields[i], &o.fields[i], sizeof(SCMPARAMS)) != 0) return false;
    }
    return indexNames == o.indexNames && segments == o.segments;
  }
};

class CreateTest : public DefineTest {
 protected:
  Definition DefinitionOf(LHANDLE Tno) {
    Definition d;
    USHORT count = 0;
    EXPECT_EQ(DbmQueryField(hLog_, Tno, nullptr, kScmModeCount, &count), 0);
    for (USHORT f = 0; f < count; ++f) {
      SCMPARAMS p{};
      EXPECT_EQ(DbmQueryField(hLog_, Tno, &f, 0, &p), 0);
      d.fields.push_back(p);
    }
    EXPECT_EQ(DbmQueryIndex(hLog_, Tno, nullptr, kScmModeCount, &count), 0);
    for (USHORT i = 0; i < count; ++i) {
      char name[22] = {};
      EXPECT_EQ(DbmQueryIndex(hLog_, Tno, &i, 1, name), 0);
      d.indexNames.push_back(name);
      USHORT segments = 0;
      EXPECT_EQ(DbmQueryKey(hLog_, Tno, i, nullptr, kScmModeCount, &segments), 0);
      d.segments.emplace_back();
      for (USHORT k = 0; k < segments; ++k) {
        USHORT field = 0, attribute = 0;
        EXPECT_EQ(DbmQueryKey(hLog_, Tno, i, &k, kScmModeSegmentField, &field), 0);
        EXPECT_EQ(DbmQueryKey(hLog_, Tno, i, &k, 7, &attribute), 0);
        d.segments.back().emplace_back(field, attribute);
      }
    }
    return d;
  }

  // Records of the table in the order of key `key`, by their first field.
  std::vector<std::string> KeyOrder(const std::string& name, LONG key) {
    std::vector<std::string> names;
    const LHANDLE Tno = Open(name, 0);
    EXPECT_EQ(DbmSelectIndex(hLog_, Tno, key), 0);
    for (USHORT rc = DbmFetch(hLog_, Tno, kFetchFirst, 0); rc == 0; rc = DbmFetch(hLog_, Tno, kFetchNext, 0)) {
      char text[64] = {};
      EXPECT_EQ(DbmGetValue(hLog_, Tno, 0, text, nullptr), 0);
      names.push_back(text);
    }
    EXPECT_EQ(DbmClose(hLog_, Tno), 0);
    return names;
  }

  int KeyCount(const std::string& name) {
    const LHANDLE Tno = Open(name, 0);
    const int keys = Record(Tno).idxcnt1;
    EXPECT_EQ(DbmClose(hLog_, Tno), 0);
    return keys;
  }

};

class LayoutTest : public CreateTest, public ::testing::WithParamInterface<USHORT> {};

TEST_P(LayoutTest, DefinitionComesBackAfterReopen) {
  const USHORT mode = GetParam();
  const LHANDLE Tno = Open(Table("SALES"), mode);
  AddFields(Tno, SalesFields());
  AddFields(Tno, {{"LONG", 6}, {"EMPTY", 0, 0}});
  AddIndex(Tno, {"BYNAME", {{0, kSegmentUnique}}});
  AddIndex(Tno, {"NONE", {}});
  AddIndex(Tno, {"BYDAY", {{3, kSegmentDescending | kSegmentModifiable}, {0, kSegmentModifiable}}});
  const Definition defined = DefinitionOf(Tno);
  ASSERT_EQ(DbmCreateTable(hLog_, Tno, 0), 0);
  EXPECT_EQ(Record(Tno).scmd, kScmReadWrite);
  ASSERT_EQ(DbmClose(hLog_, Tno), 0);

  const LHANDLE reopened = Open(Table("SALES"), 0);
  EXPECT_TRUE(DefinitionOf(reopened) == defined);
  USHORT version = 0;
  EXPECT_EQ(DbmQueryInfo(hLog_, reopened, 5, &version), 0);
  EXPECT_EQ(version, mode == 4 ? kScmVersionStandard : kScmVersionExtended);
  // The index without segments has no key: two keys for three indexes.
  EXPECT_EQ(Record(reopened).idxcnt1, 2);
  ASSERT_EQ(DbmClose(hLog_, reopened), 0);

  const std::vector<Row> rows{{"b", "1.00", "1", "20000103", "", "", "", ""},
                              {"a", "2.00", "0", "20000102", "", "", "", ""},
                              {"c", "3.00", "0", "20000101", "", "", "", ""}};
  Insert(Table("SALES"), rows);
  EXPECT_EQ(KeyOrder(Table("SALES"), 0), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(KeyOrder(Table("SALES"), 1), (std::vector<std::string>{"b", "a", "c"}));
  // The unique key refuses a second "a".
  const LHANDLE t = Open(Table("SALES"), 0);
  ASSERT_EQ(DbmInitField(hLog_, t, 0), 0);
  ASSERT_EQ(DbmSetValue(hLog_, t, 0, "a"), 0);
  EXPECT_EQ(DbmInsert(hLog_, t), 5);
  EXPECT_EQ(DbmClose(hLog_, t), 0);

  // Redefined in the same layout: a key moved to another field is rebuilt
  // in place, a field added copies the records.
  const USHORT redefine = mode == 4 ? 3 : 5;
  LHANDLE r = Open(Table("SALES"), redefine);
  const USHORT price = 1;
  ASSERT_EQ(DbmModifyKey(hLog_, r, 0, 0, kScmModeSegmentField, &price), 0);
  ASSERT_EQ(DbmCreateTable(hLog_, r, 0), 0);
  ASSERT_EQ(DbmClose(hLog_, r), 0);
  EXPECT_EQ(KeyOrder(Table("SALES"), 0), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(KeyOrder(Table("SALES"), 1), (std::vector<std::string>{"b", "a", "c"}));
  r = Open(Table("SALES"), redefine);
  AddFields(r, {{"ADDED", 0, 3}});
  ASSERT_EQ(DbmCreateTable(hLog_, r, 0), 0);
  ASSERT_EQ(DbmClose(hLog_, r), 0);
  std::vector<Row> expected = Sorted(rows);
  for (Row& row : expected) row.push_back("");
  EXPECT_EQ(Rows(Table("SALES")), expected);
  EXPECT_EQ(KeyOrder(Table("SALES"), 0), (std::vector<std::string>{"b", "a", "c"}));
  const LHANDLE last = Open(Table("SALES"), 0);
  EXPECT_EQ(DbmQueryInfo(hLog_, last, 5, &version), 0);
  EXPECT_EQ(version, mode == 4 ? kScmVersionStandard : kScmVersionExtended) << "the layout stays";
  EXPECT_EQ(DbmClose(hLog_, last), 0);
}

INSTANTIATE_TEST_SUITE_P(StandardAndExtended, LayoutTest, ::testing::Values(USHORT{4}, USHORT{6}),
                         [](const auto& info) { return info.param == 4 ? "Standard" : "Extended"; });

// --- Rebuilds ------------------------------------------------------------------

// The sales table with its records, opened for redefinition.
class RebuildTest : public CreateTest {
 protected:
  void SetUp() override {
    CreateTest::SetUp();
    CreateSales();
    Tno_ = Open(Table("SALES"), 3);
  }
  std::vector<Row> OriginalRows() { return Sorted(SalesRows()); }
  // The table's files and nothing else: no backup, nothing set aside.
  void ExpectOnlyTheTable() { EXPECT_EQ(TableFiles(), (std::vector<std::string>{"SALES.ZBD", "SALES.ZBS"})); }
  // What the schema file on disk defines.
  USHORT FieldCountOnDisk(const std::string& name) {
    const LHANDLE Tno = Open(name, 0);
    USHORT count = 0;
    EXPECT_EQ(DbmQueryField(hLog_, Tno, nullptr, kScmModeCount, &count), 0);
    EXPECT_EQ(DbmClose(hLog_, Tno), 0);
    return count;
  }
 public:
  void AddUniqueIndex(USHORT field) { AddIndex(Tno_, {"UNIQUE", {{field, kSegmentUnique}}}); }

  // After a failed rebuild, the same table record rebuilds the table again:
  // its backup then holds the table as the failure left it, the old
  // definition with all the records, and the table has them all under the
  // new one (`fields` fields).
  void ExpectRecoveredAfterRetry(USHORT fields) {
    ASSERT_EQ(DbmCreateTable(hLog_, Tno_, 0), 0);
    ASSERT_EQ(DbmClose(hLog_, Tno_), 0);
    EXPECT_EQ(FieldCountOnDisk(Table("SALES.BAK")), 6);
    EXPECT_EQ(Rows(Table("SALES.BAK")), OriginalRows());
    std::vector<Row> expected = OriginalRows();
    for (Row& r : expected) r.resize(fields);
    EXPECT_EQ(Rows(Table("SALES")), expected);
    EXPECT_EQ(FieldCountOnDisk(Table("SALES")), fields);
  }

 protected:

  LHANDLE Tno_ = 0;
};

enum class Route { kKeysInPlace, kCopy };

struct ChangeRow {
  const char* name;
  void (*change)(RebuildTest&, LHANDLE hLog, LHANDLE Tno);
  Route route;
  // The rows afterwards: the original ones with this many empty fields
  // appended.
  std::size_t addedFields = 0;
};

class RebuildRouteTest : public RebuildTest, public ::testing::WithParamInterface<ChangeRow> {};

TEST_P(RebuildRouteTest, RebuildsKeysInPlaceOrCopiesTheRecords) {
  const ChangeRow& row = GetParam();
  row.change(*this, hLog_, Tno_);
  // The other route's first step would fail: the call succeeds only on its
  // own route.
  SetRebuildFault(row.route == Route::kKeysInPlace ? RebuildStep::kSetAside : RebuildStep::kKeysInPlace, 77);
  ASSERT_EQ(DbmCreateTable(hLog_, Tno_, 0), 0);
  ClearRebuildFault();
  ASSERT_EQ(DbmClose(hLog_, Tno_), 0);
  std::vector<Row> expected = OriginalRows();
  for (Row& r : expected) r.resize(r.size() + row.addedFields);
  EXPECT_EQ(Rows(Table("SALES")), expected);
  EXPECT_EQ(TableFiles(), (std::vector<std::string>{"SALES.$BD", "SALES.$BS", "SALES.ZBD", "SALES.ZBS"}));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RebuildRouteTest,
    ::testing::Values(
        ChangeRow{"SegmentMovedToAnotherField",
                  [](RebuildTest&, LHANDLE hLog, LHANDLE Tno) {
                    const USHORT field = 4;
                    ASSERT_EQ(DbmModifyKey(hLog, Tno, 0, 0, kScmModeSegmentField, &field), 0);
                  },
                  Route::kKeysInPlace},
        ChangeRow{"IndexAdded", [](RebuildTest& t, LHANDLE, LHANDLE Tno) { t.AddIndex(Tno, {"BYDAY", {{3}}}); },
                  Route::kKeysInPlace},
        ChangeRow{"IndexDropped", [](RebuildTest&, LHANDLE hLog, LHANDLE Tno) { ASSERT_EQ(DbmDropIndex(hLog, Tno, 0), 0); },
                  Route::kKeysInPlace},
        ChangeRow{"UniqueIndexAdded", [](RebuildTest& t, LHANDLE, LHANDLE) { t.AddUniqueIndex(4); }, Route::kCopy},
        ChangeRow{"FieldAdded", [](RebuildTest& t, LHANDLE, LHANDLE Tno) { t.AddFields(Tno, {{"EXTRA", 0, 5}}); },
                  Route::kCopy, 1},
        ChangeRow{"FieldLonger",
                  [](RebuildTest&, LHANDLE hLog, LHANDLE Tno) {
                    const USHORT display = 40;
                    ASSERT_EQ(DbmModifyField(hLog, Tno, 0, 4, &display), 0);
                  },
                  Route::kCopy},
        ChangeRow{"IndexRenamed",
                  [](RebuildTest&, LHANDLE hLog, LHANDLE Tno) { ASSERT_EQ(DbmModifyIndex(hLog, Tno, 0, 1, "X"), 0); },
                  Route::kKeysInPlace},
        ChangeRow{"NothingChanged", [](RebuildTest&, LHANDLE, LHANDLE) {}, Route::kCopy}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RebuildTest, KeysRebuiltInPlaceFollowTheNewSegment) {
  const USHORT field = 4;  // TIME
  ASSERT_EQ(DbmModifyKey(hLog_, Tno_, 0, 0, kScmModeSegmentField, &field), 0);
  ASSERT_EQ(DbmCreateTable(hLog_, Tno_, 0), 0);
  ASSERT_EQ(DbmClose(hLog_, Tno_), 0);
  // The null time FF 00 00 00 is 00:00:00 and 255 hundredths to the key.
  EXPECT_EQ(KeyOrder(Table("SALES"), 0), (std::vector<std::string>{"apple", "plum", "apple", "pear"}));
  const LHANDLE Tno = Open(Table("SALES"), 0);
  ASSERT_EQ(DbmSelectIndex(hLog_, Tno, 0), 0);
  ASSERT_EQ(DbmFetch(hLog_, Tno, kFetchFirst, 0), 0);
  char time[8] = {};
  ASSERT_EQ(DbmGetValue(hLog_, Tno, 4, time, nullptr), 0);
  EXPECT_STREQ(time, "000000");
  EXPECT_EQ(DbmClose(hLog_, Tno), 0);
}

TEST_F(RebuildTest, RecordsFollowTheirFieldsByNameOrByPosition) {
  // A field inserted in front moves the others; copying by name follows.
  USHORT fno = 0;
  ASSERT_EQ(DbmAddField(hLog_, Tno_, &fno, "FIRST"), 0);
  ASSERT_EQ(DbmCreateTable(hLog_, Tno_, 0), 0);
  std::vector<Row> expected = OriginalRows();
  for (Row& r : expected) r.insert(r.begin(), "");
  ASSERT_EQ(DbmClose(hLog_, Tno_), 0);
  EXPECT_EQ(Rows(Table("SALES")), Sorted(expected));

  // A renamed field keeps its values only when copied by position.
  for (const USHORT byPosition : {USHORT{1}, USHORT{0}}) {
    SCOPED_TRACE(byPosition);
    const LHANDLE Tno = Open(Table("SALES"), 3);
    ASSERT_EQ(DbmModifyField(hLog_, Tno, 2, 1, byPosition != 0 ? "COST" : "AMOUNT"), 0);
    ASSERT_EQ(DbmCreateTable(hLog_, Tno, byPosition), 0);
    ASSERT_EQ(DbmClose(hLog_, Tno), 0);
    if (byPosition == 0) {
      for (Row& r : expected) r[2] = "";
    }
    EXPECT_EQ(Rows(Table("SALES")), Sorted(expected));
  }
}

TEST_F(RebuildTest, TableCanBeRedefinedAgainWithoutReopening) {
  AddFields(Tno_, {{"EXTRA", 0, 5}});
  ASSERT_EQ(DbmCreateTable(hLog_, Tno_, 0), 0);
  EXPECT_EQ(Record(Tno_).scmd, kScmReadWrite);
  ASSERT_EQ(DbmDropField(hLog_, Tno_, 6), 0);
  ASSERT_EQ(DbmCreateTable(hLog_, Tno_, 0), 0);
  ASSERT_EQ(DbmClose(hLog_, Tno_), 0);
  EXPECT_EQ(Rows(Table("SALES")), OriginalRows());
  // The backup is of the table as the last rebuild found it.
  EXPECT_EQ(FieldCountOnDisk(Table("SALES.BAK")), 7);
}

TEST_F(CreateTest, RebuildOfATableWhoseNameBeginsWithADoubleByteCharacter) {
  const std::string name = "\x95\x5C" "ALES";  // 表ALES: its set-aside name is $ALES
  CreateSales(name);
  WriteWholeFile(Table("$ALES.$BD"), "stale");
  const LHANDLE Tno = Open(Table(name), 3);
  AddFields(Tno, {{"EXTRA", 0, 5}});
  SetRebuildFault(RebuildStep::kCopyRecords, 77);
  EXPECT_EQ(DbmCreateTable(hLog_, Tno, 0), 77);
  EXPECT_EQ(DbmCreateTable(hLog_, Tno, 0), 0);
  ASSERT_EQ(DbmClose(hLog_, Tno), 0);
  EXPECT_EQ(TableFiles(), (std::vector<std::string>{"表ALES.$BD", "表ALES.$BS", "表ALES.ZBD", "表ALES.ZBS"}));
  std::vector<Row> expected = Sorted(SalesRows());
  for (Row& r : expected) r.push_back("");
  EXPECT_EQ(Rows(Table(name)), expected);
}

// --- The backup and the set-aside files ------------------------------------------

struct BackupRow {
  const char* profile;  // 作成モード; "" for none
  bool kept;
};

class BackupTest : public RebuildTest, public ::testing::WithParamInterface<BackupRow> {};

TEST_P(BackupTest, KeptUnlessTheProfileSaysNo) {
  WriteIni(GetParam().profile);
  AddFields(Tno_, {{"EXTRA", 0, 5}});
  ASSERT_EQ(DbmCreateTable(hLog_, Tno_, 0), 0);
  ASSERT_EQ(DbmClose(hLog_, Tno_), 0);
  if (GetParam().kept) {
    EXPECT_EQ(TableFiles(), (std::vector<std::string>{"SALES.$BD", "SALES.$BS", "SALES.ZBD", "SALES.ZBS"}));
    EXPECT_EQ(Rows(Table("SALES.BAK")), OriginalRows()) << "the table before the rebuild";
  } else {
    ExpectOnlyTheTable();
  }
}

INSTANTIATE_TEST_SUITE_P(Profiles, BackupTest,
                         ::testing::Values(BackupRow{"", true}, BackupRow{"YES", true}, BackupRow{"yes", true},
                                           BackupRow{"no", false}, BackupRow{"N", false},
                                           BackupRow{"Nothing", false}, BackupRow{"0", true}));

TEST_F(CreateTest, NewTableClearsTheSetAsideNameAndTheBackupByProfile) {
  for (const char* profile : {"", "no"}) {
    SCOPED_TRACE(profile);
    WriteIni(profile);
    for (const char* stale : {"$ALES.$BS", "$ALES.$BD", "SALES.$BS", "SALES.$BD"}) WriteWholeFile(Table(stale), "x");
    CreateTable(Table("SALES"), SalesFields(), {});
    if (profile[0] == '\0') {
      EXPECT_EQ(TableFiles(), (std::vector<std::string>{"SALES.$BD", "SALES.$BS", "SALES.ZBD", "SALES.ZBS"}));
    } else {
      EXPECT_EQ(TableFiles(), (std::vector<std::string>{"SALES.ZBD", "SALES.ZBS"}));
    }
  }
}

// --- Failures: every step, and the records all still there ------------------------

struct CopyFaultRow {
  const char* name;
  // Writes that pass first: 0 fails the work journal's, 1 the schema file's
  // copy, 2 the data file's.
  std::uint32_t skip;
  USHORT rc;
};

class BackupCopyFaultTest : public RebuildTest, public ::testing::WithParamInterface<CopyFaultRow> {};

TEST_P(BackupCopyFaultTest, StopsBeforeAnythingMoves) {
  AddFields(Tno_, {{"EXTRA", 0, 5}});
  platform::SetFileFault({platform::FileFaultKind::kWriteError, GetParam().skip, 1, 112, 0});
  EXPECT_EQ(DbmCreateTable(hLog_, Tno_, 0), GetParam().rc);
  EXPECT_EQ(platform::FileFaultHits(), 1u);
  platform::ClearFileFault();
  ExpectOnlyTheTable();
  ExpectRecoveredAfterRetry(7);
}

INSTANTIATE_TEST_SUITE_P(Copies, BackupCopyFaultTest,
                         ::testing::Values(CopyFaultRow{"WorkJournal", 0, kErrSystemCallBase + 112},
                                           CopyFaultRow{"SchemaFile", 1, 112}, CopyFaultRow{"DataFile", 2, 112}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RebuildTest, FailingCreateOfTheDataFileRestoresTheTable) {
  AddFields(Tno_, {{"EXTRA", 0, 5}});
  SetPageSize("1000");  // not a page size the record manager takes
  EXPECT_EQ(DbmCreateTable(hLog_, Tno_, 0), 24);
  ExpectOnlyTheTable();
  USHORT count = 0;
  EXPECT_EQ(DbmQueryField(hLog_, Tno_, nullptr, kScmModeCount, &count), 0);
  EXPECT_EQ(count, 7) << "the definition in memory stays the new one";
  SetPageSize("4096");
  ExpectRecoveredAfterRetry(7);
}

TEST_F(RebuildTest, FailingInsertHalfwayRestoresTheTable) {
  AddUniqueIndex(2);  // FLAG: 1, 0, then 1 again in the third record
  EXPECT_EQ(DbmCreateTable(hLog_, Tno_, 0), 5);
  ASSERT_EQ(DbmClose(hLog_, Tno_), 0);
  ExpectOnlyTheTable();
  EXPECT_EQ(Rows(Table("SALES")), OriginalRows());
  EXPECT_EQ(KeyCount(Table("SALES")), 1);
}

TEST_F(RebuildTest, FailingKeyBuildInPlaceRestoresTheTable) {
  // Segments that disagree about being modifiable: the record manager
  // refuses the key after the old keys were dropped.
  AddIndex(Tno_, {"MIXED", {{3}, {0, kSegmentModifiable}}});
  EXPECT_EQ(DbmCreateTable(hLog_, Tno_, 0), 45);
  ASSERT_EQ(DbmClose(hLog_, Tno_), 0);
  ExpectOnlyTheTable();
  EXPECT_EQ(Rows(Table("SALES")), OriginalRows());
  EXPECT_EQ(KeyCount(Table("SALES")), 1);
  EXPECT_EQ(KeyOrder(Table("SALES"), 0), (std::vector<std::string>{"apple", "apple", "pear", "plum"}));
}

struct StepRow {
  const char* name;
  RebuildStep step;
  bool keysOnly;          // the change rebuilds the keys in place
  bool untouched = false;  // the step fails before the table's files change: the backup stays beside them
};

class StepFaultTest : public RebuildTest, public ::testing::WithParamInterface<StepRow> {};

TEST_P(StepFaultTest, RestoresTheTableWithAllItsRecords) {
  const StepRow& row = GetParam();
  if (row.keysOnly) {
    AddIndex(Tno_, {"BYDAY", {{3}}});
  } else {
    AddFields(Tno_, {{"EXTRA", 0, 5}});
  }
  SetRebuildFault(row.step, 77);
  EXPECT_EQ(DbmCreateTable(hLog_, Tno_, 0), 77);
  if (row.untouched) {
    EXPECT_EQ(TableFiles(), (std::vector<std::string>{"SALES.$BD", "SALES.$BS", "SALES.ZBD", "SALES.ZBS"}));
  } else {
    ExpectOnlyTheTable();
  }
  ExpectRecoveredAfterRetry(row.keysOnly ? 6 : 7);
  EXPECT_EQ(KeyCount(Table("SALES")), row.keysOnly ? 2 : 1);
  EXPECT_EQ(KeyCount(Table("SALES.BAK")), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StepFaultTest,
    ::testing::Values(StepRow{"KeysInPlace", RebuildStep::kKeysInPlace, true, true},
                      StepRow{"SchemaAfterKeys", RebuildStep::kWriteSchema, true},
                      StepRow{"SetAside", RebuildStep::kSetAside, false, true},
                      StepRow{"NewSchema", RebuildStep::kWriteSchema, false},
                      StepRow{"NewDataFile", RebuildStep::kCreateData, false},
                      StepRow{"Keys", RebuildStep::kBuildKeys, false}, StepRow{"Owner", RebuildStep::kSetOwner, false},
                      StepRow{"Records", RebuildStep::kCopyRecords, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RebuildTest, FailedRestoreKeepsTheRecordsAsideAndSaysSo) {
  AddUniqueIndex(2);
  SetRebuildFault(RebuildStep::kRestore, 32);
  EXPECT_EQ(DbmCreateTable(hLog_, Tno_, 0), kErrRestoreFailed);
  ASSERT_EQ(DbmClose(hLog_, Tno_), 0);
  EXPECT_EQ(TableFiles(),
            (std::vector<std::string>{"$ALES.$BD", "$ALES.$BS", "SALES.$BD", "SALES.$BS", "SALES.ZBS.work"}));
  EXPECT_EQ(Rows(Table("$ALES.BAK")), OriginalRows()) << "the set-aside files";
  EXPECT_EQ(Rows(Table("SALES.BAK")), OriginalRows()) << "the backup";
  // The work journal puts the set-aside files back at the next open.
  EXPECT_EQ(Rows(Table("SALES")), OriginalRows());
  EXPECT_EQ(TableFiles(), (std::vector<std::string>{"SALES.$BD", "SALES.$BS", "SALES.ZBD", "SALES.ZBS"}));
}

TEST_F(RebuildTest, RebuildOfATableHeldElsewhereFailsWithoutLoss) {
  AddFields(Tno_, {{"EXTRA", 0, 5}});
  std::string path = Table("SALES.ZBD");
  std::string owner = "KOR";
  LHANDLE held = 0;
  ASSERT_EQ(BtrOpen2(&held, reinterpret_cast<PBYTE>(path.data()), reinterpret_cast<PBYTE>(owner.data()), 0), 0);
  const USHORT rc = DbmCreateTable(hLog_, Tno_, 0);
  EXPECT_NE(rc, 0);
  EXPECT_NE(rc, kErrRestoreFailed) << "the table's files never moved";
  ASSERT_EQ(BtrClose(held), 0);
  ASSERT_EQ(DbmClose(hLog_, Tno_), 0);
  EXPECT_EQ(Rows(Table("SALES")), OriginalRows());
  EXPECT_EQ(FieldCountOnDisk(Table("SALES")), 6);
}

// A number field made narrower than some of its values: the rebuild keeps
// the table with those values empty, keeps the backup even when the
// profile says not to, and tells how many values it left out.
class NarrowedFieldTest : public RebuildTest {
 protected:
  void SetUp() override {
    RebuildTest::SetUp();
    WriteIni("no");
    ASSERT_EQ(DbmClose(hLog_, Tno_), 0);
    Insert(Table("SALES"), Wide());
    Tno_ = Open(Table("SALES"), 3);
    const USHORT display = 4;  // PRICE 7.2 becomes 4.2: below 100
    ASSERT_EQ(DbmModifyField(hLog_, Tno_, 1, 4, &display), 0);
  }
  static std::vector<Row> Wide() {
    return {{"melon", "123.40", "0", "", "", ""}, {"grape", "99.99", "0", "", "", ""}, {"kiwi", "-100.00", "1", "", "", ""}};
  }
  std::vector<Row> Before() {
    std::vector<Row> rows = SalesRows();
    for (const Row& r : Wide()) rows.push_back(r);
    return Sorted(rows);
  }
};

TEST_F(NarrowedFieldTest, KeepsTheBackupAndCountsWhatItLeftOut) {
  EXPECT_EQ(DbmCreateTable(hLog_, Tno_, 0), kErrValuesNotCopied);
  ULONG count = 0;
  EXPECT_EQ(DbmQueryInfo(hLog_, Tno_, kInfoValuesNotCopied, &count), 0);
  EXPECT_EQ(count, 2u) << "melon and kiwi";
  EXPECT_EQ(DbmQueryInfo(hLog_, Tno_, kInfoValuesNotCopied, nullptr), kErrUnreachableBlock);
  ASSERT_EQ(DbmClose(hLog_, Tno_), 0);
  std::vector<Row> expected = Before();
  for (Row& r : expected) {
    if (r[0] == "melon" || r[0] == "kiwi") r[1] = "";
  }
  EXPECT_EQ(Rows(Table("SALES")), Sorted(expected));
  EXPECT_EQ(Rows(Table("SALES.BAK")), Before()) << "the backup keeps the values, whatever the profile says";
}

TEST_F(NarrowedFieldTest, ARebuildThatCarriesEverythingClearsTheCount) {
  EXPECT_EQ(DbmCreateTable(hLog_, Tno_, 0), kErrValuesNotCopied);
  const USHORT display = 7;
  ASSERT_EQ(DbmModifyField(hLog_, Tno_, 1, 4, &display), 0);
  EXPECT_EQ(DbmCreateTable(hLog_, Tno_, 0), 0);
  ULONG count = 1;
  EXPECT_EQ(DbmQueryInfo(hLog_, Tno_, kInfoValuesNotCopied, &count), 0);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(DbmClose(hLog_, Tno_), 0);
  ExpectOnlyTheTable();  // this time the profile's "no" holds
}

// The files are back after a failed rebuild, but the schema cannot take its
// file again: the call says so with the attach's status.
TEST_F(RebuildTest, FailedReattachAfterARestoreIsReported) {
  AddUniqueIndex(2);
  SetRebuildFault(RebuildStep::kReattach, 32);
  EXPECT_EQ(DbmCreateTable(hLog_, Tno_, 0), 32);
  ASSERT_EQ(DbmClose(hLog_, Tno_), 0);
  ExpectOnlyTheTable();
  EXPECT_EQ(Rows(Table("SALES")), OriginalRows());
}

}  // namespace
}  // namespace kor::testing
