// T_ChooseQSO: the dialog that picks one QSO out of a group of QSOs with
// the same callsign, locator and band.
//
// A grid over the caller's dataset (columns Callsign, WWL, Date, Band)
// fills the window above a panel with one Cancel button. Double-clicking a
// row (or Enter on it) makes that row the dataset's current row and closes
// the dialog with OK; Cancel or Escape closes it without choosing.
// Made once at start-up and reused; the caller sets the dataset before it
// shows the dialog and takes it away afterwards.
#pragma once

#include <QDialog>
#include <memory>

class QPushButton;

namespace cairn {
class TCairnDataSet;
}

namespace morvast {

class TDataSetRowSource;
class TDBGrid;
class TGridModel;

class T_ChooseQSO : public QDialog {
  Q_OBJECT

 public:
  explicit T_ChooseQSO(QWidget* parent = nullptr);
  ~T_ChooseQSO() override;

  // The dataset the grid shows; nullptr shows none. Not owned.
  void SetDataSet(cairn::TCairnDataSet* dataSet);
  cairn::TCairnDataSet* DataSet() const;

  TDBGrid* Grid = nullptr;
  QPushButton* BtnCancel = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Choose(int row);

  TGridModel* model_ = nullptr;
  std::unique_ptr<TDataSetRowSource> source_;
};

}  // namespace morvast
