/*
 * Runs a dataset on top of an engine cursor: opening binds the fields and reads the first row, and
 * every move reads into a scratch row that replaces current_ once it is complete. The cursor is
 * expected to stand on the current row between operations, so code that moves it elsewhere puts it
 * back by bookmark. Field reads and writes go through ActiveBuffer, which can point at another
 * row, and state_ decides which writes are allowed. Calculated fields live in a second buffer with
 * its own format. Observers hear of changes through Notify.
 */
#include "db/components/cairn_dataset.h"

#include <algorithm>
#include <cstring>

#include "db/components/cairn_dataset_messages.h"
#include "db/components/cairn_engine.h"
#include "db/components/cairn_messages.h"
#include "db/engine/data_cursor.h"
#include "db/engine/path_text.h"
#include "db/storage/data_record.h"
#include "db/storage/field_types.h"
#include "db/storage/index_key.h"

namespace cairn {

TCairnDataSet::TCairnDataSet(TCairnComponent* owner) : TCairnComponent(owner) {}

TCairnDataSet::~TCairnDataSet() {
  // Subclasses close in their own destructors (the cursor is theirs); the
  // observers hear that the dataset goes.
  const std::vector<TDataSetObserver*> observers = observers_;
  // The loop walks a copy, so an observer may remove itself while it is told. Notify is bypassed,
  // so this event goes out even while controls are detached.
  for (TDataSetObserver* o : observers) o->DataSetEvent(*this, TDataEvent::Destroying);
}

// ---- Checks ----

void TCairnDataSet::CheckActive() const {
  if (!Active()) RaiseDatabaseError(SDataSetClosed);
}

void TCairnDataSet::CheckInactive() const {
  if (Active()) RaiseDatabaseError(SDataSetOpen);
}

void TCairnDataSet::CheckCanModify() const {
  if (!CanModify()) RaiseDatabaseError(SDataSetReadOnly);
}

// Ends a pending edit before the cursor moves: a changed row is posted, an untouched one
// cancelled. Navigation therefore saves edits, and an error from PostRow stops the move.
void TCairnDataSet::CheckBrowseMode() {
  CheckActive();
  if (state_ == TDataSetState::Edit || state_ == TDataSetState::Insert) {
    if (modified_)
      PostRow();
    else
      CancelRow();
  }
}

void TCairnDataSet::RaiseCursorCode(TErrorCode code) const {
  TErrorContext context;
  context.Table = TableNameForFields();
  context.Database = DatabaseNameForFields();
  RaiseEngineError(code, context);
}

// ---- Opening and closing ----

void TCairnDataSet::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    // This runs outside the try block: an exception here leaves the dataset closed with nothing to
    // undo.
    if (BeforeOpen) BeforeOpen(*this);
    try {
      OpenCursor();
      if (cursor_ == nullptr) RaiseDatabaseError(SNoTableHandle);
      canModify_ = !cursor_->ReadOnly();
      // The fields must be bound before a row is read, because NewRow sizes the buffers from the
      // formats built there. Filters are activated before ReadFirstRow so that they apply to the
      // first row too.
      BindFields();
      cursor_->SetReadAhead(readAhead_);
      state_ = TDataSetState::Browse;
      modified_ = false;
      if (filtered_) ActivateFilters();
      ReadFirstRow();
    } catch (...) {
      // A failed open returns to the closed state and passes the original error on. An exception
      // from AfterOpen comes later and leaves the dataset open.
      DeactivateFilters();
      state_ = TDataSetState::Inactive;
      hasRow_ = false;
      bof_ = eof_ = true;
      UnbindFields();
      CloseCursor();
      throw;
    }
    if (AfterOpen) AfterOpen(*this);
    Notify(TDataEvent::DataSetChange);
    return;
  }
  if (BeforeClose) BeforeClose(*this);
  if (state_ == TDataSetState::Edit || state_ == TDataSetState::Insert) {
    try {
      CancelRow();
    } catch (...) {
      // Closing goes on: the cursor's edit ends with the cursor.
    }
  }
  DeactivateFilters();
  CloseCursor();
  state_ = TDataSetState::Inactive;
  hasRow_ = false;
  bof_ = eof_ = true;
  modified_ = false;
  current_ = TRowBuffer{};
  oldValues_ = TRowBuffer{};
  // Fields that are not persistent are destroyed here, so AfterClose handlers and observers no
  // longer find them.
  UnbindFields();
  if (AfterClose) AfterClose(*this);
  Notify(TDataEvent::DataSetChange);
}

// Builds the two record formats and connects each field object to its column or to its place in
// the calculated area. An error raised here is cleaned up by the catch block of SetActive.
void TCairnDataSet::BindFields() {
  const std::vector<TFieldDescriptor>& descriptors = cursor_->Fields();
  fieldDefs_ = FieldDefsOf(descriptors);
  format_ = MakeRecordFormat(TableNameForFields(), DatabaseNameForFields(), descriptors,
                             TLocaleId(cursor_->LocaleId()));
  // The cursor writes whole records into our buffers, so its own record size decides.
  format_.RecordSize = cursor_->RecordSize();

  // A single persistent field, calculated ones included, turns automatic creation off: only the
  // fields that were added then exist.
  const bool persistent =
      std::any_of(fields_.begin(), fields_.end(), [](const auto& f) { return f->Persistent(); });
  if (!persistent) {
    // Raising the generation makes FieldList drop its kept list, which holds plain pointers to the
    // fields destroyed next.
    ++fieldsGeneration_;
    fields_.clear();
    for (const TFieldDef& def : fieldDefs_)
      fields_.push_back(std::unique_ptr<TCairnField>(
          new TCairnField(*this, def.Name, def.Kind, def.Size, false, false)));
  }
  // Bind the table fields to the engine fields; lay out the calculated ones.
  calcFormat_ = TRecordFormat{};
  calcFormat_.TableName = format_.TableName;
  calcFormat_.DatabaseName = format_.DatabaseName;
  calcFormat_.Locale = format_.Locale;
  // The area is laid out like a record, header included (left unused), so
  // that the record rules read and write it unchanged.
  std::uint16_t calcOffset = kRecordHeaderSize;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    TCairnField& f = *fields_[i];
    f.index_ = static_cast<int>(i);
    if (f.Calculated()) {
      TFieldDescriptor d;
      d.Number = static_cast<std::uint16_t>(calcFormat_.Fields.size() + 1);
      d.Name = f.FieldName();
      d.Type = EngineTypeOf(f.Kind());
      d.SubType = EngineSubTypeOf(f.Kind());
      // A type with a declared size gets at least 1, even when the field was added with size 0.
      d.Size = HasDeclaredSize(d.Type) ? std::max<std::uint16_t>(f.Size(), 1) : 0;
      d.PhysicalSize = PhysicalSizeOf(d.Type, d.SubType, d.Size);
      d.Offset = calcOffset;
      // Each field takes one byte more than its physical size. Two fields of 4 and 8 bytes start
      // at the header size h and at h + 5, and the area ends at h + 14.
      calcOffset = static_cast<std::uint16_t>(calcOffset + 1 + d.PhysicalSize);
      f.calcNumber_ = d.Number;
      f.fieldNo_ = 0;
      f.origin_.clear();
      calcFormat_.Fields.push_back(std::move(d));
      continue;
    }
    auto def = std::find_if(fieldDefs_.begin(), fieldDefs_.end(),
                            [&](const TFieldDef& d) { return SameText(d.Name, f.FieldName()); });
    if (def == fieldDefs_.end()) RaiseDatabaseError(SFieldNotFound, f.FieldName());
    // Persistent table fields are created as String of size 0; their real kind and size arrive
    // here.
    f.fieldNo_ = def->FieldNo;
    f.kind_ = def->Kind;
    f.size_ = def->Size;
    f.origin_ = TableNameForFields() + "." + def->Name;
    if (autoDisplayLabels_ && !def->Description.empty()) f.SetDisplayLabel(def->Description);
  }
  // Without calculated fields the size is 0, so the Calc buffers stay empty and CalculateFields
  // returns early.
  calcFormat_.RecordSize = calcFormat_.Fields.empty() ? 0 : calcOffset;
  NewRow(current_);
  NewRow(oldValues_);
}

// Persistent fields survive closing and are renumbered; pointers to the others are invalid from
// here on. Field number 0 marks a field as not bound to a column.
void TCairnDataSet::UnbindFields() {
  ++fieldsGeneration_;
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [](const auto& f) { return !f->Persistent(); }),
                fields_.end());
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    fields_[i]->index_ = static_cast<int>(i);
    fields_[i]->fieldNo_ = 0;
  }
  fieldDefs_.clear();
  format_ = TRecordFormat{};
  calcFormat_ = TRecordFormat{};
}

// ---- Fields ----

TCairnField& TCairnDataSet::Fields(int index) const {
  if (index < 0 || index >= FieldCount()) RaiseDatabaseError(SFieldIndexOutOfRange);
  return *fields_[static_cast<std::size_t>(index)];
}

TCairnField* TCairnDataSet::FindField(std::string_view name) const {
  // Blanks around the name are ignored; the first match wins, and null means there is none.
  const std::string_view trimmed = TrimmedView(name);
  for (const auto& f : fields_)
    if (SameText(f->FieldName(), trimmed)) return f.get();
  return nullptr;
}

TCairnField& TCairnDataSet::Field(std::string_view name) const {
  TCairnField* f = FindField(name);
  if (f == nullptr) RaiseDatabaseError(SFieldNotFound, TrimBlanks(name));
  return *f;
}

TCairnField& TCairnDataSet::AddField(const std::string& name) {
  CheckInactive();
  if (FindField(name)) RaiseDatabaseError(SDuplicateFieldName, name);
  ++fieldsGeneration_;
  // The kind and size are placeholders until BindFields finds the column of this name on opening.
  fields_.push_back(std::unique_ptr<TCairnField>(
      new TCairnField(*this, name, TFieldKind::String, 0, false, true)));
  fields_.back()->index_ = FieldCount() - 1;
  return *fields_.back();
}

TCairnField& TCairnDataSet::AddCalculatedField(const std::string& name, TFieldKind kind,
                                               std::uint16_t size) {
  CheckInactive();
  if (FindField(name)) RaiseDatabaseError(SDuplicateFieldName, name);
  ++fieldsGeneration_;
  // No column corrects the kind and size of a calculated field, so those passed here stay in
  // force.
  fields_.push_back(
      std::unique_ptr<TCairnField>(new TCairnField(*this, name, kind, size, true, true)));
  fields_.back()->index_ = FieldCount() - 1;
  return *fields_.back();
}

int TCairnDataSet::IndexFieldCount() const {
  CheckActive();
  return cursor_->IndexDescriptor().FieldCount;
}

TCairnField& TCairnDataSet::IndexField(int n) const {
  CheckActive();
  const TIndexDescriptor& index = cursor_->IndexDescriptor();
  if (n < 0 || n >= index.FieldCount) RaiseDatabaseError(SFieldIndexOutOfRange);
  const std::int16_t number = index.Fields[static_cast<std::size_t>(n)];
  // Calculated fields are passed over because their field number is 0 and does not name a column.
  for (const auto& f : fields_)
    if (!f->Calculated() && f->FieldNo() == std::uint16_t(number)) return *f;
  // No field object stands for this index column, so the rest finds a readable name for the error:
  // one of the two special record fields, the column's name, or the bare number.
  std::string name;
  if (number == kRecordIdFieldNumber)
    name = "RecordID";
  else if (number == kRecordHashFieldNumber)
    name = "RecordHash";
  else if (const TFieldDescriptor* d = format_.Field(std::uint16_t(number)))
    name = d->Name;
  else
    name = std::to_string(number);
  RaiseDatabaseError(SIndexFieldMissing, name);
}

const TRowBuffer* TCairnDataSet::ActiveBuffer() const {
  // While an override is set, field access goes to that row instead of the current one. This lets
  // calculation, searching and ReadRows use the ordinary field methods on scratch rows.
  return activeOverride_ ? activeOverride_ : &current_;
}

TRowBuffer* TCairnDataSet::ActiveBuffer() {
  return activeOverride_ ? activeOverride_ : &current_;
}

// Returns true with the value in bytes, or false for NULL. On false, bytes may already have been
// resized, so its content means nothing.
bool TCairnDataSet::GetFieldData(const TCairnField& field, std::vector<std::uint8_t>& bytes) const {
  CheckActive();
  const TRowBuffer* row = ActiveBuffer();
  // An empty dataset in browse state has no row: every field is NULL.
  if (row == &current_ && !hasRow_ && state_ == TDataSetState::Browse) return false;
  if (field.Calculated()) {
    // A buffer shorter than the layout reads as NULL rather than past its end.
    if (row->Calc.size() < calcFormat_.RecordSize) return false;
    bytes.resize(FieldValueSize(calcFormat_, field.calcNumber_));
    return !GetField(calcFormat_, row->Calc.data(), field.calcNumber_, bytes.data());
  }
  if (row->Record.size() < format_.RecordSize) return false;
  bytes.resize(FieldValueSize(format_, field.fieldNo_));
  return !GetField(format_, row->Record.data(), field.fieldNo_, bytes.data());
}

// Decides by state whether a field may be written. A CalcFields handler may set calculated fields
// only, and old values are refused as read-only.
void TCairnDataSet::CheckFieldWritable(const TCairnField& field) const {
  CheckActive();
  switch (state_) {
    case TDataSetState::Edit:
    case TDataSetState::Insert:
    case TDataSetState::SetKey:
    case TDataSetState::Filter:
    case TDataSetState::NewValue:
    case TDataSetState::InternalCalc:
      break;
    case TDataSetState::CalcFields:
      if (field.Calculated()) break;
      RaiseDatabaseError(SNotEditing);
    case TDataSetState::OldValue:
      RaiseDatabaseError(SFieldReadOnly, field.FieldName());
    default:
      RaiseDatabaseError(SNotEditing);
  }
  if (state_ == TDataSetState::SetKey) {
    // A search key is made of the columns of the active index, so other fields are refused. Only
    // the first FieldCount entries of Fields are in use.
    const TIndexDescriptor& index = cursor_->IndexDescriptor();
    const bool inIndex =
        !field.Calculated() &&
        std::find(index.Fields.begin(), index.Fields.begin() + index.FieldCount,
                  std::int16_t(field.FieldNo())) != index.Fields.begin() + index.FieldCount;
    if (!inIndex) RaiseDatabaseError(SNotIndexField, field.FieldName());
  }
  // Read-only fields still accept values in the SetKey and Filter states, where the value serves a
  // search and does not change the row.
  if (field.ReadOnly() && state_ != TDataSetState::SetKey && state_ != TDataSetState::Filter)
    RaiseDatabaseError(SFieldReadOnly, field.FieldName());
}

void TCairnDataSet::SetFieldData(TCairnField& field, const void* data, std::size_t length) {
  CheckFieldWritable(field);
  TRowBuffer* row = ActiveBuffer();
  if (field.Calculated()) {
    // Calculated values return early: they neither mark the row as modified nor notify observers.
    SetField(calcFormat_, row->Calc.data(), field.calcNumber_, data, length);
    return;
  }
  // Null data passes this check, so a BLOB field can still reach StoreFieldData without a value.
  if (IsBlobKind(field.Kind()) && data != nullptr) {
    // BLOB values are written through their handles (WriteMemo).
    RaiseDatabaseError(
        FormatMessage(FormatMessage(SInvalidFieldAccess, field.FieldName()).c_str(), "raw data")
            .c_str());
  }
  StoreFieldData(*row, field.fieldNo_, data, length);
  // Writes in other states, such as the search values of LocateRecord, leave modified_ alone;
  // otherwise CheckBrowseMode could post a row nobody edited.
  if (state_ == TDataSetState::Edit || state_ == TDataSetState::Insert) {
    modified_ = true;
    Notify(TDataEvent::RecordChange);
  }
}

// ---- Rows ----

void TCairnDataSet::NewRow(TRowBuffer& row) const {
  // The buffer must have its full size before a cursor call, which writes through the bare
  // pointer. RecNo -1 and an empty bookmark mean the row has no place in the table yet.
  row.Record.assign(format_.RecordSize, 0);
  row.Calc.assign(calcFormat_.RecordSize, 0);
  row.RecNo = -1;
  row.Flag = TRowBuffer::bfInserted;
  row.Bookmark.clear();
}

void TCairnDataSet::ClearCalcFields(TRowBuffer& row) const {
  row.Calc.assign(calcFormat_.RecordSize, 0);
}

// The area is cleared first, even when no handler will run, so a reused row buffer does not show
// the calculated values of the row before.
void TCairnDataSet::CalculateFields(TRowBuffer& row) {
  ClearCalcFields(row);
  if (calcFormat_.Fields.empty() || !autoCalcFields_ || !OnCalcFields) return;
  TStateScope scope(*this, TDataSetState::CalcFields, &row);
  OnCalcFields(*this);
}

// Completes a row whose record was just read. The cursor must still stand on that row, since the
// record number and the bookmark are taken from its position.
void TCairnDataSet::FillRow(TRowBuffer& row) {
  row.RecNo = static_cast<std::int32_t>(cursor_->RecordNumber());
  row.Flag = TRowBuffer::bfCurrent;
  CalculateFields(row);
  row.Bookmark = cursor_->GetBookmark();
}

// Reads the row under the cursor or the closest one. Past the last row GetCurrent gives CAIRN_EOF,
// and Prior then fetches the last row; in an empty table Next and Prior both fail and the dataset
// becomes empty. On success bof_ and eof_ are left to the caller.
void TCairnDataSet::ReadCurrentRow() {
  TRowBuffer row;
  NewRow(row);
  TErrorCode code = cursor_->GetCurrent(row.Record.data());
  if (code == CAIRN_BOF) code = cursor_->Next(row.Record.data());
  if (code == CAIRN_EOF) code = cursor_->Prior(row.Record.data());
  if (code == CAIRN_NONE) {
    FillRow(row);
    current_ = std::move(row);
    hasRow_ = true;
    return;
  }
  if (code != CAIRN_BOF && code != CAIRN_EOF && code != CAIRN_NOCURRREC) RaiseCursorCode(code);
  NewRow(current_);
  hasRow_ = false;
  bof_ = eof_ = true;
}

void TCairnDataSet::ReadFirstRow() {
  ReadEdgeRow(false);
}

void TCairnDataSet::ReadEdgeRow(bool last) {
  // The cursor is put outside the rows, and one step inwards then reads the edge row.
  if (last)
    cursor_->Last();
  else
    cursor_->First();
  TRowBuffer row;
  NewRow(row);
  const TErrorCode code =
      last ? cursor_->Prior(row.Record.data()) : cursor_->Next(row.Record.data());
  if (code == CAIRN_NONE) {
    FillRow(row);
    current_ = std::move(row);
    hasRow_ = true;
    // Only the edge that was asked for is flagged. With a single row, First sets bof_ but not
    // eof_, so a loop that runs until eof_ still visits that row.
    bof_ = !last;
    eof_ = last;
    return;
  }
  if (code != CAIRN_EOF && code != CAIRN_BOF) RaiseCursorCode(code);
  NewRow(current_);
  hasRow_ = false;
  bof_ = eof_ = true;
}

// The nearest row is accepted because the bookmarked one may be gone. Without a current row
// nothing happens.
void TCairnDataSet::RestoreCursorPosition() {
  if (hasRow_ && !current_.Bookmark.empty())
    cursor_->GotoBookmark(current_.Bookmark.data(), {.AcceptNearest = true});
}

bool TCairnDataSet::IsEmpty() const {
  CheckActive();
  // A row being inserted counts, even when the table has none.
  return !hasRow_ && state_ != TDataSetState::Insert;
}

// ---- Navigation ----

void TCairnDataSet::DoScrollEvent(const TNotifyEvent& handler) {
  if (handler) handler(*this);
}

void TCairnDataSet::First() {
  CheckBrowseMode();
  DoScrollEvent(BeforeScroll);
  ReadFirstRow();
  DoScrollEvent(AfterScroll);
  Notify(TDataEvent::Scroll);
}

void TCairnDataSet::Last() {
  CheckBrowseMode();
  DoScrollEvent(BeforeScroll);
  ReadEdgeRow(true);
  DoScrollEvent(AfterScroll);
  Notify(TDataEvent::Scroll);
}

void TCairnDataSet::Next() {
  Step(true);
}

void TCairnDataSet::Prior() {
  Step(false);
}

// Moves one row either way. The flag of that direction is set when a move finds no further row,
// not on arrival at the last one; once it is set, further calls return without events.
void TCairnDataSet::Step(bool forward) {
  CheckBrowseMode();
  bool& crack = forward ? eof_ : bof_;
  if (crack) return;
  if (!hasRow_) {
    crack = true;
    return;
  }
  DoScrollEvent(BeforeScroll);
  // Reading into a scratch row keeps current_ intact when the move fails.
  TRowBuffer row;
  NewRow(row);
  const TErrorCode code =
      forward ? cursor_->Next(row.Record.data()) : cursor_->Prior(row.Record.data());
  if (code == CAIRN_NONE) {
    FillRow(row);
    current_ = std::move(row);
    (forward ? bof_ : eof_) = false;
  } else if (code == (forward ? CAIRN_EOF : CAIRN_BOF)) {
    // The current row stays and the cursor returns to it. With three rows, Next on the third sets
    // eof_ and keeps row 3, so a following Prior reads row 2.
    crack = true;
    RestoreCursorPosition();
  } else {
    RestoreCursorPosition();
    RaiseCursorCode(code);
  }
  DoScrollEvent(AfterScroll);
  Notify(TDataEvent::Scroll);
}

// Gives 0 when the dataset is closed or has no row; inside a row scope it is the number of the
// scope's row.
std::int64_t TCairnDataSet::RowNumber() const {
  if (!Active()) return 0;
  const TRowBuffer* row = ActiveBuffer();
  if (row == &current_ && !hasRow_ && state_ != TDataSetState::Insert) return 0;
  return row->RecNo;
}

void TCairnDataSet::SetRowNumber(std::int64_t number) {
  CheckBrowseMode();
  if (number == RowNumber()) return;
  DoScrollEvent(BeforeScroll);
  cursor_->SetRecordNumber(number);
  ReadCurrentRow();
  if (hasRow_) bof_ = eof_ = false;
  DoScrollEvent(AfterScroll);
  Notify(TDataEvent::Scroll);
}

void TCairnDataSet::Refresh() {
  CheckBrowseMode();
  if (BeforeRefresh) BeforeRefresh(*this);
  // The cursor refreshes first; ReadCurrentRow then settles on a neighbour if the old position no
  // longer has a row.
  cursor_->Refresh();
  ReadCurrentRow();
  // Rows may have come after the last or before the first: the cracks are
  // found again by moving.
  if (hasRow_) bof_ = eof_ = false;
  if (AfterRefresh) AfterRefresh(*this);
  Notify(TDataEvent::DataSetChange);
}

// ---- Reading rows for the grids ----

void TCairnDataSet::SetReadAhead(std::uint32_t count) {
  // The value is kept while the dataset is closed, and SetActive hands it to the new cursor.
  readAhead_ = std::max<std::uint32_t>(count, 1);
  if (cursor_ && Active()) cursor_->SetReadAhead(readAhead_);
}

// Shows up to count rows, from position first (counted from 1), to visit without changing the
// current row, and returns how many were shown. Outside browse state it returns 0, so a pending
// edit is not disturbed.
int TCairnDataSet::ReadRows(std::int64_t first, int count,
                            const std::function<void(std::int64_t recNo)>& visit) {
  if (!Active() || state_ != TDataSetState::Browse || count <= 0 || first < 1) return 0;
  // The cursor goes back to the current row and to its read-ahead on
  // every path.
  struct TRestore {
    TCairnDataSet& dataSet;
    ~TRestore() {
      // Exceptions must not leave a destructor: during another exception, or from the implicitly
      // noexcept destructor, they would end the program.
      try {
        dataSet.cursor_->SetReadAhead(dataSet.readAhead_);
        if (dataSet.hasRow_)
          dataSet.RestoreCursorPosition();
        else
          dataSet.cursor_->First();
      } catch (...) {
        // The next operation on the cursor reports a lasting failure.
      }
    }
  } restore{*this};
  // Read-ahead is raised to the number of rows wanted, and is not lowered when the normal setting
  // is larger.
  cursor_->SetReadAhead(std::max<std::uint32_t>(readAhead_, std::uint32_t(count)));
  TRowBuffer row;
  NewRow(row);
  TErrorCode code;
  if (CursorCountsPhysical()) {
    // Record numbers are not positions here (filtered or natural order):
    // walk from the first row.
    cursor_->First();
    code = cursor_->Next(row.Record.data());
    // For first = 5, the read above gives row 1 and four more steps reach row 5. The cost grows
    // with the position.
    for (std::int64_t position = 1; position < first && code == CAIRN_NONE; ++position)
      code = cursor_->Next(row.Record.data());
  } else {
    if (!cursor_->SetRecordNumber(first)) return 0;
    code = cursor_->GetCurrent(row.Record.data());
  }
  int visited = 0;
  while (code == CAIRN_NONE && visited < count) {
    FillRow(row);
    {
      // The scope makes field reads inside visit use this row, and ends before the next read
      // refills the buffer.
      TStateScope scope(*this, TDataSetState::Browse, &row);
      visit(first + visited);
    }
    ++visited;
    // After the last wanted row no further read is made.
    if (visited < count) code = cursor_->Next(row.Record.data());
  }
  if (code != CAIRN_NONE && code != CAIRN_EOF && code != CAIRN_BOF) RaiseCursorCode(code);
  return visited;
}

// ---- Counting ----

std::int64_t TCairnDataSet::RowCount() const {
  CheckActive();
  // With filtered counts switched off, a cursor that counts physically gives its physical count,
  // which can exceed the rows that navigation reaches.
  if (!CairnEngine().FilterRecordCounts() && CursorCountsPhysical())
    return cursor_->PhysicalRecordCount();
  return cursor_->RecordCount();
}

bool TCairnDataSet::IsSequenced() const {
  CheckActive();
  // False only when filtered counts are on and the cursor counts physically: then record numbers
  // and RowCount do not match.
  return !CairnEngine().FilterRecordCounts() || !CursorCountsPhysical();
}

// ---- Grids ----

void TCairnDataSet::AddObserver(TDataSetObserver* observer) {
  // Adding an observer twice has no effect, so one RemoveObserver is enough.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void TCairnDataSet::RemoveObserver(TDataSetObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void TCairnDataSet::Notify(TDataEvent event) {
  if (detachCount_ > 0 && event != TDataEvent::ControlsDetached &&
      event != TDataEvent::ControlsAttached)
    return;
  // A handler may add or remove observers. The copy keeps the loop valid, and the lookup skips
  // those removed meanwhile; ones added now hear the next event.
  const std::vector<TDataSetObserver*> observers = observers_;
  for (TDataSetObserver* o : observers)
    if (std::find(observers_.begin(), observers_.end(), o) != observers_.end())
      o->DataSetEvent(*this, event);
}

void TCairnDataSet::DetachControls() {
  // Calls nest: only the first detach and the matching last attach are announced. Both events pass
  // the filter in Notify, and events held back in between are not repeated.
  if (detachCount_++ == 0) Notify(TDataEvent::ControlsDetached);
}

void TCairnDataSet::AttachControls() {
  if (detachCount_ == 0) return;
  if (--detachCount_ == 0) Notify(TDataEvent::ControlsAttached);
}

// ---- Searching ----

std::vector<TCairnField*> TCairnDataSet::FieldList(const std::string& names) const {
  // Repeated searches with the same names reuse the list. A changed generation means that field
  // objects may have been created or destroyed, so the kept pointers cannot be used.
  if (fieldListKept_ && fieldListGeneration_ == fieldsGeneration_ && fieldListNames_ == names)
    return fieldList_;
  std::vector<TCairnField*> list;
  std::size_t start = 0;
  // Parts are trimmed and blank ones skipped: "A; ;B" gives two fields. An unknown name raises an
  // error from Field.
  while (start <= names.size()) {
    std::size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    const std::string_view name = TrimmedView(std::string_view(names).substr(start, end - start));
    if (!name.empty()) list.push_back(&Field(name));
    start = end + 1;
  }
  // Cleared while the members change, so that an exception halfway does not leave names paired
  // with the wrong list.
  fieldListKept_ = false;
  fieldListNames_ = names;
  fieldList_ = list;
  fieldListGeneration_ = fieldsGeneration_;
  fieldListKept_ = true;
  return list;
}

// Puts the values into a scratch record through the normal field conversions and lets the cursor
// search for it. On a match the found record is in output, and both callers then use the cursor's
// position in FillRow.
bool TCairnDataSet::LocateRecord(const std::string& fieldNames,
                                 const std::vector<TFieldValue>& values, TLocateOptions options,
                                 std::vector<std::uint8_t>& output) {
  const std::vector<TCairnField*> fields = FieldList(fieldNames);
  if (fields.empty()) RaiseDatabaseError(SNoLocateFields);
  if (fields.size() > std::size_t(kMaxKeyFields)) RaiseDatabaseError(STooManyLocateFields);

  TRowBuffer scratch;
  NewRow(scratch);
  {
    TStateScope scope(*this, TDataSetState::Filter, &scratch);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (IsBlobKind(fields[i]->Kind())) RaiseDatabaseError(SBlobInLocate, fields[i]->FieldName());
      // Fields beyond the given values keep the zeroed bytes from NewRow; surplus values are
      // ignored.
      if (i < values.size()) fields[i]->SetValue(values[i]);
    }
  }
  std::size_t partialLength = 0;
  // Partial matching concerns the last field only, and only text. The length is read back from the
  // stored value: "Smi" gives 3, while 0 is passed when no partial match is wanted.
  if (options.PartialKey && IsStringKind(fields.back()->Kind())) {
    TStateScope scope(*this, TDataSetState::Filter, &scratch);
    partialLength = fields.back()->AsString().size();
  }
  std::vector<std::int16_t> numbers;
  for (TCairnField* f : fields) {
    if (f->Calculated() || f->FieldNo() == 0) RaiseDatabaseError(SFieldNotFound, f->FieldName());
    numbers.push_back(static_cast<std::int16_t>(f->FieldNo()));
  }
  output.assign(format_.RecordSize, 0);
  return cursor_->Locate(static_cast<int>(numbers.size()), numbers.data(), scratch.Record.data(),
                         partialLength, options.CaseInsensitive, output.data());
}

bool TCairnDataSet::Locate(const std::string& fieldNames, const std::vector<TFieldValue>& values,
                           TLocateOptions options) {
  CheckBrowseMode();
  DoScrollEvent(BeforeScroll);
  std::vector<std::uint8_t> record;
  // On a miss current_ and the flags stay as they were, and AfterScroll is not called although
  // BeforeScroll was.
  if (!LocateRecord(fieldNames, values, options, record)) return false;
  TRowBuffer row;
  NewRow(row);
  // The search already delivered the record, so it is taken over without a second read.
  row.Record = std::move(record);
  FillRow(row);
  current_ = std::move(row);
  hasRow_ = true;
  bof_ = eof_ = false;
  DoScrollEvent(AfterScroll);
  Notify(TDataEvent::Scroll);
  return true;
}

std::vector<TFieldValue> TCairnDataSet::Lookup(const std::string& fieldNames,
                                               const std::vector<TFieldValue>& values,
                                               const std::string& resultFields) {
  CheckBrowseMode();
  // The cursor comes back to the current row whatever happens.
  struct TRestore {
    TCairnDataSet& dataSet;
    ~TRestore() {
      try {
        if (dataSet.hasRow_)
          dataSet.RestoreCursorPosition();
        else
          dataSet.cursor_->First();
      } catch (...) {
      }
    }
  } restore{*this};
  std::vector<std::uint8_t> record;
  // An empty result means that no row matched.
  if (!LocateRecord(fieldNames, values, {}, record)) return {};
  TRowBuffer row;
  NewRow(row);
  row.Record = std::move(record);
  FillRow(row);
  std::vector<TFieldValue> result;
  // Result fields are read from the found row, calculated ones included. The scope is destroyed
  // before restore, so the cursor goes back after field access has returned to the current row.
  TStateScope scope(*this, TDataSetState::Browse, &row);
  for (TCairnField* f : FieldList(resultFields)) result.push_back(f->Value());
  return result;
}

}  // namespace cairn
