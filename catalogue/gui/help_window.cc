// Help panels shown from the program's resources.
#include "catalogue/gui/help_window.h"

#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

// The panels are built into a static library, so they are registered by hand.
static void RegisterHelp() { Q_INIT_RESOURCE(help); }

namespace kor::catalogue::gui {
namespace {

// The contents, for example, are read from :/help/256.html in the resources.
QString PanelPath(int panel) { return QStringLiteral(":/help/%1.html").arg(panel); }

}  // namespace

bool HelpWindow::HasPanel(int panel) {
  // The static's initializer runs once, on the first call, so the resources are registered before
  // any lookup.
  static const bool registered = (RegisterHelp(), true);
  (void)registered;
  return QFile::exists(PanelPath(panel));
}

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  // This call is made only for its side effect: it registers the panels before the browser loads
  // any of them.
  HasPanel(kContents);
  setObjectName(QStringLiteral("help"));
  setWindowTitle(QStringLiteral("OS/2 WARP ぱるみ-情報ルカモ ﾍﾙﾌﾟ"));
  browser_ = new QTextBrowser(this);
  browser_->setObjectName(QStringLiteral("page"));
  // Relative links in a panel resolve inside the resources, and external links are not opened.
  browser_->setSearchPaths({QStringLiteral(":/help")});
  browser_->setOpenExternalLinks(false);
  auto* buttons = new QHBoxLayout;
  auto add = [&](const char* text, const char* name) {
    auto* button = new QPushButton(QString::fromUtf8(text), this);
    button->setObjectName(QString::fromLatin1(name));
    buttons->addWidget(button);
    return button;
  };
  connect(add("目次", "contents"), &QPushButton::clicked, this, [this] { ShowPanel(-1); });
  QPushButton* back = add("戻る", "back");
  QPushButton* forward = add("進む", "forward");
  connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
  connect(forward, &QPushButton::clicked, browser_, &QTextBrowser::forward);
  // Back and forward follow the browser's history; both start disabled while the history is empty.
  connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
  connect(browser_, &QTextBrowser::forwardAvailable, forward, &QPushButton::setEnabled);
  back->setEnabled(false);
  forward->setEnabled(false);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(buttons);
  layout->addWidget(browser_);
  resize(520, 480);
}

void HelpWindow::ShowPanel(int panel) {
  // -1, any other negative number and any panel that is not carried all fall back to the contents,
  // 256.
  const int shown = panel < 0 || !HasPanel(panel) ? kContents : panel;
  // The resource path with qrc in front gives a URL such as qrc:/help/256.html.
  browser_->setSource(QUrl(QStringLiteral("qrc") + PanelPath(shown)));
  show();
  // raise and activateWindow bring an already open help window to the front as well.
  raise();
  activateWindow();
}

}  // namespace kor::catalogue::gui
