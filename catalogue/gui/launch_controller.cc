// Launch questions as message boxes, the launch timer and the connect command.
#include "catalogue/gui/launch_controller.h"

#include <QMessageBox>

#include "catalogue/gui/dialogs.h"
#include "catalogue/gui/main_window.h"
#include "catalogue/gui/modal_seam.h"

namespace kor::catalogue::gui {
namespace {

// The core's texts are read as UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

bool WindowLaunchPrompts::AskOkCancel(const std::string& title, const std::string& text) {
  QMessageBox box(QMessageBox::Critical, Q(title), Q(text), QMessageBox::Ok | QMessageBox::Cancel, owner_);
  box.setObjectName(QStringLiteral("okCancel"));
  // Only Ok gives true; a runner that answers 0, as the unattended one does, counts as Cancel.
  return runner_.RunDialog(box) == QMessageBox::Ok;
}

bool WindowLaunchPrompts::AskYesNo(const std::string& title, const std::string& text) {
  QMessageBox box(QMessageBox::Critical, Q(title), Q(text), QMessageBox::Yes | QMessageBox::No, owner_);
  box.setObjectName(QStringLiteral("yesNo"));
  return runner_.RunDialog(box) == QMessageBox::Yes;
}

void WindowLaunchPrompts::ShowMessage(const std::string& title, const std::string& text) {
  runner_.ShowError(owner_, Q(title), Q(text));
}

std::optional<std::string> WindowLaunchPrompts::AskDirectory(const std::string& initial) {
  DirectoryDialog dialog(Q(initial), owner_);
  // The directory dialog ends with 0 for 確定; any other result means no directory was given.
  if (runner_.RunDialog(dialog) != 0) return std::nullopt;
  return dialog.text().toStdString();
}

// prompts_ is declared before launcher_, so it already exists when the launcher is given it; the
// controller is a child of the window and is deleted with it.
LaunchController::LaunchController(MainWindow& window, CatalogueProgram& program, platform::Desktop& desktop,
                                   ModalRunner& runner, const platform::ProfileFile& profile)
    : QObject(&window),
      window_(window),
      program_(program),
      prompts_(runner, &window),
      launcher_(desktop, prompts_, program.settings, profile, program.programDirectory) {
  timer_.setInterval(1000);
  // While a launch runs, the launcher's Tick is called once a second.
  connect(&timer_, &QTimer::timeout, this, [this] { launcher_.Tick(); });
  // A launch that starts turns the connect command off and the timer on; its end reverses both.
  launcher_.onRunningChanged = [this](bool running) {
    window_.SetConnectEnabled(!running);
    if (running) {
      timer_.start();
    } else {
      timer_.stop();
    }
  };
}

void LaunchController::Connect(int tabIndex) {
  const bool moved = launcher_.ConnectSelected(program_.catalogue, tabIndex);
  // The lists are shown again only when ConnectSelected reports true.
  if (moved) window_.ShowListsAsTheyAre();
}

}  // namespace kor::catalogue::gui
