// The kept process id follows the process across fork; the executable's
// directory is where the running program lives.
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
  // The child exits 0 only when its kept id equals its own getpid and differs from the parent's.
  // That shows the copied cache was dropped after fork.
  if (child == 0) _exit(CurrentProcessId() == static_cast<std::uint32_t>(getpid()) && CurrentProcessId() != parent ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The parent's kept id is untouched by the child's renewal.
  EXPECT_EQ(CurrentProcessId(), parent);
}

TEST(ExecutableDirectory, IsTheDirectoryOfThisTestProgram) {
  const std::string directory = ExecutableDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.front(), '/');
  EXPECT_NE(directory.back(), '/');
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  // rfind with position 0 tests that the executable's path begins with the directory followed by
  // '/'.
  EXPECT_EQ(std::string(self).rfind(directory + "/", 0), 0u);
}

TEST(ProcessExists, TellsARunningProcessFromAnEndedOne) {
  EXPECT_TRUE(ProcessExists(CurrentProcessId()));
  // Unprivileged, kill(1, 0) fails with EPERM, which ProcessExists still counts as running.
  EXPECT_TRUE(ProcessExists(1)) << "another user's process counts";
  EXPECT_FALSE(ProcessExists(0));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Once waitpid has reaped the child, kill finds no such process.
  EXPECT_FALSE(ProcessExists(static_cast<std::uint32_t>(child)));
}

}  // namespace
}  // namespace kor::platform
