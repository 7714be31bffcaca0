// Facts about the running process.
#pragma once

#include <cstdint>
#include <string>

namespace kor::platform {

// The id of the calling process (changes in a child after fork).
std::uint32_t CurrentProcessId();

// The directory of the running program's executable file (UTF-8, without a
// trailing '/'), or the empty text when the system cannot tell.
std::string ExecutableDirectory();

// Whether standard input is a terminal (a person typing) rather than a file or pipe.
bool StandardInputIsTerminal();

}  // namespace kor::platform
