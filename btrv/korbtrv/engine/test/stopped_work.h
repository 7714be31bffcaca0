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

#include "btrv/korbtrv/engine/table_work.h"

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

}  // namespace kor::testing
