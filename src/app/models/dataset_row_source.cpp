/*
 * Answers a grid's row requests from the record being edited, then from the kept window, and only
 * in browse state by reading a new window. Dataset events that can make texts stale drop the
 * window before listeners are told, so a listener that reads back at once does not get old texts.
 * Once the dataset is gone its pointer is null, and the readers then report no fields, no rows and
 * failed reads.
 */
#include "app/models/dataset_row_source.h"

#include <algorithm>
#include <climits>
#include <exception>

namespace morvast {

using cairn::TCairnDataSet;
using cairn::TCairnField;
using cairn::TDataEvent;
using cairn::TDataSetState;
using cairn::TFieldKind;

TDataSetRowSource::TDataSetRowSource(TCairnDataSet& dataSet, int window)
    : dataSet_(&dataSet), window_(std::max(window, 1)) {
  dataSet_->AddObserver(this);
}

TDataSetRowSource::~TDataSetRowSource() {
  // Null once a Destroying event has been handled; there is then nothing to unregister from.
  if (dataSet_) dataSet_->RemoveObserver(this);
}

// Rows already kept stay; the new size applies from the next window read.
void TDataSetRowSource::SetWindow(int rows) {
  window_ = std::max(rows, 1);
}

bool TDataSetRowSource::Readable() const {
  return dataSet_ != nullptr && dataSet_->Active() && !dataSet_->ControlsDetached();
}

// Zero for a closed or vanished dataset, so the range checks in FieldName and DisplayLabel then
// reject every index before the pointer is used.
int TDataSetRowSource::FieldCount() const {
  return dataSet_ && dataSet_->Active() ? dataSet_->FieldCount() : 0;
}

std::string TDataSetRowSource::FieldName(int field) const {
  if (field < 0 || field >= FieldCount()) return {};
  return dataSet_->Fields(field).FieldName();
}

std::string TDataSetRowSource::DisplayLabel(int field) const {
  if (field < 0 || field >= FieldCount()) return {};
  return dataSet_->Fields(field).DisplayLabel();
}

int TDataSetRowSource::RowCount() const {
  if (!dataSet_ || !dataSet_->Active()) return 0;
  // The dataset counts in 64 bits and the grid in int, so larger counts are capped rather than
  // wrapped.
  return static_cast<int>(std::min<std::int64_t>(dataSet_->RowCount(), INT_MAX));
}

void TDataSetRowSource::ReadFields(std::vector<std::string>* values) const {
  values->clear();
  for (int i = 0; i < dataSet_->FieldCount(); ++i) {
    const TCairnField& f = dataSet_->Fields(i);
    if (f.Kind() == TFieldKind::Memo)
      values->push_back(f.IsNull() ? "(memo)" : "(MEMO)");
    else if (IsBlobKind(f.Kind()))
      values->push_back(f.IsNull() ? "(blob)" : "(BLOB)");
    else
      values->push_back(f.AsString());
  }
}

bool TDataSetRowSource::ReadRow(int row, std::vector<std::string>* values) {
  if (!Readable() || row < 0) return false;
  const TDataSetState state = dataSet_->State();
  // Rows count from 0 and records from 1, so row 4 is record 5. This test precedes the window
  // lookup because the window may hold the texts from before the edit.
  if (state == TDataSetState::Edit && dataSet_->RowNumber() == row + 1) {
    try {
      ReadFields(values);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
  if (first_ >= 0 && row >= first_ && row < first_ + int(rows_.size())) {
    *values = rows_[std::size_t(row - first_)];
    return true;
  }
  if (state != TDataSetState::Browse) return false;
  // A window that starts a little above the row serves scrolling both ways.
  const int start = std::max(0, row - window_ / 4);
  // With a window of 64, row 100 gives start 84 and reads records 85 to 148. first_ stays -1 until
  // the read succeeds, so a partly filled window is never served.
  DropWindow();
  try {
    dataSet_->ReadRows(start + 1, window_, [&](std::int64_t) {
      rows_.emplace_back();
      ReadFields(&rows_.back());
    });
  } catch (const std::exception&) {
    // A grid paints; it cannot report. The rows stay blank and the next
    // command on the dataset reports a lasting failure.
    DropWindow();
    return false;
  }
  ++windowsRead_;
  first_ = start;
  // Near the end of the data fewer rows arrive than were asked for. The window is kept even when
  // the wanted row is not in it.
  if (row >= first_ + int(rows_.size())) return false;
  *values = rows_[std::size_t(row - first_)];
  return true;
}

void TDataSetRowSource::DropWindow() {
  first_ = -1;
  rows_.clear();
}

void TDataSetRowSource::DataSetEvent(TCairnDataSet& dataSet, TDataEvent event) {
  (void)dataSet;
  switch (event) {
    case TDataEvent::DataSetChange:
      DropWindow();
      NotifyReset();
      break;
    case TDataEvent::RecordChange: {
      DropWindow();
      // Record 5 is reported as row 4; a number with no valid int row falls back to a full reset.
      const std::int64_t number = dataSet_->RowNumber();
      if (number >= 1 && number <= INT_MAX)
        NotifyRowChanged(static_cast<int>(number - 1));
      else
        NotifyReset();
      break;
    }
    case TDataEvent::Scroll:
      break;
    case TDataEvent::ControlsDetached:
      DetachControls();
      break;
    case TDataEvent::ControlsAttached:
      // Marked as changed while still detached, so that attaching sends
      // exactly one reset.
      DropWindow();
      NotifyReset();
      AttachControls();
      break;
    case TDataEvent::Destroying:
      // Cleared before the notification, so a listener that reads back finds an empty source.
      dataSet_ = nullptr;
      DropWindow();
      NotifyReset();
      break;
  }
}

}  // namespace morvast
