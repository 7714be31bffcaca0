// Process facts over POSIX. The process id is asked for on every record-
// manager call, so it is kept and renewed in the child after a fork.
#include "platform/process/process.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <climits>

namespace kor::platform {
namespace {

std::atomic<std::uint32_t> cachedProcessId{0};

void ForgetProcessId() { cachedProcessId.store(0, std::memory_order_relaxed); }

}  // namespace

std::uint32_t CurrentProcessId() {
  std::uint32_t id = cachedProcessId.load(std::memory_order_relaxed);
  if (id == 0) {
    static const bool registered = pthread_atfork(nullptr, nullptr, ForgetProcessId) == 0;
    id = static_cast<std::uint32_t>(getpid());
    if (registered) cachedProcessId.store(id, std::memory_order_relaxed);
  }
  return id;
}

bool ProcessExists(std::uint32_t id) {
  if (id == 0 || id > static_cast<std::uint32_t>(INT_MAX)) return false;
  return kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
  std::string directory(path, static_cast<std::size_t>(length));
  const std::size_t slash = directory.rfind('/');
  if (slash == std::string::npos) return {};
  directory.resize(slash == 0 ? 1 : slash);
  return directory;
}

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

}  // namespace kor::platform
