// Start of the catalogue program: directories, settings, catalogue.
#include "catalogue/core/program.h"

#include <cstdlib>

#include "catalogue/core/text.h"
#include "platform/process/process.h"

namespace kor::catalogue {

std::string ProgramDirectory() {
  // A non-empty environment value takes precedence over the executable's location.
  const char* override = std::getenv("LODEMAIN_PROGRAM_DIR");
  if (override != nullptr && *override != '\0') {
    std::string directory = override;
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    return directory;
  }
  return platform::ExecutableDirectory();
}

std::string ParentDirectory(const std::string& directory) {
  const std::size_t slash = directory.rfind('/');
  // "/opt/lode" gives "/opt", and "/lode" gives "" because its only slash is at index 0.
  if (slash == std::string::npos) return {};
  return directory.substr(0, slash);
}

void CatalogueProgram::Start(const platform::ProfileFile& profile, const std::string& directory) {
  programDirectory = directory;
  parentDirectory = ParentDirectory(directory);
  const std::optional<std::string> directory932 = TypedToCp932(directory);
  StartupSettings(profile, directory932.value_or(std::string()), settings);
  // A directory that cannot be expressed in code page 932 leaves LODEPATH empty and the catalogue
  // closed, so no tab is built.
  if (!directory932) {
    catalogue.CloseCatalogue();
    return;
  }
  catalogue.OpenCatalogue(0, *directory932);
  catalogue.BuildTabLists();
}

}  // namespace kor::catalogue
