// install: installs the catalogue program from the directory that holds this
// program, its installation list INST.INF and the files it lists.
//   install                      asks in its window
//   install --unattended --target DIR [--keep|--cancel-earlier] [--myapp]
//                                installs into DIR/LODEDATA without asking
// --source DIR names another installation medium. Exit status: 0 installed,
// 1 cancelled, 2 failed, 3 wrong arguments.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "installer/core/unattended.h"
#include "installer/gui/installer_window.h"
#include "platform/process/process.h"

namespace {

int ExitStatus(int result) {
  if (result == kor::installer::kInstalled || result == kor::installer::kWindowsInstallerStarted) return 0;
  return result == kor::installer::kCancelled ? 1 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  kor::installer::InstallSetup setup;
  setup.sourceDirectory = kor::platform::ExecutableDirectory();
  const char* home = std::getenv("HOME");
  setup.homeDirectory = home != nullptr ? home : "";
  setup.profile = kor::platform::UserProfile();
  setup.places = kor::installer::UserDesktopPlaces();

  bool unattended = false;
  kor::installer::UnattendedAnswers answers;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--unattended") {
      unattended = true;
    } else if (word == "--target" && i + 1 < argc) {
      answers.target = argv[++i];
    } else if (word == "--source" && i + 1 < argc) {
      setup.sourceDirectory = argv[++i];
    } else if (word == "--keep") {
      answers.earlier = kor::installer::Answer::kNo;
    } else if (word == "--cancel-earlier") {
      answers.earlier = kor::installer::Answer::kCancel;
    } else if (word == "--myapp") {
      answers.optionalFeature = true;
    } else {
      std::fprintf(stderr,
                   "use: install [--source DIR] [--unattended --target DIR [--keep|--cancel-earlier] [--myapp]]\n");
      return 3;
    }
  }
  if (unattended) {
    if (answers.target.empty()) {
      std::fprintf(stderr, "install: --unattended needs --target DIR\n");
      return 3;
    }
    kor::installer::UnattendedUi ui(answers, stdout);
    return ExitStatus(kor::installer::RunInstallation(ui, setup));
  }

  QApplication application(argc, argv);
  QTranslator qtTexts;
  if (qtTexts.load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(&qtTexts);
  }
  kor::installer::gui::InstallerWindow window(setup);
  window.show();
  window.RunSoon();
  QApplication::exec();
  return ExitStatus(window.result());
}
