// The main window on the offscreen platform: start-up on the shipped
// catalogue, the order drop-down, the kana search through the window, the
// closing reminder, and a catalogue that cannot be opened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QAction>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <functional>

#include "catalogue/core/lists.h"
#include "catalogue/gui/dialogs.h"
#include "catalogue/gui/launch_controller.h"
#include "catalogue/test/simulated_desktop.h"
#include "catalogue/gui/modal_seam.h"
#include "catalogue/test/gui_test_support.h"
#include "catalogue/gui/startup.h"
#include "catalogue/gui/tab_page.h"
#include "catalogue/test/catalogue_fixture.h"
#include "tools/korload/catalogue_data.h"
#include "tools/korload/loader.h"

namespace kor::catalogue::gui {
namespace {

using ::testing::ElementsAre;
using platform::testing::ScratchDirectory;

// The shipped catalogue's rows less the six marked hidden.
constexpr int kVisibleShippedEntries = 206;

using testing::ScriptedRunner;

// The shipped catalogue, loaded once for the tests that only read it.
class ShippedCatalogue : public ::testing::Test {
 protected:
  // Runs once before any test of the suite: the shipped catalogue is read and loaded into the
  // program directory under a scratch directory that lives until TearDownTestSuite. A failed
  // ASSERT here returns only from this function.
  static void SetUpTestSuite() {
    scratch_ = new ScratchDirectory;
    korload::Problems problems;
    const auto tables = korload::ReadCatalogue(testing::ShippedCatalogue(), problems);
    ASSERT_TRUE(problems.empty());
    std::string error;
    // The program directory is made before the tables are loaded into it.
    std::filesystem::create_directories(*scratch_ / "program");
    ASSERT_EQ(korload::LoadTables(tables, *scratch_ / "program", {}, error), korload::LoadResult::kLoaded) << error;
  }
  static void TearDownTestSuite() { delete scratch_; }

  // Each test gets a new fixture, so the profile in profileDirectory, the program and the runner
  // start fresh every time; only the loaded tables are shared.
  std::unique_ptr<MainWindow> Start(const std::string& directory) {
    return StartCatalogue(program, runner, platform::ProfileFile(profileDirectory / "user.ini"), directory);
  }
  static std::string Program() { return *scratch_ / "program"; }

  // Reads column 0 of the page's model row by row, so it checks what the view shows rather than
  // the catalogue's TabList.
  std::vector<std::string> ListedNames(MainWindow& window, int tab) {
    std::vector<std::string> names;
    QAbstractItemModel* model = window.Page(tab)->list()->model();
    for (int row = 0; row < model->rowCount(); ++row) names.push_back(model->index(row, 0).data().toString().toStdString());
    return names;
  }

  // Shared by every test through the static pointer; the members below belong to one test.
  static ScratchDirectory* scratch_;
  ScratchDirectory profileDirectory;
  CatalogueProgram program;
  ScriptedRunner runner;
};
ScratchDirectory* ShippedCatalogue::scratch_ = nullptr;

TEST_F(ShippedCatalogue, StartUpShowsAboutFirstThenOnePagePerTab) {
  auto window = Start(Program());
  // The runner records each dialog shown; at start-up the about dialog is the only one.
  EXPECT_THAT(runner.dialogs, ElementsAre("about"));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("ぱるみ－情報ルカモ"));
  EXPECT_EQ(window->size(), QSize(410, 400));
  QTabWidget* notebook = window->notebook();
  ASSERT_EQ(notebook->count(), 13);
  EXPECT_EQ(notebook->tabText(0), QStringLiteral("羅針盤"));
  // The tab shows the half-width short form of the category name, while the status line keeps the
  // full text.
  EXPECT_EQ(notebook->tabText(8), QStringLiteral("ｼｮｯﾋﾟﾝｸﾞ"));
  EXPECT_EQ(window->StatusLine(8), QStringLiteral("ショッピング"));
  EXPECT_EQ(notebook->tabText(12), QStringLiteral("全項目"));
  EXPECT_EQ(window->StatusLine(12), QStringLiteral("全選択"));
  EXPECT_FALSE(notebook->tabIcon(0).isNull());
  // Each page must list as many rows as its tab list holds, and selection starts on row 0, or -1
  // for an empty tab.
  for (int tab = 0; tab < notebook->count(); ++tab) {
    const TabList& list = program.catalogue.tabs()[tab];
    EXPECT_EQ(window->Page(tab)->list()->model()->rowCount(), static_cast<int>(list.entries.size()));
    EXPECT_EQ(list.selected, list.entries.empty() ? -1 : 0) << tab;
  }
  EXPECT_EQ(window->Page(12)->list()->model()->rowCount(), kVisibleShippedEntries);
  // Warning mode reports model inconsistencies as warnings, not test failures.
  QAbstractItemModelTester tester(window->Page(12)->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
  EXPECT_EQ(window->findChild<QPushButton*>("connect")->text(), QStringLiteral("接続"));
}

TEST_F(ShippedCatalogue, ASortOrderChangeReloadsEveryPageInTheNewOrder) {
  auto window = Start(Program());
  auto* orders = window->findChild<QComboBox*>("sortOrder");
  ASSERT_EQ(orders->count(), 4);
  EXPECT_EQ(orders->itemText(2), QStringLiteral("アクセス回数順表示"));
  // setCurrentIndex alone does not emit activated, which Qt sends only for a user's choice, so the
  // test emits it to reach the window's handler.
  orders->setCurrentIndex(2);
  emit orders->activated(2);
  // The drop-down's third item is stored as sort order 6.
  EXPECT_EQ(program.settings.sortOrder, 6u);
  for (int tab = 0; tab < window->notebook()->count(); ++tab) {
    const TabList& list = program.catalogue.tabs()[tab];
    // Adjacent rows are compared as numbers, so a count of 50 ranks above 9.
    for (std::size_t i = 1; i < list.entries.size(); ++i) {
      EXPECT_GE(std::stol((*list.entries[i - 1])[kAccessCount]), std::stol((*list.entries[i])[kAccessCount]))
          << "tab " << tab << " row " << i;
    }
    ASSERT_EQ(ListedNames(*window, tab).size(), list.entries.size());
    if (!list.entries.empty()) {
      // The view's first name matching the first entry shows the page was reloaded, not only the
      // list reordered.
      EXPECT_EQ(ListedNames(*window, tab)[0], ToDisplay((*list.entries[0])[kInfoName]));
    }
  }
}

TEST_F(ShippedCatalogue, KanaSearchNarrowsTheAllItemsPageAndShowsTheText) {
  auto window = Start(Program());
  // The scripted answer fills and accepts only the kana search dialog; any other dialog gets 0.
  runner.answer = [](QDialog& dialog) {
    if (auto* search = qobject_cast<KanaSearchDialog*>(&dialog)) {
      search->field()->setText(QStringLiteral("おんせん"));  // the readings are in katakana
      return 1;
    }
    return 0;
  };
  // Page 3's row count is kept to show later that the search narrows no other tab.
  const int before = window->Page(3)->list()->model()->rowCount();
  window->RunCommand(kCommandKanaSearch);
  // The search switches to the all-items page and puts the typed text in its status line.
  EXPECT_EQ(window->notebook()->currentIndex(), 12);
  EXPECT_EQ(window->StatusLine(12), QStringLiteral("おんせん"));
  const std::vector<std::string> found = ListedNames(*window, 12);
  ASSERT_FALSE(found.empty());
  EXPECT_LT(found.size(), static_cast<std::size_t>(kVisibleShippedEntries));
  // Every remaining entry's reading holds the katakana form of the typed hiragana.
  for (const EntryRef& entry : program.catalogue.tabs()[12].entries) {
    EXPECT_NE(ToDisplay((*entry)[kKana]).find("オンセン"), std::string::npos);
  }
  EXPECT_EQ(window->Page(3)->list()->model()->rowCount(), before);

  // Clearing the search restores the status text and the full list.
  window->RunCommand(kCommandClearKanaSearch);
  EXPECT_EQ(window->StatusLine(12), QStringLiteral("全選択"));
  EXPECT_EQ(window->Page(12)->list()->model()->rowCount(), kVisibleShippedEntries);
}

TEST_F(ShippedCatalogue, ConnectRunsOnlyWhileNoLaunchIsUnderWayAndClosingRemindsOnce) {
  int connects = 0;
  WindowHooks hooks;
  // The hook only counts connects, so nothing is launched.
  hooks.connectSelected = [&](int) { ++connects; };
  auto window = StartCatalogue(program, runner, platform::ProfileFile(profileDirectory / "user.ini"), Program(), hooks);
  window->RunCommand(kButtonConnect);
  EXPECT_EQ(connects, 1);
  // While connect is off, both the command and Return in the list are ignored.
  window->SetConnectEnabled(false);
  window->RunCommand(kCommandConnect);
  QTest::keyClick(window->Page(0)->list(), Qt::Key_Return);
  EXPECT_EQ(connects, 1);
  window->SetConnectEnabled(true);
  QTest::keyClick(window->Page(0)->list(), Qt::Key_Return);
  EXPECT_EQ(connects, 2);

  // The exit command and the close that follows together show the reminder just once; messages are
  // recorded as title and text joined by a bar.
  window->RunCommand(kCommandExit);
  window->close();
  ASSERT_EQ(runner.messages.size(), 1);
  EXPECT_EQ(runner.messages[0],
            QStringLiteral("情報ルカモ|情報ルカモを終了します。\nインターネットまたはベルモルの\n電話回線を切って下さい。"));
}

TEST_F(ShippedCatalogue, ConnectingCountsLaunchesAndKeepsTheConnectCommandOffMeanwhile) {
  testing::SimulatedDesktop desktop;
  auto window = StartCatalogue(program, runner, platform::ProfileFile(profileDirectory / "user.ini"), Program(), {},
                               &desktop);
  auto* controller = window->findChild<LaunchController*>();
  ASSERT_NE(controller, nullptr);
  auto* connectButton = window->findChild<QPushButton*>("connect");
  // The connect menu action, which must follow the button's enabled state.
  auto* connectItem = window->findChild<QAction*>("command1001");
  ASSERT_NE(connectItem, nullptr);

  // The access-count order: the launched entry moves up and stays selected.
  auto* orders = window->findChild<QComboBox*>("sortOrder");
  orders->setCurrentIndex(2);
  emit orders->activated(2);
  const int allItems = program.catalogue.allItemsTab();
  window->notebook()->setCurrentIndex(allItems);
  TabList& all = program.catalogue.tabs()[allItems];
  // Keeps the last row whose kind is "2"; it must lie below row 0.
  int velmorRow = -1;
  for (std::size_t i = 0; i < all.entries.size(); ++i) {
    if ((*all.entries[i])[kKind] == "2") velmorRow = static_cast<int>(i);
  }
  ASSERT_GT(velmorRow, 0);
  const EntryRef launched = all.entries[velmorRow];
  const long before = std::stol((*launched)[kAccessCount]);
  all.selected = velmorRow;
  // Pushes the chosen row into the view before connecting.
  window->Page(allItems)->ShowSelection();

  // No client runs and it cannot be started: the user gives up at once.
  desktop.onStart = [](const testing::SimulatedDesktop::Start&) { return 2; };
  // Cancel is the answer to the okCancel dialog; any other dialog gets 0.
  runner.answer = [](QDialog& dialog) { return dialog.objectName() == "okCancel" ? int(QMessageBox::Cancel) : 0; };
  window->RunCommand(kCommandConnect);
  // The access is counted even though the user cancels.
  EXPECT_EQ(std::stol((*launched)[kAccessCount]), before + 1);
  // Until the launcher stops, its timer runs and both connect controls stay off.
  EXPECT_TRUE(controller->launcher().running());
  EXPECT_FALSE(connectButton->isEnabled());
  EXPECT_FALSE(connectItem->isEnabled());
  EXPECT_TRUE(controller->timer().isActive());
  const std::size_t startsBefore = desktop.starts.size();
  window->RunCommand(kCommandConnect);  // refused while the launch runs
  EXPECT_EQ(desktop.starts.size(), startsBefore);

  controller->launcher().Tick();  // the emptied script closes the launcher
  EXPECT_FALSE(controller->launcher().running());
  EXPECT_TRUE(connectButton->isEnabled());
  EXPECT_TRUE(connectItem->isEnabled());
  EXPECT_FALSE(controller->timer().isActive());
  // After the launcher stops, selection follows the launched entry wherever the move left it, and
  // the view's current row agrees.
  EXPECT_EQ(all.entries[all.selected], launched);
  EXPECT_EQ(window->Page(allItems)->list()->currentIndex().row(), all.selected);
  EXPECT_THAT(runner.messages, ::testing::Contains(QStringLiteral("ルカモ－リンク|［Wombly for OS/2］との接続を中止します。")));
}

TEST_F(ShippedCatalogue, ACatalogueThatCannotBeOpenedGivesAWindowWithoutTabs) {
  ScratchDirectory empty;
  // An empty directory holds no catalogue, so opening fails and the window is built without tabs.
  auto window = Start(empty.path());
  EXPECT_EQ(window->notebook()->count(), 0);
  auto* notice = window->findChild<QLabel*>("noCatalogue");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  EXPECT_TRUE(notice->text().contains("CATEGORY"));
  // Commands that address a tab find none and do nothing.
  for (int command : {kCommandConnect, kCommandDetails, kCommandAdd, kCommandUpdate, kCommandKanaSearch,
                      kCommandClearKanaSearch, kCommandTabs, kButtonConnect, kButtonDetails}) {
    window->RunCommand(command);
  }
  EXPECT_THAT(runner.dialogs, ElementsAre("about"));
}

}  // namespace
}  // namespace kor::catalogue::gui

