// The program-wide state of the catalogue program and its start: the
// program directory, the settings and the catalogue with its tab lists.
#pragma once

#include <string>

#include "catalogue/core/info_store.h"
#include "catalogue/core/settings.h"
#include "platform/profile/profile.h"

namespace kor::catalogue {

// The program directory (UTF-8): $LODEMAIN_PROGRAM_DIR when set and not
// empty, else the directory of the running executable. The catalogue tables
// live there.
std::string ProgramDirectory();

// The directory above a directory ("" for one without '/').
std::string ParentDirectory(const std::string& directory);

struct CatalogueProgram {
  std::string programDirectory;  // UTF-8
  std::string parentDirectory;
  SettingsRecord settings;
  Catalogue catalogue{settings};
  std::string searchText;  // the text of the kana search in force (UTF-8)
  LONG sortOrder() const { return static_cast<LONG>(settings.sortOrder); }

  // Settings from the profile (defaults on a first start), then the catalogue
  // of the program directory with its tab lists; a catalogue that cannot be
  // opened leaves no tab, and catalogue.openProblem() says why.
  void Start(const platform::ProfileFile& profile, const std::string& directory);
};

}  // namespace kor::catalogue
