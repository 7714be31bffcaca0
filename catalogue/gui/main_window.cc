// The main window's children, their layout, and the window's commands.
#include "catalogue/gui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include "catalogue/core/lists.h"
#include "catalogue/core/text.h"
#include "catalogue/gui/dialogs.h"
#include "catalogue/gui/modal_seam.h"
#include "catalogue/gui/pictures.h"
#include "catalogue/gui/style.h"
#include "catalogue/gui/tab_page.h"

namespace kor::catalogue::gui {
namespace {

// Shown as the main window's title bar text.
const QString kTitle = QStringLiteral("ぱるみ－情報ルカモ");
const QString kMessageTitle = QStringLiteral("情報ルカモ");
const QString kClosingReminder =
    QStringLiteral("情報ルカモを終了します。\nインターネットまたはベルモルの\n電話回線を切って下さい。");

// One entry of a menu; its command is what RunCommand receives when the item is chosen.
struct MenuItem {
  int command;  // 0: a separator
  const char* text;
  QKeySequence shortcut;
};
struct Menu {
  const char* title;
  std::vector<MenuItem> items;
};

// The menu bar, with each item's accelerator.
const std::vector<Menu>& MenuBar() {
  // Built once, on the first call, and kept for the life of the program; BuildMenu walks it in
  // order, so this order is the order of the menus and their items.
  static const std::vector<Menu> menus = {
      {"画面(&G)", {{kCommandConnect, "情報に接続", QKeySequence(Qt::CTRL | Qt::Key_Q)},
                   {kCommandExit, "終了", QKeySequence(Qt::CTRL | Qt::Key_X)}}},
      {"データ(&D)", {{kCommandDetails, "詳細表示...", QKeySequence(Qt::CTRL | Qt::Key_I)},
                     {kCommandAdd, "追加...", QKeySequence(Qt::CTRL | Qt::Key_A)},
                     {kCommandUpdate, "更新...", QKeySequence(Qt::CTRL | Qt::Key_U)},
                     {kCommandKanaSearch, "カナ検索...", QKeySequence(Qt::CTRL | Qt::Key_K)},
                     {kCommandClearKanaSearch, "カナ検索解除", QKeySequence(Qt::CTRL | Qt::Key_R)}}},
      {"オプション(&O)", {{kCommandTabs, "タブ設定...", QKeySequence(Qt::CTRL | Qt::Key_T)},
                         {kCommandSettings, "環境設定...", QKeySequence(Qt::CTRL | Qt::Key_E)}}},
      {"ヘルプ(&H)", {{kCommandHelpContents, "一般ヘルプ(&G)", QKeySequence(Qt::Key_F1)},
                     {kCommandHelpOnHelp, "へルプ使用法(&U)", QKeySequence()},
                     {0, "", QKeySequence()},
                     {kCommandAbout, "製品情報(&P)", QKeySequence()}}},
  };
  return menus;
}

}  // namespace

MainWindow::MainWindow(CatalogueProgram& program, ModalRunner& runner, WindowHooks hooks)
    : program_(program), runner_(runner), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("main"));
  setWindowTitle(kTitle);
  setWindowIcon(ProgramIcon());
  const QFontMetrics metrics(font());
  // Floors for the row height and the width unit that every TabPage and the drop-down width are
  // sized by; a font 13 pixels high still gives rows of 16.
  itemHeight_ = std::max(metrics.height(), 16);
  widthUnit_ = std::max(metrics.maxWidth(), 17);

  client_ = new QWidget(this);
  client_->setObjectName(QStringLiteral("client"));
  client_->setAutoFillBackground(true);
  SetPaleGray(client_);
  setCentralWidget(client_);

  // The four arrays are in the order of kButtonConnect to kButtonExit, so button i runs command
  // 2500 + i; reordering one list without the enum would wire a button to the wrong command.
  static const char* const kButtonTexts[] = {"接続", "詳細", "ヘルプ", "終了"};
  static const char* const kButtonNames[] = {"connect", "details", "help", "exit"};
  for (int i = 0; i < 4; ++i) {
    auto* button = new QPushButton(QString::fromUtf8(kButtonTexts[i]), client_);
    button->setObjectName(QString::fromLatin1(kButtonNames[i]));
    const int command = kButtonConnect + i;
    connect(button, &QPushButton::clicked, this, [this, command] { RunCommand(command); });
    buttons_.push_back(button);
  }

  strip_ = new QWidget(client_);
  strip_->setObjectName(QStringLiteral("strip"));
  sortOrder_ = new QComboBox(strip_);
  sortOrder_->setObjectName(QStringLiteral("sortOrder"));
  // The drop-down's item positions match kSortOrders, which SortOrderChosen relies on when it
  // indexes that table.
  for (const SortOrder& order : kSortOrders) sortOrder_->addItem(QString::fromUtf8(order.text));
  sortOrder_->setCurrentIndex(0);
  connect(sortOrder_, &QComboBox::activated, this, &MainWindow::SortOrderChosen);

  notebook_ = new QTabWidget(client_);
  notebook_->setObjectName(QStringLiteral("notebook"));
  notebook_->setTabPosition(QTabWidget::North);
  notebook_->setUsesScrollButtons(true);
  // Child of the notebook so it can cover the page area; BuildPages shows it only when there are
  // no pages, and LayOut sizes it to the notebook.
  noCatalogue_ = new QLabel(notebook_);
  noCatalogue_->setObjectName(QStringLiteral("noCatalogue"));
  noCatalogue_->setWordWrap(true);
  noCatalogue_->setMargin(12);
  noCatalogue_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  BuildMenu();
  BuildPages();
}

void MainWindow::BuildMenu() {
  for (const Menu& menu : MenuBar()) {
    QMenu* bar = menuBar()->addMenu(QString::fromUtf8(menu.title));
    for (const MenuItem& item : menu.items) {
      // A command of 0 marks a separator, so no action or shortcut is made for it.
      if (item.command == 0) {
        bar->addSeparator();
        continue;
      }
      QAction* action = bar->addAction(QString::fromUtf8(item.text));
      action->setObjectName(QStringLiteral("command%1").arg(item.command));
      // Ctrl with the letter in either case: with Shift too.
      QList<QKeySequence> shortcuts = {item.shortcut};
      // Only accelerators with Ctrl get the extra Shift form, so Ctrl+Q also answers to
      // Ctrl+Shift+Q, while F1 and the items without a shortcut keep the single sequence.
      if (!item.shortcut.isEmpty() && (item.shortcut[0].keyboardModifiers() & Qt::ControlModifier)) {
        shortcuts.append(QKeySequence(item.shortcut[0].keyboardModifiers() | Qt::ShiftModifier | item.shortcut[0].key()));
      }
      action->setShortcuts(shortcuts);
      action->setShortcutContext(Qt::WindowShortcut);
      const int command = item.command;
      connect(action, &QAction::triggered, this, [this, command] { RunCommand(command); });
      // Kept so SetConnectEnabled can turn the menu item off together with the connect button.
      if (command == kCommandConnect) connectAction_ = action;
    }
  }
}

void MainWindow::BuildPages() {
  const Catalogue& catalogue = program_.catalogue;
  // Pages follow the tab lists, while icon and name come from categories() at the same index, so
  // there must be at least as many category rows as tabs.
  std::vector<TabList>& tabs = program_.catalogue.tabs();
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const CategoryRow& row = catalogue.categories()[i];
    auto* container = new QWidget;
    container->setAutoFillBackground(true);
    SetPaleGray(container);
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 2);
    layout->setSpacing(0);
    const QString icon = QString::fromStdString(row.icon);
    // The page gets a pointer into the tabs vector, so that vector must not be reallocated while
    // the page lives; RebuildNotebook deletes all pages before BuildTabLists rebuilds it.
    auto* page = new TabPage(&tabs[i], static_cast<int>(i), icon, itemHeight_, widthUnit_, container);
    connect(page, &TabPage::connectRequested, this, [this] { RunCommand(kCommandConnect); });
    auto* status = new QLabel(QString::fromStdString(StatusLineOfIcon(row.icon)), container);
    status->setObjectName(QStringLiteral("status"));
    status->setAlignment(Qt::AlignHCenter);
    // Stretch 1 lets the page take all spare height and leaves the status label at its natural
    // height.
    layout->addWidget(page, 1);
    layout->addWidget(status);
    notebook_->addTab(container, TabIcon(icon), QString::fromStdString(TabText(row.name)));
    pages_.push_back(page);
    statusLines_.push_back(status);
  }
  noCatalogue_->setVisible(pages_.empty());
  if (pages_.empty()) {
    const std::string& problem = catalogue.openProblem();
    noCatalogue_->setText(QStringLiteral("情報の目録を開けませんでした。\n") +
                          QString::fromStdString(problem.empty() ? std::string() : problem));
  }
}

void MainWindow::RebuildNotebook() {
  // removeTab does not delete the page widget, so each container is deleted here, taking its
  // TabPage and status label with it; pages_ and statusLines_ are cleared after, because they
  // would otherwise point at deleted widgets.
  while (notebook_->count() > 0) {
    QWidget* page = notebook_->widget(0);
    notebook_->removeTab(0);
    delete page;
  }
  pages_.clear();
  statusLines_.clear();
  program_.catalogue.BuildTabLists();
  BuildPages();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  LayOut();
}

void MainWindow::LayOut() {
  const int w = client_->width(), h = client_->height();
  // The strip is one large-icon size high and the notebook starts just below it.
  const int c = style()->pixelMetric(QStyle::PM_LargeIconSize);
  strip_->setGeometry(0, 0, w, c);
  sortOrder_->setGeometry(5, std::max(0, (c - sortOrder_->sizeHint().height()) / 2), 10 * widthUnit_,
                          sortOrder_->sizeHint().height());
  // The bottom 40 pixels hold the buttons: with a client 400 high and c = 32 the notebook spans 32
  // to 360 and the buttons sit at y 365 with height 30, at x 5, 105, 205 and 305, each 90 wide.
  notebook_->setGeometry(0, c, w, std::max(0, h - c - 40));
  noCatalogue_->setGeometry(notebook_->rect());
  for (int i = 0; i < static_cast<int>(buttons_.size()); ++i) buttons_[i]->setGeometry(5 + 100 * i, h - 35, 90, 30);
}

int MainWindow::CurrentTab() const {
  const int index = notebook_->currentIndex();
  // -1 also covers a notebook with no tabs, where currentIndex is -1.
  return index >= 0 && index < static_cast<int>(pages_.size()) ? pages_[index]->tabIndex() : -1;
}

EntryRef MainWindow::SelectedEntry() const {
  const int tab = CurrentTab();
  if (tab < 0) return nullptr;
  const TabList& list = program_.catalogue.tabs()[tab];
  // A selection of -1 or one past the list's end yields null, so callers test the result before
  // using it.
  if (list.selected < 0 || static_cast<std::size_t>(list.selected) >= list.entries.size()) return nullptr;
  return list.entries[list.selected];
}

TabPage* MainWindow::Page(int tabIndex) const {
  return tabIndex >= 0 && tabIndex < static_cast<int>(pages_.size()) ? pages_[tabIndex] : nullptr;
}

QString MainWindow::StatusLine(int tabIndex) const {
  return tabIndex >= 0 && tabIndex < static_cast<int>(statusLines_.size()) ? statusLines_[tabIndex]->text()
                                                                           : QString();
}

void MainWindow::SetStatusLine(int tabIndex, const QString& text) {
  if (tabIndex >= 0 && tabIndex < static_cast<int>(statusLines_.size())) statusLines_[tabIndex]->setText(text);
}

void MainWindow::SetConnectEnabled(bool enabled) {
  // The first button is the connect button, as made in the constructor; ConnectEnabled reads only
  // the button, which SetConnectEnabled keeps in step with the menu action.
  buttons_[0]->setEnabled(enabled);
  if (connectAction_ != nullptr) connectAction_->setEnabled(enabled);
}

bool MainWindow::ConnectEnabled() const { return buttons_[0]->isEnabled(); }

void MainWindow::RefillPages() {
  for (TabPage* page : pages_) page->Refill();
}

void MainWindow::ShowListsAsTheyAre() {
  for (TabPage* page : pages_) page->ShowAsItIs();
}

void MainWindow::TurnToAllItems(const QString& status) {
  const int allItems = program_.catalogue.allItemsTab();
  // Without an all-items tab neither the page nor its status line changes.
  if (allItems < 0) return;
  notebook_->setCurrentIndex(allItems);
  SetStatusLine(allItems, status);
}

void MainWindow::AfterEntriesChanged() {
  // Reloads the lists from the core after an add or update before the pages show them again; the
  // all-items status is reset to its default text.
  program_.catalogue.ReloadTabLists();
  RefillPages();
  SetStatusLine(program_.catalogue.allItemsTab(), QString::fromUtf8(kAllItemsStatus));
}

void MainWindow::SortOrderChosen(int item) {
  if (item < 0 || item >= static_cast<int>(kSortOrders.size())) return;
  // The chosen order is written to the settings record as well as applied to the catalogue.
  program_.settings.sortOrder = static_cast<std::uint32_t>(kSortOrders[item].index);
  // The wait cursor covers only the sort and refill; every setOverrideCursor here is paired with
  // restoreOverrideCursor.
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  SelectSortOrder(program_.catalogue, kSortOrders[item].index);
  RefillPages();
  QGuiApplication::restoreOverrideCursor();
  program_.searchText.clear();
  SetStatusLine(program_.catalogue.allItemsTab(), QString::fromUtf8(kAllItemsStatus));
}

void MainWindow::KanaSearchCommand() {
  KanaSearchDialog dialog(this);
  // A result of 0 from the dialog leaves the filter and pages as they were.
  if (runner_.RunDialog(dialog) == 0) return;
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  const KanaSearchResult result = KanaSearch(program_.catalogue, dialog.text().toStdString());
  QGuiApplication::restoreOverrideCursor();
  program_.searchText = result.searchText;
  // A problem is reported, but the search text is still taken from the result and the pages are
  // still refilled.
  if (!result.problem.empty()) runner_.ShowError(this, kMessageTitle, QString::fromStdString(result.problem));
  RefillPages();
  TurnToAllItems(program_.searchText.empty() ? QString::fromUtf8(kAllItemsStatus)
                                             : QString::fromStdString(program_.searchText));
}

void MainWindow::RunCommand(int command) {
  // Commands that address the all-items tab have nothing to do without one.
  const bool hasAllItems = program_.catalogue.allItemsTab() >= 0;
  switch (command) {
    case kCommandExit:
    case kButtonExit:
      close();
      break;
    case kCommandConnect:
    case kButtonConnect:
      // The button's state is checked here so the menu item and its accelerator also do nothing
      // while a launch is under way.
      if (buttons_[0]->isEnabled() && SelectedEntry() && hooks_.connectSelected) hooks_.connectSelected(CurrentTab());
      break;
    case kCommandDetails:
    case kButtonDetails:
      if (EntryRef entry = SelectedEntry(); entry && hooks_.detailDialog) {
        // The dialog gets a copy, so nothing it does touches the catalogue's entry; a result of 0
        // asks to connect the selected entry.
        InfoEntry shown = *entry;
        if (hooks_.detailDialog(shown) == 0) RunCommand(kCommandConnect);
      }
      break;
    case kCommandAdd:
      // Only a non-zero result, meaning an entry was added, reloads the lists.
      if (hasAllItems && hooks_.addDialog && hooks_.addDialog() != 0) AfterEntriesChanged();
      break;
    case kCommandUpdate:
      if (EntryRef entry = SelectedEntry(); entry && hasAllItems && hooks_.updateDialog) {
        // The update dialog also edits a copy; the changes reach the pages only through
        // AfterEntriesChanged reloading the lists.
        InfoEntry edited = *entry;
        if (hooks_.updateDialog(edited) != 0) AfterEntriesChanged();
      }
      break;
    case kCommandKanaSearch:
      if (hasAllItems) KanaSearchCommand();
      break;
    case kCommandClearKanaSearch:
      if (!hasAllItems) break;
      // An empty filter text clears the kana filter, and the search text is emptied to match.
      ApplyKanaFilter(program_.catalogue, std::string());
      program_.searchText.clear();
      RefillPages();
      TurnToAllItems(QString::fromUtf8(kAllItemsStatus));
      break;
    case kCommandTabs:
      // Unlike the other hooks, a result of 0 means the tabs changed, and then the whole notebook
      // is rebuilt.
      if (hasAllItems && hooks_.tabDialog && hooks_.tabDialog() == 0) RebuildNotebook();
      break;
    case kCommandSettings:
      if (hooks_.settingsDialog) hooks_.settingsDialog();
      break;
    case kCommandHelpOnHelp:
      if (hooks_.showHelp) hooks_.showHelp(0);
      break;
    case kCommandHelpContents:
    case kButtonHelp:
      if (hooks_.showHelp) hooks_.showHelp(-1);
      break;
    case kCommandAbout: {
      AboutDialog about(this);
      runner_.RunDialog(about);
      break;
    }
    default:
      break;
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The reminder is shown once, and closing cannot be cancelled.
  if (!closing_) {
    // Set before the message box so a close request arriving while it is open does not show the
    // reminder a second time.
    closing_ = true;
    runner_.ShowError(this, kMessageTitle, kClosingReminder);
  }
  event->accept();
}

}  // namespace kor::catalogue::gui
