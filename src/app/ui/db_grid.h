// TDBGrid: the window's data grid. A read-only table view over a TGridModel
// with column titles, a row indicator, resizable columns, grid lines and Tab
// moving between cells. It never edits in place: changes go through the
// window's commands.
//
// Columns are fitted to their titles and to the rows in view whenever the
// model is reset or the grid is shown (never narrower than the width the column asks for), and
// the last column takes whatever width is left, so no title is cut and an
// empty grid needs no horizontal scroll bar. A grid with the keyboard focus
// shows it with a frame in the highlight colour, also when it has no rows.
// Shift+F10 opens the grid's popup menu as the Menu key does.
#pragma once

#include <QTableView>

namespace morvast {

class TGridModel;

class TDBGrid : public QTableView {
  Q_OBJECT

 public:
  explicit TDBGrid(QWidget* parent = nullptr);

  // Shows the model and fits its columns.
  void SetGridModel(TGridModel* model);
  TGridModel* GridModel() const { return gridModel_; }

  // Fits every column but the last to its title and the rows in view.
  void FitColumns();

 signals:
  // A key press reached the grid itself, i.e. no event filter of the window
  // swallowed it.
  void KeyReached(int key, Qt::KeyboardModifiers modifiers);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Asks for the popup menu as the Menu key does, at the current cell or
  // else at the top left of the rows.
  void RequestContextMenu();
  // The widest cell of the column among the rows in view; 0 while hidden.
  int ContentWidth(int column) const;

  TGridModel* gridModel_ = nullptr;
};

}  // namespace morvast
