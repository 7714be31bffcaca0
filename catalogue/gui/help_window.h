// The help window: the program's help panels, HTML pages by number, with
// links between them, back and forward, and the contents.
#pragma once

#include <QWidget>

class QTextBrowser;

namespace kor::catalogue::gui {

class HelpWindow : public QWidget {
  Q_OBJECT
 public:
  explicit HelpWindow(QWidget* parent = nullptr);
  // Shows panel `panel` (0: help on help, -1: the contents) and brings the window up.
  void ShowPanel(int panel);
  // Whether the program carries panel `panel`.
  static bool HasPanel(int panel);
  QTextBrowser* browser() const { return browser_; }

  static constexpr int kContents = 256;

 private:
  QTextBrowser* browser_;
};

}  // namespace kor::catalogue::gui
