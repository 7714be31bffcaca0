// Rebuilds stopped at every step, as by a killed process: the next open of
// the table finishes or undoes the rebuild from its work journal, with every
// record there under either the old or the new definition, nothing left
// under the set-aside name, a backup only when whole, and a line in the
// trace saying what was done. Recovery itself stopped at each of its steps
// is taken up again by the next open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "btrv/korbtrv/define/test/define_fixture.h"
#include "btrv/korbtrv/engine/table_work.h"
#include "btrv/korbtrv/engine/test/stopped_work.h"

namespace kor::testing {
namespace {


struct StopRow {
  const char* name;
  void (*change)(DefineTest&, LHANDLE hLog, LHANDLE Tno);  // on the table open for redefinition
  std::size_t addedFields;  // the rows of the new definition: the old ones with this many empty fields more
  const char* backupMode;   // KORSQL.INI 作成モード
};

class StoppedRebuildTest : public DefineTest, public ::testing::WithParamInterface<StopRow> {
 protected:
  std::vector<Row> NewRows() {
    std::vector<Row> rows = Sorted(SalesRows());
    for (Row& r : rows) r.resize(r.size() + GetParam().addedFields);
    return rows;
  }

  // The table whole and nothing of the work left: the table's files, and
  // the backup's only both together, holding the table as it was.
  void ExpectWhole(const std::string& table, bool finished) {
    // The open recovers the table.
    const std::vector<Row> rows = Rows(table);
    if (finished) {
      EXPECT_EQ(rows, NewRows());
    } else {
      EXPECT_TRUE(rows == Sorted(SalesRows()) || rows == NewRows()) << "records lost or changed";
    }
    std::set<std::string> files;
    const std::string run = table.substr(0, table.rfind('/'));
    for (const auto& entry : std::filesystem::directory_iterator(run)) files.insert(entry.path().filename().string());
    EXPECT_TRUE(files.count("SALES.ZBS") == 1 && files.count("SALES.ZBD") == 1);
    const std::set<std::string> allowed{"SALES.ZBS", "SALES.ZBD", "SALES.$BS", "SALES.$BD"};
    for (const std::string& f : files) EXPECT_EQ(allowed.count(f), 1u) << "left behind: " << f;
    EXPECT_EQ(files.count("SALES.$BS"), files.count("SALES.$BD")) << "a backup is whole or not there";
    if (files.count("SALES.$BS") == 1) {
      EXPECT_EQ(Rows(table + ".BAK"), Sorted(SalesRows())) << "the backup";
    }
  }
};

TEST_P(StoppedRebuildTest, NextOpenFinishesOrUndoesIt) {
  WriteIni(GetParam().backupMode);
  StoppedWorkCase rebuild;
  rebuild.prepare = [&](unsigned step) {
    const std::string run = dir_ / ("run" + std::to_string(step));
    EXPECT_EQ(mkdir(run.c_str(), 0700), 0);
    CreateTable(run + "/SALES", SalesFields(), {{"BYNAME", {{0}}}});
    Insert(run + "/SALES", SalesRows());
    return run + "/SALES";
  };
  rebuild.suspend = [&] {
    EXPECT_EQ(DbmLogout(hLog_), 0);
    EXPECT_EQ(DbmTerminate(), 0);
  };
  rebuild.resume = [&] {
    EXPECT_EQ(DbmInitialize(0), 0);
    EXPECT_EQ(DbmLogin(&hLog_, "KOR"), 0);
  };
  rebuild.work = [&](const std::string& table) -> unsigned {
    LHANDLE t = 0;
    if (DbmInitialize(0) != 0 || DbmLogin(&hLog_, "KOR") != 0 || DbmOpen(hLog_, &t, table.c_str(), 3) != 0) return 1;
    GetParam().change(*this, hLog_, t);
    const USHORT rc = DbmCreateTable(hLog_, t, 0);
    DbmClose(hLog_, t);
    DbmTerminate();
    return rc;
  };
  rebuild.check = [&](const std::string& table, bool finished) { ExpectWhole(table, finished); };
  EXPECT_GT(StopAtEveryStep(rebuild), 5u) << "too few steps to be worth stopping";
}

INSTANTIATE_TEST_SUITE_P(
    Routes, StoppedRebuildTest,
    ::testing::Values(
        StopRow{"RecordsCopied", [](DefineTest& t, LHANDLE, LHANDLE Tno) { t.AddFields(Tno, {{"EXTRA", 0, 5}}); }, 1,
                ""},
        StopRow{"RecordsCopiedBackupDropped",
                [](DefineTest& t, LHANDLE, LHANDLE Tno) { t.AddFields(Tno, {{"EXTRA", 0, 5}}); }, 1, "no"},
        StopRow{"KeysInPlace", [](DefineTest& t, LHANDLE, LHANDLE Tno) { t.AddIndex(Tno, {"BYDAY", {{3}}}); }, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Another process at work on the table: its journal is not taken for a
// dead process's, and the open is refused until the work is over.
TEST_F(DefineTest, WorkOfALiveProcessIsLeftAlone) {
  CreateSales();
  const std::string journal = Table("SALES.ZBS.work");
  platform::testing::HoldingChild worker([&]() -> std::uint32_t {
    platform::FileHandle h = 0;
    return platform::FileOpen(journal.c_str(), platform::OPEN_ACTION_CREATE_IF_NEW,
                              platform::OPEN_ACCESS_READWRITE | platform::OPEN_SHARE_DENYREADWRITE, &h);
  });
  ASSERT_TRUE(worker.held());
  LHANDLE Tno = 0;
  EXPECT_EQ(DbmOpen(hLog_, &Tno, Table("SALES").c_str(), 0), 85);
  EXPECT_EQ(DbmDrop(Table("SALES").c_str()), 85);
  EXPECT_TRUE(Exists(Table("SALES.ZBD")));
  worker.Kill();
  // Its journal was never written: the work had not begun to change anything.
  EXPECT_EQ(Rows(Table("SALES")), Sorted(SalesRows()));
  EXPECT_EQ(TableFiles(), (std::vector<std::string>{"SALES.ZBD", "SALES.ZBS"}));
}

}  // namespace
}  // namespace kor::testing
