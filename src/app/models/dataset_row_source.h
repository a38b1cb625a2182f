// TDataSetRowSource: the grids' view (TRowSource) of a table or query
// dataset.
//
// Rows are read only when the grid asks for them, a window at a time: the
// dataset reads the window's rows by position with the cursor's read-ahead
// raised to the window (TCairnDataSet::ReadRows), and the adapter keeps the
// texts of the last window. Texts are the fields' display texts, table and
// calculated fields alike; memo and other BLOB fields show "(MEMO)" and
// "(BLOB)" so that painting a grid never opens a BLOB.
//
// Notification: the dataset's resets (open, close, refresh, post, delete,
// filter) become one reset of the source, a change of the current row's
// values a row change. While the dataset's controls are detached the
// source reads nothing and tells nothing; when they are attached again the
// listeners get exactly one reset. While a row is being edited, the row
// being edited shows its edited values and the others the last texts read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/models/row_source.h"
#include "db/components/cairn_dataset.h"

namespace morvast {

class TDataSetRowSource final : public TRowSource, private cairn::TDataSetObserver {
 public:
  // The dataset must outlive the source or tell it that it goes (it does,
  // through its Destroying event).
  explicit TDataSetRowSource(cairn::TCairnDataSet& dataSet, int window = 64);
  ~TDataSetRowSource() override;

  cairn::TCairnDataSet* DataSet() const { return dataSet_; }
  // Rows read per window (at least 1): the number of rows a grid shows.
  void SetWindow(int rows);
  int Window() const { return window_; }
  // How many windows were read from the dataset (for tests and tuning).
  int WindowsRead() const { return windowsRead_; }

  int FieldCount() const override;
  std::string FieldName(int field) const override;
  std::string DisplayLabel(int field) const override;
  int RowCount() const override;
  bool ReadRow(int row, std::vector<std::string>* values) override;

 private:
  void DataSetEvent(cairn::TCairnDataSet& dataSet, cairn::TDataEvent event) override;
  bool Readable() const;
  void ReadFields(std::vector<std::string>* values) const;
  void DropWindow();

  cairn::TCairnDataSet* dataSet_;
  int window_;
  int windowsRead_ = 0;
  int first_ = -1;  // row of rows_[0]; -1: nothing kept
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace morvast
