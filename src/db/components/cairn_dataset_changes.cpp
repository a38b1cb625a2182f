// TCairnDataSet: the edit and insert states, posting, cancelling, deleting,
// appending rows, and BLOB (memo) values of a row.
#include <cstring>

#include "db/components/cairn_dataset.h"
#include "db/components/cairn_dataset_messages.h"
#include "db/components/cairn_messages.h"
#include "db/engine/data_cursor.h"

namespace cairn {

namespace {

// Runs a change; on failure the error handler may ask for another try
// (Retry); Fail and Abort pass the failure on.
template <typename F>
void WithErrorHandler(TCairnDataSet& dataSet, const TCairnDataSet::TErrorEvent& handler,
                      F&& change) {
  for (;;) {
    try {
      change();
      return;
    } catch (const std::exception& e) {
      TDataAction action = TDataAction::Fail;
      if (handler) handler(dataSet, e, action);
      if (action != TDataAction::Retry) throw;
    }
  }
}

}  // namespace

void TCairnDataSet::StoreFieldData(TRowBuffer& row, std::uint16_t fieldNo, const void* data,
                                   std::size_t length) {
  cursor_->SetField(fieldNo, row.Record.data(), data, length);
}

std::string TCairnDataSet::ReadMemo(const TCairnField& field) const {
  auto* record = const_cast<std::uint8_t*>(ActiveBuffer()->Record.data());
  const std::size_t size = cursor_->OpenBlob(field.FieldNo(), record, TBlobOpenMode::ReadOnly);
  std::string text(size, '\0');
  try {
    const std::size_t read = cursor_->ReadBlob(field.FieldNo(), record, 0, size, text.data());
    text.resize(read);
  } catch (...) {
    cursor_->CloseBlob(field.FieldNo(), record, true);
    throw;
  }
  cursor_->CloseBlob(field.FieldNo(), record, false);
  return text;
}

void TCairnDataSet::WriteMemo(TCairnField& field, const std::string& text) {
  CheckFieldWritable(field);
  if (field.Calculated()) {
    // A calculated memo keeps no BLOB; it is refused like any other raw write.
    RaiseDatabaseError(
        FormatMessage(FormatMessage(SInvalidFieldAccess, field.FieldName()).c_str(), "text")
            .c_str());
  }
  // The handle stays open in the row until the row is posted (which
  // writes the value) or cancelled (which drops it).
  std::uint8_t* record = ActiveBuffer()->Record.data();
  cursor_->OpenBlob(field.FieldNo(), record, TBlobOpenMode::ReadWrite);
  try {
    cursor_->TruncateBlob(field.FieldNo(), record, 0);
    if (!text.empty()) cursor_->WriteBlob(field.FieldNo(), record, 0, text.size(), text.data());
  } catch (...) {
    cursor_->CloseBlob(field.FieldNo(), record, true);
    throw;
  }
  if (state_ == TDataSetState::Edit || state_ == TDataSetState::Insert) {
    modified_ = true;
    Notify(TDataEvent::RecordChange);
  }
}

void TCairnDataSet::EditRow() {
  CheckActive();
  if (state_ == TDataSetState::Edit || state_ == TDataSetState::Insert) return;
  CheckCanModify();
  if (!hasRow_) return Append();
  if (BeforeEdit) BeforeEdit(*this);
  WithErrorHandler(*this, OnEditError, [&] {
    // The cursor answers for the row the dataset shows.
    RestoreCursorPosition();
    const TErrorCode code = cursor_->BeginEdit(current_.Record.data());
    if (code != CAIRN_NONE) cursor_->RaiseCodeWithDetail(code, "");
  });
  try {
    CalculateFields(current_);
  } catch (...) {
    // The edit did not start: its record lock goes.
    try {
      cursor_->CancelEdit();
    } catch (...) {
    }
    throw;
  }
  oldValues_ = current_;
  state_ = TDataSetState::Edit;
  modified_ = false;
  if (AfterEdit) AfterEdit(*this);
  Notify(TDataEvent::RecordChange);
}

void TCairnDataSet::Append() {
  CheckBrowseMode();
  CheckCanModify();
  if (BeforeInsert) BeforeInsert(*this);
  TRowBuffer row;
  NewRow(row);
  if (copyOnAppend_ && hasRow_) {
    RestoreCursorPosition();
    if (cursor_->CopyCurrentForAppend(row.Record.data()) != CAIRN_NONE)
      cursor_->InitRecord(row.Record.data());
  } else {
    cursor_->InitRecord(row.Record.data());
  }
  oldValues_ = current_;
  current_ = std::move(row);
  state_ = TDataSetState::Insert;
  modified_ = false;
  try {
    CalculateFields(current_);
    if (OnNewRecord) OnNewRecord(*this);
  } catch (...) {
    try {
      CancelRow();
    } catch (...) {
    }
    throw;
  }
  if (AfterInsert) AfterInsert(*this);
  Notify(TDataEvent::DataSetChange);
}

void TCairnDataSet::PostRow() {
  CheckActive();
  if (state_ != TDataSetState::Edit && state_ != TDataSetState::Insert) return;
  if (BeforePost) BeforePost(*this);
  // The row with its BLOB handles: they are closed once the values are
  // written.
  const std::vector<std::uint8_t> withHandles =
      format_.HasBlobs() ? current_.Record : std::vector<std::uint8_t>{};
  WithErrorHandler(*this, OnPostError, [&] {
    if (state_ == TDataSetState::Edit)
      cursor_->PostUpdate(current_.Record.data(), {.UnlockAfter = true, .Reposition = true});
    else
      cursor_->PostInsert(current_.Record.data(), {.Reposition = true});
  });
  if (!withHandles.empty()) {
    std::vector<std::uint8_t> handles = withHandles;
    cursor_->DiscardBlobChanges(handles.data());
  }
  // The cursor stands on the row as stored.
  state_ = TDataSetState::Browse;
  modified_ = false;
  FillRow(current_);
  hasRow_ = true;
  bof_ = eof_ = false;
  oldValues_ = TRowBuffer{};
  if (AfterPost) AfterPost(*this);
  Notify(TDataEvent::DataSetChange);
}

void TCairnDataSet::CancelRow() {
  CheckActive();
  if (state_ != TDataSetState::Edit && state_ != TDataSetState::Insert) return;
  if (BeforeCancel) BeforeCancel(*this);
  const bool editing = state_ == TDataSetState::Edit;
  // Back to browsing and to the stored row on every path.
  struct TBackToBrowse {
    TCairnDataSet& dataSet;
    ~TBackToBrowse() {
      dataSet.state_ = TDataSetState::Browse;
      dataSet.modified_ = false;
      dataSet.current_ = std::move(dataSet.oldValues_);
      dataSet.oldValues_ = TRowBuffer{};
    }
  };
  {
    TBackToBrowse back{*this};
    try {
      cursor_->DiscardBlobChanges(current_.Record.data());
    } catch (...) {
      if (editing) cursor_->CancelEdit();  // the edit's record lock goes in any case
      throw;
    }
    if (editing) cursor_->CancelEdit();
  }
  if (hasRow_) {
    RestoreCursorPosition();
    ReadCurrentRow();
  }
  if (AfterCancel) AfterCancel(*this);
  Notify(TDataEvent::DataSetChange);
}

void TCairnDataSet::DeleteRow() {
  CheckActive();
  if (state_ == TDataSetState::Insert) return CancelRow();
  if (!hasRow_) RaiseDatabaseError(SDataSetEmpty);
  CheckCanModify();
  if (state_ == TDataSetState::Edit) CancelRow();
  if (BeforeDelete) BeforeDelete(*this);
  DoScrollEvent(BeforeScroll);
  WithErrorHandler(*this, OnDeleteError, [&] {
    RestoreCursorPosition();
    cursor_->Delete(current_.Record.data(), true);
  });
  ReadCurrentRow();
  if (AfterDelete) AfterDelete(*this);
  DoScrollEvent(AfterScroll);
  Notify(TDataEvent::DataSetChange);
}

void TCairnDataSet::AppendRow(const std::vector<TFieldValue>& values) {
  Append();
  try {
    for (std::size_t i = 0; i < values.size(); ++i) Fields(static_cast<int>(i)).SetValue(values[i]);
    PostRow();
  } catch (...) {
    try {
      CancelRow();
    } catch (...) {
    }
    throw;
  }
}

}  // namespace cairn
