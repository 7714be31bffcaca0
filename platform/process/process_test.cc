// The kept process id follows the process across fork.
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kor::platform {
namespace {

TEST(ProcessId, IsRenewedInAForkedChild) {
  const std::uint32_t parent = CurrentProcessId();
  EXPECT_EQ(parent, static_cast<std::uint32_t>(getpid()));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(CurrentProcessId() == static_cast<std::uint32_t>(getpid()) && CurrentProcessId() != parent ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(CurrentProcessId(), parent);
}

}  // namespace
}  // namespace kor::platform
