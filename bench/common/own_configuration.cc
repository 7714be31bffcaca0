// Running a benchmark in a KORSQL configuration of its own.
#include "bench/common/own_configuration.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "bench/common/timing.h"

namespace kor::bench {

namespace {

// The variable marks the second start and carries the scratch directory's path to it.
constexpr const char* kScratchVariable = "KOR_BENCH_SCRATCH";

void RemoveAtExit(const std::string& dir) {
  // These are statics because the atexit handler is a lambda without captures and can only reach
  // static storage.
  static std::string removed;
  static pid_t owner;
  removed = dir;
  owner = getpid();
  std::atexit([] {
    // A forked child inherits the handler. Comparing process ids keeps children from removing the
    // directory when they exit.
    if (getpid() != owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(removed, ignored);
  });
}

}  // namespace

std::string RunInOwnConfiguration(const std::string& prefix,
                                  const std::function<void(const std::string& dir)>& writeProfile, char** argv) {
  const char* scratch = std::getenv(kScratchVariable);
  if (scratch == nullptr) {
    const std::string dir = ScratchDirectory(prefix);
    writeProfile(dir);
    // These settings must be in the environment before the restart, because KORSQL reads its
    // configuration when it is loaded.
    setenv("KOR_PROFILE_PATH", dir.c_str(), 1);
    setenv("KOR_USER_PROFILE", (dir + "/user.ini").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", dir.c_str(), 1);
    setenv(kScratchVariable, dir.c_str(), 1);
    // execv keeps the environment just set. It returns only when it fails, which the next line
    // reports.
    execv("/proc/self/exe", argv);
    Check(false, "cannot start again in the run's own configuration");
  }
  const std::string dir = scratch;
  RemoveAtExit(dir);
  return dir;
}

}  // namespace kor::bench
