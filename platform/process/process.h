// Facts about the running process.
#pragma once

#include <cstdint>

namespace kor::platform {

// The id of the calling process (changes in a child after fork).
std::uint32_t CurrentProcessId();

// Whether standard input is a terminal (a person typing) rather than a file or pipe.
bool StandardInputIsTerminal();

}  // namespace kor::platform
