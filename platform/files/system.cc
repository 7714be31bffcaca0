// The limit of open files and the local clock.
#include <sys/resource.h>

#include <cerrno>
#include <ctime>

#include "platform/files/file_internal.h"
#include "platform/files/files.h"

namespace kor::platform {

// Raises only the soft limit on open descriptors, and never above the hard limit. A count at or
// below the current soft limit changes nothing and still returns NO_ERROR. For example, with soft
// 1024 and hard 4096, a count of 8192 sets 4096 and a count of 512 leaves 1024.
std::uint32_t SetMaxFileHandles(std::uint32_t count) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return files_internal::RcFromErrno(errno, files_internal::FileOperation::kGeneral, nullptr);
  }
  // Lowering the limit could strand descriptors this process already uses.
  const rlim_t wanted = count < limit.rlim_max ? count : limit.rlim_max;
  if (wanted <= limit.rlim_cur) return NO_ERROR;
  limit.rlim_cur = wanted;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return files_internal::RcFromErrno(errno, files_internal::FileOperation::kGeneral, nullptr);
  }
  return NO_ERROR;
}

namespace {
// SetClock swaps the clock here and returns the old one, so a caller can put it back. Setting
// nullptr returns CurrentDateTime to the system clock.
ClockFunction installedClock = nullptr;
}  // namespace

ClockFunction SetClock(ClockFunction clock) {
  const ClockFunction previous = installedClock;
  installedClock = clock;
  return previous;
}

DateTime CurrentDateTime() {
  if (installedClock != nullptr) return installedClock();
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  localtime_r(&now.tv_sec, &local);
  DateTime result;
  // tm_year counts years from 1900 and tm_mon counts months from 0, so both are shifted here;
  // tm_wday keeps 0 for Sunday.
  result.year = static_cast<std::uint16_t>(local.tm_year + 1900);
  result.month = static_cast<std::uint8_t>(local.tm_mon + 1);
  result.day = static_cast<std::uint8_t>(local.tm_mday);
  result.dayOfWeek = static_cast<std::uint8_t>(local.tm_wday);
  result.hour = static_cast<std::uint8_t>(local.tm_hour);
  result.minute = static_cast<std::uint8_t>(local.tm_min);
  result.second = static_cast<std::uint8_t>(local.tm_sec);
  // tv_nsec runs from 0 to 999,999,999, so dividing by 10,000,000 gives 0 to 99; for example,
  // 456,789,000 ns becomes 45.
  result.hundredths = static_cast<std::uint8_t>(now.tv_nsec / 10000000);
  return result;
}

}  // namespace kor::platform
