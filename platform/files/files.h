// Files, directories, the clock and the handle limit for the libraries, with
// the classic open flags, deny modes and return codes (2 file not found,
// 32 sharing violation, ...). File names are code page 932 byte strings.
#pragma once

#include <cstdint>
#include <string>

namespace kor::platform {

// What to do when the file exists (low nibble) and when it does not (high nibble).
inline constexpr std::uint32_t OPEN_ACTION_FAIL_IF_EXISTS = 0x0000;
inline constexpr std::uint32_t OPEN_ACTION_OPEN_IF_EXISTS = 0x0001;
inline constexpr std::uint32_t OPEN_ACTION_REPLACE_IF_EXISTS = 0x0002;
inline constexpr std::uint32_t OPEN_ACTION_FAIL_IF_NEW = 0x0000;
inline constexpr std::uint32_t OPEN_ACTION_CREATE_IF_NEW = 0x0010;
inline constexpr std::uint32_t kOpenExistsActionMask = 0x000F;
inline constexpr std::uint32_t kOpenNewActionMask = 0x00F0;

// Open mode: access, what others are denied, and behaviour flags.
inline constexpr std::uint32_t OPEN_ACCESS_READONLY = 0x0000;
inline constexpr std::uint32_t OPEN_ACCESS_WRITEONLY = 0x0001;
inline constexpr std::uint32_t OPEN_ACCESS_READWRITE = 0x0002;
inline constexpr std::uint32_t OPEN_SHARE_DENYREADWRITE = 0x0010;
inline constexpr std::uint32_t OPEN_SHARE_DENYWRITE = 0x0020;
inline constexpr std::uint32_t OPEN_SHARE_DENYREAD = 0x0030;
inline constexpr std::uint32_t OPEN_SHARE_DENYNONE = 0x0040;
inline constexpr std::uint32_t kOpenAccessMask = 0x000F;
inline constexpr std::uint32_t kOpenShareMask = 0x0070;
inline constexpr std::uint32_t OPEN_FLAGS_NOINHERIT = 0x0080;   // always in effect
inline constexpr std::uint32_t OPEN_FLAGS_SEQUENTIAL = 0x0100;  // locality hints: accepted, no effect
inline constexpr std::uint32_t OPEN_FLAGS_RANDOM = 0x0200;
inline constexpr std::uint32_t OPEN_FLAGS_RANDOMSEQUENTIAL = 0x0300;
inline constexpr std::uint32_t OPEN_FLAGS_NO_CACHE = 0x1000;       // accepted, no effect
inline constexpr std::uint32_t OPEN_FLAGS_FAIL_ON_ERROR = 0x2000;  // no pop-ups exist: no effect
inline constexpr std::uint32_t OPEN_FLAGS_WRITE_THROUGH = 0x4000;  // each write reaches the disk
inline constexpr std::uint32_t OPEN_FLAGS_DASD = 0x8000;           // whole drives: refused (87)

// Seek origins.
inline constexpr std::uint32_t FILE_BEGIN = 0;
inline constexpr std::uint32_t FILE_CURRENT = 1;
inline constexpr std::uint32_t FILE_END = 2;

// Search attributes. Normal files always match; directories only when
// FILE_DIRECTORY is asked for; MUST_HAVE_DIRECTORY leaves only directories.
// The other attribute bits are accepted and have no meaning on Linux.
inline constexpr std::uint32_t FILE_NORMAL = 0x0000;
inline constexpr std::uint32_t FILE_READONLY = 0x0001;
inline constexpr std::uint32_t FILE_HIDDEN = 0x0002;
inline constexpr std::uint32_t FILE_SYSTEM = 0x0004;
inline constexpr std::uint32_t FILE_DIRECTORY = 0x0010;
inline constexpr std::uint32_t FILE_ARCHIVED = 0x0020;
inline constexpr std::uint32_t MUST_HAVE_DIRECTORY = 0x1000;

// Return codes this layer produces (docs/files.md maps every errno to one).
inline constexpr std::uint32_t NO_ERROR = 0;
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_PATH_NOT_FOUND = 3;
inline constexpr std::uint32_t ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::uint32_t ERROR_NOT_SAME_DEVICE = 17;
inline constexpr std::uint32_t ERROR_NO_MORE_FILES = 18;
inline constexpr std::uint32_t ERROR_WRITE_FAULT = 29;
inline constexpr std::uint32_t ERROR_READ_FAULT = 30;
inline constexpr std::uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr std::uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr std::uint32_t ERROR_SHARING_BUFFER_EXCEEDED = 36;
inline constexpr std::uint32_t ERROR_NOT_SUPPORTED = 50;
inline constexpr std::uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_INTERRUPT = 95;
inline constexpr std::uint32_t ERROR_DISK_FULL = 112;
inline constexpr std::uint32_t ERROR_NO_MORE_SEARCH_HANDLES = 113;
inline constexpr std::uint32_t ERROR_INVALID_NAME = 123;
inline constexpr std::uint32_t ERROR_NEGATIVE_SEEK = 131;
inline constexpr std::uint32_t ERROR_SEEK_ON_DEVICE = 132;
inline constexpr std::uint32_t ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr std::uint32_t ERROR_EAS_NOT_SUPPORTED = 282;

// An open file or a running search: a per-process 32-bit value, never 0.
// A closed, stale or made-up value gets ERROR_INVALID_HANDLE.
using FileHandle = std::uint32_t;
using FindHandle = std::uint32_t;

// Opens or creates a regular file. openFlag is OPEN_ACTION_* bits, openMode
// one access value, one share value and OPEN_FLAGS_* bits. The deny modes
// hold between all opens of this layer, in this process and in others: an
// open is refused with ERROR_SHARING_VIOLATION when its access is denied by
// an existing open or its deny mode excludes the access of an existing open.
// A replaced file is emptied only after the share check has passed.
std::uint32_t FileOpen(const char* name, std::uint32_t openFlag, std::uint32_t openMode,
                       FileHandle* handle);
std::uint32_t FileClose(FileHandle handle);

// Moves the file pointer; a target below 0 is ERROR_NEGATIVE_SEEK and one
// above maxPosition ERROR_INVALID_PARAMETER, both without moving.
std::uint32_t FileSeek(FileHandle handle, std::int64_t offset, std::uint32_t origin,
                       std::int64_t* newPosition, std::int64_t maxPosition = INT64_MAX);

// Reads up to size bytes; fewer only at the end of the file.
std::uint32_t FileRead(FileHandle handle, void* buffer, std::uint32_t size, std::uint32_t* done);

// Writes size bytes. When the disk fills after some bytes went, the result
// is NO_ERROR with the smaller count in done, as callers of the classic
// service expect; an error code comes only when nothing could be written.
std::uint32_t FileWrite(FileHandle handle, const void* buffer, std::uint32_t size,
                        std::uint32_t* done);

// Writes the file's data to the disk.
std::uint32_t FileFlush(FileHandle handle);

// Cuts or extends (with zero bytes) the file to size bytes.
std::uint32_t FileSetSize(FileHandle handle, std::int64_t size);

// One directory entry found by a search.
struct FoundFile {
  std::string name;  // the last path component, code page 932
  bool directory = false;
  std::int64_t size = 0;
};

// Searches the directory of pattern for names matching its last component,
// where '*' and '?' are wildcards (a name that does not convert to code page
// 932 is skipped). No match is ERROR_NO_MORE_FILES, a missing directory
// ERROR_PATH_NOT_FOUND. With a null handle the search ends at once;
// otherwise FindNext continues it and FindClose ends it. found may be null.
std::uint32_t FindFirst(const char* pattern, std::uint32_t attributes, FindHandle* handle,
                        FoundFile* found);
// The next match; ERROR_NO_MORE_FILES when there is none (the search stays
// open until FindClose).
std::uint32_t FindNext(FindHandle handle, FoundFile* found);
std::uint32_t FindClose(FindHandle handle);

// A file counts as in use while it is open through this layer or held open
// by the record manager as a data file, in this process or in another.

// Deletes a file; a file in use is not deleted (ERROR_SHARING_VIOLATION), a
// directory neither (ERROR_ACCESS_DENIED).
std::uint32_t FileDelete(const char* name);

// Moves or renames a file or directory. An existing target is never replaced
// (ERROR_FILE_EXISTS); a file in use is not moved (ERROR_SHARING_VIOLATION).
std::uint32_t FileMove(const char* oldName, const char* newName);

// Copies a file with its permission bits and its user extended attributes,
// replacing an existing target. The copy is written beside the target and
// renamed over it at the end, so a failure leaves the old target (or none)
// and no partial file. Refused when the source is open denying reading or the
// target is in use; a data file the record manager holds may be the source.
std::uint32_t FileCopy(const char* source, const char* target);

// Whether two names reach the same file: both exist and are one file (one
// reached through a link, say), or neither need exist but they name the same
// entry of the same directory ("a/X" and "./a/X"). Names that cannot be
// converted or whose directory is missing are not the same.
bool SameFile(const char* first, const char* second);

// Raises the process's limit of open files to count, at most to the hard
// limit; a count below the present limit leaves it unchanged.
std::uint32_t SetMaxFileHandles(std::uint32_t count);

// Local date and time.
struct DateTime {
  std::uint16_t year = 0;
  std::uint8_t month = 0;      // 1..12
  std::uint8_t day = 0;        // 1..31
  std::uint8_t dayOfWeek = 0;  // 0 = Sunday
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint8_t hundredths = 0;
};
DateTime CurrentDateTime();

// Replaces the clock that CurrentDateTime reads (tests install a fixed one;
// nullptr puts the system clock back). Returns the clock it replaces.
using ClockFunction = DateTime (*)();
ClockFunction SetClock(ClockFunction clock);

}  // namespace kor::platform
