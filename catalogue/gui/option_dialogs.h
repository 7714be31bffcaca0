// The option dialogs: タブ設定 adds and deletes tabs, 環境設定 sets the
// directories of the programs that connections start and the Velmor mode.
#pragma once

#include <QDialog>
#include <functional>

#include "catalogue/core/program.h"
#include "platform/profile/profile.h"

class QCheckBox;
class QLineEdit;
class QListWidget;

namespace kor::catalogue::gui {

class ModalRunner;

// Ends with 0 when a tab was added or deleted, 1 for 戻る.
class TabDialog : public QDialog {
  Q_OBJECT
 public:
  TabDialog(CatalogueProgram& program, ModalRunner& runner, std::function<void(int)> help, QWidget* parent);
  QListWidget* names() const { return names_; }
  QLineEdit* name() const { return name_; }

 private:
  void Change(bool add);

  CatalogueProgram& program_;
  ModalRunner& runner_;
  QListWidget* names_;
  QLineEdit* name_;
};

// Ends with 0 whether 設定 wrote the settings or 破棄 left them.
class SettingsDialog : public QDialog {
  Q_OBJECT
 public:
  SettingsDialog(SettingsRecord& settings, const platform::ProfileFile& profile, ModalRunner& runner,
                 std::function<void(int)> help, QWidget* parent);
  QLineEdit* webPath() const { return webPath_; }
  QLineEdit* velmorPath() const { return velmorPath_; }
  QCheckBox* velmorLoad() const { return velmorLoad_; }

 private:
  void Store();

  SettingsRecord& settings_;
  const platform::ProfileFile& profile_;
  ModalRunner& runner_;
  QLineEdit* webPath_;
  QLineEdit* velmorPath_;
  QCheckBox* velmorLoad_;
};

}  // namespace kor::catalogue::gui
