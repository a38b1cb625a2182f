// TGridModel shows a TRowSource in a Qt item view. Its columns are the
// grid's own column list (field name, title, width), so a grid shows its
// titles even while no dataset is attached; a column whose field the source
// lacks shows empty cells.
//
// Rows are read from the source only when the view asks for them, which is
// for the rows it paints; read rows are kept in a small cache that every
// reset empties. While the source's controls are detached the model neither
// reads from the source nor signals the view; the row count it reports stays
// the one of the last reset, as the view requires.
#pragma once

#include <QAbstractTableModel>
#include <QCache>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "app/models/row_source.h"

namespace morvast {

struct TGridColumn {
  std::string FieldName;
  QString Title;   // empty: the source's label of the field, else its name
  int Width = -1;  // pixels; -1: the grid's default
};

class TGridModel : public QAbstractTableModel, private TRowSourceListener {
  Q_OBJECT

 public:
  explicit TGridModel(std::vector<TGridColumn> columns, QObject* parent = nullptr);
  ~TGridModel() override;

  // The source is not owned; nullptr shows no rows. The model listens to
  // it until another source is set or the model dies.
  void SetSource(TRowSource* source);
  TRowSource* Source() const { return source_; }
  const std::vector<TGridColumn>& Columns() const { return columns_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  void SourceReset() override;
  void SourceRowChanged(int row) override;
  void SourceControlsDetached(bool detached) override;
  void SourceDestroyed() override;

  // Takes the source's current field layout and row count.
  void TakeLayout();
  // The converted texts of one row, read through the cache; nullptr when
  // the row cannot be read now.
  const QStringList* Row(int row) const;

  static constexpr int kCachedRows = 512;

  std::vector<TGridColumn> columns_;
  TRowSource* source_ = nullptr;
  std::vector<int> fieldOfColumn_;  // per column: the source's field, or -1
  int rows_ = 0;
  bool detached_ = false;
  bool layoutPending_ = false;  // the layout could not be taken while detached
  mutable QCache<int, QStringList> cache_{kCachedRows};
};

}  // namespace morvast
