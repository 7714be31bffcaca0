// LODEMAIN, the information catalogue. With --screenshot FILE it starts as
// usual without waiting for anyone (the About box is closed at once), saves
// a picture of its main window to FILE and ends; this is how a machine
// without a display still shows the program working.
#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "catalogue/core/program.h"
#include "catalogue/gui/modal_seam.h"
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

}  // namespace

int main(int argc, char** argv) {
  const char* screenshot = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) screenshot = argv[++i];
  }
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("LODEMAIN"));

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
  if (screenshot != nullptr) {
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
