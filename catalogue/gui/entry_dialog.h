// The entry dialogs: 情報詳細表示 shows an entry read only, 情報内容の更新
// changes or deletes it, 情報内容の追加 adds one. The checks and the writing
// are the catalogue core's; the dialog shows the fields and its messages.
#pragma once

#include <QDialog>
#include <functional>

#include "catalogue/core/entry_form.h"
#include "catalogue/core/info_store.h"
#include "catalogue/core/program.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace kor::catalogue {
class Launcher;
}

namespace kor::catalogue::gui {

class ModalRunner;

class EntryDialog : public QDialog {
  Q_OBJECT
 public:
  enum class Mode { kDetail, kUpdate, kAdd };
  // Results: details 0 (connect) or 1; update and add 1 (done) or 0 (戻る).
  // The details offer to connect only while connectAllowed (no launch under
  // way); the launcher, when there is one, reads the browser's address.
  EntryDialog(Mode mode, CatalogueProgram& program, const InfoEntry& entry, ModalRunner& runner,
              Launcher* launcher, bool connectAllowed, std::function<void(int panel)> help, QWidget* parent);

  // The controls, by the names tests use.
  QLineEdit* field(USHORT entryField) const;
  QPlainTextEdit* memo() const { return memo_; }
  QComboBox* category1() const { return category1_; }
  QComboBox* category2() const { return category2_; }
  QComboBox* country() const { return country_; }
  QRadioButton* kind(int kind) const;
  QPushButton* button(const char* name) const;
  const InfoEntry& entry() const { return entry_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FillChoices();
  void ShowEntry();
  void MakeReadOnly();
  EntryForm Form() const;
  void Save();
  void Delete();
  void TakeBrowserUrl();
  void Refused(const std::string& text);

  Mode mode_;
  CatalogueProgram& program_;
  InfoEntry entry_;
  ModalRunner& runner_;
  Launcher* launcher_;
  std::function<void(int)> help_;
  QComboBox *category1_, *category2_, *country_;
  QLineEdit *name_, *provider_, *charge_, *content_, *summary_, *kana_;
  QPlainTextEdit* memo_;
  QButtonGroup* kinds_;
  QPushButton* current_ = nullptr;
};

}  // namespace kor::catalogue::gui
