// LODEMAIN, the information catalogue. With --screenshot FILE it starts as
// usual without waiting for anyone (the About box is closed at once), saves
// a picture of its main window to FILE and ends; this is how a machine
// without a display still shows the program working. --screenshots DIR
// saves the main window and each of its dialogs into DIR.
#include <QApplication>
#include <QDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmap>
#include <QTranslator>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "catalogue/core/program.h"
#include "catalogue/gui/dialogs.h"
#include "catalogue/gui/entry_dialog.h"
#include "catalogue/gui/help_window.h"
#include "catalogue/gui/modal_seam.h"
#include "catalogue/gui/option_dialogs.h"
#include "catalogue/gui/startup.h"
#include "platform/desktop/x11_desktop.h"
#include "platform/profile/profile.h"

namespace {

// Answers every modal box at once: dialogs end with 0, messages are dropped.
class NoOneThereRunner : public kor::catalogue::gui::ModalRunner {
 public:
  int RunDialog(QDialog&) override { return 0; }
  void ShowError(QWidget*, const QString&, const QString& text) override {
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
  }
};

// Saves a picture of a widget shown on its own; false when it cannot be written.
bool Draw(QWidget& widget, const QString& file) {
  widget.show();
  QApplication::processEvents();
  const bool saved = widget.grab().save(file);
  std::printf("LODEMAIN: %s %s\n", saved ? "drew" : "cannot write", file.toUtf8().constData());
  widget.hide();
  return saved;
}

bool DrawEveryWindow(kor::catalogue::gui::MainWindow& window, kor::catalogue::CatalogueProgram& program,
                     kor::catalogue::gui::ModalRunner& runner, const kor::platform::ProfileFile& profile,
                     const char* directory) {
  using namespace kor::catalogue::gui;
  const QString into = QString::fromLocal8Bit(directory) + "/";
  bool ok = Draw(window, into + "lodemain-main-window.png");
  window.show();
  AboutDialog about(&window);
  ok = Draw(about, into + "lodemain-about.png") && ok;
  const kor::catalogue::EntryRef entry = window.SelectedEntry();
  if (entry) {
    EntryDialog detail(EntryDialog::Mode::kDetail, program, *entry, runner, nullptr, true, {}, &window);
    ok = Draw(detail, into + "lodemain-detail.png") && ok;
    EntryDialog update(EntryDialog::Mode::kUpdate, program, *entry, runner, nullptr, true, {}, &window);
    ok = Draw(update, into + "lodemain-update.png") && ok;
  }
  EntryDialog add(EntryDialog::Mode::kAdd, program, {}, runner, nullptr, true, {}, &window);
  ok = Draw(add, into + "lodemain-add.png") && ok;
  TabDialog tabs(program, runner, {}, &window);
  ok = Draw(tabs, into + "lodemain-tabs.png") && ok;
  SettingsDialog settings(program.settings, profile, runner, {}, &window);
  ok = Draw(settings, into + "lodemain-settings.png") && ok;
  KanaSearchDialog search(&window);
  ok = Draw(search, into + "lodemain-kana-search.png") && ok;
  DirectoryDialog directoryDialog(QStringLiteral("/usr/local/bin"), &window);
  ok = Draw(directoryDialog, into + "lodemain-directory.png") && ok;
  HelpWindow help;
  help.ShowPanel(-1);
  ok = Draw(help, into + "lodemain-help.png") && ok;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const char* screenshot = nullptr;
  const char* screenshots = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) screenshot = argv[++i];
    if (std::strcmp(argv[i], "--screenshots") == 0 && i + 1 < argc) screenshot = screenshots = argv[++i];
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("LODEMAIN"));
  // Qt's own texts (the buttons of message boxes) in Japanese, like the program's.
  QTranslator qtTexts;
  if (qtTexts.load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qtTexts);
  }

  kor::catalogue::gui::InteractiveRunner interactive;
  NoOneThereRunner unattended;
  kor::catalogue::gui::ModalRunner& runner =
      screenshot != nullptr ? static_cast<kor::catalogue::gui::ModalRunner&>(unattended) : interactive;

  kor::catalogue::CatalogueProgram program;
  const std::string directory = kor::catalogue::ProgramDirectory();
  const kor::platform::ProfileFile profile = kor::platform::UserProfile();
  // Connections drive other programs' windows on the X display; without one
  // (an offscreen run) the connect command does nothing.
  const std::unique_ptr<kor::platform::X11Desktop> desktop =
      screenshot != nullptr ? nullptr : kor::platform::X11Desktop::Open();
  std::unique_ptr<kor::catalogue::gui::MainWindow> window =
      kor::catalogue::gui::StartCatalogue(program, runner, profile, directory, {}, desktop.get());
  if (!program.catalogue.openProblem().empty()) {
    std::fprintf(stderr, "LODEMAIN: %s\n", program.catalogue.openProblem().c_str());
  }

  int status = 0;
  if (screenshots != nullptr) {
    status = DrawEveryWindow(*window, program, unattended, profile, screenshots) ? 0 : 1;
  } else if (screenshot != nullptr) {
    QApplication::processEvents();
    if (!window->grab().save(QString::fromLocal8Bit(screenshot))) {
      std::fprintf(stderr, "LODEMAIN: cannot write %s\n", screenshot);
      status = 1;
    } else {
      std::printf("LODEMAIN: main window on the %s platform drawn to %s\n",
                  QGuiApplication::platformName().toUtf8().constData(), screenshot);
    }
  } else {
    status = QApplication::exec();
  }
  window.reset();
  program.catalogue.CloseCatalogue();
  return status;
}
