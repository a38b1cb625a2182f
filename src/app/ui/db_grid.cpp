#include "app/ui/db_grid.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

#include "app/models/grid_model.h"

namespace morvast {

namespace {
constexpr int kIndicatorWidth = 12;
constexpr int kDefaultColumnWidth = 80;
constexpr int kFocusFrameWidth = 2;
}  // namespace

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent) {
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setTabKeyNavigation(true);
  setShowGrid(true);
  setWordWrap(false);
  setFocusPolicy(Qt::StrongFocus);
  horizontalHeader()->setVisible(true);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setDefaultSectionSize(kDefaultColumnWidth);
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->setVisible(true);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  verticalHeader()->setFixedWidth(kIndicatorWidth);
  verticalHeader()->setHighlightSections(true);
}

void TDBGrid::SetGridModel(TGridModel* model) {
  if (gridModel_ != nullptr) disconnect(gridModel_, nullptr, this, nullptr);
  gridModel_ = model;
  setModel(model);
  if (model == nullptr) return;
  connect(model, &QAbstractItemModel::modelReset, this, &TDBGrid::FitColumns);
  FitColumns();
}

int TDBGrid::ContentWidth(int column) const {
  // Only the rows in view are looked at, so a large table costs no more
  // than a screenful, and a hidden grid reads no rows at all.
  if (!isVisible() || model() == nullptr || model()->rowCount() == 0) return 0;
  const int first = std::max(0, rowAt(0));
  int last = rowAt(viewport()->height() - 1);
  if (last < 0) last = model()->rowCount() - 1;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  int width = 0;
  for (int row = first; row <= last; ++row) {
    const QModelIndex index = model()->index(row, column);
    width = std::max(width, itemDelegateForIndex(index)->sizeHint(option, index).width());
  }
  return width + (showGrid() ? 1 : 0);
}

void TDBGrid::FitColumns() {
  if (gridModel_ == nullptr) return;
  const auto& columns = gridModel_->Columns();
  const int last = static_cast<int>(columns.size()) - 1;
  for (int i = 0; i < last; ++i) {
    const int asked = columns[i].Width >= 0 ? columns[i].Width : kDefaultColumnWidth;
    const int fitted = std::max(horizontalHeader()->sectionSizeHint(i), ContentWidth(i));
    setColumnWidth(i, std::max(asked, fitted));
  }
  // The last section stretches; its own size only sets the least it keeps
  // when the others fill the grid.
  if (last >= 0) setColumnWidth(last, horizontalHeader()->sectionSizeHint(last));
}

void TDBGrid::showEvent(QShowEvent* event) {
  QTableView::showEvent(event);
  FitColumns();
}

bool TDBGrid::event(QEvent* event) {
  const bool result = QTableView::event(event);
  // The frame around the rows belongs to the grid itself (the rows are
  // painted on the viewport), so the focus frame is drawn over it here.
  if (event->type() == QEvent::Paint && hasFocus()) {
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), kFocusFrameWidth));
    painter.setBrush(Qt::NoBrush);
    const qreal half = kFocusFrameWidth / 2.0;
    painter.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
  }
  return result;
}

void TDBGrid::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  update();
}

void TDBGrid::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  update();
}

void TDBGrid::RequestContextMenu() {
  const QModelIndex current = currentIndex();
  QRect cell = current.isValid() ? visualRect(current) : QRect();
  if (!cell.isValid() || !viewport()->rect().intersects(cell)) cell = QRect(0, 0, 8, 8);
  const QPoint pos = cell.center();
  // With a custom context menu policy the grid passes the event's position
  // on as a position in its viewport, as it does for the mouse.
  QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, pos, viewport()->mapToGlobal(pos));
  QApplication::sendEvent(this, &menuEvent);
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
  emit KeyReached(event->key(), event->modifiers());
  if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
    RequestContextMenu();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

}  // namespace morvast
