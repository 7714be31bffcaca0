// The installation directory a user names: an absolute path whose every part
// is a name Linux takes, with "LODEDATA" below it.
#pragma once

#include <string>
#include <string_view>

namespace kor::installer {

struct TargetCheck {
  enum Status { kOk, kNotAbsolute, kBadPart, kTooLong } status = kOk;
  std::string directory;  // the installation directory, ending in "/LODEDATA", when ok
};

// The installation directory for a typed base directory.
TargetCheck CheckTargetDirectory(std::string_view typed);

// The longest installation directory the profile keeps (LODEPATH holds 200
// bytes with its terminator).
inline constexpr std::size_t kLongestInstallationDirectory = 199;

}  // namespace kor::installer
