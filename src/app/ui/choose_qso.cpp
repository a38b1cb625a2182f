/*
 * Shows the caller's dataset in a grid and reports the choice by moving the dataset's own current
 * row. SetDataSet wraps the dataset in a row source that this dialog owns and the model reads
 * from. Double-click and Enter both end in Choose, which checks the row before it moves the
 * dataset and accepts.
 */
#include "app/ui/choose_qso.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/models/dataset_row_source.h"
#include "app/models/grid_model.h"
#include "app/ui/db_grid.h"
#include "app/ui/panel.h"

namespace morvast {

T_ChooseQSO::T_ChooseQSO(QWidget* parent) : QDialog(parent) {
  setObjectName("T_ChooseQSO");
  setWindowTitle("Choose QSO (double click)");

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  model_ = new TGridModel(
      {{"Callsign", {}, -1}, {"WWL", {}, 55}, {"Date", {}, -1}, {"Band", {}, -1}}, this);
  model_->setObjectName("ChooseModel");
  Grid = new TDBGrid(this);
  Grid->setObjectName("Grid");
  Grid->SetGridModel(model_);
  Grid->installEventFilter(this);
  layout->addWidget(Grid, 1);

  auto* bottom = new TPanel(this);
  bottom->setObjectName("PanelBottom");
  auto* buttons = new QHBoxLayout(bottom);
  buttons->setContentsMargins(4, 4, 4, 4);
  buttons->addStretch(1);
  BtnCancel = new QPushButton("Cancel", bottom);
  BtnCancel->setObjectName("BtnCancel");
  // Enter belongs to the grid's row, not to the only button.
  BtnCancel->setAutoDefault(false);
  buttons->addWidget(BtnCancel);
  layout->addWidget(bottom);

  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(Grid, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { Choose(index.row()); });
  resize(312, 304);
}

T_ChooseQSO::~T_ChooseQSO() {
  // The model is a child object and outlives source_, so it lets go of the source while that still
  // exists.
  model_->SetSource(nullptr);
}

void T_ChooseQSO::SetDataSet(cairn::TCairnDataSet* dataSet) {
  // The model must stop listening before the old source is destroyed on the next line.
  model_->SetSource(nullptr);
  source_.reset();
  if (dataSet == nullptr) return;
  source_ = std::make_unique<TDataSetRowSource>(*dataSet);
  model_->SetSource(source_.get());
  // Gives Enter a row to act on before the user has clicked or moved.
  if (model_->rowCount() > 0) Grid->setCurrentIndex(model_->index(0, 0));
}

cairn::TCairnDataSet* T_ChooseQSO::DataSet() const {
  return source_ ? source_->DataSet() : nullptr;
}

void T_ChooseQSO::Choose(int row) {
  cairn::TCairnDataSet* dataSet = DataSet();
  if (dataSet == nullptr || row < 0 || row >= model_->rowCount()) return;
  // Grid rows count from 0 and dataset rows from 1: the first grid row becomes row number 1.
  dataSet->SetRowNumber(row + 1);
  accept();
}

bool T_ChooseQSO::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Grid && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // With no current row this passes -1, which Choose ignores; the key is consumed all the
      // same.
      Choose(Grid->currentIndex().row());
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace morvast
