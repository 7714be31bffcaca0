// Start-up of the catalogue program.
#include "catalogue/gui/startup.h"

#include <QGuiApplication>

#include "catalogue/gui/dialogs.h"
#include "catalogue/gui/launch_controller.h"
#include "catalogue/gui/modal_seam.h"

namespace kor::catalogue::gui {

std::unique_ptr<MainWindow> StartCatalogue(CatalogueProgram& program, ModalRunner& runner,
                                           const platform::ProfileFile& profile, const std::string& directory,
                                           WindowHooks hooks, platform::Desktop* desktop) {
  {
    AboutDialog about;
    runner.RunDialog(about);
  }
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  program.Start(profile, directory);
  auto window = std::make_unique<MainWindow>(program, runner, std::move(hooks));
  if (desktop != nullptr) {
    auto* launch = new LaunchController(*window, program, *desktop, runner, profile);
    window->hooks().connectSelected = [launch](int tabIndex) { launch->Connect(tabIndex); };
  }
  window->setGeometry(0, 0, 410, 400);
  window->show();
  window->raise();
  window->activateWindow();
  QGuiApplication::restoreOverrideCursor();
  return window;
}

}  // namespace kor::catalogue::gui
