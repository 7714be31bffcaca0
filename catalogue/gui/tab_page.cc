// The page of a tab and the model and drawing of its list.
#include "catalogue/gui/tab_page.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>

#include "catalogue/core/text.h"
#include "catalogue/gui/pictures.h"
#include "catalogue/gui/style.h"

namespace kor::catalogue::gui {

// The model keeps only a pointer to the core's list and reads its entries in place, so after the
// list changes Refill must run before the view reads it again.
TabListModel::TabListModel(const TabList* tab, int widthUnit, QObject* parent)
    : QAbstractListModel(parent), tab_(tab), widthUnit_(widthUnit) {}

int TabListModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: any valid parent has no child rows.
  return parent.isValid() ? 0 : static_cast<int>(tab_->entries.size());
}

QVariant TabListModel::data(const QModelIndex& index, int role) const {
  // The row is checked against the live list size, so a stale index past the end yields no data.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const InfoEntry& entry = *tab_->entries[index.row()];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return QString::fromStdString(ToDisplay(entry[kInfoName]));
    case kKindRole:
      // Only the first byte of the kind field becomes the one-character kind, and an empty field
      // gives an empty string, which the delegate maps to '\0'.
      return entry[kKind].empty() ? QString() : QString(QChar(entry[kKind][0]));
    // For example, a name of 12 stored bytes with widthUnit 7 hints 84 pixels, and sizeHint then
    // adds 20 for the picture, giving 104.
    case Qt::SizeHintRole:
      // As wide as the name's bytes in the widest character, so the list scrolls sideways to it.
      return QSize(static_cast<int>(entry[kInfoName].size()) * widthUnit_, 0);
    default:
      return {};
  }
}

// An empty reset suffices because the model holds no copy. The views drop their rows and selection
// and ask again.
void TabListModel::Refill() {
  beginResetModel();
  endResetModel();
}

void EntryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  // Both the fill and the text colour switch on the selected state, so the item follows the
  // palette's highlight.
  const bool selected = option.state & QStyle::State_Selected;
  painter->fillRect(option.rect, selected ? option.palette.highlight() : option.palette.base());
  const QString kind = index.data(TabListModel::kKindRole).toString();
  // An empty kind gives '\0'. If no picture comes back, the 16-pixel gap is left blank but the
  // text still starts 20 pixels in.
  const QPixmap& picture = KindPicture(kind.isEmpty() ? '\0' : kind.at(0).toLatin1());
  if (!picture.isNull()) {
    // bottom() is the last pixel row, so bottom() - 15 puts the 16-pixel picture flush with the
    // item's lower edge.
    painter->drawPixmap(option.rect.left(), option.rect.bottom() - 15, 16, 16, picture);
  }
  painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
  painter->setFont(option.font);
  const QRect text = option.rect.adjusted(20, 0, 0, 0);
  // Clipping to the item keeps a long name from drawing into the next row.
  painter->setClipRect(option.rect);
  painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
  painter->restore();
}

QSize EntryDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  // Only the width varies. The height is always itemHeight_, which fits the uniform item sizes set
  // on the list.
  return QSize(index.data(Qt::SizeHintRole).toSize().width() + 20, itemHeight_);
}

TabPage::TabPage(TabList* tab, int tabIndex, const QString& iconText, int itemHeight, int widthUnit, QWidget* parent)
    : QWidget(parent), tab_(tab), tabIndex_(tabIndex) {
  // For example, tab 2 gets the object name "page3202".
  setObjectName(QStringLiteral("page%1").arg(3200 + tabIndex));
  setAutoFillBackground(true);
  SetPaleGray(this);
  model_ = new TabListModel(tab, widthUnit, this);
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("list"));
  list_->setModel(model_);
  list_->setItemDelegate(new EntryDelegate(itemHeight, list_));
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The list's key presses pass through eventFilter first, so Enter can be turned into a connect
  // request.
  list_->installEventFilter(this);
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { tab_->selected = current.isValid() ? current.row() : -1; });
  connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& index) {
    // The row is stored before the signal so the connect handler reads the clicked entry.
    tab_->selected = index.row();
    emit connectRequested();
  });
  icon_ = new QLabel(this);
  icon_->setObjectName(QStringLiteral("icon"));
  const QIcon icon = TabIcon(iconText);
  const int size = style()->pixelMetric(QStyle::PM_LargeIconSize);
  // A missing icon leaves the label empty but still sized.
  if (!icon.isNull()) icon_->setPixmap(icon.pixmap(size, size));
  icon_->resize(size, size);
  // The page starts with the first entry selected, or none when the list is empty.
  Refill();
}

void TabPage::Refill() {
  model_->Refill();
  tab_->selected = tab_->entries.empty() ? -1 : 0;
  ShowSelection();
}

void TabPage::ShowAsItIs() {
  // The selection is saved around the reset because the view's currentChanged handler may write to
  // tab_->selected while the model resets.
  const int kept = tab_->selected;
  model_->Refill();
  tab_->selected = kept;
  ShowSelection();
}

void TabPage::ShowSelection() {
  if (tab_->selected < 0) {
    list_->selectionModel()->clearSelection();
    return;
  }
  const QModelIndex index = model_->index(tab_->selected);
  // If the selected row lies past the list's end, the index is invalid and the currentChanged
  // handler would write -1. Restoring `kept` leaves the core's value unchanged.
  const int kept = tab_->selected;
  list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  tab_->selected = kept;
  list_->scrollTo(index);
}

void TabPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The background and the banner at (10, 4) are painted directly, under the list and the icon.
  painter.fillRect(rect(), kPaleGray);
  painter.drawPixmap(10, 4, 200, 22, PageBanner());
}

void TabPage::resizeEvent(QResizeEvent*) {
  const int w = width(), h = height();
  // The list sits below the banner with 10-pixel margins. For example, a 410 x 400 page gives a
  // list 390 x 360 at (10, 30), and narrow sizes clamp to 0.
  list_->setGeometry(10, 30, std::max(0, w - 20), std::max(0, h - 40));
  // The icon stays at x 230 whatever the width.
  icon_->move(230, 0);
}

bool TabPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Enter with no current item falls through to the list's own handling.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && list_->currentIndex().isValid()) {
      tab_->selected = list_->currentIndex().row();
      emit connectRequested();
      // Returning true consumes the key, so the list does not act on it too.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace kor::catalogue::gui
