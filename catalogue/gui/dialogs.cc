// The About box and the kana search box.
#include "catalogue/gui/dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "catalogue/gui/pictures.h"

namespace kor::catalogue::gui {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("about"));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramIcon().pixmap(48, 48));
  row->addWidget(icon);
  row->addWidget(new QLabel(QStringLiteral("ぱるみ　情報ルカモ v1.1"), this));
  layout->addLayout(row);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { done(0); });
  layout->addWidget(ok, 0, Qt::AlignHCenter);
}


KanaSearchDialog::KanaSearchDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("kanaSearch"));
  setWindowTitle(QStringLiteral("カナ検索"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("カナ検索"), this));
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("text"));
  field_->setMaxLength(199);
  layout->addWidget(field_);
  auto* buttons = new QHBoxLayout;
  auto* narrow = new QPushButton(QStringLiteral("絞込"), this);
  narrow->setObjectName(QStringLiteral("narrow"));
  narrow->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("cancel"));
  connect(narrow, &QPushButton::clicked, this, [this] { done(1); });
  connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
  buttons->addWidget(narrow);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
}

QString KanaSearchDialog::text() const { return field_->text(); }

}  // namespace kor::catalogue::gui
