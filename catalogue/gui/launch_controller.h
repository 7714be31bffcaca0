// The launcher of the catalogue core in the window: its questions as message
// boxes and the directory dialog, its one-second timer, and the connect
// command switched off while a launch is under way.
#pragma once

#include <QObject>
#include <QTimer>

#include "catalogue/core/launcher.h"
#include "catalogue/core/program.h"

namespace kor::catalogue::gui {

class MainWindow;
class ModalRunner;

// The launch questions as modal boxes owned by the main window.
class WindowLaunchPrompts : public LaunchPrompts {
 public:
  WindowLaunchPrompts(ModalRunner& runner, QWidget* owner) : runner_(runner), owner_(owner) {}
  bool AskOkCancel(const std::string& title, const std::string& text) override;
  bool AskYesNo(const std::string& title, const std::string& text) override;
  void ShowMessage(const std::string& title, const std::string& text) override;
  std::optional<std::string> AskDirectory(const std::string& initial) override;

 private:
  ModalRunner& runner_;
  QWidget* owner_;
};

class LaunchController : public QObject {
  Q_OBJECT
 public:
  LaunchController(MainWindow& window, CatalogueProgram& program, platform::Desktop& desktop, ModalRunner& runner,
                   const platform::ProfileFile& profile);
  // The connect command for the selected entry of a tab.
  void Connect(int tabIndex);
  Launcher& launcher() { return launcher_; }
  QTimer& timer() { return timer_; }

 private:
  MainWindow& window_;
  CatalogueProgram& program_;
  WindowLaunchPrompts prompts_;
  Launcher launcher_;
  QTimer timer_;
};

}  // namespace kor::catalogue::gui
