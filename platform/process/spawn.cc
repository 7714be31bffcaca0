// Programs started to run on by themselves, with argument vectors and never
// through a shell, and reaped once they end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/process/process.h"

extern char** environ;

namespace kor::platform {
namespace {

// Programs started and not yet reaped, process-wide.
std::mutex startedMutex;
std::vector<pid_t> started;

}  // namespace

void ReapStartedPrograms() {
  std::lock_guard lock(startedMutex);
  std::erase_if(started, [](pid_t pid) {
    int status = 0;
    const pid_t result = waitpid(pid, &status, WNOHANG);
    return result == pid || (result < 0 && errno == ECHILD);
  });
}

int StartDetachedProgram(const std::string& path, const std::vector<std::string>& arguments,
                         const std::string& directory) {
  ReapStartedPrograms();
  if (path.empty()) return ENOENT;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

  // Its own session, so that it lives on without us and our terminal; signals
  // we ignore or block are not passed on to it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);

  pid_t pid = 0;
  const int result = posix_spawnp(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result == 0) {
    std::lock_guard lock(startedMutex);
    started.push_back(pid);
  }
  return result;
}

}  // namespace kor::platform
