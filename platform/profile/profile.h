// Profile files: named byte blocks grouped by application, kept in a UTF-8
// text file (format and search order in docs/profiles.md). Application names,
// key names and texts are code page 932 byte strings on this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kor::platform {

enum class ProfileStatus {
  kOk,
  kNotFound,         // no such file, application or key
  kBufferTooSmall,   // QueryData copied only the first bytes of the block
  kInvalidArgument,  // a null, empty or over-long name, a block over kMaxProfileBlock,
                     // or a file that would grow over kMaxProfileFile
  kUnreadable,       // the file exists but cannot be read (a directory, no permission,
                     // too large); writes refuse to replace it
  kWriteFailed,      // the new content could not be put in place; the old file is unchanged
};

inline constexpr std::size_t kMaxProfileName = 1024;   // bytes of an application or key name
inline constexpr std::size_t kMaxProfileBlock = 65535; // bytes of one stored value
inline constexpr std::size_t kMaxProfileFile = 16u << 20;

// One profile file by its path (UTF-8, as the OS takes it); the empty path is
// no file at all (reads give their fallback, writes fail). Nothing is kept
// open: every call reads the file, and every write replaces it atomically
// (a reader sees the old or the new content, never a mix).
class ProfileFile {
 public:
  explicit ProfileFile(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // Copies the text of (app, key) into buffer, or fallback (null: the empty
  // text) when the file, application or key is missing. The text of a block
  // ends at its first zero byte. It is cut, never inside a double-byte
  // character, to fit bufferSize bytes with its terminator. Returns the bytes
  // written including the terminator; 0 when buffer is null or bufferSize 0.
  std::size_t QueryString(const char* app, const char* key, const char* fallback, char* buffer,
                          std::size_t bufferSize) const;

  // The decimal integer at the start of the text of (app, key) (blanks and a
  // sign allowed before the digits, 0 when no digit follows, clamped to the
  // 32-bit range), or fallback when missing.
  std::int32_t QueryInt(const char* app, const char* key, std::int32_t fallback) const;

  // Copies the exact block of (app, key). *size is the buffer size on entry
  // and the bytes copied on return; a larger block fills the buffer and gives
  // kBufferTooSmall. buffer may be null only when *size is 0.
  ProfileStatus QueryData(const char* app, const char* key, void* buffer, std::size_t* size) const;

  // The size in bytes of the block of (app, key).
  ProfileStatus QuerySize(const char* app, const char* key, std::size_t* size) const;

  // Stores size bytes of data as the block of (app, key). Null data deletes
  // the key; a null key deletes the whole application. Deleting what does not
  // exist succeeds without creating the file. A missing file and its missing
  // directories (mode 0700) are created.
  ProfileStatus WriteData(const char* app, const char* key, const void* data, std::size_t size) const;

  // Stores text with its terminator (so QuerySize is its length + 1); null
  // text deletes the key, a null key the whole application.
  ProfileStatus WriteString(const char* app, const char* key, const char* text) const;

 private:
  std::string path_;
};

// The directories searched for a private profile given by a bare name, in
// order: each directory of KOR_PROFILE_PATH (colon-separated), the current
// directory, $XDG_CONFIG_HOME/kor, each $XDG_CONFIG_DIRS entry + /kor, and
// the system configuration directory + /kor.
std::vector<std::string> PrivateProfileDirectories();

// The private profile called name (code page 932). A name with a '/' is a
// path, taken as it is; a bare name is looked up along
// PrivateProfileDirectories(), in each directory by its exact name first,
// then ignoring ASCII case. Nothing when a bare name is found nowhere, or the
// name is null, empty or not convertible.
std::optional<ProfileFile> FindPrivateProfile(const char* name);

// The user profile: $KOR_USER_PROFILE when set, else
// $XDG_CONFIG_HOME/kor/user.ini (default ~/.config/kor/user.ini).
ProfileFile UserProfile();

}  // namespace kor::platform
