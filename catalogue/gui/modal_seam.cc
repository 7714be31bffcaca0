// The interactive runner of modal dialogs and message boxes.
#include "catalogue/gui/modal_seam.h"

#include <QDialog>
#include <QMessageBox>

namespace kor::catalogue::gui {

int InteractiveRunner::RunDialog(QDialog& dialog) { return dialog.exec(); }

void InteractiveRunner::ShowError(QWidget* owner, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, owner);
  box.exec();
}

}  // namespace kor::catalogue::gui
