// The fixture of the table-definition tests: the engine started with a
// KORSQL.INI and a user profile of the test's own in a scratch directory, a
// login, and helpers that define tables through the definition calls, fill
// them and read all their records back through the engine.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "btrv/korbtrv/define/define.h"
#include "btrv/korbtrv/define/rebuild_faults.h"
#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/fetch/fetch.h"
#include "btrv/korbtrv/schema/schema.h"
#include "platform/files/file_faults.h"
#include "platform/files/test_support.h"
#include "platform/profile/profile.h"

namespace kor::testing {

using platform::testing::Exists;
using platform::testing::ScratchDirectory;
using platform::testing::WriteWholeFile;

struct FieldDef {
  const char* name;
  BYTE type;
  USHORT ldsp = 0;
  USHORT lsyo = 0;
};

struct SegmentDef {
  USHORT field;
  BYTE attribute = 0;
};

struct IndexDef {
  const char* name;
  std::vector<SegmentDef> segments;
};

using Row = std::vector<std::string>;

// NAME text 20, PRICE number 7.2, FLAG logical, DAY date, TIME time, NOTE
// memo; keyed by NAME.
inline std::vector<FieldDef> SalesFields() {
  return {{"NAME", 0, 20}, {"PRICE", 1, 7, 2}, {"FLAG", 2}, {"DAY", 4}, {"TIME", 3}, {"NOTE", 5}};
}

inline std::vector<Row> SalesRows() {
  return {{"apple", "1.50", "1", "19950704", "093000", "red"},
          {"pear", "2.25", "0", "20240229", "235959", ""},
          {"plum", "", "1", "", "", "a longer note about plums"},
          {"apple", "3.00", "0", "20000101", "000000", "second apple"}};
}

class DefineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    setenv("KOR_PROFILE_PATH", dir_.path().c_str(), 1);
    setenv("KOR_USER_PROFILE", (dir_ / "user.ini").c_str(), 1);
    WriteIni("");
    ASSERT_EQ(DbmInitialize(0), 0);
    ASSERT_EQ(DbmLogin(&hLog_, "KOR"), 0);
  }
  void TearDown() override {
    platform::ClearFileFault();
    ClearRebuildFault();
    DbmLogout(hLog_);
    DbmTerminate();
  }

  // (Public: the change tables of the tests call them.)
 public:
  // KORSQL.INI with three open attempts and the given backup mode ("" for
  // none).
  void WriteIni(const std::string& backupMode) {
    std::string ini = "[リトライ回数]\nファイルオープン=3\n";
    if (!backupMode.empty()) ini += "[バックアップ]\n作成モード=" + backupMode + "\n";
    WriteWholeFile(dir_ / "KORSQL.INI", ini);
  }
  void SetPageSize(const std::string& value) {
    ASSERT_EQ(platform::UserProfile().WriteString("btrieve", "pagesize", value.c_str()),
              platform::ProfileStatus::kOk);
  }

  std::string Table(const std::string& name) const { return dir_ / name; }

  LHANDLE Open(const std::string& name, USHORT mode) {
    LHANDLE Tno = 0;
    EXPECT_EQ(DbmOpen(hLog_, &Tno, name.c_str(), mode), 0) << name << " mode " << mode;
    return Tno;
  }
  BTBL& Record(LHANDLE Tno) {
    PLOG pLog = nullptr;
    PTBL pTbl = nullptr;
    EXPECT_EQ(_DbmBeginTask(hLog_, &pLog, Tno, &pTbl), 0);
    static BTBL none;
    return pTbl != nullptr ? *pTbl : none;
  }

  void AddFields(LHANDLE Tno, const std::vector<FieldDef>& fields) {
    for (const FieldDef& f : fields) {
      USHORT fno = 0xFFFF;
      ASSERT_EQ(DbmAddField(hLog_, Tno, &fno, f.name), 0) << f.name;
      SCMPARAMS p{};
      p.type = f.type;
      p.ldsp = f.ldsp;
      p.lsyo = f.lsyo;
      ASSERT_EQ(DbmModifyField(hLog_, Tno, fno, 0, &p), 0) << f.name;
    }
  }
  void AddIndex(LHANDLE Tno, const IndexDef& index) {
    USHORT ino = 0xFFFF;
    ASSERT_EQ(DbmAddIndex(hLog_, Tno, &ino, index.name), 0) << index.name;
    for (const SegmentDef& s : index.segments) {
      USHORT kno = 0xFFFF;
      ASSERT_EQ(DbmAddKey(hLog_, Tno, ino, &kno, s.field), 0) << index.name;
      const USHORT attribute = s.attribute;
      ASSERT_EQ(DbmModifyKey(hLog_, Tno, ino, kno, 7, &attribute), 0);
    }
  }

  // Defines and creates the table `name` (open mode 4 or 6) and closes it.
  void CreateTable(const std::string& name, const std::vector<FieldDef>& fields, const std::vector<IndexDef>& indexes,
                   USHORT mode = 4) {
    const LHANDLE Tno = Open(name, mode);
    AddFields(Tno, fields);
    for (const IndexDef& index : indexes) AddIndex(Tno, index);
    ASSERT_EQ(DbmCreateTable(hLog_, Tno, 0), 0);
    ASSERT_EQ(DbmClose(hLog_, Tno), 0);
  }

  void Insert(const std::string& name, const std::vector<Row>& rows) {
    const LHANDLE Tno = Open(name, 0);
    for (const Row& row : rows) {
      ASSERT_EQ(DbmInitField(hLog_, Tno, 0), 0);
      for (USHORT f = 0; f < row.size(); ++f) ASSERT_EQ(DbmSetValue(hLog_, Tno, f, row[f].c_str()), 0) << row[f];
      ASSERT_EQ(DbmInsert(hLog_, Tno), 0);
    }
    EXPECT_EQ(DbmClose(hLog_, Tno), 0);
  }

  // The sales table with its four rows.
  void CreateSales(const std::string& name = "SALES", USHORT mode = 4) {
    CreateTable(Table(name), SalesFields(), {{"BYNAME", {{0}}}}, mode);
    Insert(Table(name), SalesRows());
  }

  // Every record of a table opened for use, as texts, sorted.
  std::vector<Row> Rows(const std::string& name) {
    std::vector<Row> rows;
    LHANDLE Tno = 0;
    if (DbmOpen(hLog_, &Tno, name.c_str(), 0) != 0) {
      ADD_FAILURE() << name << " does not open";
      return rows;
    }
    USHORT count = 0;
    EXPECT_EQ(DbmQueryField(hLog_, Tno, nullptr, kScmModeCount, &count), 0);
    for (USHORT rc = DbmFetch(hLog_, Tno, kFetchFirst, 0); rc != 9; rc = DbmFetch(hLog_, Tno, kFetchNext, 0)) {
      if (rc != 0) {
        ADD_FAILURE() << "fetch " << rc;
        break;
      }
      Row row;
      for (USHORT f = 0; f < count; ++f) {
        char text[1100] = {};
        EXPECT_EQ(DbmGetValue(hLog_, Tno, f, text, nullptr), 0);
        row.push_back(text);
      }
      rows.push_back(row);
    }
    EXPECT_EQ(DbmClose(hLog_, Tno), 0);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  static std::vector<Row> Sorted(std::vector<Row> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The names in the scratch directory that are not the profiles.
  std::vector<std::string> TableFiles() const {
    std::vector<std::string> names;
    for (const std::string& n : dir_.Names()) {
      if (n != "KORSQL.INI" && n != "user.ini") names.push_back(n);
    }
    return names;
  }

  ScratchDirectory dir_;
  LHANDLE hLog_ = 0;
};

}  // namespace kor::testing
