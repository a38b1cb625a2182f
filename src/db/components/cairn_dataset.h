// TCairnDataSet: an engine cursor presented as a row-by-row dataset — a
// current row with typed field objects, the edit and insert states,
// calculated fields, a search by field values, events around every step,
// and notification of the grids that show it.
//
// Rows. The dataset keeps one current row (TRowBuffer: the engine record
// image, the calculated-field area, the row's record number, a bookmark
// flag and the cursor's bookmark). Invariant: while the dataset is open and
// not empty, the cursor stands on the current row (or, in the insert state,
// on the row the insert started from), so Next and Prior move from it and
// a bookmark of the cursor names it. Grids do not keep a ring of rows here:
// they read the rows they show with ReadRows, which moves the cursor to the
// asked record numbers and back, leaving the current row untouched.
//
// States: inactive, browse, edit, insert, and the short-lived ones in which
// field values are written by the dataset itself (calculated fields,
// filtering, locate values). Field writes are allowed only in the writable
// states ("Table is not in edit or insert mode").
//
// Grid notification. Observers hear of resets (open, close, refresh, post,
// delete, a new order), of changes to the current row's values and of
// scrolls. DetachControls/AttachControls nest; while detached nothing is
// sent, and the last AttachControls sends ControlsAttached once, after
// which an observer reads everything again.
//
// Subclasses supply the cursor (OpenCursor/CloseCursor): TCairnTable opens
// one on a table by name; a query takes the cursor of its statement.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/base/errors.h"
#include "db/components/cairn_component.h"
#include "db/components/cairn_field.h"
#include "db/engine/record_fields.h"

namespace cairn {

class TDataCursor;
class TCursorFilter;
class TCairnDataSet;

enum class TDataSetState : std::uint8_t {
  Inactive,
  Browse,
  Edit,
  Insert,
  SetKey,
  CalcFields,
  Filter,
  NewValue,
  OldValue,
  InternalCalc,
};

struct TLocateOptions {
  bool CaseInsensitive = false;
  bool PartialKey = false;
};

struct TDataSetFilterOptions {
  bool CaseInsensitive = false;
  bool NoPartialCompare = false;
};

enum class TDataEvent : std::uint8_t {
  DataSetChange,     // the rows, their order or the field layout changed
  RecordChange,      // a value of the current row changed
  Scroll,            // the current row moved
  ControlsDetached,  // DetachControls from zero
  ControlsAttached,  // AttachControls back to zero: read everything again
  Destroying,        // the dataset is going away; forget it
};

class TDataSetObserver {
 public:
  virtual ~TDataSetObserver() = default;
  virtual void DataSetEvent(TCairnDataSet& dataSet, TDataEvent event) = 0;
};

enum class TDataAction : std::uint8_t { Fail, Abort, Retry };

// One row: the record image, the calculated fields, the record number (-1
// for a row not yet stored), whether it is a stored or an inserted row, and
// the cursor's bookmark of it.
struct TRowBuffer {
  enum TBookmarkFlag : std::uint8_t { bfCurrent, bfInserted };
  std::vector<std::uint8_t> Record;
  std::vector<std::uint8_t> Calc;
  std::int32_t RecNo = -1;
  TBookmarkFlag Flag = bfInserted;
  std::vector<std::uint8_t> Bookmark;
};

class TCairnDataSet : public TCairnComponent {
 public:
  using TNotifyEvent = std::function<void(TCairnDataSet&)>;
  using TErrorEvent =
      std::function<void(TCairnDataSet&, const std::exception& error, TDataAction& action)>;
  using TFilterRecordEvent = std::function<void(TCairnDataSet&, bool& accept)>;

  explicit TCairnDataSet(TCairnComponent* owner = nullptr);
  ~TCairnDataSet() override;

  // ---- Events ----
  TNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TNotifyEvent BeforeRefresh, AfterRefresh;
  TNotifyEvent OnCalcFields, OnNewRecord;
  TErrorEvent OnDeleteError, OnEditError, OnPostError;

  // ---- Properties ----
  bool Active() const { return state_ != TDataSetState::Inactive; }
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }

  bool AutoCalcFields() const { return autoCalcFields_; }
  void SetAutoCalcFields(bool value) { autoCalcFields_ = value; }
  bool AutoDisplayLabels() const { return autoDisplayLabels_; }
  void SetAutoDisplayLabels(bool value) { autoDisplayLabels_ = value; }
  bool CopyOnAppend() const { return copyOnAppend_; }
  void SetCopyOnAppend(bool value) { copyOnAppend_ = value; }

  // Filter (an expression of the filter language) and OnFilterRecord are
  // turned into cursor filters while Filtered is true and the dataset is
  // open; changing them while filtered re-applies them and goes to the
  // first row.
  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& expression);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool value);
  TDataSetFilterOptions FilterOptions() const { return filterOptions_; }
  void SetFilterOptions(TDataSetFilterOptions options);
  const TFilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  void SetOnFilterRecord(TFilterRecordEvent handler);

  // ---- Fields ----
  // Definitions of the open cursor's fields (empty while closed).
  const std::vector<TFieldDef>& FieldDefs() const { return fieldDefs_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TCairnField& Fields(int index) const;
  // Ignoring case; an unknown name fails with "Field '%s' not found".
  TCairnField& Field(std::string_view name) const;
  TCairnField* FindField(std::string_view name) const;
  // Persistent fields, made while closed: a field of the table (bound by
  // name at Open; it must exist there) or a calculated field. With any
  // persistent field, Open makes no fields of its own.
  TCairnField& AddField(const std::string& name);
  TCairnField& AddCalculatedField(const std::string& name, TFieldKind kind, std::uint16_t size = 0);

  // ---- Navigation ----
  void First();
  void Last();
  void Next();
  void Prior();
  // True after Next moved past the last row, and on an empty dataset.
  bool AtEnd() const { return eof_; }
  // True after Prior moved before the first row, after First, and on an
  // empty dataset.
  bool AtStart() const { return bof_; }
  bool IsEmpty() const;
  std::int64_t RowCount() const;
  // Whether record numbers are positions in the dataset (grids use them).
  bool IsSequenced() const;
  // The current row's record number (1-based in the current order); -1 for
  // a row being inserted, 0 when there is none.
  std::int64_t RowNumber() const;
  void SetRowNumber(std::int64_t number);
  void Refresh();

  // ---- Changes ----
  // False when the cursor came back read-only (or was opened so).
  bool CanModify() const { return Active() && canModify_; }
  void EditRow();
  // Starts a new row at the end (insert state).
  void Append();
  void PostRow();
  void CancelRow();
  void DeleteRow();
  // Adds a row: value i goes to field i (field order, calculated fields
  // included); fields beyond the list keep their initial values.
  void AppendRow(const std::vector<TFieldValue>& values);
  bool Modified() const { return modified_; }

  // ---- Searching ----
  // FieldNames separated by ';'. Moves to the first row whose fields equal
  // the values; false (and no move) when there is none.
  bool Locate(const std::string& fieldNames, const std::vector<TFieldValue>& values,
              TLocateOptions options = {});
  // As Locate, without moving: the values of resultFields (';'-separated)
  // of the row found, empty when none.
  std::vector<TFieldValue> Lookup(const std::string& fieldNames,
                                  const std::vector<TFieldValue>& values,
                                  const std::string& resultFields);

  // ---- Grids ----
  void DetachControls();
  void AttachControls();
  bool ControlsDetached() const { return detachCount_ > 0; }
  void AddObserver(TDataSetObserver* observer);
  void RemoveObserver(TDataSetObserver* observer);
  // Reads up to count rows from position first (1-based) on, in order,
  // calling visit with each row's position and the row active (fields read
  // it; calculated fields computed). Positions are record numbers where
  // the cursor numbers its rows by position; filtered cursors are walked. The current row and
  // position do not change; the cursor's read-ahead is raised to count meanwhile. Only in the
  // browse state; returns the rows visited.
  int ReadRows(std::int64_t first, int count,
               const std::function<void(std::int64_t position)>& visit);
  // The read-ahead handed to the cursor (1 by default).
  std::uint32_t ReadAhead() const { return readAhead_; }
  void SetReadAhead(std::uint32_t count);

  // ---- The engine side ----
  TDataCursor* Cursor() const { return cursor_; }
  // The n-th key field (0-based) of the cursor's current index: "Field
  // index out of range" outside them; "Cannot access index field '%s'" for
  // a key field without a field object.
  TCairnField& IndexField(int n) const;
  int IndexFieldCount() const;

 protected:
  // Opens the cursor and sets cursor_ (the subclass owns it or not); on
  // failure leaves nothing open.
  virtual void OpenCursor() = 0;
  // Closes and forgets the cursor; must not fail.
  virtual void CloseCursor() noexcept = 0;
  // The name errors and origins show for the table.
  virtual std::string TableNameForFields() const { return {}; }
  virtual std::string DatabaseNameForFields() const { return {}; }

  void CheckActive() const;
  void CheckInactive() const;
  void Notify(TDataEvent event);
  // Field definitions read without opening (TCairnTable::UpdateFieldDefs).
  void StoreFieldDefs(std::vector<TFieldDef> defs) { fieldDefs_ = std::move(defs); }
  // Goes to the first row (open, filters changed).
  void ReadFirstRow();
  // First (last false) or Last, then the row beside that crack, which
  // becomes the current row; an empty view leaves no current row.
  void ReadEdgeRow(bool last);
  // Reads the current row from the cursor's position; an empty dataset (or
  // a position on a crack with no row beside it) leaves no row.
  void ReadCurrentRow();
  // Posts a pending edit or insert (cancels one without changes).
  void CheckBrowseMode();

  TDataCursor* cursor_ = nullptr;

 private:
  friend class TCairnField;

  // Switches the state and the active row for a scope (calculating fields,
  // reading rows for a grid, filtering, writing search values), back on
  // every path.
  class TStateScope {
   public:
    TStateScope(TCairnDataSet& dataSet, TDataSetState state, TRowBuffer* row)
        : dataSet_(dataSet), state_(dataSet.state_), row_(dataSet.activeOverride_) {
      dataSet_.state_ = state;
      dataSet_.activeOverride_ = row;
    }
    ~TStateScope() {
      dataSet_.state_ = state_;
      dataSet_.activeOverride_ = row_;
    }
    TStateScope(const TStateScope&) = delete;
    TStateScope& operator=(const TStateScope&) = delete;

   private:
    TCairnDataSet& dataSet_;
    TDataSetState state_;
    TRowBuffer* row_;
  };

  // Field storage for TCairnField.
  const TRowBuffer* ActiveBuffer() const;
  TRowBuffer* ActiveBuffer();
  bool GetFieldData(const TCairnField& field, std::vector<std::uint8_t>& bytes) const;
  void SetFieldData(TCairnField& field, const void* data, std::size_t length);
  void CheckFieldWritable(const TCairnField& field) const;
  // A table field's value into a row's record image, by the cursor's rules.
  void StoreFieldData(TRowBuffer& row, std::uint16_t fieldNo, const void* data, std::size_t length);
  // Whether the cursor counts rows physically (bitmap mode): then the row
  // count may be the table's, and record numbers are not positions.
  bool CursorCountsPhysical() const;
  std::string ReadMemo(const TCairnField& field) const;
  void WriteMemo(TCairnField& field, const std::string& text);

  void BindFields();
  void UnbindFields();
  void NewRow(TRowBuffer& row) const;
  // After the cursor produced buffer.Record: record number, flag, calculated
  // fields, bookmark.
  void FillRow(TRowBuffer& row);
  void CalculateFields(TRowBuffer& row);
  void ClearCalcFields(TRowBuffer& row) const;
  // Back to the cursor position of the current row (after a move that
  // found nothing).
  // Next (forward) or Prior: one row on, or onto the crack at that end.
  void Step(bool forward);
  void RestoreCursorPosition();
  [[noreturn]] void RaiseCursorCode(TErrorCode code) const;
  void CheckCanModify() const;
  void DoScrollEvent(const TNotifyEvent& handler);
  // Splits "A;B;C" into field objects. The last list is kept: an import
  // locates by the same names for every record.
  std::vector<TCairnField*> FieldList(const std::string& names) const;
  // The search of Locate and Lookup: the values put into the fields,
  // checked, and found through the cursor; true when found, the record in
  // output.
  bool LocateRecord(const std::string& fieldNames, const std::vector<TFieldValue>& values,
                    TLocateOptions options, std::vector<std::uint8_t>& output);
  void ActivateFilters();
  void DeactivateFilters() noexcept;
  void ReapplyFilters();

  TDataSetState state_ = TDataSetState::Inactive;
  bool autoCalcFields_ = true;
  bool autoDisplayLabels_ = false;
  bool copyOnAppend_ = false;
  std::string filter_;
  bool filtered_ = false;
  TDataSetFilterOptions filterOptions_;
  TFilterRecordEvent onFilterRecord_;

  std::vector<TFieldDef> fieldDefs_;
  std::vector<std::unique_ptr<TCairnField>> fields_;
  // Moves on whenever fields_ gains or loses a field, so that FieldList's
  // kept list (pointers into fields_) is never used after that.
  std::uint64_t fieldsGeneration_ = 0;
  mutable std::string fieldListNames_;
  mutable std::vector<TCairnField*> fieldList_;
  mutable std::uint64_t fieldListGeneration_ = 0;
  mutable bool fieldListKept_ = false;
  TRecordFormat format_;      // the cursor's records
  TRecordFormat calcFormat_;  // the calculated-field area
  bool canModify_ = false;
  std::uint32_t readAhead_ = 1;

  TRowBuffer current_;
  TRowBuffer oldValues_;                  // the row before editing
  TRowBuffer* activeOverride_ = nullptr;  // a row being calculated, read or filtered
  bool hasRow_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;

  TCursorFilter* expressionFilter_ = nullptr;  // owned by the cursor
  TCursorFilter* callbackFilter_ = nullptr;

  int detachCount_ = 0;
  std::vector<TDataSetObserver*> observers_;
};

}  // namespace cairn
