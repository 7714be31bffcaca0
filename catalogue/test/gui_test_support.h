// What the window tests share: a modal runner that answers dialogs from the
// test and records them and every message box.
#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>

#include "catalogue/gui/modal_seam.h"

namespace kor::catalogue::testing {

class ScriptedRunner : public gui::ModalRunner {
 public:
  int RunDialog(QDialog& dialog) override {
    dialogs.push_back(dialog.objectName());
    return answer ? answer(dialog) : 0;
  }
  void ShowError(QWidget*, const QString& title, const QString& text) override { messages.push_back(title + "|" + text); }
  std::function<int(QDialog&)> answer;  // 0 for every dialog when not set
  QStringList dialogs;                  // the object names of the dialogs run
  QStringList messages;                 // "title|text" of each message box
};

}  // namespace kor::catalogue::testing
