// The pale gray of the program's backgrounds.
#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace kor::catalogue::gui {

inline const QColor kPaleGray(204, 204, 204);

inline void SetPaleGray(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, kPaleGray);
  widget->setPalette(palette);
}

}  // namespace kor::catalogue::gui
