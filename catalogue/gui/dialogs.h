// The dialogs of start-up and of the kana search: the About box and the box
// that asks for a kana text.
#pragma once

#include <QDialog>

class QLineEdit;

namespace kor::catalogue::gui {

// The About box: the program's icon, its name and version, and OK.
class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget* parent = nullptr);
};

// Asks for the text of a kana search; ends with 1 for 絞込, 0 for 取消.
class KanaSearchDialog : public QDialog {
  Q_OBJECT
 public:
  explicit KanaSearchDialog(QWidget* parent = nullptr);
  QString text() const;
  QLineEdit* field() const { return field_; }

 private:
  QLineEdit* field_;
};

}  // namespace kor::catalogue::gui
