// The installer's window, its two dialogs and its message boxes.
#include "installer/gui/installer_window.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kor::installer::gui {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Ask maps each Answer to a button here and maps the clicked button back through the same
// function.
QMessageBox::StandardButton ButtonOf(Answer answer) {
  switch (answer) {
    case Answer::kOk: return QMessageBox::Ok;
    case Answer::kCancel: return QMessageBox::Cancel;
    case Answer::kYes: return QMessageBox::Yes;
    case Answer::kNo: return QMessageBox::No;
  }
  return QMessageBox::NoButton;
}

}  // namespace

CopyDialog::CopyDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("copy"));
  setWindowTitle(QStringLiteral("インストール実行"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("インストールを開始する時はインストール開始ボタンをクリックし、"), this));
  layout->addWidget(new QLabel(QStringLiteral("中止する時は中止ボタンをクリックして下さい。"), this));
  file_ = new QLabel(this);
  file_->setObjectName(QStringLiteral("file"));
  progress_ = new QLabel(this);
  progress_->setObjectName(QStringLiteral("progress"));
  layout->addWidget(file_);
  layout->addWidget(progress_);
  auto* buttons = new QHBoxLayout;
  start_ = new QPushButton(QStringLiteral("インストール開始"), this);
  start_->setObjectName(QStringLiteral("start"));
  start_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("中止"), this);
  cancel_->setObjectName(QStringLiteral("cancel"));
  buttons->addWidget(start_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  // Start works only before copying: state 1, the button disabled so a second click does nothing,
  // focus moved to 中止, and the modal exec ended with 1.
  connect(start_, &QPushButton::clicked, this, [this] {
    if (state_ != 0) return;
    state_ = 1;
    start_->setEnabled(false);
    cancel_->setFocus();
    done(1);
  });
  connect(cancel_, &QPushButton::clicked, this, &CopyDialog::CancelPressed);
}

void CopyDialog::CancelPressed() {
  // While copying, 中止 only marks state 2; the copy loop learns of it through TakeCancel via
  // InstallerWindow::CancelPressed.
  if (state_ == 1) {
    state_ = 2;
    return;
  }
  // A pending cancel (state 2) ignores further presses. Before copying, only a confirmed question
  // ends exec with 0, and No is the default so Enter keeps the dialog open.
  if (state_ != 0) return;
  QMessageBox ask(QMessageBox::Critical, QStringLiteral("INSTALL"), QStringLiteral("インストールを中止しますか？"),
                  QMessageBox::Yes | QMessageBox::No, this);
  ask.setDefaultButton(QMessageBox::No);
  if (ask.exec() == QMessageBox::Yes) done(0);
}

// Escape and the close button land here instead of QDialog's reject, so they go through the same
// states and question as 中止.
void CopyDialog::reject() { CancelPressed(); }

bool CopyDialog::WaitForStart() {
  start_->setFocus();
  // exec gives 1 only from the start button; done(0) after a confirmed 中止 makes this false.
  const bool started = exec() == 1;
  if (started) show();  // it stays open while the files are copied
  return started;
}

void CopyDialog::ShowFile(const QString& file) {
  file_->setText(file);
  // processEvents repaints the label and delivers 中止 clicks while the caller copies on this thread
  // without returning to the event loop.
  QApplication::processEvents();
}

void CopyDialog::ShowProgress(unsigned percent) {
  progress_->setText(QStringLiteral("%1 % 終了").arg(percent));
  QApplication::processEvents();
}

bool CopyDialog::TakeCancel() {
  QApplication::processEvents();
  if (state_ != 2) return false;
  // Resets to state 1 so one press is reported once and copying can go on if the caller continues.
  state_ = 1;
  return true;
}

InstallerWindow::InstallerWindow(InstallSetup setup) : setup_(std::move(setup)) {
  setObjectName(QStringLiteral("OQ_Install_VER_001_000_000"));
  setWindowTitle(QStringLiteral("インストール"));
  QMenu* file = menuBar()->addMenu(QStringLiteral("ﾌｧｲﾙ(&F)"));
  QAction* exit = file->addAction(QStringLiteral("終了(&X)"));
  connect(exit, &QAction::triggered, this, &QWidget::close);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(204, 204, 204));
  setPalette(palette);
  setAutoFillBackground(true);
  resize(400, 240);
}

void InstallerWindow::RunSoon() {
  // A zero timer starts the installation only after the event loop in main is running; closing the
  // window afterwards ends that loop.
  QTimer::singleShot(0, this, [this] {
    result_ = RunInstallation(*this, setup_);
    EndCopyDialog();
    close();
  });
}

void InstallerWindow::EndCopyDialog() {
  if (copy_ == nullptr) return;
  copy_->hide();
  // deleteLater rather than delete, as this can run from inside the dialog's own call chain;
  // clearing copy_ makes the other methods treat the dialog as gone.
  copy_->deleteLater();
  copy_ = nullptr;
}

Answer InstallerWindow::Ask(const std::string& title, const std::string& text, const std::vector<Answer>& buttons) {
  // While the copy dialog exists, boxes are parented to it so they appear over it.
  QWidget* owner = copy_ != nullptr ? static_cast<QWidget*>(copy_) : this;
  QMessageBox box(QMessageBox::Critical, Q(title), Q(text), QMessageBox::NoButton, owner);
  for (const Answer answer : buttons) box.addButton(ButtonOf(answer));
  // The cancel question defaults to its second button.
  if (buttons.size() > 1) {
    box.setDefaultButton(text == InstallerMessage(106) ? ButtonOf(buttons[1]) : ButtonOf(buttons[0]));
  }
  const int chosen = box.exec();
  for (const Answer answer : buttons) {
    if (chosen == ButtonOf(answer)) return answer;
  }
  // A result matching none of the buttons gives the last button's answer.
  return buttons.back();
}

void InstallerWindow::Show(const std::string& title, const std::string& text) {
  // A final message first removes the copy dialog, so the box belongs to the main window.
  EndCopyDialog();
  QMessageBox box(QMessageBox::Critical, Q(title), Q(text), QMessageBox::Ok, this);
  box.exec();
}

std::optional<std::string> InstallerWindow::AskDirectory(const std::string& productName, const std::string& shown) {
  QDialog dialog(this);
  dialog.setObjectName(QStringLiteral("directory"));
  dialog.setWindowTitle(QStringLiteral("インストールディレクトリ指定"));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(Q(productName) + QStringLiteral(" を"), &dialog));
  layout->addWidget(new QLabel(QStringLiteral("インストールするディレクトリを入力して下さい。"), &dialog));
  auto* field = new QLineEdit(Q(shown), &dialog);
  // The field is limited to 190 characters; CheckTargetDirectory still checks the byte length
  // after '/LODEDATA' is appended.
  field->setMaxLength(190);
  layout->addWidget(field);
  auto* buttons = new QHBoxLayout;
  auto* accept = new QPushButton(QStringLiteral("了解"), &dialog);
  accept->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("中止"), &dialog);
  buttons->addWidget(accept);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(accept, &QPushButton::clicked, &dialog, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  // Selected so that typing replaces the suggested directory.
  field->selectAll();
  // 中止 or closing the dialog returns nothing.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return field->text().toStdString();
}

bool InstallerWindow::ConfirmCopy() {
  // copy_ stays set after the start so ShowFile, ShowProgress and CancelPressed reach the dialog
  // until Show or RunSoon ends it.
  copy_ = new CopyDialog(this);
  if (copy_->WaitForStart()) return true;
  EndCopyDialog();
  return false;
}

void InstallerWindow::ShowFile(const std::string& file) {
  if (copy_ != nullptr) copy_->ShowFile(Q(file));
}

void InstallerWindow::ShowProgress(unsigned percent) {
  if (copy_ != nullptr) copy_->ShowProgress(percent);
}

bool InstallerWindow::CancelPressed() { return copy_ != nullptr && copy_->TakeCancel(); }

}  // namespace kor::installer::gui
