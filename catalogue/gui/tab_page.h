// One notebook page: the banner, the tab's icon and the owner-drawn list of
// the tab's entries (kind picture and information name), over the tab's
// list in the catalogue core.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include "catalogue/core/info_store.h"

class QLabel;

namespace kor::catalogue::gui {

// The entries of one tab as list rows; the model reads the tab's list in place.
class TabListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  TabListModel(const TabList* tab, int widthUnit, QObject* parent);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // Tells the views that the tab's list was replaced.
  void Refill();
  static constexpr int kKindRole = Qt::UserRole + 1;

 private:
  const TabList* tab_;
  int widthUnit_;
};

// Draws a list item: the kind picture at the left, the name 20 pixels in.
class EntryDelegate : public QStyledItemDelegate {
 public:
  EntryDelegate(int itemHeight, QObject* parent) : QStyledItemDelegate(parent), itemHeight_(itemHeight) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  int itemHeight_;
};

class TabPage : public QWidget {
  Q_OBJECT
 public:
  TabPage(TabList* tab, int tabIndex, const QString& iconText, int itemHeight, int widthUnit, QWidget* parent);
  int tabIndex() const { return tabIndex_; }
  QListView* list() const { return list_; }
  TabListModel* model() const { return model_; }
  // Shows the tab's list anew: the first entry selected, or none when empty.
  void Refill();
  // Shows the tab's list as it now stands, keeping its selected entry.
  void ShowAsItIs();
  // Selects the tab's selected entry in the list.
  void ShowSelection();

 signals:
  // Enter or a double-click on an item.
  void connectRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TabList* tab_;
  int tabIndex_;
  TabListModel* model_;
  QListView* list_;
  QLabel* icon_;
};

}  // namespace kor::catalogue::gui
