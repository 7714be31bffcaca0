// The main window: the strip with the list-order drop-down, the notebook
// with one page per tab, the four buttons, the menu, and the commands of
// the window. It shows the catalogue core's state and forwards to it.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <vector>

#include "catalogue/core/program.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace kor::catalogue::gui {

class ModalRunner;
class TabPage;

// Commands of the main window (menu items, buttons, accelerators).
enum Command : int {
  kCommandConnect = 1001,
  kCommandKanaSearch = 1003,
  kCommandClearKanaSearch = 1004,
  kCommandExit = 1005,
  kCommandAdd = 1007,
  kCommandUpdate = 1009,
  kCommandTabs = 1013,
  kCommandDetails = 1016,
  kCommandSettings = 1017,
  kCommandHelpContents = 1021,
  kCommandAbout = 1027,
  kCommandHelpOnHelp = 1030,
  kButtonConnect = 2500,
  kButtonDetails = 2501,
  kButtonHelp = 2502,
  kButtonExit = 2503,
};

// What the dialogs, the launcher and the help window do for a command. A hook
// that is not set makes its command do nothing.
struct WindowHooks {
  std::function<int(InfoEntry&)> detailDialog;  // 0: connect the entry
  std::function<int()> addDialog;               // non-zero: an entry was added
  std::function<int(InfoEntry&)> updateDialog;  // non-zero: the entry was changed or deleted
  std::function<int()> tabDialog;               // 0: a tab was added or deleted
  std::function<void()> settingsDialog;
  std::function<void(int tabIndex)> connectSelected;
  std::function<void(int panel)> showHelp;      // 0 help on help, -1 the general help
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(CatalogueProgram& program, ModalRunner& runner, WindowHooks hooks = {});

  // Runs a command as the menu, a button or an accelerator would.
  void RunCommand(int command);

  // The tab of the notebook's top page, or -1 without tabs.
  int CurrentTab() const;
  // The selected entry of the current tab, or null.
  EntryRef SelectedEntry() const;
  QTabWidget* notebook() const { return notebook_; }
  TabPage* Page(int tabIndex) const;
  QString StatusLine(int tabIndex) const;
  // While a launch is under way the connect command and button are off.
  void SetConnectEnabled(bool enabled);
  bool ConnectEnabled() const;
  // Every page shows its tab's list anew.
  void RefillPages();
  // Every page shows its tab's list as it now stands, with its selection.
  void ShowListsAsTheyAre();
  WindowHooks& hooks() { return hooks_; }
  // The notebook made anew after the tabs changed.
  void RebuildNotebook();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildMenu();
  void BuildPages();
  void LayOut();
  void SetStatusLine(int tabIndex, const QString& text);
  void TurnToAllItems(const QString& status);
  void AfterEntriesChanged();
  void SortOrderChosen(int item);
  void KanaSearchCommand();

  CatalogueProgram& program_;
  ModalRunner& runner_;
  WindowHooks hooks_;
  QWidget* client_;
  QWidget* strip_;
  QComboBox* sortOrder_;
  QTabWidget* notebook_;
  QLabel* noCatalogue_;
  std::vector<QPushButton*> buttons_;
  QAction* connectAction_ = nullptr;
  std::vector<TabPage*> pages_;
  std::vector<QLabel*> statusLines_;
  int itemHeight_ = 16;
  int widthUnit_ = 17;
  bool closing_ = false;
};

}  // namespace kor::catalogue::gui
