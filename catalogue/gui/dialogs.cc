// The About box and the kana search box.
#include "catalogue/gui/dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "catalogue/gui/pictures.h"

namespace kor::catalogue::gui {

// A frameless box whose only button is OK; OK ends it with 0, the same result as the reject that
// Escape triggers.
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


// Builds a label, the field and two buttons from texts; the field starts with initial and takes at
// most maxLength characters.
LineEntryDialog::LineEntryDialog(const Texts& texts, const QString& initial, QWidget* parent) : QDialog(parent) {
  setObjectName(QString::fromUtf8(texts.objectName));
  setWindowTitle(QString::fromUtf8(texts.title));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QString::fromUtf8(texts.label), this));
  field_ = new QLineEdit(initial, this);
  field_->setObjectName(QStringLiteral("text"));
  field_->setMaxLength(texts.maxLength);
  layout->addWidget(field_);
  auto* buttons = new QHBoxLayout;
  auto* accept = new QPushButton(QString::fromUtf8(texts.accept), this);
  accept->setObjectName(QStringLiteral("accept"));
  accept->setDefault(true);
  auto* cancel = new QPushButton(QString::fromUtf8(texts.cancel), this);
  cancel->setObjectName(QStringLiteral("cancel"));
  // The results are copied into locals for the lambdas because texts may be a temporary, as it is
  // in both subclasses, and it is gone once the constructor returns.
  const int acceptResult = texts.acceptResult, cancelResult = texts.cancelResult;
  connect(accept, &QPushButton::clicked, this, [this, acceptResult] { done(acceptResult); });
  connect(cancel, &QPushButton::clicked, this, [this, cancelResult] { done(cancelResult); });
  buttons->addWidget(accept);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
}

QString LineEntryDialog::text() const { return field_->text(); }

// 絞込 ends the dialog with 1 and 取消 with 0; the field starts empty and holds at most 199
// characters.
KanaSearchDialog::KanaSearchDialog(QWidget* parent)
    : LineEntryDialog({"kanaSearch", "カナ検索", "カナ検索", 199, "絞込", "取消", 1, 0}, QString(), parent) {}

// Here the results are the other way round: 確定 ends with 0 and 取消 with 1, so callers test for 0.
// The field starts with initial and holds at most 511 characters.
DirectoryDialog::DirectoryDialog(const QString& initial, QWidget* parent)
    : LineEntryDialog({"directory", "ディレクトリィ名入力", "ディレクトリ名", 511, "確定", "取消", 0, 1}, initial, parent) {}

}  // namespace kor::catalogue::gui
