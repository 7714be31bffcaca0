// The tab and settings dialogs.
#include "catalogue/gui/option_dialogs.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "catalogue/core/entry_form.h"
#include "catalogue/core/text.h"
#include "catalogue/gui/modal_seam.h"
#include "catalogue/gui/text_limit.h"

namespace kor::catalogue::gui {
namespace {

QPushButton* Button(QWidget* parent, QLayout* row, const char* text, const char* name) {
  auto* button = new QPushButton(QString::fromUtf8(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  // With auto-default off, Enter in a line edit does not press whichever button was made first;
  // only a button set as default answers to Enter.
  button->setAutoDefault(false);
  row->addWidget(button);
  return button;
}

}  // namespace

TabDialog::TabDialog(CatalogueProgram& program, ModalRunner& runner, std::function<void(int)> help, QWidget* parent)
    : QDialog(parent), program_(program), runner_(runner) {
  setObjectName(QStringLiteral("tabs"));
  setWindowTitle(QStringLiteral("タブ設定"));
  names_ = new QListWidget(this);
  names_->setObjectName(QStringLiteral("c101"));
  const std::vector<CategoryRow>& rows = program.catalogue.categories();
  // The last category row is left out of the list: five rows give four names.
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) names_->addItem(QString::fromStdString(ToDisplay(rows[i].name)));
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("c104"));
  name_->setValidator(new StoredLengthValidator(static_cast<int>(kTabNameLimit), name_));
  // Connected before setCurrentRow(0) so that the first name is copied into the edit field when
  // the dialog opens.
  connect(names_, &QListWidget::currentTextChanged, this, [this](const QString& text) { name_->setText(text.left(49)); });
  names_->setCurrentRow(0);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("タブ名一覧"), this));
  layout->addWidget(names_);
  layout->addWidget(new QLabel(QStringLiteral("タブ名"), this));
  layout->addWidget(name_);
  auto* buttons = new QHBoxLayout;
  // Both buttons take the name from the edit field, not from the list selection.
  connect(Button(this, buttons, "追加", "b107"), &QPushButton::clicked, this, [this] { Change(true); });
  connect(Button(this, buttons, "削除", "b110"), &QPushButton::clicked, this, [this] { Change(false); });
  connect(Button(this, buttons, "戻る", "b112"), &QPushButton::clicked, this, [this] { done(1); });
  connect(Button(this, buttons, "ヘルプ", "b113"), &QPushButton::clicked, this, [help] {
    // Passes the same number as kCommandTabs, the help panel for this dialog.
    if (help) help(1013);
  });
  layout->addLayout(buttons);
}

void TabDialog::Change(bool add) {
  const std::string name = name_->text().toStdString();
  // A refusal comes back as message text, and an empty optional means the change was made.
  const std::optional<std::string> refused = add ? AddTab(program_.catalogue, name) : DeleteTab(program_.catalogue, name);
  if (refused) {
    runner_.ShowError(this, QStringLiteral("情報ルカモ"), QString::fromStdString(*refused));
    // After a refusal the dialog stays open so the name can be corrected.
    return;
  }
  done(0);
}

SettingsDialog::SettingsDialog(SettingsRecord& settings, const platform::ProfileFile& profile, ModalRunner& runner,
                               std::function<void(int)> help, QWidget* parent)
    : QDialog(parent), settings_(settings), profile_(profile), runner_(runner) {
  setObjectName(QStringLiteral("settings"));
  setWindowTitle(QStringLiteral("環境設定"));
  // Loads the stored values into the record first so the fields open with what the profile holds.
  ReadSettings(profile_, settings_);
  webPath_ = new QLineEdit(QString::fromStdString(ToDisplay(settings_.webPath)), this);
  webPath_->setObjectName(QStringLiteral("c102"));
  // One byte less than the field's size, so the stored text fits with a byte to spare.
  webPath_->setValidator(new StoredLengthValidator(sizeof settings_.webPath - 1, webPath_));
  velmorPath_ = new QLineEdit(QString::fromStdString(ToDisplay(settings_.velmorPath)), this);
  velmorPath_->setObjectName(QStringLiteral("c104"));
  velmorPath_->setValidator(new StoredLengthValidator(sizeof settings_.velmorPath - 1, velmorPath_));
  velmorLoad_ = new QCheckBox(QStringLiteral("ﾐﾙｶﾝﾄ接続"), this);
  velmorLoad_->setObjectName(QStringLiteral("c107"));
  velmorLoad_->setChecked(settings_.velmorLoad != 0);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("TAV NetRamble ﾃﾞｨﾚｸﾄﾘｨ"), this), 0, 0);
  grid->addWidget(webPath_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Velmor ﾃﾞｨﾚｸﾄﾘｨ"), this), 1, 0);
  grid->addWidget(velmorPath_, 1, 1);
  grid->addWidget(velmorLoad_, 2, 1);
  auto* buttons = new QHBoxLayout;
  QPushButton* store = Button(this, buttons, "設定", "b112");
  store->setDefault(true);
  connect(store, &QPushButton::clicked, this, [this] { Store(); });
  connect(Button(this, buttons, "破棄", "b113"), &QPushButton::clicked, this, [this] { done(0); });
  connect(Button(this, buttons, "ヘルプ", "b114"), &QPushButton::clicked, this, [help] {
    // Passes the same number as kCommandSettings, the help panel for this dialog.
    if (help) help(1017);
  });
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);
}

void SettingsDialog::Store() {
  const std::optional<std::string> web = TypedToCp932(webPath_->text().toStdString());
  const std::optional<std::string> velmor = TypedToCp932(velmorPath_->text().toStdString());
  if (!web || !velmor) {
    // When both fail, only the web path is named, since it is checked first; the dialog stays open
    // and nothing is written.
    const QString text = !web ? webPath_->text() : velmorPath_->text();
    runner_.ShowError(this, QStringLiteral("情報ルカモ"),
                      QStringLiteral("ディレクトリ名「%1」には記録できない文字が含まれています").arg(text));
    return;
  }
  // Reread just before writing so every field other than these three is written back as the
  // profile holds it.
  ReadSettings(profile_, settings_);
  settings_.velmorLoad = velmorLoad_->isChecked() ? 1 : 0;
  // The validators keep both within their fields.
  SetSettingText(settings_.webPath, *web);
  SetSettingText(settings_.velmorPath, *velmor);
  WriteSettings(profile_, settings_);
  done(0);
}

}  // namespace kor::catalogue::gui
