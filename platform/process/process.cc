// Process facts over POSIX.
#include "platform/process/process.h"

#include <unistd.h>

namespace kor::platform {

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace kor::platform
