// TDBGrid: the window's data grid. A read-only table view over a TGridModel
// with column titles, a row indicator, resizable columns, grid lines and Tab
// moving between cells. It never edits in place: changes go through the
// window's commands.
#pragma once

#include <QTableView>

namespace morvast {

class TGridModel;

class TDBGrid : public QTableView {
  Q_OBJECT

 public:
  explicit TDBGrid(QWidget* parent = nullptr);

  // Shows the model and applies the widths of its columns.
  void SetGridModel(TGridModel* model);
  TGridModel* GridModel() const { return gridModel_; }

 signals:
  // A key press reached the grid itself, i.e. no event filter of the window
  // swallowed it.
  void KeyReached(int key, Qt::KeyboardModifiers modifiers);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TGridModel* gridModel_ = nullptr;
};

}  // namespace morvast
