// The start of the catalogue program up to its shown main window: the About
// box first, then, under the wait pointer, the settings and the catalogue.
#pragma once

#include <memory>
#include <string>

#include "catalogue/core/program.h"
#include "catalogue/gui/main_window.h"
#include "platform/desktop/desktop.h"
#include "platform/profile/profile.h"

namespace kor::catalogue::gui {

// Starts the program on the catalogue of `directory` (UTF-8) and returns its
// main window, placed at the top left, 410 x 400, shown and active. With a
// desktop, the connect command launches connections on it (the window then
// holds a LaunchController); the desktop must outlive the window.
std::unique_ptr<MainWindow> StartCatalogue(CatalogueProgram& program, ModalRunner& runner,
                                           const platform::ProfileFile& profile, const std::string& directory,
                                           WindowHooks hooks = {}, platform::Desktop* desktop = nullptr);

}  // namespace kor::catalogue::gui
