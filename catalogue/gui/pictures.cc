// Pictures rendered once from the program's SVG resources.
#include "catalogue/gui/pictures.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

// The pictures are built into a static library, so they are registered by hand.
static void RegisterPictures() { Q_INIT_RESOURCE(pictures); }

namespace kor::catalogue::gui {
namespace {

QPixmap Render(const QString& name, QSize size) {
  // The static makes registration run only on the first render, before the first resource lookup.
  static const bool registered = (RegisterPictures(), true);
  (void)registered;
  QSvgRenderer renderer(QStringLiteral(":/pictures/%1.svg").arg(name));
  // A missing or unreadable picture gives a null pixmap rather than a blank one.
  if (!renderer.isValid()) return {};
  QPixmap pixmap(size);
  // Cleared first so the picture's unpainted areas stay see-through.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  return pixmap;
}

}  // namespace

QIcon TabIcon(const QString& iconText) {
  static const QStringList known = {"257", "258", "259", "260", "261", "262", "263", "264",
                                    "265", "266", "267", "268", "290", "295"};
  static QHash<QString, QIcon> rendered;
  // Only texts starting with '#' can match: "#257" gives "257", while a bare "257" gives an empty
  // number and a null icon.
  const QString number = iconText.startsWith('#') ? iconText.mid(1) : QString();
  if (!known.contains(number)) return {};
  // Each icon is rendered at 16 and 32 pixels on first use and taken from the cache after that.
  QIcon& icon = rendered[number];
  if (icon.isNull()) {
    for (int size : {16, 32}) icon.addPixmap(Render(number, QSize(size, size)));
  }
  return icon;
}

const QPixmap& KindPicture(char kind) {
  static const QPixmap pictures[3] = {Render("457", {16, 16}), Render("458", {16, 16}), Render("459", {16, 16})};
  static const QPixmap none;
  if (kind < '1' || kind > '3') return none;
  // '1' to '3' select pictures 0 to 2.
  return pictures[kind - '1'];
}

const QPixmap& PageBanner() {
  static const QPixmap banner = Render("1234", {200, 22});
  return banner;
}

QIcon ProgramIcon() {
  QIcon icon;
  // Not cached, so each call renders the four sizes anew.
  for (int size : {16, 32, 48, 64}) icon.addPixmap(Render("lodemain", QSize(size, size)));
  return icon;
}

}  // namespace kor::catalogue::gui
