// Where profiles live: the search along the configuration directories for a
// private profile named without a directory, and the user profile's path.
// Relative XDG directories are ignored, as the base directory rules ask.
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/profile/profile.h"
#include "platform/text/cp932.h"

namespace kor::platform {
namespace {

// An unset variable and an empty one both give an empty string, so callers treat them alike. An
// empty XDG_CONFIG_DIRS therefore falls back to /etc/xdg.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Empty parts are dropped and order is kept, so "/p1::/p2/" gives /p1 and /p2/, with the trailing
// slash left in place.
std::vector<std::string> SplitPath(std::string_view list) {
  std::vector<std::string> parts;
  while (!list.empty()) {
    const auto colon = list.find(':');
    const std::string_view part = list.substr(0, colon);
    if (!part.empty()) parts.emplace_back(part);
    // With no colon left, the whole remainder is consumed, which ends the loop.
    list.remove_prefix(colon == std::string_view::npos ? list.size() : colon + 1);
  }
  return parts;
}

// HOME is used whenever it is non-empty, even if it is relative. Only otherwise is the password
// entry of the real user id consulted, through a 16384-byte buffer. If that lookup fails, the
// result stays empty.
std::string HomeDirectory() {
  std::string home = Environment("HOME");
  if (!home.empty()) return home;
  std::vector<char> scratch(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, scratch.data(), scratch.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    home = found->pw_dir;
  }
  return home;
}

// A slash is added only when missing, so Join("/p2/", "kor") gives "/p2/kor" rather than a doubled
// slash.
std::string Join(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Empty when neither XDG_CONFIG_HOME nor a home directory is known.
std::string ConfigHome() {
  const std::string configured = Environment("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over and the home directory's .config is used instead.
  if (!configured.empty() && configured.front() == '/') return configured;
  const std::string home = HomeDirectory();
  return home.empty() ? std::string() : Join(home, ".config");
}

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Only A to Z are folded. All other bytes, including those of multibyte UTF-8 names, must match
// exactly.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The exact name first; then, of the names equal to it ignoring ASCII case,
// the smallest, so that the choice never depends on the directory order.
std::optional<std::string> FindInDirectory(const std::string& directory, const std::string& name) {
  const std::string exact = Join(directory, name);
  if (IsRegularFile(exact)) return exact;
  // closedir is the deleter, so the listing is closed on every return path.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(directory.c_str()), closedir);
  if (!listing) return std::nullopt;
  std::optional<std::string> best;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string_view candidate(entry->d_name);
    // The cheap comparison with best runs before stat, so only a candidate that would win is
    // checked on disk. The comparison is bytewise: "Korsql.INI" beats "korsql.ini" because 'K'
    // sorts before 'k'.
    if (EqualIgnoringAsciiCase(candidate, name) && (!best || candidate < *best) &&
        IsRegularFile(Join(directory, candidate))) {
      best = std::string(candidate);
    }
  }
  if (!best) return std::nullopt;
  return Join(directory, *best);
}

}  // namespace

// The search order is the KOR_PROFILE_PATH entries, then the current directory, then the config
// home's kor directory, then kor under each absolute XDG_CONFIG_DIRS entry, and finally
// KOR_SYSCONFDIR/kor.
std::vector<std::string> PrivateProfileDirectories() {
  std::vector<std::string> directories = SplitPath(Environment("KOR_PROFILE_PATH"));
  directories.emplace_back(".");
  if (const std::string home = ConfigHome(); !home.empty()) directories.push_back(Join(home, "kor"));
  std::vector<std::string> systemDirectories;
  for (const std::string& entry : SplitPath(Environment("XDG_CONFIG_DIRS"))) {
    // SplitPath never yields an empty part, so front() always has a byte to read.
    if (entry.front() == '/') systemDirectories.push_back(entry);
  }
  if (systemDirectories.empty()) systemDirectories.emplace_back("/etc/xdg");
  for (const std::string& entry : systemDirectories) directories.push_back(Join(entry, "kor"));
  directories.push_back(Join(KOR_SYSCONFDIR, "kor"));
  return directories;
}

// The name arrives in code page 932 and is converted to UTF-8 before any file system use. A name
// containing a slash is taken as a path as it stands, with no check that the file exists.
std::optional<ProfileFile> FindPrivateProfile(const char* name) {
  if (name == nullptr || *name == '\0') return std::nullopt;
  TextConversion utf8 = Cp932ToUtf8(name);
  if (!utf8.ok) return std::nullopt;
  if (utf8.text.find('/') != std::string::npos) return ProfileFile(std::move(utf8.text));
  if (utf8.text == "." || utf8.text == "..") return std::nullopt;
  for (const std::string& directory : PrivateProfileDirectories()) {
    if (auto path = FindInDirectory(directory, utf8.text)) return ProfileFile(std::move(*path));
  }
  return std::nullopt;
}

// KOR_USER_PROFILE takes precedence. Without it, and with no config home, the path stays empty.
ProfileFile UserProfile() {
  std::string path = Environment("KOR_USER_PROFILE");
  if (path.empty()) {
    const std::string home = ConfigHome();
    if (!home.empty()) path = Join(home, "kor/user.ini");
  }
  return ProfileFile(std::move(path));
}

}  // namespace kor::platform
