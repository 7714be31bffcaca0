// Where the window runs its modal dialogs and message boxes. The program
// runs them; tests put in a runner that answers them without waiting.
#pragma once

#include <QString>

class QDialog;
class QWidget;

namespace kor::catalogue::gui {

class ModalRunner {
 public:
  virtual ~ModalRunner() = default;
  // Runs the dialog modally and returns its result.
  virtual int RunDialog(QDialog& dialog) = 0;
  // Shows a message box with the error icon and an OK button.
  virtual void ShowError(QWidget* owner, const QString& title, const QString& text) = 0;
};

// Runs everything for real.
class InteractiveRunner : public ModalRunner {
 public:
  int RunDialog(QDialog& dialog) override;
  void ShowError(QWidget* owner, const QString& title, const QString& text) override;
};

}  // namespace kor::catalogue::gui
