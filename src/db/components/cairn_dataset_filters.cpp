// TCairnDataSet: Filter, Filtered, FilterOptions and OnFilterRecord, kept
// as filters of the cursor while the dataset is open and filtered.
#include <cstring>

#include "db/components/cairn_dataset.h"
#include "db/components/cairn_messages.h"
#include "db/engine/data_cursor.h"

namespace cairn {

void TCairnDataSet::SetFilter(const std::string& expression) {
  if (expression == filter_) return;
  filter_ = expression;
  if (Active() && filtered_) ReapplyFilters();
}

void TCairnDataSet::SetFiltered(bool value) {
  if (value == filtered_) return;
  filtered_ = value;
  if (Active()) ReapplyFilters();
}

void TCairnDataSet::SetFilterOptions(TDataSetFilterOptions options) {
  if (options.CaseInsensitive == filterOptions_.CaseInsensitive &&
      options.NoPartialCompare == filterOptions_.NoPartialCompare)
    return;
  filterOptions_ = options;
  if (Active() && filtered_) ReapplyFilters();
}

void TCairnDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  onFilterRecord_ = std::move(handler);
  if (Active() && filtered_) ReapplyFilters();
}

void TCairnDataSet::ReapplyFilters() {
  CheckBrowseMode();
  DeactivateFilters();
  try {
    if (filtered_) ActivateFilters();
  } catch (...) {
    // A filter that does not compile leaves the dataset unfiltered.
    DeactivateFilters();
    ReadFirstRow();
    Notify(TDataEvent::DataSetChange);
    throw;
  }
  ReadFirstRow();
  Notify(TDataEvent::DataSetChange);
}

void TCairnDataSet::ActivateFilters() {
  if (!filter_.empty()) {
    expressionFilter_ =
        cursor_->CreateFilter(filter_, {.CaseInsensitive = filterOptions_.CaseInsensitive,
                                        .NoPartialCompare = filterOptions_.NoPartialCompare});
    cursor_->ActivateFilter(expressionFilter_);
  }
  if (onFilterRecord_) {
    callbackFilter_ = cursor_->CreateFilter([this](const std::uint8_t* record) {
      // The handler reads the record through the field objects.
      TRowBuffer row;
      NewRow(row);
      std::memcpy(row.Record.data(), record, row.Record.size());
      CalculateFields(row);
      TStateScope scope(*this, TDataSetState::Filter, &row);
      bool accept = true;
      onFilterRecord_(*this, accept);
      return accept;
    });
    cursor_->ActivateFilter(callbackFilter_);
  }
}

void TCairnDataSet::DeactivateFilters() noexcept {
  for (TCursorFilter** filter : {&expressionFilter_, &callbackFilter_}) {
    if (*filter == nullptr) continue;
    try {
      if (cursor_) cursor_->FreeFilter(*filter);
    } catch (...) {
      // The cursor frees its filters when it closes at the latest.
    }
    *filter = nullptr;
  }
}

bool TCairnDataSet::CursorCountsPhysical() const {
  return cursor_->BitmapMode();
}

}  // namespace cairn
