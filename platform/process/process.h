// Facts about the running process.
#pragma once

#include <cstdint>

namespace kor::platform {

// The id of the calling process (changes in a child after fork).
std::uint32_t CurrentProcessId();

}  // namespace kor::platform
