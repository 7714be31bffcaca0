// Facts about the running process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kor::platform {

// The id of the calling process (changes in a child after fork).
std::uint32_t CurrentProcessId();

// Whether a process with this id is running (or is a zombie not yet
// reaped), also one of another user.
bool ProcessExists(std::uint32_t id);

// The directory of the running program's executable file (UTF-8, without a
// trailing '/'), or the empty text when the system cannot tell.
std::string ExecutableDirectory();

// Starts a program that runs on by itself: the path of its executable (a
// name without '/' is looked up along PATH), its arguments (each one
// argument, never read by a shell), its working directory (empty: ours), in
// a session of its own with standard input from /dev/null. Returns 0 when it
// was started, else the error number (2 no such file or directory, 13 not
// permitted, ...). Programs that have ended are reaped at later calls.
int StartDetachedProgram(const std::string& path, const std::vector<std::string>& arguments,
                         const std::string& directory);
// Reaps the programs started above that have ended, without waiting.
void ReapStartedPrograms();

// Whether standard input is a terminal (a person typing) rather than a file or pipe.
bool StandardInputIsTerminal();

}  // namespace kor::platform
