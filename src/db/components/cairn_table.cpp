/*
 * Opens a single table through a cursor of its own, picks the index that orders its rows, and
 * reads field and index definitions. OpenCursor sets an attachment mark, opens ownCursor_,
 * publishes it as cursor_ and applies ChosenIndex; CloseCursor undoes this in reverse. Definitions
 * come from the open cursor, or from a short-lived read-only one when the table is closed.
 */
#include "db/components/cairn_table.h"

#include <algorithm>

#include "db/components/cairn_dataset_messages.h"
#include "db/components/cairn_messages.h"
#include "db/engine/data_cursor.h"
#include "db/engine/path_text.h"

namespace cairn {

TCairnTable::TCairnTable(TCairnComponent* owner) : TCairnDBDataSet(owner) {}

TCairnTable::~TCairnTable() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the cursor is gone with ownCursor_.
  }
  // Close may have thrown before reaching the cursor, so this clears what is left; with nothing
  // open it only clears the mark. It is called here because virtual calls from the base destructor
  // no longer reach this class.
  CloseCursor();
}

std::string TCairnTable::EngineVersion() const {
  return kEngineVersion;
}

void TCairnTable::SetTableName(std::string_view nameIn) {
  CheckInactive();
  std::string name = ToForwardSlashes(nameIn);
  // A path is split after its last slash or colon: C:\data\orders becomes database C:/data/ and
  // table orders. A plain name leaves the database name alone.
  if (LooksLikePath(name)) {
    const std::size_t cut = name.find_last_of("/:");
    StoreDatabaseName(name.substr(0, cut + 1));
    tableName_ = name.substr(cut + 1);
  } else {
    tableName_ = std::move(name);
  }
}

void TCairnTable::SetExclusive(bool value) {
  CheckInactive();
  exclusive_ = value;
}

void TCairnTable::SetReadOnly(bool value) {
  CheckInactive();
  readOnly_ = value;
}

void TCairnTable::SetIndexName(std::string_view name) {
  indexName_ = TrimBlanks(name);
  // Index name and index fields exclude each other: a non-blank value clears the other, while a
  // blank one leaves it in force. With both empty the order is index 0.
  if (!indexName_.empty()) indexFieldNames_.clear();
  if (Active()) ChangeOrder();
}

void TCairnTable::SetIndexFieldNames(std::string_view names) {
  indexFieldNames_ = TrimBlanks(names);
  if (!indexFieldNames_.empty()) indexName_.clear();
  if (Active()) ChangeOrder();
}

void TCairnTable::ChangeOrder() {
  // Pending edits must be settled before the order changes. The current row is then read again
  // under the new index before listeners are told.
  CheckBrowseMode();
  cursor_->SetIndex(ChosenIndex());
  ReadCurrentRow();
  Notify(TDataEvent::DataSetChange);
}

int TCairnTable::ChosenIndex() const {
  const TIndexFile& index = cursor_->Table()->Index();
  if (!indexName_.empty()) {
    // Starts at 1, so the primary index, number 0, cannot be chosen by name.
    for (int i = 1; i <= index.SecondaryCount(); ++i)
      if (SameText(TrimBlanks(index.IndexDescriptor(i).Name), indexName_)) return i;
    RaiseDatabaseError(SIndexNotFound, indexName_);
  }
  if (!indexFieldNames_.empty()) {
    std::vector<std::int16_t> wanted;
    std::size_t start = 0;
    // For A;B the pieces start at 0 and 2, and start then becomes 4, past the size of 3, which
    // ends the loop. Empty pieces are skipped.
    while (start <= indexFieldNames_.size()) {
      std::size_t end = indexFieldNames_.find(';', start);
      if (end == std::string::npos) end = indexFieldNames_.size();
      const std::string name =
          TrimBlanks(std::string_view(indexFieldNames_).substr(start, end - start));
      start = end + 1;
      if (name.empty()) continue;
      auto f = std::find_if(cursor_->Fields().begin(), cursor_->Fields().end(),
                            [&](const TFieldDescriptor& d) { return SameText(d.Name, name); });
      if (f == cursor_->Fields().end()) RaiseDatabaseError(SFieldNotFound, name);
      wanted.push_back(static_cast<std::int16_t>(f->Number));
    }
    for (int i = 0; i <= index.SecondaryCount(); ++i) {
      const TIndexDescriptor& d = index.IndexDescriptor(i);
      if (d.Empty() || d.FieldCount < int(wanted.size())) continue;
      // The wanted fields must lead the index in the same order: fields 4 and 2 match an index on
      // 4, 2, 1 but not one on 2, 4. The lowest matching number wins, and its direction and case
      // options are not compared.
      if (std::equal(wanted.begin(), wanted.end(), d.Fields.begin())) return i;
    }
    RaiseDatabaseError(SIndexForFieldsNotFound, indexFieldNames_);
  }
  return 0;
}

template <typename F>
void TCairnTable::WithDefinitionCursor(TAttachMark mark, F&& read) {
  if (Active()) return read(*cursor_);
  if (tableName_.empty()) RaiseDatabaseError(SMissingTableName);
  SetAttachMark(mark);
  // The mark is cleared and the cursor closed on every path.
  struct TRelease {
    TCairnTable& table;
    TAttachMark mark;
    ~TRelease() { table.ClearAttachMark(mark); }
  } release{*this, mark};
  // Declared after the release guard, so it is destroyed first and the mark is cleared only once
  // the cursor is gone, also when read throws.
  TDataCursor cursor(DataDirectory());
  cursor.SetTableName(tableName_);
  cursor.SetReadOnly(true);
  cursor.Open();
  read(cursor);
  cursor.Close();
}

void TCairnTable::UpdateFieldDefs() {
  WithDefinitionCursor(amReadingFieldDefs,
                       [&](TDataCursor& cursor) { StoreFieldDefs(FieldDefsOf(cursor.Fields())); });
}

void TCairnTable::UpdateIndexDefs() {
  WithDefinitionCursor(amReadingIndexDefs, [&](TDataCursor& cursor) {
    const TIndexFile& file = cursor.Table()->Index();
    // Built aside and moved into indexDefs_ at the end, so a failure halfway keeps the old list.
    std::vector<TIndexDef> defs;
    for (int i = 0; i <= file.SecondaryCount(); ++i) {
      const TIndexDescriptor& d = file.IndexDescriptor(i);
      if (d.Empty()) continue;
      TIndexDef def;
      def.Name = TrimBlanks(d.Name);
      def.Primary = i == 0;
      def.Unique = d.Unique != 0;
      def.CaseInsensitive = d.CaseInsensitive != 0;
      def.Descending = d.DescendingOption != 0;
      for (int k = 0; k < d.FieldCount; ++k) {
        const std::int16_t number = d.Fields[std::size_t(k)];
        std::string name;
        // These two numbers stand for built-in record values, so they get fixed names instead of a
        // lookup among the table's fields.
        if (number == kRecordIdFieldNumber)
          name = "RecordID";
        else if (number == kRecordHashFieldNumber)
          name = "RecordHash";
        else
          for (const TFieldDescriptor& f : cursor.Fields())
            if (f.Number == std::uint16_t(number)) name = f.Name;
        def.Fields += (k ? ";" : "") + name;
      }
      defs.push_back(std::move(def));
    }
    indexDefs_ = std::move(defs);
  });
}

void TCairnTable::OpenCursor() {
  SetAttachMark(amCursorOpen);
  try {
    if (tableName_.empty()) RaiseDatabaseError(SMissingTableName);
    ownCursor_ = std::make_unique<TDataCursor>(DataDirectory());
    ownCursor_->SetTableName(tableName_);
    ownCursor_->SetExclusive(exclusive_);
    ownCursor_->SetReadOnly(readOnly_);
    ownCursor_->Open();
    // The cursor can turn out read-only without being asked, and the property then follows it.
    if (ownCursor_->ReadOnly()) readOnly_ = true;
    // Must precede ChosenIndex, which reads the indexes and fields through cursor_.
    cursor_ = ownCursor_.get();
    const int index = ChosenIndex();
    if (index != cursor_->IndexNumber()) cursor_->SetIndex(index);
  } catch (...) {
    // Also covers a failure in ChosenIndex, when the cursor is already open, and takes the mark
    // back.
    CloseCursor();
    throw;
  }
}

void TCairnTable::CloseCursor() noexcept {
  // Cleared first, so cursor_ never points to a cursor being destroyed; the mark goes last, after
  // the cursor.
  cursor_ = nullptr;
  if (ownCursor_) {
    try {
      ownCursor_->Close();
    } catch (...) {
      // The cursor's destructor retries; the table object goes with the
      // database at the latest.
    }
    ownCursor_.reset();
  }
  ClearAttachMark(amCursorOpen);
}

}  // namespace cairn
