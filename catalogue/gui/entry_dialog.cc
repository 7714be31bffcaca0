// The three entry dialogs on one set of controls.
#include "catalogue/gui/entry_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "catalogue/core/launcher.h"
#include "catalogue/core/text.h"
#include "catalogue/gui/modal_seam.h"
#include "catalogue/gui/text_limit.h"

namespace kor::catalogue::gui {
namespace {

const QString kMessageTitle = QStringLiteral("情報ルカモ");
const QString kNone = QStringLiteral("なし");
const QString kUnknownCountry = QStringLiteral("不明");

QString Shown(const std::string& cp932) { return QString::fromStdString(ToDisplay(cp932)); }

// The line's input is checked by a StoredLengthValidator given maxBytes; the field is the
// validator's parent.
QLineEdit* LimitedField(QWidget* parent, const char* name, int maxBytes) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QString::fromLatin1(name));
  field->setValidator(new StoredLengthValidator(maxBytes, field));
  return field;
}

// The box is editable so that a name outside the list can be typed; NoInsert keeps Enter from
// adding the typed text to the list.
QComboBox* Choice(QWidget* parent, const char* name, int maxBytes) {
  auto* choice = new QComboBox(parent);
  choice->setObjectName(QString::fromLatin1(name));
  choice->setEditable(true);
  choice->setInsertPolicy(QComboBox::NoInsert);
  choice->lineEdit()->setValidator(new StoredLengthValidator(maxBytes, choice));
  return choice;
}

}  // namespace

// In add mode the passed entry is ignored and entry_ starts blank, so every later step reads an
// empty entry.
EntryDialog::EntryDialog(Mode mode, CatalogueProgram& program, const InfoEntry& entry, ModalRunner& runner,
                         Launcher* launcher, bool connectAllowed, std::function<void(int panel)> help, QWidget* parent)
    : QDialog(parent),
      mode_(mode),
      program_(program),
      entry_(mode == Mode::kAdd ? InfoEntry{} : entry),
      runner_(runner),
      launcher_(launcher),
      help_(std::move(help)) {
  // Both tables are indexed by the Mode value, so they must follow the enum's order: kDetail,
  // kUpdate, kAdd.
  static const char* const kTitles[] = {"情報詳細表示", "情報内容の更新", "情報内容の追加"};
  static const char* const kNames[] = {"detail", "update", "add"};
  setWindowTitle(QString::fromUtf8(kTitles[static_cast<int>(mode)]));
  setObjectName(QString::fromLatin1(kNames[static_cast<int>(mode)]));

  category1_ = Choice(this, "c126", 30);
  category2_ = Choice(this, "c127", 30);
  country_ = Choice(this, "c125", 30);
  name_ = LimitedField(this, "c118", 50);
  provider_ = LimitedField(this, "c117", 50);
  charge_ = LimitedField(this, "c120", 5);
  content_ = LimitedField(this, "c116", 80);
  summary_ = LimitedField(this, "c115", 80);
  kana_ = LimitedField(this, "c109", 60);
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName(QStringLiteral("c107"));

  auto* kindBox = new QGroupBox(QStringLiteral("区分"), this);
  kindBox->setObjectName(QStringLiteral("c122"));
  auto* kindRow = new QHBoxLayout(kindBox);
  kinds_ = new QButtonGroup(this);
  static const struct {
    const char* text;
    const char* name;
  } kKinds[] = {{"ｲﾝﾀｰﾈｯﾄ", "c121"}, {"ﾍﾞﾙﾓﾙ", "c123"}, {"ﾊ-ﾄﾞﾃﾞｨｽｸ", "c124"}};
  for (int i = 0; i < 3; ++i) {
    auto* radio = new QRadioButton(QString::fromUtf8(kKinds[i].text), kindBox);
    radio->setObjectName(QString::fromLatin1(kKinds[i].name));
    // Ids run from 1 to 3 to match the stored kind digits read by ShowEntry and the kind that Form
    // returns.
    kinds_->addButton(radio, i + 1);
    kindRow->addWidget(radio);
  }

  auto* grid = new QGridLayout;
  int row = 0;
  auto put = [&](const char* label, QWidget* control) {
    grid->addWidget(new QLabel(QString::fromUtf8(label), this), row, 0);
    grid->addWidget(control, row++, 1);
  };
  auto* categories = new QHBoxLayout;
  categories->addWidget(category1_);
  categories->addWidget(category2_);
  grid->addWidget(new QLabel(QStringLiteral("分類"), this), row, 0);
  grid->addLayout(categories, row++, 1);
  put("提供国", country_);
  put("情報名", name_);
  put("提供者／会社", provider_);
  put("付加料金", charge_);
  grid->addWidget(kindBox, row++, 1);
  put("接続内容", content_);
  put("情報の概要", summary_);
  put("カナ検索項目", kana_);
  put("メモ", memo_);

  auto* buttons = new QHBoxLayout;
  auto addButton = [&](const char* text, const char* name, auto action) {
    auto* button = new QPushButton(QString::fromUtf8(text), this);
    button->setObjectName(QString::fromLatin1(name));
    // With auto-default off, Enter presses only the button that is made default.
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, action);
    buttons->addWidget(button);
    return button;
  };
  const int helpPanel = mode == Mode::kDetail ? 1016 : 1009;
  // The details end with 0 to connect and 1 to go back; the connect button stays off while
  // connectAllowed is false.
  if (mode == Mode::kDetail) {
    QPushButton* connectButton = addButton("情報に接続", "b102", [this] { done(0); });
    connectButton->setDefault(true);
    connectButton->setEnabled(connectAllowed);
    addButton("戻る", "b103", [this] { done(1); });
  } else {
    addButton(mode == Mode::kUpdate ? "更新" : "追加", mode == Mode::kUpdate ? "b91" : "b90", [this] { Save(); })
        ->setDefault(true);
    if (mode == Mode::kUpdate) addButton("削除", "b92", [this] { Delete(); });
    addButton("戻る", "b103", [this] { done(0); });
  }
  addButton("ヘルプ", "b104", [this, helpPanel] {
    if (help_) help_(helpPanel);
  });
  if (mode != Mode::kDetail) {
    // current_ exists only in update and add; in the details it stays null, which ShowEntry checks
    // for.
    current_ = addButton("現在内容", "b128", [this] { TakeBrowserUrl(); });
    // Only an internet entry takes its address from the browser.
    connect(kinds_, &QButtonGroup::idClicked, this, [this](int kind) { current_->setEnabled(kind == 1); });
  }

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);

  // These calls run after every control exists, and the details are made read only after their
  // texts are set.
  FillChoices();
  ShowEntry();
  if (mode == Mode::kDetail) MakeReadOnly();
}

// Only the six one-line fields are returned; any other id, the memo included, gives nullptr.
QLineEdit* EntryDialog::field(USHORT entryField) const {
  switch (entryField) {
    case kInfoName: return name_;
    case kProvider: return provider_;
    case kCharge: return charge_;
    case kContent: return content_;
    case kSummary: return summary_;
    case kKana: return kana_;
    default: return nullptr;
  }
}

QRadioButton* EntryDialog::kind(int kind) const { return qobject_cast<QRadioButton*>(kinds_->button(kind)); }

QPushButton* EntryDialog::button(const char* name) const { return findChild<QPushButton*>(QString::fromLatin1(name)); }

// The tab and country names to choose from, with the entry's own selected.
void EntryDialog::FillChoices() {
  const std::vector<CategoryRow>& rows = program_.catalogue.categories();
  int first = -1, second = -1;
  for (const CategoryRow& row : rows) {
    // From the first row whose code starts with '.', update and add list no more rows; the details
    // list them all.
    const bool allItems = !row.code.empty() && row.code[0] == '.';
    if (allItems && mode_ != Mode::kDetail) break;
    // count() before addItem is the index that the row is about to get.
    if (row.code == entry_[kCategory1Code] && first < 0) first = category1_->count();
    // An empty second code matches no row, not even a row whose code is empty.
    if (row.code == entry_[kCategory2Code] && second < 0 && !entry_[kCategory2Code].empty()) second = category2_->count();
    category1_->addItem(Shown(row.name));
    category2_->addItem(Shown(row.name));
  }
  // なし always ends the list in update and add; in the details it is added only when no row matched
  // the second category.
  if (mode_ != Mode::kDetail || second < 0) category2_->addItem(kNone);
  category1_->setCurrentIndex(mode_ == Mode::kAdd ? 0 : first);
  // With no matching row, first stays -1, which clears the selection, so the stored name is shown
  // as the edit text instead.
  if (mode_ != Mode::kAdd && first < 0) category1_->setEditText(Shown(entry_[kCategory1Name]));
  // Example: two rows and no second category give second -1, so the last item, なし at index 2, is
  // chosen.
  category2_->setCurrentIndex(second >= 0 && mode_ != Mode::kAdd ? second : category2_->count() - 1);

  int country = -1;
  for (const CountryRow& row : program_.catalogue.countries()) {
    if (row.code == entry_[kCountryCode] && country < 0) country = country_->count();
    country_->addItem(Shown(row.name));
  }
  // A new entry selects no country and shows 不明; any other entry selects the first row whose code
  // matches, or none.
  country_->setCurrentIndex(mode_ == Mode::kAdd ? -1 : country);
  if (mode_ == Mode::kAdd) country_->setEditText(kUnknownCountry);
}

void EntryDialog::ShowEntry() {
  // A new entry starts as kind 1; any other entry uses its first stored character read as a digit,
  // so "2" checks the second button, and an empty text gives 0, which checks none.
  const int kind = mode_ == Mode::kAdd ? 1 : (entry_[kKind].empty() ? 0 : entry_[kKind][0] - '0');
  if (kind >= 1 && kind <= 3) kinds_->button(kind)->setChecked(true);
  // The browser button is on for kind 1 and for any value that has no button, such as 0.
  if (current_ != nullptr) current_->setEnabled(kind == 1 || kind < 1 || kind > 3);
  for (const USHORT entryField : {kInfoName, kProvider, kCharge, kContent, kSummary, kKana}) {
    field(entryField)->setText(Shown(entry_[entryField]));
  }
  memo_->setPlainText(Shown(entry_[kMemo]));
}

// Details are shown, not edited: typing and clicks change nothing, while the
// caret still moves so that long texts can be read.
void EntryDialog::MakeReadOnly() {
  for (QLineEdit* edit : {name_, provider_, charge_, content_, summary_, kana_}) edit->setReadOnly(true);
  memo_->setReadOnly(true);
  memo_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
  for (QComboBox* choice : {category1_, category2_, country_}) {
    choice->lineEdit()->setReadOnly(true);
    // Only these controls get the dialog as their event filter, so eventFilter never sees the line
    // fields or the memo.
    choice->installEventFilter(this);
  }
  for (QAbstractButton* radio : kinds_->buttons()) {
    radio->setFocusPolicy(Qt::NoFocus);
    radio->installEventFilter(this);
  }
}

bool EntryDialog::eventFilter(QObject* watched, QEvent* event) {
  // The drop-down lists and kind buttons of the details neither open nor change.
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
      // Returning true swallows the event, so clicks and the wheel never open a list or change a
      // choice.
      return true;
    case QEvent::KeyPress: {
      const int key = static_cast<QKeyEvent*>(event)->key();
      // Only Left, Right, Tab and Backtab pass on; every other key is swallowed.
      return key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Tab && key != Qt::Key_Backtab;
    }
    default:
      return QDialog::eventFilter(watched, event);
  }
}

// Collects the controls' texts as UTF-8 without checking them; the checks are left to BuildEntry.
EntryForm EntryDialog::Form() const {
  EntryForm form;
  form.infoName = name_->text().toStdString();
  form.provider = provider_->text().toStdString();
  form.charge = charge_->text().toStdString();
  form.content = content_->text().toStdString();
  form.summary = summary_->text().toStdString();
  form.kana = kana_->text().toStdString();
  form.memo = memo_->toPlainText().toStdString();
  form.category1 = category1_->currentText().toStdString();
  form.category2 = category2_->currentText().toStdString();
  form.country = country_->currentText().toStdString();
  // checkedId is -1 when no kind is checked, and that is stored as 0.
  form.kind = kinds_->checkedId() > 0 ? kinds_->checkedId() : 0;
  return form;
}

void EntryDialog::Refused(const std::string& text) { runner_.ShowError(this, kMessageTitle, QString::fromStdString(text)); }

void EntryDialog::Save() {
  // A text from BuildEntry is a refusal, and the dialog stays open with the user's input; entry_
  // is written only once the checks pass.
  if (std::optional<std::string> problem = BuildEntry(program_.catalogue, Form(), entry_)) {
    Refused(*problem);
    return;
  }
  const KORSTATUS status =
      mode_ == Mode::kAdd ? program_.catalogue.InsertEntry(entry_) : program_.catalogue.UpdateEntry(entry_);
  // A nonzero status keeps the dialog open and names the status class and detail in the message.
  if (status != 0) {
    Refused(std::string(mode_ == Mode::kAdd ? "情報を追加できませんでした" : "情報を更新できませんでした") +
            StatusWords(status) + "。他の利用者が変更した可能性があります。");
    return;
  }
  done(1);
}

void EntryDialog::Delete() {
  QMessageBox ask(QMessageBox::Critical, kMessageTitle, QStringLiteral("この情報を削除します。よろしいですか？"),
                  QMessageBox::Yes | QMessageBox::No, this);
  ask.setObjectName(QStringLiteral("yesNo"));
  // A runner that answers 0, as the unattended one does, never gives Yes, so nothing is deleted.
  if (runner_.RunDialog(ask) != QMessageBox::Yes) return;
  if (const KORSTATUS status = program_.catalogue.DeleteEntry(entry_); status != 0) {
    Refused("情報を削除できませんでした" + StatusWords(status) + "。");
    return;
  }
  done(1);
}

void EntryDialog::TakeBrowserUrl() {
  // In a dialog built without a launcher the button has no effect; an empty address leaves 接続内容 as
  // it was.
  if (launcher_ == nullptr) return;
  std::string url;
  launcher_->QueryBrowserUrl(url);
  if (!url.empty()) content_->setText(QString::fromStdString(url));
}

}  // namespace kor::catalogue::gui
