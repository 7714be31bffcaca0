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
#include "btrv/korbtrv/front/trace.h"
#include "platform/trace/trace_test_support.h"

namespace kor::testing {
namespace {

using platform::testing::TraceViewer;

// More steps than any rebuild of the sales table takes.
constexpr unsigned kStepLimit = 200;

struct StopRow {
  const char* name;
  void (*change)(DefineTest&, LHANDLE hLog, LHANDLE Tno);
  std::size_t addedFields;  // the rows of the new definition: the old ones with this many empty fields more
  const char* backupMode;   // KORSQL.INI 作成モード
};

class StoppedRebuildTest : public DefineTest, public ::testing::WithParamInterface<StopRow> {
 protected:
  // The engine of this process ends while a child works on the tables.
  void Suspend() {
    ASSERT_EQ(DbmLogout(hLog_), 0);
    ASSERT_EQ(DbmTerminate(), 0);
  }
  void Resume() {
    ASSERT_EQ(DbmInitialize(0), 0);
    ASSERT_EQ(DbmLogin(&hLog_, "KOR"), 0);
  }

  // The rebuild of this row on `table`, in a child stopped at `step`.
  WorkOutcome Rebuild(const std::string& table, unsigned step) {
    const StopRow& row = GetParam();
    return RunStoppedAt(step, [&]() -> unsigned {
      LHANDLE h = 0;
      LHANDLE t = 0;
      if (DbmInitialize(0) != 0 || DbmLogin(&h, "KOR") != 0 || DbmOpen(h, &t, table.c_str(), 3) != 0) return 1;
      hLog_ = h;  // (the child's own login, for the fixture's helpers)
      row.change(*this, h, t);
      const USHORT rc = DbmCreateTable(h, t, 0);
      DbmClose(h, t);
      DbmTerminate();
      return rc;
    });
  }

  // An open of the table in a child stopped at `step` of the recovery.
  static WorkOutcome OpenStoppedAt(const std::string& table, unsigned step) {
    return RunStoppedAt(step, [&]() -> unsigned {
      LHANDLE h = 0;
      LHANDLE t = 0;
      if (DbmInitialize(0) != 0 || DbmLogin(&h, "KOR") != 0) return 1;
      const USHORT rc = DbmOpen(h, &t, table.c_str(), 0);
      DbmTerminate();
      return rc;
    });
  }

  std::vector<Row> NewRows() {
    std::vector<Row> rows = Sorted(SalesRows());
    for (Row& r : rows) r.resize(r.size() + GetParam().addedFields);
    return rows;
  }

  // The table whole and nothing of the work left: the table's files, and
  // the backup's only both together, holding the table as it was.
  void ExpectWhole(const std::string& run, const std::string& table, bool finished) {
    // The open recovers the table.
    const std::vector<Row> rows = Rows(table);
    if (finished) {
      EXPECT_EQ(rows, NewRows());
    } else {
      EXPECT_TRUE(rows == Sorted(SalesRows()) || rows == NewRows()) << "records lost or changed";
    }
    std::set<std::string> files;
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
  unsigned step = 1;
  for (; step < kStepLimit; ++step) {
    SCOPED_TRACE("stopped at step " + std::to_string(step));
    const std::string run = dir_ / ("run" + std::to_string(step));
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    const std::string table = run + "/SALES";
    CreateTable(table, SalesFields(), {{"BYNAME", {{0}}}});
    Insert(table, SalesRows());
    Suspend();
    const WorkOutcome outcome = Rebuild(table, step);
    ASSERT_NE(outcome, WorkOutcome::kFailed);
    // Every other time, the recovery too is stopped at each of its steps
    // before an open of this process takes it up.
    for (unsigned recoveryStep = 1; step % 2 == 0 && outcome == WorkOutcome::kStopped; ++recoveryStep) {
      ASSERT_LT(recoveryStep, kStepLimit);
      const WorkOutcome recovery = OpenStoppedAt(table, recoveryStep);
      ASSERT_NE(recovery, WorkOutcome::kFailed) << "recovery stopped at " << recoveryStep;
      if (recovery == WorkOutcome::kFinished) break;
    }
    Resume();
    const bool journal = Exists(run + "/SALES.ZBS.work");
    EXPECT_EQ(journal, outcome == WorkOutcome::kStopped && step % 2 == 1);
    {
      TraceViewer viewer;
      char word[] = "MUNGOLDY-FAWKE";
      ASSERT_NE(front::AttachTrace(word, viewer.Handle(), 0), 0u);
      ExpectWhole(run, table, outcome == WorkOutcome::kFinished);
      front::DetachTrace();
      const std::vector<std::string> lines = viewer.Lines();
      ASSERT_EQ(lines.size(), journal ? 1u : 0u);
      if (journal) {
        EXPECT_EQ(lines[0].rfind("00:Recovery( \"" + table.substr(0, 40) + "\" ): ", 0), 0u) << lines[0];
      }
    }
    if (outcome == WorkOutcome::kFinished) break;
  }
  EXPECT_LT(step, kStepLimit);
  EXPECT_GT(step, 5u) << "the rebuild took too few steps to be worth stopping";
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
