// Pieces shared by the sources of the file layer: name conversion, the one
// errno-to-return-code mapping, the deny-mode locks and the fault seam.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files/file_faults.h"
#include "platform/files/files.h"

namespace kor::platform::files_internal {

// What a failing call was doing; a few errno values mean different classic
// codes for reading, writing and extended attributes.
enum class FileOperation { kGeneral, kRead, kWrite, kAttributes };

// The return code for errno err. path (UTF-8, may be null) is the name the
// call worked on: ENOENT is "path not found" when its directory is missing.
std::uint32_t RcFromErrno(int err, FileOperation operation, const char* path);

// The directory part of a native path: "." for a bare name, "/" at the root.
std::string DirectoryOf(const std::string& path);

// Converts a code page 932 name to the UTF-8 name given to the system:
// 0, ERROR_INVALID_PARAMETER for a null name, ERROR_INVALID_NAME when it
// does not convert.
std::uint32_t NativeName(const char* name, std::string* native);

// Deny modes between open file descriptions. Takes the share locks of an
// open with the given access and deny mode on fd and checks them against
// every other open of the file; ERROR_SHARING_VIOLATION on a conflict (the
// caller then closes fd, which drops what was taken).
std::uint32_t TakeShareLocks(int fd, bool read, bool write, bool denyRead, bool denyWrite);

// True when the regular file at native path is open anywhere (this process
// or another) through this layer or as a record-manager data file.
bool OpenedAnywhere(const char* native);

// The descriptor of a live handle, or -1.
int DescriptorOf(FileHandle handle);

// Writes all of size bytes to fd (the fault seam applies). Progress followed
// by a failure is NO_ERROR with the smaller count.
std::uint32_t WriteFully(int fd, const void* buffer, std::uint32_t size, std::uint32_t* done);

// The armed fault if it hits this call of the given operation (kRead,
// kWrite, or kGeneral for a flush).
std::optional<FileFault> TakeFault(FileOperation operation);

}  // namespace kor::platform::files_internal
