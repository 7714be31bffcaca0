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

// A box that asks for one line of text.
class LineEntryDialog : public QDialog {
  Q_OBJECT
 public:
  struct Texts {
    const char* objectName;
    const char* title;
    const char* label;
    int maxLength;
    const char* accept;  // the default button
    const char* cancel;
    int acceptResult;
    int cancelResult;
  };
  LineEntryDialog(const Texts& texts, const QString& initial, QWidget* parent);
  QString text() const;
  QLineEdit* field() const { return field_; }

 private:
  QLineEdit* field_;
};

// Asks for the text of a kana search; ends with 1 for 絞込, 0 for 取消.
class KanaSearchDialog : public LineEntryDialog {
  Q_OBJECT
 public:
  explicit KanaSearchDialog(QWidget* parent = nullptr);
};

// Asks for the directory of a program that was not found; ends with 0 for
// 確定 and 1 for 取消.
class DirectoryDialog : public LineEntryDialog {
  Q_OBJECT
 public:
  DirectoryDialog(const QString& initial, QWidget* parent = nullptr);
};

}  // namespace kor::catalogue::gui
