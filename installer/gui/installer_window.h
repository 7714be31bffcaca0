// The installer's window and dialogs: インストールディレクトリ指定 asks for the
// directory, インストール実行 copies with progress and 中止, message boxes
// ask and tell. The steps themselves are the installer core's.
#pragma once

#include <QDialog>
#include <QMainWindow>

#include "installer/core/install_flow.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace kor::installer::gui {

class CopyDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CopyDialog(QWidget* parent);
  // Waits for インストール開始 (true) or a confirmed 中止 (false).
  bool WaitForStart();
  void ShowFile(const QString& file);
  void ShowProgress(unsigned percent);
  // Whether 中止 was pressed since the last call.
  bool TakeCancel();

 protected:
  void reject() override;  // closing the dialog is 中止

 private:
  void CancelPressed();

  QLabel* file_;
  QLabel* progress_;
  QPushButton* start_;
  QPushButton* cancel_;
  int state_ = 0;  // 0 before copying, 1 copying, 2 中止 pressed while copying
};

class InstallerWindow : public QMainWindow, public InstallerUi {
  Q_OBJECT
 public:
  explicit InstallerWindow(InstallSetup setup);
  // Runs the installation once the window is shown, then closes it.
  void RunSoon();
  int result() const { return result_; }

  Answer Ask(const std::string& title, const std::string& text, const std::vector<Answer>& buttons) override;
  void Show(const std::string& title, const std::string& text) override;
  std::optional<std::string> AskDirectory(const std::string& productName, const std::string& shown) override;
  bool ConfirmCopy() override;
  void ShowFile(const std::string& file) override;
  void ShowProgress(unsigned percent) override;
  bool CancelPressed() override;

 private:
  void EndCopyDialog();

  InstallSetup setup_;
  CopyDialog* copy_ = nullptr;
  int result_ = kCancelled;
};

}  // namespace kor::installer::gui
