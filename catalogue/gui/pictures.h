// The pictures the program carries, by their resource numbers: tab icons
// 257-268, 290 and 295, the kind pictures 457-459, the page banner 1234 and
// the program icon.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace kor::catalogue::gui {

// The icon of a tab by its icon text ("#257"); a null icon for an unknown text.
QIcon TabIcon(const QString& iconText);
// The 16 x 16 picture of an entry kind ("1", "2", "3"); null for others.
const QPixmap& KindPicture(char kind);
// The page banner drawn at the top of every page.
const QPixmap& PageBanner();
QIcon ProgramIcon();

}  // namespace kor::catalogue::gui
