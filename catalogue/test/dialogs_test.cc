// The dialogs on the offscreen platform, answered through the modal seam:
// the entry dialogs (read-only details, update, delete, add), the tab and
// settings dialogs, accelerators reaching their commands, text limits in
// stored bytes, and every help panel the program asks for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <functional>

#include "catalogue/gui/dialogs.h"
#include "catalogue/gui/entry_dialog.h"
#include "catalogue/gui/help_window.h"
#include "catalogue/gui/modal_seam.h"
#include "catalogue/test/gui_test_support.h"
#include "catalogue/gui/option_dialogs.h"
#include "catalogue/gui/startup.h"
#include "catalogue/test/catalogue_fixture.h"

namespace kor::catalogue::gui {
namespace {

using ::testing::ElementsAre;
using testing::CatalogueDirectory;
using testing::Names;
using testing::ScriptedRunner;
using testing::WwwRow;

// Types text as key presses carrying characters (Japanese included).
void Type(QWidget* widget, const QString& text) {
  // Each UTF-16 unit is sent as a key carrying only text, so the edit inserts it through its
  // validator as typing would.
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
    QApplication::sendEvent(widget, &press);
  }
}

// Buttons are found by object name. A failed ASSERT returns only from this helper, and the test
// goes on.
void Click(QDialog& dialog, const char* button) {
  auto* found = dialog.findChild<QPushButton*>(QString::fromLatin1(button));
  ASSERT_NE(found, nullptr) << button;
  found->click();
}

class Dialogs : public ::testing::Test {
 protected:
  // Row 0 sits in tab 1 (羅針盤) with a summary. Row 1 sits in 生活 with second category グルメ and
  // country 韓国. WwwLine numbers them 10000 and 10001.
  Dialogs()
      : directory_({WwwRow{{{9, "一番目"}, {12, "http://one.example/"}, {14, "概要一"}}},
                    WwwRow{{{9, "二番目"}, {1, "2"}, {2, "生活"}, {3, "3"}, {4, "グルメ"}, {7, "110"}, {8, "韓国"}}}}) {
    // With these hooks set and no desktop passed, StartCatalogue makes neither a HelpWindow nor a
    // LaunchController, and connect and help requests land in these counters.
    hooks.connectSelected = [this](int) { ++connects; };
    hooks.showHelp = [this](int panel) { helpPanels.push_back(panel); };
    window = StartCatalogue(program, runner, profile, directory_.program(), hooks);
    window->activateWindow();
    // The window is made active so keyboard accelerators, which Qt matches against the active
    // window, fire on the offscreen platform.
    QApplication::setActiveWindow(window.get());
    // StartCatalogue ran the About box through the runner, so the record is cleared to leave each
    // test only its own dialogs.
    runner.dialogs.clear();
  }
  // Selects an entry of the all-items tab.
  void SelectEntry(int row) {
    const int allItems = program.catalogue.allItemsTab();
    window->notebook()->setCurrentIndex(allItems);
    // The selection is set in the core list directly, as the window's commands read it from there.
    program.catalogue.tabs()[allItems].selected = row;
  }
  std::vector<std::string> AllItems() { return Names(program.catalogue.tabs()[program.catalogue.allItemsTab()]); }

  CatalogueDirectory directory_;
  platform::testing::ScratchDirectory scratch;
  // The profile lives in its own scratch directory, apart from the catalogue's.
  platform::ProfileFile profile{scratch / "user.ini"};
  CatalogueProgram program;
  ScriptedRunner runner;
  WindowHooks hooks;
  int connects = 0;
  std::vector<int> helpPanels;
  // Declared last, the window is destroyed first, before the program and runner it refers to.
  std::unique_ptr<MainWindow> window;
};

TEST_F(Dialogs, DetailsAreReadOnlyYetTheCaretMovesAndConnectEndsWithZero) {
  SelectEntry(1);
  runner.answer = [&](QDialog& dialog) {
    auto& detail = dynamic_cast<EntryDialog&>(dialog);
    EXPECT_EQ(detail.windowTitle(), QStringLiteral("情報詳細表示"));
    QLineEdit* name = detail.field(kInfoName);
    EXPECT_EQ(name->text(), QStringLiteral("二番目"));
    // With the caret at 2, the typed letters change nothing and Left moves it to 1, so the field
    // is read-only yet navigable.
    name->setCursorPosition(2);
    QTest::keyClicks(name, "xyz");
    QTest::keyClick(name, Qt::Key_Left);
    EXPECT_EQ(name->text(), QStringLiteral("二番目"));
    EXPECT_EQ(name->cursorPosition(), 1);
    // Clicking another kind leaves kind 1 checked, so the radio buttons do not change in the
    // details either.
    QTest::mouseClick(detail.kind(2), Qt::LeftButton);
    EXPECT_TRUE(detail.kind(1)->isChecked());
    EXPECT_EQ(detail.category1()->currentText(), QStringLiteral("生活"));
    EXPECT_EQ(detail.category2()->currentText(), QStringLiteral("グルメ"));
    EXPECT_EQ(detail.country()->currentText(), QStringLiteral("韓国"));
    // The all-items tab is among the choices of the details.
    EXPECT_GE(detail.category1()->findText(QStringLiteral("全項目")), 0);
    // The checks after RunCommand expect b104 to ask for help panel 1016 and b102 to request one
    // connection.
    Click(detail, "b104");
    Click(detail, "b102");
    return detail.result();
  };
  window->RunCommand(kButtonDetails);
  EXPECT_THAT(runner.dialogs, ElementsAre("detail"));
  EXPECT_THAT(helpPanels, ElementsAre(1016));
  EXPECT_EQ(connects, 1);
}

TEST_F(Dialogs, ConnectIsOffInTheDetailsWhileALaunchRuns) {
  SelectEntry(0);
  window->SetConnectEnabled(false);
  runner.answer = [&](QDialog& dialog) {
    // With connect turned off on the window, the details show b102 disabled.
    EXPECT_FALSE(dialog.findChild<QPushButton*>("b102")->isEnabled());
    return 1;
  };
  window->RunCommand(kCommandDetails);
  EXPECT_THAT(runner.dialogs, ElementsAre("detail"));
}

TEST_F(Dialogs, UpdateChecksWritesAndDeletesAfterAsking) {
  SelectEntry(0);
  runner.answer = [&](QDialog& dialog) {
    auto& update = dynamic_cast<EntryDialog&>(dialog);
    EXPECT_EQ(update.category2()->currentText(), QStringLiteral("なし"));
    EXPECT_LT(update.category1()->findText(QStringLiteral("全項目")), 0);
    update.field(kInfoName)->clear();
    Click(update, "b91");
    // The refusal only shows a message and leaves the result at 0, so the same dialog can be
    // filled in again.
    EXPECT_EQ(update.result(), 0);  // refused: the dialog stays
    update.field(kInfoName)->setText(QStringLiteral("一番目改"));
    update.field(kSummary)->setText(QStringLiteral("新しい概要"));
    update.category2()->setCurrentText(QStringLiteral("グルメ"));
    Click(update, "b91");
    return update.result();
  };
  window->RunCommand(kCommandUpdate);
  EXPECT_THAT(runner.messages, ElementsAre("情報ルカモ|情報名を入力して下さい"));
  EXPECT_THAT(AllItems(), ElementsAre("一番目改", "二番目"));
  const InfoEntry& changed = *program.catalogue.tabs()[program.catalogue.allItemsTab()].entries[0];
  EXPECT_EQ(ToDisplay(changed[kSummary]), "新しい概要");
  EXPECT_EQ(changed[kCategory2Code], "3");

  SelectEntry(1);
  int asked = 0;
  runner.answer = [&](QDialog& dialog) {
    // The yes/no box also comes through the runner, nested inside the click on b92. Its first
    // answer is No and its second Yes, so only the second b92 click deletes.
    if (dialog.objectName() == "yesNo") return ++asked == 1 ? int(QMessageBox::No) : int(QMessageBox::Yes);
    Click(dialog, "b92");  // いいえ: nothing
    EXPECT_EQ(dialog.result(), 0);
    Click(dialog, "b92");  // はい: deleted
    return dialog.result();
  };
  window->RunCommand(kCommandUpdate);
  // Both clicks asked, and only the Yes removed 二番目.
  EXPECT_EQ(asked, 2);
  EXPECT_THAT(AllItems(), ElementsAre("一番目改"));
}

TEST_F(Dialogs, AddOffersUnknownCountryAndNoSecondTab) {
  runner.answer = [&](QDialog& dialog) {
    auto& add = dynamic_cast<EntryDialog&>(dialog);
    EXPECT_EQ(add.country()->currentText(), QStringLiteral("不明"));
    EXPECT_EQ(add.category2()->currentText(), QStringLiteral("なし"));
    EXPECT_EQ(add.category1()->currentIndex(), 0);
    EXPECT_TRUE(add.kind(1)->isChecked());
    // b128 starts enabled with kind 1 and goes off once kind 2 is chosen.
    EXPECT_TRUE(add.button("b128")->isEnabled());
    add.kind(2)->click();
    EXPECT_FALSE(add.button("b128")->isEnabled());
    add.field(kInfoName)->setText(QStringLiteral("追加した情報"));
    Click(add, "b90");
    EXPECT_EQ(add.result(), 0);  // no connection content yet
    add.field(kContent)->setText(QStringLiteral("GO FORUM"));
    Click(add, "b90");
    return add.result();
  };
  window->RunCommand(kCommandAdd);
  EXPECT_THAT(runner.messages, ElementsAre("情報ルカモ|接続内容を入力して下さい"));
  EXPECT_THAT(AllItems(), ElementsAre("追加した情報", "一番目", "二番目"));
  const InfoEntry& added = *program.catalogue.tabs()[program.catalogue.allItemsTab()].entries[0];
  EXPECT_EQ(added[kCountryCode], "");
  EXPECT_EQ(ToDisplay(added[kCountryName]), "不明");
  EXPECT_EQ(added[kKind], "2");
  // The lowest number in the catalogue is 10000, so the added entry gets 9999 and comes first in
  // the list.
  EXPECT_EQ(added[kNumber], "9999");
  EXPECT_EQ(window->StatusLine(program.catalogue.allItemsTab()), QStringLiteral("全選択"));
}

TEST_F(Dialogs, FieldsTakeNoMoreThanTheTablesStore) {
  runner.answer = [&](QDialog& dialog) {
    auto& add = dynamic_cast<EntryDialog&>(dialog);
    QLineEdit* name = add.field(kInfoName);
    // 30 kanji of 2 bytes each would be 60 bytes, and the validator stops at 25 characters, which
    // is 50 bytes.
    Type(name, QString(30, QChar(0x6F22)));  // 30 kanji, 60 bytes
    EXPECT_EQ(name->text().size(), 25);
    QLineEdit* charge = add.field(kCharge);
    QTest::keyClicks(charge, QStringLiteral("1234567"));
    // The charge field takes five characters, so "1234567" ends at "12345".
    EXPECT_EQ(charge->text(), QStringLiteral("12345"));
    // A character the tables cannot hold is refused when saving, by name.
    add.field(kContent)->setText(QStringLiteral("http://x.example/"));
    add.field(kProvider)->setText(QStringLiteral("会社\U0001F600"));
    Click(add, "b90");
    return add.result();
  };
  window->RunCommand(kCommandAdd);
  ASSERT_EQ(runner.messages.size(), 1);
  EXPECT_TRUE(runner.messages[0].contains(QStringLiteral("「会社\U0001F600」"))) << runner.messages[0].toStdString();
  // The refusal saves nothing, so the catalogue still holds its two rows.
  EXPECT_EQ(AllItems().size(), 2u);
}

TEST_F(Dialogs, TabDialogRefusesAndAddsThenTheNotebookIsRebuilt) {
  runner.answer = [&](QDialog& dialog) {
    auto& tabs = dynamic_cast<TabDialog&>(dialog);
    // The 12 shipped tabs are offered and the all-items tab is not.
    EXPECT_EQ(tabs.names()->count(), 12);
    EXPECT_TRUE(tabs.names()->findItems(QStringLiteral("全項目"), Qt::MatchExactly).isEmpty());
    tabs.names()->setCurrentRow(1);
    EXPECT_EQ(tabs.name()->text(), QStringLiteral("生活"));
    Click(tabs, "b110");  // 生活 lists an entry
    // b110 is refused because 生活 still lists an entry, and b107 because 生活 already exists, so the
    // runner records two messages.
    Click(tabs, "b107");  // 生活 exists
    EXPECT_EQ(tabs.result(), 0);
    tabs.name()->setText(QStringLiteral("旅行"));
    Click(tabs, "b107");
    // The answer is 1 while the dialog is visible with result 0, and otherwise the dialog's own
    // result.
    return tabs.result() == 0 && tabs.isVisible() ? 1 : tabs.result();
  };
  window->RunCommand(kCommandTabs);
  EXPECT_THAT(runner.messages, ElementsAre("情報ルカモ|削除しようとしたタブに情報が存在しています\n削除できません",
                                           "情報ルカモ|同一名のタブがあります\n追加できません"));
  // 14 tabs are the 12 shipped ones, the new 旅行 at index 12, and all-items after it.
  ASSERT_EQ(window->notebook()->count(), 14);
  EXPECT_EQ(window->notebook()->tabText(12), QStringLiteral("旅行"));
  EXPECT_EQ(window->StatusLine(12), QStringLiteral("利用者指定"));
}

TEST_F(Dialogs, SettingsAreWrittenBySetAndLeftByDiscard) {
  // Discard runs first, so the second pass also opens on /usr/bin and its check confirms nothing
  // was written before Set.
  for (const bool store : {false, true}) {
    runner.answer = [&](QDialog& dialog) {
      auto& settings = dynamic_cast<SettingsDialog&>(dialog);
      EXPECT_EQ(settings.webPath()->text(), QStringLiteral("/usr/bin"));
      settings.webPath()->setText(QStringLiteral("/opt/web"));
      settings.velmorLoad()->setChecked(true);
      Click(settings, store ? "b112" : "b113");
      return settings.result();
    };
    window->RunCommand(kCommandSettings);
    SettingsRecord stored;
    ReadSettings(profile, stored);
    EXPECT_EQ(std::string(stored.webPath), store ? "/opt/web" : "/usr/bin");
    EXPECT_EQ(stored.velmorLoad, store ? 1u : 0u);
  }
}

TEST_F(Dialogs, AcceleratorsReachTheirCommandsInEitherCase) {
  struct Accelerator {
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* dialog;
  };
  for (const Accelerator& accelerator :
       {Accelerator{Qt::Key_E, Qt::ControlModifier, "settings"}, Accelerator{Qt::Key_T, Qt::ControlModifier, "tabs"},
        Accelerator{Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier, "tabs"},
        Accelerator{Qt::Key_K, Qt::ControlModifier, "kanaSearch"}, Accelerator{Qt::Key_A, Qt::ControlModifier, "add"}}) {
    runner.dialogs.clear();
    QTest::keyClick(window.get(), static_cast<Qt::Key>(accelerator.key), accelerator.modifiers);
    EXPECT_THAT(runner.dialogs, ElementsAre(accelerator.dialog)) << accelerator.dialog;
  }
  QTest::keyClick(window.get(), Qt::Key_F1);
  // F1 asks for help panel -1.
  EXPECT_THAT(helpPanels, ElementsAre(-1));
  // The About command is found by its object name and triggered directly.
  auto* about = window->findChild<QAction*>("command1027");
  ASSERT_NE(about, nullptr);
  runner.dialogs.clear();
  about->trigger();
  EXPECT_THAT(runner.dialogs, ElementsAre("about"));
}

TEST(HelpPanels, EveryPanelTheProgramAsksForResolvesAndLinksLand) {
  // Each panel the program requests must exist, and so must every panel linked from those pages by
  // a numeric .html href.
  const int panels[] = {0, HelpWindow::kContents, 2000, 2001, 2002, 2003, 1001, 1003, 1009, 1013, 1016, 1017, 457, 458, 459};
  for (const int panel : panels) EXPECT_TRUE(HelpWindow::HasPanel(panel)) << panel;
  for (const int panel : panels) {
    QFile file(QStringLiteral(":/help/%1.html").arg(panel));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << panel;
    const QString html = QString::fromUtf8(file.readAll());
    const QRegularExpression link(QStringLiteral("href=\"([0-9]+)\\.html\""));
    for (auto match = link.globalMatch(html); match.hasNext();) {
      EXPECT_TRUE(HelpWindow::HasPanel(match.next().captured(1).toInt())) << "in panel " << panel;
    }
  }
  HelpWindow help;
  EXPECT_EQ(help.windowTitle(), QStringLiteral("OS/2 WARP ぱるみ-情報ルカモ ﾍﾙﾌﾟ"));
  help.ShowPanel(1003);
  EXPECT_TRUE(help.browser()->source().toString().endsWith("1003.html"));
  help.ShowPanel(99999);  // an unknown panel shows the contents
  // The fallback page is 256.html.
  EXPECT_TRUE(help.browser()->source().toString().endsWith("256.html"));
}

}  // namespace
}  // namespace kor::catalogue::gui

