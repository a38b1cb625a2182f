/*
 * Turns a row source into a Qt table model: a cell request maps its column to a source field, then
 * takes the row from the cache, which on a miss reads and converts the whole row. Field mapping
 * and row count are renewed together inside a model reset, so the view never sees one without the
 * other. While the source is detached, cached rows still show and the others come out empty.
 */
#include "app/models/grid_model.h"

#include <algorithm>

#include "app/core/win1252.h"

namespace morvast {

TGridModel::TGridModel(std::vector<TGridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {
  fieldOfColumn_.assign(columns_.size(), -1);
}

TGridModel::~TGridModel() {
  if (source_ != nullptr) source_->RemoveListener(this);
}

void TGridModel::SetSource(TRowSource* source) {
  // Setting the same source again causes no reset and keeps the cache.
  if (source == source_) return;
  beginResetModel();
  if (source_ != nullptr) source_->RemoveListener(this);
  source_ = source;
  if (source_ != nullptr) source_->AddListener(this);
  // Must be known before TakeLayout, which reads nothing from a detached source.
  detached_ = source_ != nullptr && source_->ControlsDetached();
  TakeLayout();
  endResetModel();
}

// Must run between beginResetModel and endResetModel, because it changes the row count. Without a
// readable source it leaves no rows and every column unmapped; if the source is merely detached,
// layoutPending_ has the layout taken on attaching.
void TGridModel::TakeLayout() {
  cache_.clear();
  rows_ = 0;
  fieldOfColumn_.assign(columns_.size(), -1);
  layoutPending_ = source_ != nullptr && detached_;
  if (source_ == nullptr || detached_) return;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    fieldOfColumn_[i] = source_->FieldIndex(columns_[i].FieldName);
  }
  rows_ = std::max(0, source_->RowCount());
}

int TGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

int TGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

// The cache owns the returned list and may delete it on a later insert, so callers use it at once
// and do not keep the pointer. A failed read is not cached and is tried again at the next request.
const QStringList* TGridModel::Row(int row) const {
  if (const QStringList* cached = cache_.object(row)) return cached;
  if (detached_ || source_ == nullptr) return nullptr;
  std::vector<std::string> values;
  if (!source_->ReadRow(row, &values)) return nullptr;
  auto* texts = new QStringList;
  texts->reserve(static_cast<qsizetype>(values.size()));
  for (const std::string& v : values) texts->append(FromWindows1252(v));
  cache_.insert(row, texts);
  return texts;
}

QVariant TGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  if (index.row() >= rows_ || index.column() >= columnCount()) return {};
  const int field = fieldOfColumn_[static_cast<std::size_t>(index.column())];
  if (field < 0) return {};
  const QStringList* row = Row(index.row());
  // A row may hold fewer texts than the mapped field needs; such a cell is empty.
  if (row == nullptr || field >= row->size()) return {};
  return row->at(field);
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // The vertical header is the row indicator: it marks the current row and
  // carries no text.
  if (orientation == Qt::Vertical) return {};
  if (section < 0 || section >= columnCount()) return {};
  const TGridColumn& column = columns_[static_cast<std::size_t>(section)];
  if (!column.Title.isEmpty()) return column.Title;
  const int field = fieldOfColumn_[static_cast<std::size_t>(section)];
  // The label is asked for only while the source may be read; otherwise the column's own field
  // name serves as title.
  if (field >= 0 && source_ != nullptr && !detached_) {
    return FromWindows1252(source_->DisplayLabel(field));
  }
  return FromWindows1252(column.FieldName);
}

Qt::ItemFlags TGridModel::flags(const QModelIndex& index) const {
  // Never editable: every change goes through the commands of the window.
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void TGridModel::SourceReset() {
  beginResetModel();
  TakeLayout();
  endResetModel();
}

void TGridModel::SourceRowChanged(int row) {
  // A row the view does not know, such as row 10 when 10 rows were counted, means the count is
  // outdated, so everything is taken again.
  if (row < 0 || row >= rows_) {
    SourceReset();
    return;
  }
  cache_.remove(row);
  emit dataChanged(index(row, 0), index(row, columnCount() - 1), {Qt::DisplayRole});
}

void TGridModel::SourceControlsDetached(bool detached) {
  detached_ = detached;
  // A source set while its controls were detached has not been read yet.
  if (!detached && layoutPending_) SourceReset();
}

void TGridModel::SourceDestroyed() {
  beginResetModel();
  // Cleared before TakeLayout, which would otherwise call virtual methods of a source already
  // being destroyed.
  source_ = nullptr;
  detached_ = false;
  TakeLayout();
  endResetModel();
}

}  // namespace morvast
