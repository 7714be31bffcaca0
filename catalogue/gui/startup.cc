// Start-up of the catalogue program.
#include "catalogue/gui/startup.h"

#include <QGuiApplication>

#include "catalogue/gui/dialogs.h"
#include "catalogue/gui/entry_dialog.h"
#include "catalogue/gui/help_window.h"
#include "catalogue/gui/launch_controller.h"
#include "catalogue/gui/option_dialogs.h"
#include "catalogue/gui/modal_seam.h"

namespace kor::catalogue::gui {

// Each hook the caller already set is kept and only empty ones get the defaults below, so a caller
// that sets showHelp gets no HelpWindow.
std::unique_ptr<MainWindow> StartCatalogue(CatalogueProgram& program, ModalRunner& runner,
                                           const platform::ProfileFile& profile, const std::string& directory,
                                           WindowHooks hooks, platform::Desktop* desktop) {
  {
    // The About box runs to its end, and the block's close destroys it, before the catalogue is
    // opened.
    AboutDialog about;
    runner.RunDialog(about);
  }
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  program.Start(profile, directory);
  auto window = std::make_unique<MainWindow>(program, runner, std::move(hooks));
  MainWindow* main = window.get();
  // `on` refers to the hooks the window hands out, so filling it here changes what the window
  // itself calls.
  WindowHooks& on = window->hooks();
  // Stays null without a desktop, and the entry dialogs then receive a null launcher.
  Launcher* launcher = nullptr;
  if (desktop != nullptr) {
    auto* launch = new LaunchController(*main, program, *desktop, runner, profile);
    launcher = &launch->launcher();
    if (!on.connectSelected) on.connectSelected = [launch](int tabIndex) { launch->Connect(tabIndex); };
  }
  // The dialogs and the help window, unless the caller put in its own.
  if (!on.showHelp) {
    auto* help = new HelpWindow(main);
    on.showHelp = [help](int panel) { help->ShowPanel(panel); };
  }
  // The help hook is copied so the dialog lambdas below hold it by value rather than a reference
  // into the window's hooks.
  const std::function<void(int)> help = on.showHelp;
  // ConnectEnabled is read each time a dialog opens, so its Connect button follows the launch
  // state at that moment. Program and runner are captured by reference and must outlive the
  // window.
  auto entryDialog = [&program, &runner, launcher, help, main](EntryDialog::Mode mode, const InfoEntry& entry) {
    EntryDialog dialog(mode, program, entry, runner, launcher, main->ConnectEnabled(), help, main);
    return runner.RunDialog(dialog);
  };
  if (!on.detailDialog) on.detailDialog = [entryDialog](InfoEntry& entry) { return entryDialog(EntryDialog::Mode::kDetail, entry); };
  if (!on.updateDialog) on.updateDialog = [entryDialog](InfoEntry& entry) { return entryDialog(EntryDialog::Mode::kUpdate, entry); };
  if (!on.addDialog) on.addDialog = [entryDialog] { return entryDialog(EntryDialog::Mode::kAdd, InfoEntry{}); };
  if (!on.tabDialog) {
    on.tabDialog = [&program, &runner, help, main] {
      TabDialog dialog(program, runner, help, main);
      return runner.RunDialog(dialog);
    };
  }
  if (!on.settingsDialog) {
    on.settingsDialog = [&program, &runner, profile, help, main] {
      SettingsDialog dialog(program.settings, profile, runner, help, main);
      runner.RunDialog(dialog);
    };
  }
  window->setGeometry(0, 0, 410, 400);
  window->show();
  window->raise();
  window->activateWindow();
  // The wait pointer set before the catalogue opened is lifted only after the window is shown.
  QGuiApplication::restoreOverrideCursor();
  return window;
}

}  // namespace kor::catalogue::gui
