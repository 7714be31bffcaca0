// The desktop entries of an installation: each MF record of the list makes a
// menu folder (a menu directory entry and a menu file merged into the
// applications menu), each MI record after it a program entry in that folder
// that starts its program in the installation directory.
#pragma once

#include <string>
#include <vector>

#include "installer/core/installation_list.h"

namespace kor::installer {

struct DesktopPlaces {
  std::string dataHome;    // $XDG_DATA_HOME: applications/, desktop-directories/
  std::string configHome;  // $XDG_CONFIG_HOME: menus/applications-merged/
};

// The places of the user running the installer.
DesktopPlaces UserDesktopPlaces();

// "%F" or "%f" in a program value stands for the installation directory.
std::string ExpandProgram(const std::string& program, const std::string& installationDirectory);

// Creates the entries of the object records; returns the files written. A
// folder that exists already is not replaced, and the program entries after
// it are not made (as for an MI record before any MF, or one without ",").
std::vector<std::string> CreateDesktopEntries(const std::vector<ListRecord>& records,
                                              const std::string& installationDirectory, const DesktopPlaces& places);

}  // namespace kor::installer
