// TDataCursor: one open view of one table — an order (an index, or the
// natural order of the data file's slots), a position in it with crack
// flags, an optional range, record numbers and counts, bookmarks, key
// searches and Locate.
//
// Position model. The cursor is always in one of four states:
//  - on a record: Bof and Eof off; in index order the leaf page, the entry
//    in it and the ordinal (rank from 1 in the whole index) name it, in
//    natural order the physical slot number;
//  - on the beginning crack (Bof on) or the ending crack (Eof on): the
//    position names the first or last visible record, the crack lies beside
//    it;
//  - nowhere: Bof and Eof on, ordinal and slot 0 (empty table or range).
// The key of the entry the cursor is on is kept with the position, so that
// the bookmark never needs a page read and survives a change of the table.
//
// Ordinals come from the record counts of the branch entries: a descent
// adds the counts left of its path, so record numbers, counts and
// SetRecordNumber never walk the leaves.
//
// After a post with reposition the cursor stands on the entry the change
// itself gave back (the insert's leaf, entry and ordinal, or the cursor's
// own position when an update left its index alone) instead of searching
// the index for the key again, as long as the table is as the change left
// it and the entry is where that search would land; otherwise it searches.
//
// Change detection. Every operation runs between begin-read and end-read.
// Lazy detection (the default) compares the cursor's snapshot of the three
// change counters with the table's at begin-read, and takes the read lock
// (which re-reads the headers) only when a page or record has to come from
// disk; a change found there abandons the operation, the cursor moves back
// to its bookmark and the operation starts again. Strict detection takes the
// read lock at every begin-read. An exclusive table skips both.
//
// Filters (cursor_filters.h). Bitmap mode is on in natural order and while
// a filter is active. Without an active filter the visible set holds every
// slot from 1 to the last (deleted slots too: natural-order readers skip
// records whose state byte is not 0); with one it is the set the filters
// let through, deleted slots cleared. Moving by n skips invisible entries,
// which do not count as steps but do change the ordinal, so record numbers
// stay unfiltered index positions while RecordCount is the filtered count.
// The sets are rebuilt when filters, the range or the table change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/base/collation.h"
#include "db/base/errors.h"
#include "db/engine/cursor_editing.h"
#include "db/engine/cursor_filters.h"
#include "db/engine/cursor_table.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_loss.h"
#include "db/engine/field_values.h"
#include "db/engine/record_fields.h"
#include "db/storage/blob_handles.h"
#include "db/storage/buffered_file.h"
#include "db/storage/field_types.h"
#include "db/storage/index_file.h"
#include "db/storage/index_key.h"
#include "db/storage/index_tree.h"

namespace cairn {

class TDataDirectory;
class TDataTable;
struct TRepairReport;
struct TRepairOptions;

constexpr int kNaturalOrder = 255;
constexpr std::size_t kMaxCursorTableName = 60;

// The table name a cursor keeps: the file-name part of what the caller
// gave, without the data extension, cut to 60 characters.
std::string CursorTableName(const std::string& name);

// How GotoBookmark goes to a bookmark. With AcceptNearest it answers true
// also when it lands on the nearest record instead of the bookmarked one;
// CallerHoldsReadLock skips its own begin-read and end-read.
struct TBookmarkOptions {
  bool AcceptNearest = false;
  bool CallerHoldsReadLock = false;
};

// How SeekKey positions on a key. Nearest lands on the nearest visible entry
// when none matches; with KeepCracks a cursor that was on the beginning or
// ending crack goes back onto that crack beside the entry found.
struct TSeekOptions {
  bool Nearest = false;
  bool KeepCracks = false;
};

class TDataCursor : public TBufferReader, public TDatabaseUser {
 public:
  using TCursorFilter = cairn::TCursorFilter;
  using TFilterCallback = cairn::TFilterCallback;

  // A cursor on a database (a directory object of the session); without
  // one it can only be attached to a table given directly. The cursor is
  // one of the database's users from creation to destruction: when the
  // database object goes first, it closes the cursor and the cursor
  // forgets it.
  explicit TDataCursor(TDataDirectory* database = nullptr);
  ~TDataCursor() override;
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;

  // ---- Opening through the database ----
  TDataDirectory* Database() const { return database_; }
  // Fails with CAIRN_TABLEOPEN while open. Keeps CursorTableName(name).
  void SetTableName(const std::string& name);
  const std::string& TableName() const { return tableName_; }
  void SetExclusive(bool exclusive) { exclusive_ = exclusive; }
  bool Exclusive() const { return exclusive_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  // After Open: true also when the table layer forced read-only access.
  bool ReadOnly() const { return readOnly_; }
  // Opens the table object through the database (sharing the session's),
  // verifies the headers of its files when this cursor is its only user,
  // then attaches (below). A scan cursor reads in natural order. Any
  // failure leaves the cursor closed.
  void Open(bool scan = false);
  // Detaches and gives the table object back to the database.
  void Close();
  bool IsOpen() const { return table_ != nullptr; }

  // ---- Attaching to a table object ----
  // Takes the table (which must stay alive until Detach), reads its locale,
  // fields and change counters, selects index 0 (natural order for a scan
  // cursor) and goes to the beginning crack. On failure the cursor is left
  // detached.
  void Attach(TCursorTable& table, bool scan = false);
  void Detach();
  bool Attached() const { return table_ != nullptr; }
  TCursorTable* Table() const { return table_; }

  // ---- Fields and records ----
  const std::vector<TFieldDescriptor>& Fields() const { return fields_; }
  const TFieldCatalog& Catalog() const { return catalog_; }
  std::uint32_t RecordSize() const { return recordSize_; }
  std::int32_t LocaleId() const { return locale_; }
  const TCharOrderTable& CharacterOrder() const { return *order_; }
  // The record last read (blank when none).
  const std::uint8_t* CurrentRecord() const { return current_.data(); }
  // A blank record: every byte zero.
  void BlankRecord(std::uint8_t* buffer) const;

  // ---- Order ----
  // 0 primary, 1-30 secondary, 255 natural order. An index slot that holds
  // no index raises CAIRN_INVALIDINDEXNAME. A change of order drops the
  // range and re-positions on the current record in the new order.
  void SetIndex(int number);
  int IndexNumber() const { return index_; }
  const TIndexDescriptor& IndexDescriptor() const { return descriptor_; }
  const TIndexKeyLayout& KeyLayout() const { return layout_; }

  // ---- Navigation: results 0, CAIRN_BOF, CAIRN_EOF, CAIRN_NOCURRREC ----
  void First();
  void Last();
  TErrorCode Next(std::uint8_t* buffer);
  TErrorCode Prior(std::uint8_t* buffer);
  TErrorCode GetCurrent(std::uint8_t* buffer);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  // The slot of the position (0 when nowhere).
  std::uint32_t PhysicalRecordNumber() const { return slot_; }

  // ---- Record numbers and counts ----
  std::int64_t RecordNumber() const;
  bool SetRecordNumber(std::int64_t number);
  std::int64_t RecordCount() const;
  std::int64_t PhysicalRecordCount() const;

  // ---- Bookmarks ----
  std::size_t BookmarkSize() const;
  std::vector<std::uint8_t> GetBookmark() const;
  bool GotoBookmark(const std::uint8_t* bookmark, const TBookmarkOptions& options);
  int CompareBookmarks(const std::uint8_t* a, const std::uint8_t* b) const;

  // ---- Ranges ----
  // Bounds are records (raw false) or keys of the active index (raw true);
  // a null bound leaves that end open. With fewer fields than the index has,
  // or a non-unique index, the bound is padded (key_padding.h).
  void SetRange(bool raw, const std::uint8_t* low, int lowFields, const std::uint8_t* high,
                int highFields);
  void CancelRange();
  bool RangeActive() const { return rangeActive_; }

  void Refresh();
  void SetReadAhead(std::uint32_t count) { readAhead_ = count == 0 ? 1 : count; }

  // ---- Key search ----
  // Positions in the active index; the caller has done begin-read (the
  // public operations do). True only for an exact match.
  bool SeekKey(const std::uint8_t* key, const TSeekOptions& options);
  // The first record whose fields equal the values in `values` (a record
  // buffer), through an index whose leading key fields are exactly those
  // fields. partialLength > 0 matches the last (string) field's first
  // characters only. When no index serves (or a range is set on another
  // index) the records are scanned in the current order under a temporary
  // filter of equalities, and the first match is the one found. Not found:
  // false, and the cursor stays where it was.
  bool Locate(int count, const std::int16_t* fields, const std::uint8_t* values,
              std::size_t partialLength, bool caseInsensitive, std::uint8_t* output);
  void PadLow(std::uint8_t* key, std::size_t from) const;
  void PadHigh(std::uint8_t* key, std::size_t from) const;

  // ---- Filters (cursor_filters.cpp) ----
  // A filter from an expression text in the filter language, type-checked
  // against this cursor's fields; errors are CAIRN_INVALIDFILTER naming the
  // table and database. A filter from a callback (empty: "invalid filter
  // specified"). New filters are inactive. At most 64 filters per cursor:
  // the 65th raises CAIRN_INTERNALLIMIT.
  // The tree is analysed (AnalyseCondition with the options' Estimate and
  // Threshold) and its AND operands ordered cheapest first.
  TCursorFilter* CreateFilter(const std::string& expression, const TFilterTextOptions& text,
                              const TFilterOptimization& optimization = {});
  // The same for a tree compiled by the caller against this cursor's
  // fields (column numbers are field numbers); the cursor takes it.
  TCursorFilter* CreateFilter(TExpTree tree, bool caseInsensitive,
                              const TFilterOptimization& optimization = {});
  TCursorFilter* CreateFilter(TFilterCallback callback);
  // Activating, deactivating and freeing an active filter rebuild the
  // visible set and re-position on the current record (or its nearest
  // visible neighbour). A filter this cursor does not hold raises
  // CAIRN_NOSUCHFILTER; FreeFilter(nullptr) frees them all.
  void ActivateFilter(TCursorFilter* filter);
  void DeactivateFilter(TCursorFilter* filter);
  void FreeFilter(TCursorFilter* filter = nullptr);
  // Natural order, or a filter active.
  bool BitmapMode() const { return natural() || filtered(); }
  // Whether navigation runs on the small-result key list (the sorted keys
  // of the visible records, kept when they are at most the engine's
  // TableFilterIndexThreshhold percent of the slots).
  bool UsesKeyList() const { return keyListInUse(); }
  // The seconds the last rebuild of the visible set took.
  double FilterEvaluationSeconds() const { return filters_.EvaluationSeconds(); }
  // After this cursor wrote the record in `slot` (its image in `record`):
  // evaluates the active filters on that record alone and shows or hides it.
  void RefilterRecord(std::uint32_t slot, const std::uint8_t* record);

  // ---- Conditions answered from indexes (condition_indexer.cpp) ----
  // Annotates every node of a compiled condition on this table (level,
  // scan-preferred flag, estimated keys and cost) and answers the level of
  // the whole: olFull when indexes answer it alone, olPartial when they
  // narrow the records the rest is evaluated on, olNone otherwise.
  TOptimisationLevel AnalyseCondition(TExpToken& tree, const TAnalyseOptions& options);
  // Reorders the AND operands of an analysed tree so that the cheapest
  // index-served condition is evaluated first.
  static void OrderAnd(TExpToken& tree);
  // The slots of `candidates` that satisfy the filter (deleted slots
  // cleared); slots outside the candidates come back clear.
  void EvaluateFilterInto(const TCursorFilter& filter, TRecordsBitmap& candidates);
  // Index keys read and records read by the evaluations since the cursor
  // was opened, for tests and statistics.
  std::uint64_t FilterKeysRead() const { return filterKeysRead_; }
  std::uint64_t FilterRecordsRead() const { return filterRecordsRead_; }
  // Posts with reposition after which the cursor stood on the entry the
  // change gave back instead of searching its index, for tests and
  // statistics.
  std::uint64_t PlacedAfterChanges() const { return placedAfterChanges_; }

  // ---- TDatabaseUser ----
  void DatabaseClosing() noexcept override;

  // ---- TBufferReader ----
  std::uint32_t ReadAheadCount(TBufferDirection direction) override;
  bool TableChanged() override;

  // ---- Record changes (cursor_editing.h) ----
  // Record editing and the edit-lock protocol are the cursor's editing
  // part; these pass to it.
  const TRecordFormat& Format() const { return editing_.Format(); }
  void InitRecord(std::uint8_t* buffer) const { editing_.InitRecord(buffer); }
  // 0 or CAIRN_NOCURRREC.
  TErrorCode CopyCurrentForAppend(std::uint8_t* buffer) {
    return editing_.CopyCurrentForAppend(buffer);
  }
  bool GetField(std::uint16_t field, const std::uint8_t* buffer, void* value = nullptr) const {
    return editing_.GetField(field, buffer, value);
  }
  void SetField(std::uint16_t field, std::uint8_t* buffer, const void* value, std::size_t length) {
    editing_.SetField(field, buffer, value, length);
  }
  // The for-edit flag starts an edit. 0, CAIRN_BOF, CAIRN_EOF or
  // CAIRN_NOCURRREC.
  TErrorCode GetCurrent(std::uint8_t* buffer, bool forEdit);
  TErrorCode BeginEdit(std::uint8_t* buffer) { return GetCurrent(buffer, true); }
  // After a post the buffer holds the record as stored; with reposition
  // the cursor is on it, otherwise it stays where it was (its record's
  // nearest neighbour when that record is gone).
  void PostInsert(std::uint8_t* buffer, const TPostInsertOptions& options) {
    editing_.PostInsert(buffer, options);
  }
  void PostUpdate(std::uint8_t* buffer, const TPostUpdateOptions& options) {
    editing_.PostUpdate(buffer, options);
  }
  void CancelEdit() { editing_.CancelEdit(); }
  void DiscardBlobChanges(std::uint8_t* buffer) { editing_.DiscardBlobChanges(buffer); }
  // Deletes the current record; with reposition the cursor moves to its
  // successor in the active order (its predecessor at the end).
  void Delete(std::uint8_t* buffer, bool reposition) { editing_.Delete(buffer, reposition); }
  bool Editing() const { return editing_.Editing(); }
  bool EditLocked() const { return editing_.EditLocked(); }

  // BLOB values of record buffers.
  std::size_t OpenBlob(std::uint16_t field, std::uint8_t* buffer, TBlobOpenMode mode) {
    return editing_.OpenBlob(field, buffer, mode);
  }
  std::size_t ReadBlob(std::uint16_t field, const std::uint8_t* buffer, std::size_t offset,
                       std::size_t count, void* target) {
    return editing_.ReadBlob(field, buffer, offset, count, target);
  }
  void WriteBlob(std::uint16_t field, std::uint8_t* buffer, std::size_t offset, std::size_t count,
                 const void* source) {
    editing_.WriteBlob(field, buffer, offset, count, source);
  }
  void TruncateBlob(std::uint16_t field, std::uint8_t* buffer, std::size_t length) {
    editing_.TruncateBlob(field, buffer, length);
  }
  void CloseBlob(std::uint16_t field, std::uint8_t* buffer, bool discard) {
    editing_.CloseBlob(field, buffer, discard);
  }
  std::size_t OpenBlobCount() const { return editing_.OpenBlobCount(); }

  // Raises `code` (0: nothing) naming the cursor's table and database.
  void RaiseCodeWithDetail(TErrorCode code, const std::string& detail) const;

  // ---- Whole-table changes (table_maintenance.h); Exclusive only ----
  // Each leaves the cursor on the beginning crack. AddIndex keeps the table
  // consistent whatever happens: it first finds every record the new unique
  // index would refuse, asking OnDataLost about each while changing
  // nothing, so an abort leaves the table as it was. DeleteIndex finds the
  // index by its name trimmed and without regard to case ("" is the
  // primary index).
  void EmptyTable();
  // Deletes every record of a table opened shared or exclusively in one
  // change, as deleting them one by one would leave it (RecordIDs and
  // auto-increment values go on): the files are cut to their headers under
  // the write lock and the table lock, as one journalled change, and other
  // users see an empty table at their next change check. Returns the number
  // of records deleted, or nothing (and changes nothing) when the records
  // must go one by one instead: inside a transaction, or while a record or
  // the table is locked by anyone, this cursor's table included.
  // `beforeCut`, when given, is called under the locks with the number of
  // records; when it returns false nothing is deleted and 0 is returned.
  std::optional<std::int64_t> DeleteAllRecords(
      const std::function<bool(std::int64_t)>& beforeCut = {});
  // REPAIR TABLE on the exclusively opened table (table_repair.h).
  TRepairReport RepairTable(const TRepairOptions& options);
  void AddIndex(const TIndexDefinition& definition);
  void DeleteIndex(const std::string& name);
  // Percent done (0 ... 100) while AddIndex builds the index.
  std::function<void(int percent)> OnIndexProgress;
  // Asked about each record AddIndex would lose; continueOn false aborts,
  // stopAsking true keeps the answer for the rest of the build.
  std::function<void(TDataLossCause cause, const std::string& context, bool& continueOn,
                     bool& stopAsking)>
      OnDataLost;

 private:
  friend class TConditionIndexer;
  friend class TTableMaintenance;
  friend class TCursorEditing;
  struct TRestart {};  // thrown when a disk read found the table changed
  struct TPosition {
    std::int32_t Leaf = 0;
    int Entry = 0;
    std::int64_t Ordinal = 0;
    std::uint32_t Slot = 0;  // record slot (index order: the entry's reference)
    std::vector<std::uint8_t> Key;
    bool Bof = true, Eof = true;
    // Leaves crossed in one direction since the last descent: more than the
    // file has pages means the leaf links form a cycle.
    std::int64_t LeafSteps = 0;
    int LeafStepDirection = 0;
  };
  class TReadBracket;
  friend class TReadBracket;

  template <typename F>
  auto run(F&& body, bool callerHoldsReadLock = false);
  // run() for the operations defined in other files.
  void runOperation(const std::function<void()>& body);
  void beginRead();
  void endRead();
  bool snapshotDiffers() const;
  void takeSnapshot();
  void resync();
  void resetReadState();

  // Index order.
  void selectIndex(int number);
  TPageHandle page(std::int32_t number);
  [[noreturn]] void corrupt(const std::string& what) const;
  TErrorContext errorContext() const;
  bool natural() const { return index_ == kNaturalOrder; }
  std::int64_t visibleCount() const;
  // Descends to the last entry not greater than the key over `length`
  // bytes (the first entry when the key precedes all). False when the
  // entry does not equal the key or the tree is empty (Leaf 0).
  bool descendKey(const std::uint8_t* key, std::size_t length, TPosition& at);
  // Descends to the entry of rank `ordinal` (1 ... tree count).
  void descendOrdinal(std::int64_t ordinal, TPosition& at);
  void descendEdge(bool last, TPosition& at);
  void countLeafStep(TPosition& at, int direction);
  bool stepForward(TPosition& at);
  bool stepBackward(TPosition& at);
  void loadEntry(TPosition& at, const TPage& leaf, int entry);
  // First entry not less than / last not greater than the key; false when
  // there is none.
  bool firstNotLess(const std::uint8_t* key, TPosition& at);
  bool lastNotGreater(const std::uint8_t* key, TPosition& at);
  bool belowRange(const std::uint8_t* key) const;
  bool aboveRange(const std::uint8_t* key) const;
  void computeRangeOrdinals();
  void goNowhere();
  void positionFirst();
  void positionLast();
  void moveBy(int n);
  void moveByFiltered(int n);
  // What reading the current record answers on a crack: CAIRN_NOCURRREC
  // nowhere, CAIRN_BOF or CAIRN_EOF on a crack, 0 on a record.
  TErrorCode crackCode() const;
  void readCurrent(TBufferDirection direction);
  void copyOut(std::uint8_t* buffer) const;
  void repositionOnCurrent();
  std::vector<std::uint8_t> buildPaddedBound(bool raw, const std::uint8_t* source, int fields,
                                             bool high) const;
  int chooseLocateIndex(int count, const std::int16_t* fields, bool caseInsensitive) const;

  void verifyHeaders(TDataTable& table);

  // ---- After record changes (cursor_editing.cpp) ----
  void resyncForWrite();
  // `place`, when given, is where the change left the record's entry in
  // the cursor's index; it is taken instead of a search when the table has
  // not changed since and the cursor may stand there (takePlace).
  void afterChange(bool reposition, bool deleted, const std::vector<std::uint8_t>& key,
                   std::uint32_t slot, const std::optional<TIndexPlace>& place = std::nullopt);
  bool takePlace(const TIndexPlace& place, const std::vector<std::uint8_t>& key,
                 std::uint32_t slot);
  // The cursor's own position as a place, when it is on the record in
  // `slot` in index order and its view of the table is current.
  std::optional<TIndexPlace> placeOnRecord(std::uint32_t slot) const;
  // Whole-table changes (table_maintenance.cpp).
  TDataTable& wholeTableChecks(bool commitTransaction);
  void afterWholeTableChange(int index);
  // ---- Filters (cursor_filters.cpp) ----
  bool filtered() const { return filters_.AnyActive(); }
  bool visible(std::uint32_t slot) const { return !filtered() || filters_.Visible(slot); }
  // Rebuilds the visible set (and the range's) from the active filters.
  void rebuildFilters();
  void gatherRangeSlots(TRecordsBitmap& range);
  // Evaluates the filter over the set bits (condition_indexer.cpp): on
  // return exactly the candidates that are live and pass.
  void evaluateFilter(const TCursorFilter& filter, TRecordsBitmap& bits);
  void analyseFilter(TCursorFilter& filter);
  // AnalyseCondition inside an operation that is already running.
  TOptimisationLevel analyseCondition(TExpToken& tree, const TAnalyseOptions& options);
  TRecordValueSource valueSource() const;
  // The table (or the name asked for, before it opens), without the index.
  TErrorContext tableErrorContext() const;
  TCursorFilter* addFilter(std::unique_ptr<TCursorFilter> filter);
  void requireFilter(const TCursorFilter* filter) const;
  void filtersChanged();
  // Moves an index position to the nearest visible entry inside the range:
  // forward (false when there is none ahead) or backward.
  bool forwardToVisible(TPosition& at);
  bool backToVisible(TPosition& at);
  // Natural order: the nearest visible slot to `slot` (itself, else the
  // next, else the previous); 0 when none is.
  std::uint32_t nearestVisibleSlot(std::uint32_t slot) const;
  // The small-result key list: built after a rebuild (or a change of
  // order) when the filtered share is small; used while it matches the
  // active index and no range is set.
  void buildKeyList();
  bool keyListInUse() const;
  // The first list entry not less than the key (Size() when none is).
  std::size_t keyListLowerBound(const std::uint8_t* key) const;
  // The index position of list entry i (a key descent).
  TPosition keyListEntry(std::size_t i);
  void moveOnKeyList(int n);
  bool locateByScan(int count, const std::int16_t* fields, const std::uint8_t* values,
                    std::size_t partialLength, bool caseInsensitive, std::uint8_t* output);

  TDataDirectory* database_ = nullptr;
  std::string tableName_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  TDataTable* openedTable_ = nullptr;  // given back to database_ at Close
  std::unique_ptr<TCursorTable> access_;

  TCursorTable* table_ = nullptr;
  bool scan_ = false;
  std::int32_t locale_ = 0;
  const TCharOrderTable* order_ = nullptr;
  std::vector<TFieldDescriptor> fields_;
  TFieldCatalog catalog_;
  std::uint32_t recordSize_ = 0;
  std::vector<std::uint8_t> current_;

  int index_ = kNaturalOrder;
  TIndexDescriptor descriptor_;
  TIndexKeyLayout layout_;
  // selectIndex's layouts by index number, with the definitions they were
  // built from (the fields and locale are the cursor's while attached).
  struct TCachedLayout {
    TIndexDescriptor Descriptor;
    TIndexKeyLayout Layout;
    bool Built = false;
  };
  std::vector<TCachedLayout> layoutCache_;

  TPosition pos_;
  bool& bof_ = pos_.Bof;
  bool& eof_ = pos_.Eof;
  std::uint32_t& slot_ = pos_.Slot;

  bool rangeActive_ = false;
  std::vector<std::uint8_t> lowKey_, highKey_;
  std::int64_t rangeStart_ = 1, rangeEnd_ = 0;

  std::int32_t snapshot_[3] = {0, 0, 0};
  bool holdsReadLock_ = false;
  bool callerHoldsReadLock_ = false;
  bool inOperation_ = false;
  bool justResynced_ = false;
  std::uint32_t readAhead_ = 1;
  std::uint32_t pendingReadAhead_ = 1;

  TCursorEditing editing_{*this};
  TCursorFilters filters_;
  std::uint64_t filterKeysRead_ = 0;
  std::uint64_t filterRecordsRead_ = 0;
  std::uint64_t placedAfterChanges_ = 0;
};

}  // namespace cairn
