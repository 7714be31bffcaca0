// Checks of the installation directory.
#include "installer/core/target_directory.h"

namespace kor::installer {

TargetCheck CheckTargetDirectory(std::string_view typed) {
  TargetCheck check;
  if (typed.empty() || typed.front() != '/') {
    check.status = TargetCheck::kNotAbsolute;
    return check;
  }
  std::string directory(typed);
  if (directory.back() != '/') directory += '/';
  directory += "LODEDATA";
  // Every part between slashes: not empty, not "." or "..", no longer than a
  // Linux file name may be.
  std::size_t start = 1;
  while (start <= directory.size()) {
    std::size_t end = directory.find('/', start);
    if (end == std::string::npos) end = directory.size();
    const std::string_view part = std::string_view(directory).substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.size() > 255 ||
        part.find('\0') != std::string_view::npos) {
      check.status = TargetCheck::kBadPart;
      return check;
    }
    start = end + 1;
  }
  if (directory.size() > kLongestInstallationDirectory) {
    check.status = TargetCheck::kTooLong;
    return check;
  }
  check.directory = std::move(directory);
  return check;
}

}  // namespace kor::installer
