// Whole-table work stopped at one of its steps, as a process killed in the
// middle of it: the work runs in a forked child that kills itself at the
// chosen step of the work-step seam. The parent must have no table open
// when it forks (the record manager's files are the child's alone then).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "btrv/korbtrv/engine/engine.h"
#include "btrv/korbtrv/engine/table_work.h"
#include "btrv/korbtrv/front/trace.h"
#include "platform/files/test_support.h"
#include "platform/trace/trace_test_support.h"

namespace kor::testing {

enum class WorkOutcome {
  kStopped,   // killed at the step
  kFinished,  // the work ended before reaching it, with status 0
  kFailed,    // ended with another status, hung or died otherwise
};

namespace stopped_work_internal {
inline unsigned stopAt = 0;
inline void StopHere(unsigned step) {
  if (step == stopAt) raise(SIGKILL);
}
}  // namespace stopped_work_internal

// Runs work (which returns its status) in a child killed at step stopAt;
// a child still running after `seconds` is killed and counts as failed.
inline WorkOutcome RunStoppedAt(unsigned stopAt, const std::function<unsigned()>& work, unsigned seconds = 60) {
  const pid_t child = fork();
  if (child < 0) return WorkOutcome::kFailed;
  if (child == 0) {
    alarm(seconds);
    stopped_work_internal::stopAt = stopAt;
    SetWorkStepHook(stopped_work_internal::StopHere);
    _exit(work() == 0 ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return WorkOutcome::kFailed;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return WorkOutcome::kStopped;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? WorkOutcome::kFinished : WorkOutcome::kFailed;
}

// The lines an attached trace window receives while body runs.
inline std::vector<std::string> TracedLines(const std::function<void()>& body) {
  platform::testing::TraceViewer viewer;
  char word[] = "MUNGOLDY-FAWKE";
  EXPECT_NE(front::AttachTrace(word, viewer.Handle(), 0), 0u);
  body();
  front::DetachTrace();
  return viewer.Lines();
}

// An open of the table for use in a fresh engine, as another program's
// would be: the status of the open (which recovers the table first).
inline unsigned OpenInNewEngine(const std::string& table) {
  LHANDLE hLog = 0;
  LHANDLE t = 0;
  if (DbmInitialize(0) != 0 || DbmLogin(&hLog, "KOR") != 0) return 1;
  const USHORT rc = DbmOpen(hLog, &t, table.c_str(), 0);
  DbmTerminate();
  return rc;
}

// One whole-table work stopped at each of its steps in turn.
struct StoppedWorkCase {
  std::function<std::string(unsigned step)> prepare;       // the table of this round, made in the parent
  std::function<void()> suspend;                           // the parent's engine ends before a fork ...
  std::function<void()> resume;                            // ... and starts again afterwards
  std::function<unsigned(const std::string& table)> work;  // the work, in a child
  // In the parent: opens the table (which recovers it) and checks that it
  // is whole; finished: the work had ended.
  std::function<void(const std::string& table, bool finished)> check;
};

// Stops the work at step 1, 2, ... until it finishes without being
// stopped; each time the table must be whole after the next open, which
// says in the trace what it did. Every other round the recovery is stopped
// at each of its steps, by opens in children (OpenInNewEngine), before the
// parent's open.
// Returns the steps the work took.
inline unsigned StopAtEveryStep(const StoppedWorkCase& work, unsigned limit = 200) {
  unsigned journals = 0;
  for (unsigned step = 1; step < limit; ++step) {
    SCOPED_TRACE("stopped at step " + std::to_string(step));
    const std::string table = work.prepare(step);
    work.suspend();
    const WorkOutcome outcome = RunStoppedAt(step, [&] { return work.work(table); });
    EXPECT_NE(outcome, WorkOutcome::kFailed);
    for (unsigned recoveryStep = 1; step % 2 == 0 && outcome == WorkOutcome::kStopped; ++recoveryStep) {
      const WorkOutcome recovery = RunStoppedAt(recoveryStep, [&] { return OpenInNewEngine(table); });
      EXPECT_NE(recovery, WorkOutcome::kFailed) << "recovery stopped at " << recoveryStep;
      if (recovery != WorkOutcome::kStopped || recoveryStep >= limit) break;
    }
    work.resume();
    if (outcome == WorkOutcome::kFailed) return step;
    char schema[kTableNameSize] = {};
    EXPECT_EQ(DbmMakeFileName(schema, table.c_str(), 0), 0);
    // (Steps before the work's journal is written leave none.)
    const bool journal = platform::testing::Exists(std::string(schema) + ".work");
    journals += journal ? 1 : 0;
    if (step % 2 == 0 || outcome == WorkOutcome::kFinished) {
      EXPECT_FALSE(journal) << "the recovery in the children or the work itself removes it";
    }
    const std::vector<std::string> lines =
        TracedLines([&] { work.check(table, outcome == WorkOutcome::kFinished); });
    EXPECT_EQ(lines.size(), journal ? 1u : 0u);
    if (journal && !lines.empty()) {
      EXPECT_EQ(lines[0].rfind("00:Recovery( \"" + table.substr(0, 40) + "\" ): ", 0), 0u) << lines[0];
    }
    if (outcome == WorkOutcome::kFinished) {
      EXPECT_GT(journals, 0u) << "no stop left a journal";
      return step;
    }
  }
  ADD_FAILURE() << "the work did not end within " << limit << " steps";
  return limit;
}

}  // namespace kor::testing
