// Reading and atomically replacing profile files. A write holds a lock on the
// directory while it reads, edits and renames, so two writers never lose each
// other's keys; readers take no lock, the rename gives them old or new.
#include "platform/profile/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/profile/profile_format.h"

namespace kor::platform {
namespace {

namespace format = profile_format;

// Owns one descriptor and closes it when destroyed or reset; -1 means none held. Copying is
// deleted so that two objects never close the same descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { Reset(-1); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes whatever is still held before taking the new value, so Reset(-1) releases the
  // descriptor and Reset(openat(...)) never leaks the old one.
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports whether the close (the last chance for a delayed
  // write error) succeeded.
  bool Close() {
    // The member is cleared before close() so that the destructor cannot close the number a second
    // time, even when this close fails.
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || close(fd) == 0;
  }

 private:
  int fd_;
};

// state tells a missing file, which a write may create, from one that exists but cannot be read,
// which a write refuses to replace. text and mode are meaningful only in kRead; mode holds the
// permission bits that the replacement file keeps.
struct FileContent {
  enum class State { kMissing, kRead, kUnreadable } state = State::kMissing;
  std::string text;
  mode_t mode = 0;
};

// O_NONBLOCK keeps a FIFO or device at the path from blocking the caller; only
// regular files are read.
FileContent ReadContent(int directory, const char* path) {
  FileContent content;
  // An empty path counts as a missing file, so readers get their fallback.
  if (*path == '\0') return content;
  FileDescriptor fd(openat(directory, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) {
    // Only a missing file or a missing directory on the way counts as absent; any other error,
    // such as EACCES, makes the file unreadable.
    content.state = errno == ENOENT || errno == ENOTDIR ? FileContent::State::kMissing
                                                        : FileContent::State::kUnreadable;
    return content;
  }
  // Set to unreadable first so that every early return below reports it: a failed fstat, a
  // directory, FIFO or device, or a file already over the cap.
  content.state = FileContent::State::kUnreadable;
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) > kMaxProfileFile) {
    return content;
  }
  content.mode = info.st_mode & 07777;
  // The size is a hint: the file may be replaced or grow meanwhile, and the
  // cap holds whatever is read.
  content.text.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    // The buffer is full, so the file is larger than fstat said. Having read more than
    // kMaxProfileFile bytes stops here; otherwise the buffer doubles.
    if (used == content.text.size()) {
      if (used > kMaxProfileFile) return content;
      content.text.resize(used * 2);
    }
    const ssize_t n = read(fd.get(), content.text.data() + used, content.text.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return content;
    }
    used += static_cast<std::size_t>(n);
  }
  // A last read after a doubling can pass the cap without filling the buffer, so the total is
  // checked once more.
  if (used > kMaxProfileFile) return content;
  content.text.resize(used);
  content.state = FileContent::State::kRead;
  return content;
}

// A name must be non-null, non-empty and at most kMaxProfileName bytes long.
bool ValidName(const char* name) {
  return name != nullptr && *name != '\0' && std::strlen(name) <= kMaxProfileName;
}

// status goes from kInvalidArgument (bad names) to kUnreadable or kNotFound once the file has been
// tried, and becomes kOk only when FindBlock returns a block. A readable file that lacks the
// application or key therefore gives kNotFound.
std::optional<std::string> ReadBlock(const std::string& path, const char* app, const char* key,
                                     ProfileStatus* status) {
  *status = ProfileStatus::kInvalidArgument;
  if (!ValidName(app) || !ValidName(key)) return std::nullopt;
  const FileContent content = ReadContent(AT_FDCWD, path.c_str());
  *status = content.state == FileContent::State::kUnreadable ? ProfileStatus::kUnreadable
                                                             : ProfileStatus::kNotFound;
  if (content.state != FileContent::State::kRead) return std::nullopt;
  auto block = format::FindBlock(content.text, app, key);
  if (block) *status = ProfileStatus::kOk;
  return block;
}

bool MakeDirectories(const std::string& directory) {
  // Creates each prefix that ends before a slash and then the whole path, which is the npos round.
  // The search starts at 1 so that a leading '/' gives no empty prefix. Example: "/a/b" makes "/a"
  // and then "/a/b".
  for (std::size_t slash = directory.find('/', 1);; slash = directory.find('/', slash + 1)) {
    const std::string prefix = directory.substr(0, slash);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  struct stat info {};
  // mkdir also reports EEXIST when a plain file has the name, so the final stat confirms that the
  // whole path is a directory.
  return stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Example: base "test.ini" gives ".test.ini.tmp.". The same prefix builds and finds temporary
// names, so the two must match.
std::string TempPrefix(std::string_view base) { return "." + std::string(base) + ".tmp."; }

// Every writer holds the directory lock while its temporary file exists, so a
// temporary file seen under the lock was left by a writer that died.
void RemoveStaleTemporaries(int directory, std::string_view base) {
  // fdopendir takes ownership of the descriptor it is given and closedir closes it. A duplicate
  // keeps the caller's locked directory descriptor open for the openat and renameat that follow.
  const int fd = dup(directory);
  if (fd < 0) return;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(fdopendir(fd), closedir);
  if (!listing) {
    // fdopendir failed, so it did not take the duplicate, which must be closed here.
    close(fd);
    return;
  }
  const std::string prefix = TempPrefix(base);
  while (const dirent* entry = readdir(listing.get())) {
    if (std::string_view(entry->d_name).substr(0, prefix.size()) == prefix) {
      unlinkat(directory, entry->d_name, 0);
    }
  }
}

// Repeats write() until every byte is out, since one call may write only part; EINTR retries and
// any other error gives false.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Writes text into a new file beside base and renames it over base; on any
// failure before the rename the temporary file is removed and base is as it was.
// A replaced file keeps its mode; a new one gets 0666 less the umask.
ProfileStatus ReplaceFile(int directory, const std::string& base, std::string_view text,
                          const mode_t* mode) {
  // The caller holds the directory lock, which makes the claim above hold.
  RemoveStaleTemporaries(directory, base);
  // A name joins the pid with the clock count plus the attempt number. O_EXCL fails with EEXIST on
  // a clash and the next number is tried, up to 100 times; any other error, such as EACCES, stops
  // at once.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string temp;
  FileDescriptor fd;
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    temp = TempPrefix(base) + std::to_string(getpid()) + "." + std::to_string(stamp + attempt);
    fd.Reset(openat(directory, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid() && errno != EEXIST) break;
  }
  if (!fd.valid()) return ProfileStatus::kWriteFailed;
  // The steps run in order and stop at the first failure. The mode is set before any data is
  // written, and fsync puts the data on disk before the rename can make it visible under base.
  const bool written = (mode == nullptr || fchmod(fd.get(), *mode) == 0) && WriteAll(fd.get(), text) &&
                       fsync(fd.get()) == 0;
  // close() is checked because it can report a delayed write error. On any failure the temporary
  // file is unlinked and base keeps its old content.
  if (!fd.Close() || !written || renameat(directory, temp.c_str(), directory, base.c_str()) != 0) {
    unlinkat(directory, temp.c_str(), 0);
    return ProfileStatus::kWriteFailed;
  }
  // Syncing the directory records the rename itself on disk.
  return fsync(directory) == 0 ? ProfileStatus::kOk : ProfileStatus::kWriteFailed;
}

// It resolves a link, opens the directory (creating it only when a value is stored), takes the
// lock, reads, edits and replaces. The lock lives on the directory descriptor and is released when
// that descriptor is closed on return, so writers to any file in the directory take turns.
ProfileStatus EditFile(const std::string& path, const format::Edit& edit) {
  if (path.empty()) return ProfileStatus::kWriteFailed;
  // A profile reached through a symbolic link (a managed dotfile) is replaced
  // where it lives; the link stays.
  std::string target = path;
  // realpath fails with ENOENT for a missing file or a dangling link, and the path is then used as
  // given so that the file can be created there. Any other failure refuses the write.
  if (std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free); real) {
    target = real.get();
  } else if (errno != ENOENT) {
    return ProfileStatus::kWriteFailed;
  }
  const auto slash = target.rfind('/');
  // Examples: "test.ini" gives ".", "/x" gives "/", and "/a/b/c.ini" gives "/a/b".
  const std::string directoryPath =
      slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // Rejects a path that ends in '/' or names "." or "..".
  if (base.empty() || base == "." || base == "..") return ProfileStatus::kWriteFailed;

  FileDescriptor directory(open(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Only storing a value may create directories; a deletion never does.
  const bool creating = edit.key && edit.block;
  if (!directory.valid() && errno == ENOENT && creating && MakeDirectories(directoryPath)) {
    directory.Reset(open(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!directory.valid()) {
    // A deletion whose directory does not exist has nothing to delete, so it succeeds.
    return errno == ENOENT && !creating ? ProfileStatus::kOk : ProfileStatus::kWriteFailed;
  }
  // The exclusive lock is retried on EINTR. Reading happens under it, so no other writer can
  // rename between this read and the replace.
  while (flock(directory.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return ProfileStatus::kWriteFailed;
  }
  const FileContent old = ReadContent(directory.get(), base.c_str());
  if (old.state == FileContent::State::kUnreadable) return ProfileStatus::kUnreadable;
  const std::string text = format::ApplyEdit(old.text, edit);
  // Nothing is written when the content did not change, or when a missing file would stay empty,
  // as after deleting from it, so no file gets created.
  if (old.state == FileContent::State::kRead ? text == old.text : text.empty()) {
    return ProfileStatus::kOk;
  }
  if (text.size() > kMaxProfileFile) return ProfileStatus::kInvalidArgument;
  // The mode is passed only for an existing file, so the replacement keeps its permission bits.
  return ReplaceFile(directory.get(), base, text,
                     old.state == FileContent::State::kRead ? &old.mode : nullptr);
}

// Skips blanks, takes one sign and then digits; no digit gives 0. Accumulation stops once the
// value passes INT32_MAX + 1, so the long long never overflows, and the +1 lets "-2147483648" come
// out exact. Example: "99999999999" stops at 9999999999 and clamps to INT32_MAX, or to INT32_MIN
// when negative.
std::int32_t LeadingInteger(std::string_view text) {
  std::size_t i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return 0;
  const bool negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT32_MAX) + 1) break;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::size_t ProfileFile::QueryString(const char* app, const char* key, const char* fallback,
                                     char* buffer, std::size_t bufferSize) const {
  // The file is not read at all when nothing could be written.
  if (buffer == nullptr || bufferSize == 0) return 0;
  ProfileStatus status;
  const std::optional<std::string> block = ReadBlock(path_, app, key, &status);
  std::string_view text = block ? std::string_view(*block) : std::string_view(fallback ? fallback : "");
  // Only the bytes before the first zero count. A block stored by WriteString ends in its
  // terminator, which is dropped here.
  text = text.substr(0, text.find('\0'));
  // Leaves one byte for the terminator and never splits a double-byte character. Example: "x" plus
  // two double-byte characters (5 bytes) with bufferSize 5 has a limit of 4, so 3 bytes are copied
  // and 4 returned.
  const std::size_t length = format::Cp932FitLength(text, bufferSize - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return length + 1;
}

// A missing file, key or invalid name gives fallback. A present block is parsed only up to its
// first zero byte, so a binary block that starts with byte 1 gives 0.
std::int32_t ProfileFile::QueryInt(const char* app, const char* key, std::int32_t fallback) const {
  ProfileStatus status;
  const std::optional<std::string> block = ReadBlock(path_, app, key, &status);
  if (!block) return fallback;
  const std::string_view text(*block);
  return LeadingInteger(text.substr(0, text.find('\0')));
}

ProfileStatus ProfileFile::QueryData(const char* app, const char* key, void* buffer,
                                     std::size_t* size) const {
  if (size == nullptr || (buffer == nullptr && *size != 0)) return ProfileStatus::kInvalidArgument;
  ProfileStatus status;
  const std::optional<std::string> block = ReadBlock(path_, app, key, &status);
  // *size becomes 0 and the status from ReadBlock tells whether the names, the file or the key
  // failed.
  if (!block) {
    *size = 0;
    return status;
  }
  // Example: a 5-byte block with *size 3 copies 3 bytes and gives kBufferTooSmall.
  const std::size_t copied = block->size() < *size ? block->size() : *size;
  // Skipped for 0 bytes so that a null buffer with *size 0 is never passed to memcpy.
  if (copied != 0) std::memcpy(buffer, block->data(), copied);
  *size = copied;
  return copied == block->size() ? ProfileStatus::kOk : ProfileStatus::kBufferTooSmall;
}

ProfileStatus ProfileFile::QuerySize(const char* app, const char* key, std::size_t* size) const {
  if (size == nullptr) return ProfileStatus::kInvalidArgument;
  ProfileStatus status;
  const std::optional<std::string> block = ReadBlock(path_, app, key, &status);
  *size = block ? block->size() : 0;
  return status;
}

ProfileStatus ProfileFile::WriteData(const char* app, const char* key, const void* data,
                                     std::size_t size) const {
  // A null key deletes the application and null data deletes the key; the size limit applies only
  // when there is data to store.
  if (!ValidName(app) || (key != nullptr && !ValidName(key)) || (data != nullptr && size > kMaxProfileBlock)) {
    return ProfileStatus::kInvalidArgument;
  }
  // The block is set only when both key and data are given, so a null key deletes the whole
  // application even when data is passed.
  format::Edit edit{app, std::nullopt, std::nullopt};
  if (key != nullptr) edit.key = key;
  if (key != nullptr && data != nullptr) edit.block = std::string_view(static_cast<const char*>(data), size);
  return EditFile(path_, edit);
}

ProfileStatus ProfileFile::WriteString(const char* app, const char* key, const char* text) const {
  // The size includes the terminator, so "text" is stored as 5 bytes and counts against
  // kMaxProfileBlock.
  return WriteData(app, key, text, text == nullptr ? 0 : std::strlen(text) + 1);
}

}  // namespace kor::platform
