#include "app/ui/db_grid.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "app/models/grid_model.h"

namespace morvast {

namespace {
constexpr int kIndicatorWidth = 12;
constexpr int kDefaultColumnWidth = 80;
}  // namespace

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent) {
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setTabKeyNavigation(true);
  setShowGrid(true);
  setWordWrap(false);
  horizontalHeader()->setVisible(true);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setDefaultSectionSize(kDefaultColumnWidth);
  verticalHeader()->setVisible(true);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  verticalHeader()->setFixedWidth(kIndicatorWidth);
  verticalHeader()->setHighlightSections(true);
}

void TDBGrid::SetGridModel(TGridModel* model) {
  gridModel_ = model;
  setModel(model);
  if (model == nullptr) return;
  const auto& columns = model->Columns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].Width >= 0) setColumnWidth(static_cast<int>(i), columns[i].Width);
  }
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
  emit KeyReached(event->key(), event->modifiers());
  QTableView::keyPressEvent(event);
}

}  // namespace morvast
