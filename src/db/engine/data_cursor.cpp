/*
 * Implements a cursor over one table that moves either in slot order or along an index tree,
 * optionally limited by a key range and by filters. Operations pass through run, which brackets
 * them with a begin-read and an end-read, resynchronises the position when the table's change
 * counts have moved, and repeats the body when a buffer request is refused. The position methods
 * work out a place in pos_, then readCurrent loads that slot into current_, from which copyOut
 * serves the caller. The cursor may stand on a crack: bof_ or eof_ is set while a record is still
 * held, and both set together mean there is nothing to stand on. Attach must come before any of
 * this, and Detach returns the shared state to its empty values.
 */
#include "db/engine/data_cursor.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "db/engine/data_directory.h"
#include "db/engine/data_table.h"
#include "db/engine/data_table_access.h"
#include "db/engine/index_header_check.h"
#include "db/engine/key_padding.h"
#include "db/engine/table_maintenance.h"
#include "db/storage/data_file.h"
#include "db/storage/data_record.h"
#include "db/storage/index_page_checks.h"

namespace cairn {
namespace {

// The casts to unsigned char are needed because tolower is undefined for negative values, which a
// plain char above 127 may be.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Operations may restart after a change of the table; a table that changes
// on every try is reported rather than looped on forever.
constexpr int kMaxRestarts = 1000;

}  // namespace

// Cuts in a fixed order: directory first, then the extension in any letter case, then the length
// limit. "data/Orders.DAT" becomes "Orders". The extension must go before the limit is applied, or
// a long name could lose part of ".dat" and keep the rest.
std::string CursorTableName(const std::string& name) {
  std::string base = name;
  std::size_t cut = base.find_last_of("/\\");
  if (cut != std::string::npos) base.erase(0, cut + 1);
  if (base.size() >= 4 && EqualNoCase(base.substr(base.size() - 4), ".dat"))
    base.resize(base.size() - 4);
  if (base.size() > kMaxCursorTableName) base.resize(kMaxCursorTableName);
  return base;
}

// ---- Begin-read and end-read ----

class TDataCursor::TReadBracket {
 public:
  // Opens the read for one try of an operation. When the caller already holds the read lock, both
  // the begin-read and the end-read are left out, so no resynchronisation happens either.
  TReadBracket(TDataCursor& cursor, bool callerHoldsReadLock)
      : cursor_(cursor), skip_(callerHoldsReadLock) {
    cursor_.inOperation_ = true;
    // A caller that holds the read lock has read the headers already.
    cursor_.callerHoldsReadLock_ = skip_;
    if (skip_) return;
    try {
      cursor_.beginRead();
    } catch (...) {
      // When the constructor throws, the destructor of this object does not run, so the state and
      // a lock already taken must be undone here. A failure of endRead is dropped in favour of the
      // first one.
      cursor_.inOperation_ = false;
      try {
        cursor_.endRead();
      } catch (...) {
      }
      throw;
    }
  }
  void End() {
    // Set before endRead, so that if endRead throws, the destructor does not try to end the read a
    // second time and the failure still reaches the caller.
    ended_ = true;
    cursor_.inOperation_ = false;
    if (!skip_) cursor_.endRead();
  }
  ~TReadBracket() {
    if (ended_) return;
    cursor_.inOperation_ = false;
    if (skip_) return;
    try {
      cursor_.endRead();
    } catch (...) {
      // The failure that ended the operation is the one reported.
    }
  }

 private:
  TDataCursor& cursor_;
  bool skip_;
  bool ended_ = false;
};

// Runs one operation, retrying it on TRestart. The body may therefore execute several times and
// must give the same result when started again; values that the body itself changes should be
// captured before run is called. The first try is attempt 0, so 1000 restarts are allowed and a
// failure of the following try is reported as CAIRN_READLOCK.
template <typename F>
auto TDataCursor::run(F&& body, bool callerHoldsReadLock) {
  if (!table_) RaiseEngineError(CAIRN_NOCURRREC, TErrorContext{.Detail = "cursor is not open"});
  for (int attempt = 0;; ++attempt) {
    // A restarted operation starts again from where the cursor stood.
    const TPosition before = pos_;
    try {
      TReadBracket bracket(*this, callerHoldsReadLock);
      auto result = body();
      bracket.End();
      return result;
    } catch (const TRestart&) {
      // By now the bracket has ended the read, so the next try begins without the lock. Just the
      // position goes back; other members keep what the abandoned try stored in them.
      pos_ = before;
      if (attempt >= kMaxRestarts) RaiseEngineError(CAIRN_READLOCK, errorContext());
    }
  }
}

// Lets callers with a plain void function use run, which is a template that expects a value to
// return.
void TDataCursor::runOperation(const std::function<void()>& body) {
  run([&] {
    body();
    return 0;
  });
}

// Decides how much locking an operation starts with. An exclusive table takes no lock, strict
// change detection takes it at once, and otherwise the change counts alone are compared and the
// lock is left to TableChanged. justResynced_ is cleared here so that it tells about the present
// try and not an earlier one.
void TDataCursor::beginRead() {
  holdsReadLock_ = false;
  justResynced_ = false;
  if (table_->Exclusive()) {
    if (snapshotDiffers()) resync();
    return;
  }
  if (table_->StrictChangeDetection()) {
    const bool changed = table_->BeginRead();
    // Recorded before resync, which may throw; endRead then knows there is a lock to give back.
    holdsReadLock_ = true;
    if (changed || snapshotDiffers()) resync();
  } else if (snapshotDiffers()) {
    resync();
  }
}

// Releases the lock if this cursor took one. The flag is cleared first, so a throw from EndRead
// cannot lead to a second release.
void TDataCursor::endRead() {
  if (!holdsReadLock_) return;
  holdsReadLock_ = false;
  table_->EndRead();
}

// Takes the read lock in the middle of an operation, at most once per try: afterwards
// holdsReadLock_ makes further calls answer false. It also answers false outside an operation, on
// an exclusive table and when the caller holds the lock. The lock taken here stays until endRead.
bool TDataCursor::TableChanged() {
  if (!table_ || !inOperation_ || table_->Exclusive() || holdsReadLock_ || callerHoldsReadLock_)
    return false;
  const bool changed = table_->BeginRead();
  holdsReadLock_ = true;
  // On a change the abandoned operation starts again; its begin-read
  // resynchronises.
  return changed;
}

// The three counts cover the data, index and blob parts; a change in one of them is enough. The
// order of the array must match takeSnapshot.
bool TDataCursor::snapshotDiffers() const {
  return snapshot_[0] != table_->Data().ChangeCount() ||
         snapshot_[1] != table_->Index().ChangeCount() || snapshot_[2] != table_->BlobChangeCount();
}

void TDataCursor::takeSnapshot() {
  snapshot_[0] = table_->Data().ChangeCount();
  snapshot_[1] = table_->Index().ChangeCount();
  snapshot_[2] = table_->BlobChangeCount();
}

// Back to the bookmark after the table changed: the same record when it is
// still there, else its nearest neighbour; a cursor on a crack stays there.
void TDataCursor::resync() {
  takeSnapshot();
  justResynced_ = true;
  // The bookmark is read before resetReadState, so that it describes the place held before ranges
  // and filters are worked out again.
  std::vector<std::uint8_t> bookmark = GetBookmark();
  const bool wasNowhere = bof_ && eof_;
  resetReadState();
  if (natural()) {
    if (visibleCount() == 0) return goNowhere();
    if (wasNowhere) {
      // A cursor that was nowhere because the table was empty ends on the crack before the first
      // record, so the next Next delivers that record.
      positionFirst();
      bof_ = true, eof_ = false;
    } else {
      slot_ = nearestVisibleSlot(slot_);
    }
    return;
  }
  if (wasNowhere) {
    positionFirst();
    if (visibleCount() > 0) bof_ = true, eof_ = false;
    return;
  }
  // The key is sought even if its record is gone: Nearest then settles on a neighbour, and
  // KeepCracks keeps bof_ or eof_ if the entry is still at that end.
  SeekKey(bookmark.data(), {.Nearest = true, .KeepCracks = true});
}

// The range ordinals come first, because the range is what the rebuilt visible set starts from.
void TDataCursor::resetReadState() {
  if (rangeActive_) computeRangeOrdinals();
  // ---- filters ----
  if (filtered()) rebuildFilters();
}

// ---- Opening ----

TDataCursor::TDataCursor(TDataDirectory* database) : database_(database) {
  // The registration is undone in the destructor, unless DatabaseClosing has set database_ to null
  // before that.
  if (database_) database_->RegisterUser(this);
}

TDataCursor::~TDataCursor() {
  try {
    Close();
  } catch (...) {
    // Closing in a destructor cannot report.
  }
  if (database_) database_->UnregisterUser(this);
}

// Close runs while database_ is still set, since it hands the table back through that pointer.
// Setting it to null afterwards keeps the destructor from calling into a database that is gone.
void TDataCursor::DatabaseClosing() noexcept {
  try {
    Close();
  } catch (...) {
    // The database goes away whatever happens here.
  }
  database_ = nullptr;
}

TErrorContext TDataCursor::tableErrorContext() const {
  TErrorContext context;
  if (table_) {
    context.Table = table_->TableName();
    context.Database = table_->DatabaseName();
  } else {
    // Before the table is attached, the name given to SetTableName is all there is to report.
    context.Table = tableName_;
  }
  return context;
}

// CAIRN_NONE returns quietly, so a caller can pass a result code straight in without testing it.
void TDataCursor::RaiseCodeWithDetail(TErrorCode code, const std::string& detail) const {
  if (code == CAIRN_NONE) return;
  TErrorContext context = tableErrorContext();
  context.Detail = detail;
  RaiseEngineError(code, context);
}

void TDataCursor::SetTableName(const std::string& name) {
  if (IsOpen()) RaiseEngineError(CAIRN_TABLEOPEN, TErrorContext{.Table = tableName_});
  tableName_ = CursorTableName(name);
}

// Opens the table through the database and attaches to it. Opening an open cursor does nothing.
// openedTable_ is set before the try block, so that on a failure in any later step Close finds the
// table and gives it back before the error goes on.
void TDataCursor::Open(bool scan) {
  if (IsOpen()) return;
  if (database_ == nullptr)
    RaiseEngineError(CAIRN_OSENOENT,
                     TErrorContext{.Table = tableName_, .Detail = "the cursor has no database"});
  openedTable_ = database_->OpenTable(tableName_, exclusive_, readOnly_);
  try {
    TDataTable& table = *openedTable_;
    // The headers are checked when this is the table's single use. The check is skipped inside a
    // transaction that has already written since the open.
    if (table.UseCount() == 1 && !(table.InTransaction() && table.WrittenSinceOpen()))
      verifyHeaders(table);
    // readOnly_ is raised to match the table but not lowered here, so it stays set for later opens
    // of this cursor.
    if (table.ReadOnly()) readOnly_ = true;
    // Record changes: a lost index file was made again; its primary index
    // is rebuilt from the records.
    if (table.UseCount() == 1 && table.IndexFileRecreated() && !table.ReadOnly())
      TTableMaintenance::RebuildRecreatedIndex(table);
    // The access object must exist before Attach, which keeps a pointer to it in table_, and must
    // outlive the attachment; Close therefore detaches first and resets it after.
    access_ = std::make_unique<TDataTableAccess>(table);
    Attach(*access_, scan);
  } catch (...) {
    try {
      Close();
    } catch (...) {
    }
    throw;
  }
}

// Under the read lock, so that no writer is half-way through the files.
void TDataCursor::verifyHeaders(TDataTable& table) {
  table.BeginRead();
  try {
    table.VerifyHeaders();
    VerifyIndexHeader(table.Index(), table.Data().Fields(), table.ErrorContext());
  } catch (...) {
    try {
      // A failure to end the read is dropped, so that the failed check is the error the caller
      // sees.
      table.EndRead();
    } catch (...) {
    }
    throw;
  }
  table.EndRead();
}

void TDataCursor::Close() {
  Detach();
  access_.reset();
  // The pointer is emptied before CloseTable is called, so that a throw there cannot lead to the
  // same table being closed twice. It is non-null only after an Open, which requires database_ to
  // be set.
  TDataTable* table = std::exchange(openedTable_, nullptr);
  if (table != nullptr) database_->CloseTable(table);
}

// Binds the cursor to a table and leaves it on the crack before the first record. Whatever was
// attached is let go first, and a failure part-way detaches again, so the cursor is either fully
// attached or not at all. The table must outlive the attachment, as just its address is kept.
void TDataCursor::Attach(TCursorTable& table, bool scan) {
  Detach();
  try {
    table_ = &table;
    scan_ = scan;
    TDataFile& data = table.Data();
    locale_ = data.LocaleId();
    order_ = &CharacterOrderTable(TLocaleId(locale_));
    // Taken before First, whose begin-read compares against it; stale counts would cause a
    // needless resynchronisation.
    takeSnapshot();
    fields_ = data.Fields();
    catalog_ = TFieldCatalog(fields_);
    // Cached layouts were built from another attachment's fields and locale, so they cannot be
    // reused even where an index number is the same.
    layoutCache_.clear();
    recordSize_ = data.RecordSize();
    current_.assign(recordSize_, 0);
    editing_.Attach();
    pos_ = TPosition{};
    rangeActive_ = false;
    lowKey_.clear();
    highKey_.clear();
    rangeStart_ = 1;
    // The order must be chosen before First, which picks its way of moving by it. Without scan
    // this is index 0.
    selectIndex(scan ? kNaturalOrder : 0);
    First();
  } catch (...) {
    Detach();
    throw;
  }
}

// Puts the members back to the values of a cursor without a table. rangeStart_ is 1 and not 0,
// because 0 means a range without a first entry.
void TDataCursor::Detach() {
  // ---- filters ----
  filters_.Clear();
  table_ = nullptr;
  fields_.clear();
  catalog_ = TFieldCatalog{};
  current_.clear();
  pos_ = TPosition{};
  rangeActive_ = false;
  lowKey_.clear();
  highKey_.clear();
  rangeStart_ = 1;
  rangeEnd_ = 0;
  index_ = kNaturalOrder;
  descriptor_ = TIndexDescriptor{};
  layout_ = TIndexKeyLayout{};
  holdsReadLock_ = false;
  inOperation_ = false;
  editing_.Detach();
}

// Writes recordSize_ zero bytes; the buffer must not be null, which the callers here test
// beforehand.
void TDataCursor::BlankRecord(std::uint8_t* buffer) const {
  std::memset(buffer, 0, recordSize_);
}

TErrorContext TDataCursor::errorContext() const {
  TErrorContext context;
  if (table_) {
    context.Table = table_->TableName();
    context.Database = table_->DatabaseName();
  }
  // Adds the index name to the table and database, which is what sets this apart from
  // tableErrorContext. In natural order there is no descriptor to name.
  if (!natural()) context.Index = descriptor_.Name;
  return context;
}

void TDataCursor::corrupt(const std::string& what) const {
  TErrorContext context = errorContext();
  context.Detail = what;
  RaiseEngineError(CAIRN_INDEXCORRUPT, context);
}

// ---- Order ----

void TDataCursor::selectIndex(int number) {
  // Switches the order without touching pos_, so the caller must reposition: a leaf, entry and key
  // taken from another index mean nothing under the new one.
  if (number == kNaturalOrder) {
    index_ = kNaturalOrder;
    descriptor_ = TIndexDescriptor{};
    layout_ = TIndexKeyLayout{};
    return;
  }
  TIndexFile& file = table_->Index();
  // Index 0 is accepted without regard to the count of secondary indexes, but its descriptor, like
  // the others, must not be empty.
  const bool valid = number >= 0 && number < kTextSlot &&
                     (number == 0 || number <= file.SecondaryCount()) &&
                     !file.IndexDescriptor(number).Empty();
  if (!valid) {
    TErrorContext context = errorContext();
    context.Detail = "index " + std::to_string(number);
    RaiseEngineError(CAIRN_INVALIDINDEXNAME, context);
  }
  descriptor_ = file.IndexDescriptor(number);
  // A Locate through another index switches there and back: the layouts
  // are kept for as long as their definitions stay the same.
  if (layoutCache_.size() <= std::size_t(number)) layoutCache_.resize(std::size_t(number) + 1);
  TCachedLayout& cached = layoutCache_[std::size_t(number)];
  // The descriptor is compared as well as the number, because an index number can come to stand
  // for another definition while the cursor is attached.
  if (!cached.Built || !(cached.Descriptor == descriptor_)) {
    // Cleared first, so that if building the layout throws, the entry is not taken for a finished
    // one later.
    cached.Built = false;
    cached.Layout = TIndexKeyLayout(descriptor_, catalog_, locale_);
    cached.Descriptor = descriptor_;
    cached.Built = true;
  }
  layout_ = cached.Layout;
  index_ = number;
}

// Changes the order while staying on the record held in current_. An active range is dropped,
// since its bounds are keys of the old index.
void TDataCursor::SetIndex(int number) {
  if (!table_) RaiseEngineError(CAIRN_NOCURRREC, TErrorContext{.Detail = "cursor is not open"});
  if (number == index_) return;
  selectIndex(number);
  // Remembered outside the body: rangeActive_ is cleared now, and a restarted body must still know
  // that a range was there.
  const bool hadRange = rangeActive_;
  rangeActive_ = false;
  lowKey_.clear();
  highKey_.clear();
  rangeStart_ = 1;
  run([&] {
    // ---- filters: the range's slots no longer limit the visible set ----
    if (hadRange && filtered())
      rebuildFilters();
    else if (filtered())
      buildKeyList();  // the keys of the new order
    repositionOnCurrent();
    return 0;
  });
}

// ---- Pages and entries ----

TPageHandle TDataCursor::page(std::int32_t number) {
  // Fetches an index page and checks it before anyone reads it. Valid numbers run from 1 to
  // NextPage - 1, so a link of 0 must be handled by the caller. The handle keeps the page buffer
  // for as long as it lives.
  TIndexFile& file = table_->Index();
  if (number < 1 || number >= file.NextPage())
    corrupt("page " + std::to_string(number) + " outside the file");
  TPinnedBuffer buffer;
  // A refused buffer abandons the whole operation, not just this page: TRestart unwinds to run,
  // which puts the position back and starts over.
  if (!file.GetBuffer(this, index_, TBufferDirection::None, false, std::uint32_t(number), buffer))
    throw TRestart{};
  TPageHandle handle(std::move(buffer));
  if (const char* problem = PageFormatProblem(*handle, file.Format(index_)))
    corrupt("page " + std::to_string(number) + ": " + problem);
  return handle;
}

// Makes the position self-contained: the key bytes are copied, so pos_ stays usable after the page
// handle is gone. On a leaf, Ref gives the record's slot, whereas on a branch it gives the child
// page. The ordinal is left to the caller.
void TDataCursor::loadEntry(TPosition& at, const TPage& leaf, int entry) {
  at.Leaf = leaf.PageNumber();
  at.Entry = entry;
  at.Slot = std::uint32_t(leaf.Ref(entry));
  at.Key.assign(leaf.Key(entry), leaf.Key(entry) + layout_.KeyLength());
}

// At each branch the child followed is the last whose first key is less
// than the key (the first child when none is), so that among entries that
// compare equal the first is reached.
bool TDataCursor::descendKey(const std::uint8_t* key, std::size_t length, TPosition& at) {
  // Finds the first entry not less than the key within the leaf it reaches, or that leaf's last
  // entry when all are less, in which case the caller must step forward. Returns whether the entry
  // equals the key over length bytes. Leaf 0 reports an index without a root page.
  at.LeafSteps = 0;
  std::int32_t number = table_->Index().RootPage(index_);
  if (number == 0) {
    at.Leaf = 0;
    return false;
  }
  std::int64_t ordinal = 0;
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxTreeDepth) corrupt("tree deeper than 64 levels");
    TPageHandle p = page(number);
    // The first page on the path must be marked as root and no later one may be; together with the
    // depth limit this stops a damaged link from leading the descent round in circles.
    if (depth == 0 ? !p->IsRoot() : p->IsRoot() || !(p->IsLeaf() || p->IsBranch()))
      corrupt("page of the wrong type on the path");
    if (p->Count() == 0) corrupt("empty page on the path");
    // low ends as the first entry not less than the key (Count + 1: none).
    int low = 1, high = p->Count();
    while (low <= high) {
      const int middle = (low + high) / 2;
      if (layout_.CompareKeys(p->Key(middle), key, length) < 0)
        low = middle + 1;
      else
        high = middle - 1;
    }
    if (p->IsBranch()) {
      // With first keys 10, 20, 20, 30 and the key 20, low ends at 2 and child 1 is followed,
      // because the leaf starting with 10 may already end with entries equal to 20.
      const int pos = std::max(low - 1, 1);
      // Entries under the children passed over count towards the ordinal. With subtree counts 5, 4
      // and 6 and child 3 followed, 9 entries lie before it, so entry 2 of that leaf has ordinal
      // 11.
      for (int i = 1; i < pos; ++i) ordinal += p->SubCount(i);
      number = p->Ref(pos);
      continue;
    }
    // low is Count + 1 when all entries are less than the key; the minimum keeps the position on a
    // real entry.
    const int pos = std::min(low, p->Count());
    ordinal += pos;
    loadEntry(at, *p, pos);
    at.Ordinal = ordinal;
    return layout_.CompareKeys(at.Key.data(), key, length) == 0;
  }
}

// Finds an entry by its 1-based place in the index, using the subtree counts. For target 7 with
// counts 5, 4 and 6, the first child is passed (5 < 7), the second is followed (9 is not less than
// 7), and entry 2 of it is taken. A target outside the index is clamped to an entry of the leaf
// reached.
void TDataCursor::descendOrdinal(std::int64_t target, TPosition& at) {
  at.LeafSteps = 0;
  std::int32_t number = table_->Index().RootPage(index_);
  if (number == 0) corrupt("no root page");
  std::int64_t ordinal = 0;
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxTreeDepth) corrupt("tree deeper than 64 levels");
    TPageHandle p = page(number);
    if (depth == 0 ? !p->IsRoot() : p->IsRoot() || !(p->IsLeaf() || p->IsBranch()))
      corrupt("page of the wrong type on the path");
    if (p->Count() == 0) corrupt("empty page on the path");
    if (p->IsLeaf()) {
      const std::int64_t entry = std::clamp<std::int64_t>(target - ordinal, 1, p->Count());
      loadEntry(at, *p, int(entry));
      at.Ordinal = ordinal + entry;
      return;
    }
    int pos = 1;
    while (pos < p->Count() && ordinal + p->SubCount(pos) < target) ordinal += p->SubCount(pos++);
    number = p->Ref(pos);
  }
}

// Goes to the first or last entry of the whole index, with no regard to range or filters. Leaf 0
// reports an index without a root page.
void TDataCursor::descendEdge(bool last, TPosition& at) {
  at.LeafSteps = 0;
  std::int32_t number = table_->Index().RootPage(index_);
  if (number == 0) {
    at.Leaf = 0;
    return;
  }
  std::int64_t ordinal = 0;
  for (int depth = 0;; ++depth) {
    if (depth >= kMaxTreeDepth) corrupt("tree deeper than 64 levels");
    TPageHandle p = page(number);
    if (depth == 0 ? !p->IsRoot() : p->IsRoot() || !(p->IsLeaf() || p->IsBranch()))
      corrupt("page of the wrong type on the path");
    if (p->Count() == 0) corrupt("empty page on the path");
    const int pos = last ? p->Count() : 1;
    if (p->IsLeaf()) {
      loadEntry(at, *p, pos);
      at.Ordinal = ordinal + pos;
      return;
    }
    for (int i = 1; i < pos; ++i) ordinal += p->SubCount(i);
    number = p->Ref(pos);
  }
}

// Guards walks along the leaf links. There are fewer than NextPage pages, so that many leaf steps
// in one direction must have visited some leaf twice. A change of direction starts the count
// again, since going to and fro revisits leaves rightly.
void TDataCursor::countLeafStep(TPosition& at, int direction) {
  if (at.LeafStepDirection != direction) {
    at.LeafStepDirection = direction;
    at.LeafSteps = 0;
  }
  if (++at.LeafSteps >= table_->Index().NextPage()) corrupt("leaf links form a cycle");
}

// Moves to the next index entry, ignoring range and filters. At the end it returns false and
// leaves the position untouched, which callers rely on to stay on the last entry.
bool TDataCursor::stepForward(TPosition& at) {
  TPageHandle p = page(at.Leaf);
  if (!p->IsLeaf()) corrupt("position on a page that is not a leaf");
  if (at.Entry < p->Count()) {
    loadEntry(at, *p, at.Entry + 1);
  } else {
    const std::int32_t next = p->Next();
    if (next == 0) return false;
    TPageHandle n = page(next);
    // The two neighbours are checked against each other before the step, so a damaged link is
    // reported instead of being followed.
    if (const char* problem = LeafStepProblem(*p, *n, true))
      corrupt("page " + std::to_string(next) + ": " + problem);
    countLeafStep(at, +1);
    loadEntry(at, *n, 1);
  }
  ++at.Ordinal;
  return true;
}

// The mirror of stepForward: false at the start of the index, with the position untouched.
bool TDataCursor::stepBackward(TPosition& at) {
  TPageHandle p = page(at.Leaf);
  if (!p->IsLeaf()) corrupt("position on a page that is not a leaf");
  if (at.Entry > 1) {
    // The leaf may hold fewer entries than when the position was taken. With Entry 7 and a Count
    // of 3, the minimum gives 4 and entry 3 is loaded, not a place past the end.
    loadEntry(at, *p, std::min(at.Entry, p->Count() + 1) - 1);
  } else {
    const std::int32_t prev = p->Prev();
    if (prev == 0) return false;
    TPageHandle n = page(prev);
    if (const char* problem = LeafStepProblem(*p, *n, false))
      corrupt("page " + std::to_string(prev) + ": " + problem);
    countLeafStep(at, -1);
    loadEntry(at, *n, n->Count());
  }
  --at.Ordinal;
  return true;
}

// descendKey may stop on the last entry of a leaf whose keys are all less; the wanted entry then
// opens the next leaf, one step ahead. False means that no entry qualifies.
bool TDataCursor::firstNotLess(const std::uint8_t* key, TPosition& at) {
  descendKey(key, layout_.KeyLength(), at);
  if (at.Leaf == 0) return false;
  if (layout_.CompareKeys(at.Key.data(), key) < 0) return stepForward(at);
  return true;
}

// Finds the last entry whose key is not greater than the given one. False means that all entries
// are greater or the index is empty. Its cost grows with the number of equal keys, as it walks
// over them one by one.
bool TDataCursor::lastNotGreater(const std::uint8_t* key, TPosition& at) {
  descendKey(key, layout_.KeyLength(), at);
  if (at.Leaf == 0) return false;
  if (layout_.CompareKeys(at.Key.data(), key) > 0 && !stepBackward(at)) return false;
  // The entry reached is the first of equal keys; the last one is wanted.
  TPosition ahead = at;
  while (stepForward(ahead) && layout_.CompareKeys(ahead.Key.data(), key) <= 0) at = ahead;
  return true;
}

// Compares through layout_, so the bounds must have been built for the index now selected. Without
// a range nothing is below or above it.
bool TDataCursor::belowRange(const std::uint8_t* key) const {
  return rangeActive_ && layout_.CompareKeys(key, lowKey_.data()) < 0;
}

bool TDataCursor::aboveRange(const std::uint8_t* key) const {
  return rangeActive_ && layout_.CompareKeys(key, highKey_.data()) > 0;
}

// Turns the bounds into the ordinals of the first and last entry inside them; 0 means that there
// is none. For keys 10, 20, 30, 40 and the bounds 15 to 35 they become 2 and 3. For 21 to 29 they
// become 3 and 2, which RecordCount turns into 0 records.
void TDataCursor::computeRangeOrdinals() {
  rangeStart_ = 0;
  rangeEnd_ = 0;
  if (layout_.CompareKeys(lowKey_.data(), highKey_.data()) > 0) return;
  TPosition at;
  if (firstNotLess(lowKey_.data(), at)) rangeStart_ = at.Ordinal;
  if (lastNotGreater(highKey_.data(), at)) rangeEnd_ = at.Ordinal;
}

// ---- Position ----

std::int64_t TDataCursor::visibleCount() const {
  // Tells whether there is anything to stand on. In natural order without filters it is the
  // highest slot number, not the number of records, because that order moves over slots.
  if (filtered()) return filters_.FilteredCount();
  if (natural()) return table_->Data().LastBufferNumber();
  return RecordCount();
}

// The state for an empty visible set: both flags set and no slot or leaf. A following readCurrent
// then yields a zeroed record.
void TDataCursor::goNowhere() {
  pos_ = TPosition{};
  pos_.Bof = pos_.Eof = true;
}

// Goes onto the first visible entry and clears both cracks, unlike First, which ends on the crack
// before it. The index walk works on a local position, so pos_ is replaced once the walk has
// succeeded.
void TDataCursor::positionFirst() {
  if (visibleCount() == 0) return goNowhere();
  if (natural()) {
    slot_ = filtered() ? filters_.VisibleSet().FindNext(0).value_or(0) : 1;
    if (slot_ == 0) return goNowhere();
    bof_ = eof_ = false;
    return;
  }
  if (keyListInUse()) {
    pos_ = keyListEntry(0);
    return;
  }
  TPosition at;
  if (rangeActive_) {
    // The first entry not below the range may already lie above it; then the range holds nothing.
    if (!firstNotLess(lowKey_.data(), at) || aboveRange(at.Key.data())) return goNowhere();
  } else {
    descendEdge(false, at);
    if (at.Leaf == 0) return goNowhere();
  }
  if (filtered() && !forwardToVisible(at)) return goNowhere();
  at.Bof = at.Eof = false;
  pos_ = std::move(at);
}

void TDataCursor::positionLast() {
  if (visibleCount() == 0) return goNowhere();
  if (natural()) {
    const std::uint32_t last = table_->Data().LastBufferNumber();
    // The search looks below its starting slot, so it starts from last + 1 in order to consider
    // the last slot itself.
    slot_ = filtered() ? filters_.VisibleSet().FindPrior(last + 1).value_or(0) : last;
    if (slot_ == 0) return goNowhere();
    bof_ = eof_ = false;
    return;
  }
  if (keyListInUse()) {
    pos_ = keyListEntry(filters_.KeyList().Size() - 1);
    return;
  }
  TPosition at;
  if (rangeActive_) {
    if (!lastNotGreater(highKey_.data(), at) || belowRange(at.Key.data())) return goNowhere();
  } else {
    descendEdge(true, at);
    if (at.Leaf == 0) return goNowhere();
  }
  if (filtered() && !backToVisible(at)) return goNowhere();
  at.Bof = at.Eof = false;
  pos_ = std::move(at);
}

// Moves n visible entries; at either end the cursor stays on the last
// entry it could reach and sets the crack flag of that end.
void TDataCursor::moveBy(int n) {
  if (visibleCount() == 0) return goNowhere();
  if (natural() && filtered()) {
    // ---- filters: the n-th visible slot ahead or behind ----
    const TRecordsBitmap& set = filters_.VisibleSet();
    const std::uint32_t k = std::uint32_t(n > 0 ? n : -n);
    std::optional<std::uint32_t> to = n > 0 ? set.FindNext(slot_, k) : set.FindPrior(slot_, k);
    if (to) {
      slot_ = *to;
      bof_ = eof_ = false;
    } else {
      if (slot_ == 0)
        slot_ = n > 0 ? set.FindPrior(set.Size() + 1).value_or(0) : set.FindNext(0).value_or(0);
      bof_ = n<0, eof_ = n> 0;
    }
    return;
  }
  // Slot order is plain arithmetic. At slot 10 of 10, a move of +1 gives target 11, so slot_ stays
  // 10 and eof_ is set.
  if (natural()) {
    const std::int64_t last = table_->Data().LastBufferNumber();
    const std::int64_t target = std::int64_t(slot_) + n;
    if (slot_ == 0) slot_ = n > 0 ? 1 : std::uint32_t(last);
    if (target > last) {
      // The minimum matters when slot_ itself lies beyond the last slot; the cursor must not be
      // left on a slot the file does not have.
      slot_ = std::uint32_t(std::min<std::int64_t>(slot_, last));
      eof_ = true, bof_ = false;
    } else if (target < 1) {
      slot_ = std::max<std::uint32_t>(slot_, 1);
      bof_ = true, eof_ = false;
    } else {
      slot_ = std::uint32_t(target);
      bof_ = eof_ = false;
    }
    return;
  }
  if (pos_.Leaf == 0) return goNowhere();
  if (filtered()) return moveByFiltered(n);
  const bool forward = n > 0;
  for (int steps = forward ? n : -n; steps > 0; --steps) {
    if (forward) {
      if (!stepForward(pos_)) {
        eof_ = true, bof_ = false;
        return;
      }
      // The limit is noticed after stepping over it, so one step back returns to the last entry
      // inside. With a high bound of 30 and entries 30 and 40, the walk touches 40, returns to 30
      // and sets eof_.
      if (aboveRange(pos_.Key.data())) {
        stepBackward(pos_);
        eof_ = true, bof_ = false;
        return;
      }
    } else {
      if (!stepBackward(pos_)) {
        bof_ = true, eof_ = false;
        return;
      }
      if (belowRange(pos_.Key.data())) {
        stepForward(pos_);
        bof_ = true, eof_ = false;
        return;
      }
    }
  }
  bof_ = eof_ = false;
}

// ---- filters: moving by n in index order ----
// Invisible entries do not count as steps but the ordinal follows every
// entry passed. A walk that cannot make its next step stays on a visible
// end entry of the index; otherwise (an invisible entry, or one past the
// range) it walks back to the nearest visible entry inside the range, and
// goes nowhere when there is none.
void TDataCursor::moveByFiltered(int n) {
  if (keyListInUse()) return moveOnKeyList(n);
  const bool forward = n > 0;
  int steps = forward ? n : -n;
  while (steps > 0) {
    const bool moved = forward ? stepForward(pos_) : stepBackward(pos_);
    const bool outside =
        moved && (forward ? aboveRange(pos_.Key.data()) : belowRange(pos_.Key.data()));
    if (!moved || outside) {
      // For example, with a visible entry A followed by an invisible last entry B, a move of +1
      // from A passes B, finds no next entry and walks back to A with eof_ set.
      const bool stays = !moved && visible(pos_.Slot);
      if (!stays && !(forward ? backToVisible(pos_) : forwardToVisible(pos_))) return goNowhere();
      bof_ = !forward, eof_ = forward;
      return;
    }
    if (visible(pos_.Slot)) --steps;
  }
  bof_ = eof_ = false;
}

// Loads the record of slot_ into current_; slot 0 gives a record of zeros. The direction tells the
// cache which way the cursor is moving, and None asks for this record alone.
void TDataCursor::readCurrent(TBufferDirection direction) {
  if (slot_ == 0) {
    std::fill(current_.begin(), current_.end(), 0);
    return;
  }
  TDataFile& data = table_->Data();
  if (slot_ > data.LastBufferNumber()) {
    TErrorContext context = errorContext();
    context.Detail = "record " + std::to_string(slot_) + " outside the data file";
    RaiseEngineError(CAIRN_INDEXCORRUPT, context);
  }
  // How many records the cache may fetch with this one.
  pendingReadAhead_ = 1;
  if (readAhead_ > 1 && direction != TBufferDirection::None) {
    if (natural() && filtered()) {
      pendingReadAhead_ = 1 + filters_.VisibleSet().RunAfter(
                                  slot_, readAhead_ - 1, direction == TBufferDirection::Forward);
    } else if (natural()) {
      pendingReadAhead_ = readAhead_;
    } else if (pos_.Leaf != 0 && direction == TBufferDirection::Forward) {
      TPageHandle p = page(pos_.Leaf);
      std::uint32_t run = 1;
      // Reading ahead pays in index order only while neighbouring entries name neighbouring slots.
      // From slot 7, with the entries after it naming 8, 9 and 12, the run is 3. It is not
      // followed past the leaf in hand.
      for (int e = pos_.Entry + 1; e <= p->Count() && run < readAhead_; ++e, ++run)
        if (std::uint32_t(p->Ref(e)) != slot_ + run) break;
      pendingReadAhead_ = run;
    } else if (pos_.Leaf != 0) {
      TPageHandle p = page(pos_.Leaf);
      std::uint32_t run = 1;
      // The same run downwards; run < slot_ keeps slot_ - run at 1 or more, so the unsigned
      // subtraction cannot reach slot 0 or wrap round.
      for (int e = pos_.Entry - 1; e >= 1 && run < readAhead_ && run < slot_; --e, ++run)
        if (std::uint32_t(p->Ref(e)) != slot_ - run) break;
      pendingReadAhead_ = run;
    }
  }
  TPinnedBuffer record;
  if (!data.GetBuffer(this, 0, direction, true, slot_, record)) throw TRestart{};
  // The smaller of the two sizes is copied, so neither the buffer nor current_ is overrun when
  // they differ.
  std::memcpy(current_.data(), record->Data(), std::min<std::size_t>(recordSize_, record->Size()));
}

// The direction is not needed here, since readCurrent has already allowed for it.
std::uint32_t TDataCursor::ReadAheadCount(TBufferDirection) {
  return pendingReadAhead_;
}

void TDataCursor::copyOut(std::uint8_t* buffer) const {
  if (buffer) std::memcpy(buffer, current_.data(), recordSize_);
}

// ---- Navigation ----

void TDataCursor::First() {
  run([&] {
    positionFirst();
    // Sets bof_ without leaving the first entry. The record is thus loaded, and the following
    // Next, seeing bof_, returns this same record and not the second one.
    if (!(bof_ && eof_)) moveBy(-1);
    readCurrent(TBufferDirection::Forward);
    return 0;
  });
}

void TDataCursor::Last() {
  run([&] {
    positionLast();
    // The counterpart in Last: eof_ is set on the last entry, so the following Prior returns that
    // entry.
    if (!(bof_ && eof_)) moveBy(+1);
    readCurrent(TBufferDirection::Backward);
    return 0;
  });
}

TErrorCode TDataCursor::Next(std::uint8_t* buffer) {
  return run([&]() -> TErrorCode {
    // From the crack before the first record, the first record is the next one. In an empty set
    // positionFirst sets both flags, so the test of eof_ below still reports the end.
    if (bof_)
      positionFirst();
    else
      moveBy(+1);
    if (eof_) {
      if (buffer) BlankRecord(buffer);
      return CAIRN_EOF;
    }
    readCurrent(TBufferDirection::Forward);
    copyOut(buffer);
    return CAIRN_NONE;
  });
}

TErrorCode TDataCursor::Prior(std::uint8_t* buffer) {
  return run([&]() -> TErrorCode {
    // From the crack after the last record, the last record is the prior one.
    if (eof_)
      positionLast();
    else
      moveBy(-1);
    if (bof_) {
      if (buffer) BlankRecord(buffer);
      return CAIRN_BOF;
    }
    readCurrent(TBufferDirection::Backward);
    copyOut(buffer);
    return CAIRN_NONE;
  });
}

TErrorCode TDataCursor::crackCode() const {
  // The combined case must be tested first, or an empty set would be reported as a plain
  // beginning.
  if (bof_ && eof_) return CAIRN_NOCURRREC;
  if (bof_) return CAIRN_BOF;
  if (eof_) return CAIRN_EOF;
  return CAIRN_NONE;
}

TErrorCode TDataCursor::GetCurrent(std::uint8_t* buffer) {
  return run([&]() -> TErrorCode {
    // On a crack the caller gets a blank record and a code, although current_ may hold the record
    // the cursor rests on.
    if (const TErrorCode code = crackCode(); code != CAIRN_NONE) {
      if (buffer) BlankRecord(buffer);
      return code;
    }
    readCurrent(TBufferDirection::None);
    copyOut(buffer);
    return CAIRN_NONE;
  });
}

// ---- Record numbers and counts ----

std::int64_t TDataCursor::PhysicalRecordCount() const {
  return table_ ? table_->Data().RecordCount() : 0;
}

// Counts what the cursor can show: the filtered count, the whole table, or the width of the range
// from its ordinals. Range ordinals 2 and 3 give 2.
std::int64_t TDataCursor::RecordCount() const {
  if (!table_) return 0;
  if (filtered()) return filters_.FilteredCount();
  if (!rangeActive_ || natural()) return PhysicalRecordCount();
  if (rangeStart_ <= 0 || rangeEnd_ <= 0) return 0;
  return std::max<std::int64_t>(0, rangeEnd_ - rangeStart_ + 1);
}

// Numbers are 1-based within the range: ordinal 12 in a range starting at ordinal 10 is record 3.
// They are known in index order alone; natural order answers 0.
std::int64_t TDataCursor::RecordNumber() const {
  if (!table_ || natural() || pos_.Ordinal <= 0) return 0;
  return pos_.Ordinal - (rangeActive_ ? rangeStart_ : 1) + 1;
}

// Goes to the record of that number and returns true when exactly that one was reached. A number
// too small ends on the beginning crack and one too large on the end crack, in both cases with the
// nearest end record loaded.
bool TDataCursor::SetRecordNumber(std::int64_t number) {
  return run([&] {
    if (natural() && filtered()) {
      // ---- filters: the n-th visible slot ----
      const TRecordsBitmap& set = filters_.VisibleSet();
      std::optional<std::uint32_t> nth;
      if (visibleCount() == 0) {
        goNowhere();
      } else if (number < 1) {
        positionFirst();
        bof_ = true;
      } else if (number > visibleCount() || !(nth = set.Nth(std::uint32_t(number)))) {
        positionLast();
        eof_ = true;
      } else {
        slot_ = *nth, bof_ = eof_ = false;
      }
      readCurrent(TBufferDirection::None);
      return !bof_ && !eof_;
    }
    if (natural()) {
      const std::int64_t last = table_->Data().LastBufferNumber();
      if (last == 0) {
        goNowhere();
      } else if (number < 1) {
        slot_ = 1, bof_ = true, eof_ = false;
      } else if (number > last) {
        slot_ = std::uint32_t(last), eof_ = true, bof_ = false;
      } else {
        slot_ = std::uint32_t(number), bof_ = eof_ = false;
      }
      readCurrent(TBufferDirection::None);
      return !bof_ && !eof_ && slot_ == number;
    }
    positionFirst();
    if (bof_ && eof_) {
      readCurrent(TBufferDirection::None);
      return false;
    }
    // Filters may hide the first entries, so the number is compared with that of the first visible
    // entry and not with 1.
    if (number < RecordNumber()) {
      bof_ = true;
    } else {
      positionLast();
      if (number > RecordNumber()) {
        eof_ = true;
      } else {
        // The reverse of RecordNumber: record 3 of a range starting at ordinal 10 is ordinal 12.
        const std::int64_t ordinal = number + (rangeActive_ ? rangeStart_ : 1) - 1;
        TPosition at;
        if (keyListInUse()) {
          // ---- filters: the first list entry whose ordinal is not below ----
          std::size_t low = 0, high = filters_.KeyList().Size() - 1;
          while (low < high) {
            const std::size_t middle = (low + high) / 2;
            if (keyListEntry(middle).Ordinal < ordinal)
              low = middle + 1;
            else
              high = middle;
          }
          at = keyListEntry(low);
        } else {
          descendOrdinal(ordinal, at);
        }
        // ---- filters: to the nearest visible entry, ahead first ----
        if (filtered() && !visible(at.Slot)) {
          // A copy is kept because the walk ahead moves at; the search behind must begin from the
          // entry first reached.
          TPosition back = at;
          if (!forwardToVisible(at)) {
            if (!backToVisible(back)) {
              goNowhere();
              readCurrent(TBufferDirection::None);
              return false;
            }
            at = std::move(back);
          }
        }
        at.Bof = at.Eof = false;
        pos_ = std::move(at);
      }
    }
    readCurrent(TBufferDirection::None);
    return !bof_ && !eof_ && RecordNumber() == number;
  });
}

// ---- Bookmarks ----

std::size_t TDataCursor::BookmarkSize() const {
  // A bookmark belongs to the order it was taken in: a 4-byte slot number in natural order, else a
  // whole index key. Callers must size their buffers anew after a change of index.
  return natural() ? 4 : layout_.KeyLength();
}

std::vector<std::uint8_t> TDataCursor::GetBookmark() const {
  std::vector<std::uint8_t> bookmark(BookmarkSize(), 0);
  if (natural()) {
    // In index order the bytes stay zero when the cursor is on no leaf or holds a key of another
    // length.
    PutU32(bookmark.data(), slot_);
  } else if (pos_.Leaf != 0 && pos_.Key.size() == bookmark.size()) {
    bookmark = pos_.Key;
  }
  return bookmark;
}

// Goes to the bookmarked record or its nearest visible neighbour and loads it. Without
// AcceptNearest the cursor still moves to the neighbour, but the result is false.
bool TDataCursor::GotoBookmark(const std::uint8_t* bookmark, const TBookmarkOptions& options) {
  const bool acceptNearest = options.AcceptNearest;
  return run(
      [&] {
        bool found;
        if (natural()) {
          const std::uint32_t wanted = GetU32(bookmark);
          const std::uint32_t to = nearestVisibleSlot(wanted);
          if (to == 0) {
            goNowhere();
            found = false;
          } else {
            slot_ = to;
            bof_ = eof_ = false;
            found = slot_ == wanted;
          }
        } else {
          SeekKey(bookmark, {.Nearest = true});
          // The key bytes are compared after the seek, because with Nearest the cursor may have
          // ended on another record.
          found = !(bof_ && eof_) && pos_.Leaf != 0 &&
                  std::equal(pos_.Key.begin(), pos_.Key.end(), bookmark);
        }
        readCurrent(TBufferDirection::None);
        return acceptNearest || found;
      },
      options.CallerHoldsReadLock);
}

int TDataCursor::CompareBookmarks(const std::uint8_t* a, const std::uint8_t* b) const {
  if (natural()) {
    const std::uint32_t x = GetU32(a), y = GetU32(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // Keys are compared through the index layout and not byte by byte here, so both bookmarks must
  // come from the present index.
  return layout_.CompareKeys(a, b);
}

// ---- Ranges ----

void TDataCursor::PadLow(std::uint8_t* key, std::size_t from) const {
  PadKeyLow(descriptor_, catalog_, *order_, key, from);
}

void TDataCursor::PadHigh(std::uint8_t* key, std::size_t from) const {
  PadKeyHigh(descriptor_, catalog_, *order_, key, from);
}

// Makes a full-length key from a partly given bound. A raw source must hold KeyLength bytes;
// otherwise it is a record buffer from which the key is built. With 2 of 3 fields given, the bytes
// behind the second field are padded low for the lower bound and high for the upper, so keys
// sharing the two fields fall inside.
std::vector<std::uint8_t> TDataCursor::buildPaddedBound(bool raw, const std::uint8_t* source,
                                                        int fields, bool high) const {
  std::vector<std::uint8_t> key(layout_.KeyLength(), 0);
  std::size_t from = 0;
  if (source) {
    if (raw)
      std::memcpy(key.data(), source, key.size());
    else
      layout_.BuildKey(source, key.data());
    fields = std::clamp<int>(fields, 0, descriptor_.FieldCount);
    // In an index that is not unique, even a complete set of fields leaves the rest of the key
    // open, so that entries with equal fields are all included.
    if (fields < descriptor_.FieldCount || !layout_.Unique())
      from = KeyPrefixLength(descriptor_, catalog_, fields);
    else
      from = key.size();
  }
  // A missing bound leaves its end open: the lowest or highest key.
  if (from < key.size()) high ? PadHigh(key.data(), from) : PadLow(key.data(), from);
  return key;
}

void TDataCursor::SetRange(bool raw, const std::uint8_t* low, int lowFields,
                           const std::uint8_t* high, int highFields) {
  if (!table_) RaiseEngineError(CAIRN_NOCURRREC, TErrorContext{.Detail = "cursor is not open"});
  if (natural()) {
    TErrorContext context = errorContext();
    context.Detail = "a range needs an index";
    RaiseEngineError(CAIRN_INVALIDINDEXNAME, context);
  }
  // The order inside matters: the bounds give the ordinals, the filters build on the range, and
  // repositioning needs both to judge what is visible. The source buffers are read again on a
  // restart, so they must stay valid throughout the call.
  run([&] {
    lowKey_ = buildPaddedBound(raw, low, lowFields, false);
    highKey_ = buildPaddedBound(raw, high, highFields, true);
    rangeActive_ = true;
    computeRangeOrdinals();
    // ---- filters: the range's slots start the visible set ----
    if (filtered()) rebuildFilters();
    repositionOnCurrent();
    return 0;
  });
}

void TDataCursor::CancelRange() {
  if (!table_ || !rangeActive_) return;
  run([&] {
    rangeActive_ = false;
    lowKey_.clear();
    highKey_.clear();
    // Ordinals count from the first entry of the index again. rangeEnd_ needs no reset, as
    // RecordCount does not read it without a range.
    rangeStart_ = 1;
    if (filtered()) rebuildFilters();
    repositionOnCurrent();
    return 0;
  });
}

// The cursor stays on the record it holds when that record is still
// visible, else moves to its nearest visible neighbour; cracks are kept.
void TDataCursor::repositionOnCurrent() {
  if (natural()) {
    if (visibleCount() == 0) {
      goNowhere();
    } else if (bof_ && eof_) {
      positionFirst();
      bof_ = true, eof_ = false;
    } else {
      slot_ = nearestVisibleSlot(slot_);
    }
    readCurrent(TBufferDirection::None);
    return;
  }
  if (bof_ && eof_) {
    positionFirst();
    if (!(bof_ && eof_)) bof_ = true;
  } else {
    // The key is built anew from the record, not taken from pos_, whose key may belong to the
    // index selected before.
    std::vector<std::uint8_t> key = layout_.BuildKey(current_.data());
    SeekKey(key.data(), {.Nearest = true, .KeepCracks = true});
  }
  readCurrent(TBufferDirection::None);
}

// Works the position and the filters out again even if no change was noticed. When the begin-read
// of this same call has just resynchronised, there is nothing left to do.
void TDataCursor::Refresh() {
  run([&] {
    if (justResynced_) return 0;
    // Another process's change shows: the read lock re-reads the headers.
    if (!table_->Exclusive() && !holdsReadLock_) {
      table_->BeginRead();
      // From here on endRead releases the lock. The answer of BeginRead is not needed, because
      // everything is worked out again in any case.
      holdsReadLock_ = true;
    }
    takeSnapshot();
    std::vector<std::uint8_t> bookmark = GetBookmark();
    // Saved before resetReadState, because rebuilding may disturb the flags.
    const bool wasBof = bof_, wasEof = eof_;
    resetReadState();
    if (wasBof && wasEof) {
      positionFirst();
      if (!(bof_ && eof_)) bof_ = true;
    } else if (natural()) {
      repositionOnCurrent();
      return 0;
    } else {
      SeekKey(bookmark.data(), {.Nearest = true, .KeepCracks = true});
    }
    readCurrent(TBufferDirection::None);
    return 0;
  });
}

// ---- Key search ----

bool TDataCursor::SeekKey(const std::uint8_t* key, const TSeekOptions& options) {
  const bool nearest = options.Nearest;
  const bool keepCracks = options.KeepCracks;
  if (visibleCount() == 0) {
    goNowhere();
    return false;
  }
  if (natural()) {
    TErrorContext context = errorContext();
    context.Detail = "a key search needs an index";
    RaiseEngineError(CAIRN_INVALIDINDEXNAME, context);
  }
  // Noted before the position is replaced. A cursor that was nowhere counts as neither, as it had
  // no end to keep.
  const bool wasBof = bof_ && !eof_, wasEof = eof_ && !bof_;
  TPosition at;
  bool exact = false;
  bool endCrack = false;
  if (keyListInUse()) {
    // ---- filters: a binary search of the small-result key list ----
    const TFilterKeyList& list = filters_.KeyList();
    std::size_t i = keyListLowerBound(key);
    exact = i < list.Size() && layout_.CompareKeys(list.Key(i), key) == 0;
    if (!exact && !nearest) return false;
    // A lower bound equal to the list size means that the key lies beyond the last one; the last
    // entry is taken and marked as an end crack.
    endCrack = i == list.Size();
    at = keyListEntry(endCrack ? i - 1 : i);
  } else if (belowRange(key)) {
    if (!nearest) return false;
    positionFirst();
    if (bof_ && eof_) return false;
    at = pos_;
  } else if (aboveRange(key)) {
    if (!nearest) return false;
    positionLast();
    if (bof_ && eof_) return false;
    at = pos_;
    endCrack = true;
  } else {
    descendKey(key, layout_.KeyLength(), at);
    if (at.Leaf == 0) {
      goNowhere();
      return false;
    }
    if (layout_.CompareKeys(at.Key.data(), key) < 0) {
      // The first entry not less than the key may open the next leaf; past
      // the last entry (or the range's high end) the cursor stays on the
      // last one.
      TPosition ahead = at;
      if (stepForward(ahead) && !aboveRange(ahead.Key.data()))
        at = std::move(ahead);
      else
        endCrack = true;
    }
    exact = !endCrack && layout_.CompareKeys(at.Key.data(), key) == 0;
    if (!exact && !nearest) return false;
    if (belowRange(at.Key.data())) {
      positionFirst();
      if (bof_ && eof_) return false;
      at = pos_;
    }
  }
  // ---- filters: an invisible entry is no match; the nearest visible one
  // ahead is taken, else the one behind (as beyond the last entry) ----
  if (filtered() && !visible(at.Slot)) {
    exact = false;
    if (!nearest) return false;
    TPosition back = at;
    // With endCrack set nothing lies ahead, so the search goes straight backwards.
    if (endCrack || !forwardToVisible(at)) {
      if (!backToVisible(back)) {
        goNowhere();
        return false;
      }
      at = std::move(back);
      endCrack = true;
    }
  }
  at.Bof = false;
  at.Eof = endCrack;
  pos_ = std::move(at);
  if (keepCracks) {
    // The crack is kept if the entry is still the first one: moveBy(-1) then sets bof_ in place.
    // If a record has since appeared before it, that move succeeds and moveBy(+1) returns to the
    // entry, now without a crack.
    if (wasBof) {
      moveBy(-1);
      if (!bof_) moveBy(+1);
    } else if (wasEof) {
      moveBy(+1);
      if (!eof_) moveBy(-1);
    }
  }
  return exact;
}

// ---- Locate ----

int TDataCursor::chooseLocateIndex(int count, const std::int16_t* fields,
                                   bool caseInsensitive) const {
  // Returns the lowest-numbered index whose leading fields are the wanted ones in the same order,
  // or -1. For fields 3, 5 an index on 3, 5, 7 serves and one on 5, 3 does not. Case handling has
  // to match only when a string field takes part.
  bool anyString = false;
  for (int i = 0; i < count; ++i) {
    const TKeyFieldInfo* f = catalog_.Find(fields[i]);
    if (f && f->Type == ftString) anyString = true;
  }
  TIndexFile& file = table_->Index();
  for (int slot = 0; slot <= file.SecondaryCount() && slot < kTextSlot; ++slot) {
    const TIndexDescriptor& d = file.IndexDescriptor(slot);
    if (d.Empty() || d.FieldCount < count) continue;
    if (!std::equal(fields, fields + count, d.Fields.begin())) continue;
    if (anyString && (d.CaseInsensitive != 0) != caseInsensitive) continue;
    return slot;
  }
  return -1;
}

// Finds a record by field values, keeping the cursor's order and, when nothing matches, its place.
// A suitable index is borrowed for the search; otherwise the records are scanned. partialLength
// above 0 means that the last field need match only in its beginning.
bool TDataCursor::Locate(int count, const std::int16_t* fields, const std::uint8_t* values,
                         std::size_t partialLength, bool caseInsensitive, std::uint8_t* output) {
  if (!table_) RaiseEngineError(CAIRN_NOCURRREC, TErrorContext{.Detail = "cursor is not open"});
  if (count <= 0 || count > kMaxKeyFields) {
    TErrorContext context = errorContext();
    context.Detail = "locate needs 1 to 128 fields";
    RaiseEngineError(CAIRN_SEARCHCOLREQD, context);
  }
  const int chosen = chooseLocateIndex(count, fields, caseInsensitive);
  // An active range also forces the scan when another index would be needed, because the bounds
  // are keys of the present index and cannot be compared under another layout.
  if (chosen < 0 || (rangeActive_ && chosen != index_)) {
    // ---- filters: no index serves; scan under a temporary filter ----
    return run([&] {
      return locateByScan(count, fields, values, partialLength, caseInsensitive, output);
    });
  }
  return run([&] {
    // Saved inside the body, so that after a restart the copies match the position that run has
    // put back.
    const int remembered = index_;
    const TPosition saved = pos_;
    const std::vector<std::uint8_t> savedRecord = current_;
    // Every path, failures included, returns to the remembered order.
    struct TIndexSwitch {
      TDataCursor& cursor;
      int previous;
      bool restored = false;
      void Restore() {
        if (!restored) cursor.selectIndex(previous);
        restored = true;
      }
      ~TIndexSwitch() {
        // A TRestart passes through here too, so the next try begins under the remembered index. A
        // throw from a destructor during unwinding would end the program, hence the catch.
        try {
          Restore();
        } catch (...) {
        }
      }
    } restore{*this, remembered};
    selectIndex(chosen);
    std::vector<std::uint8_t> key = layout_.BuildKey(values);
    bool found;
    const bool partial = partialLength > 0;
    if (count < descriptor_.FieldCount || !layout_.Unique() || partial) {
      // The prefix is the part of the key that must match. For a partial search it covers the
      // fields before the last, one byte more, and the given length capped by the field's key
      // size: 5 bytes of earlier fields and a length of 3 make 9.
      std::size_t prefix = KeyPrefixLength(descriptor_, catalog_, partial ? count - 1 : count);
      if (partial) {
        const TKeyFieldInfo* last = catalog_.Find(fields[count - 1]);
        prefix += 1 + std::min<std::size_t>(partialLength, last ? last->KeySize() : 0);
      }
      // Padding low makes the key sort before the entries that share the prefix, so the seek
      // arrives at the first of them; the comparison below then looks at the prefix alone.
      PadLow(key.data(), prefix);
      pos_.Bof = pos_.Eof = false;
      SeekKey(key.data(), {.Nearest = true});
      found = visibleCount() > 0 && pos_.Leaf != 0 &&
              layout_.CompareKeys(pos_.Key.data(), key.data(), prefix) == 0;
    } else {
      pos_.Bof = pos_.Eof = false;
      found = SeekKey(key.data(), {.Nearest = false});
    }
    if (found) {
      eof_ = bof_ = false;
      // The record must be read while the position still belongs to the borrowed index: its own
      // key in the remembered order is built from current_ below.
      readCurrent(TBufferDirection::None);
    }
    restore.Restore();
    if (found && !natural()) {
      std::vector<std::uint8_t> own = layout_.BuildKey(current_.data());
      // Nearest lets the cursor move, but only an exact hit counts; a record that is not visible
      // in the remembered order makes the Locate fail.
      found = SeekKey(own.data(), {.Nearest = true});
      if (found) readCurrent(TBufferDirection::None);
    } else if (found) {
      // Natural order: the slot the index entry named.
      bof_ = eof_ = false;
    }
    if (!found) {
      // Both the position and the record go back, so that the cursor and current_ still agree
      // after a failed search.
      pos_ = saved;
      current_ = savedRecord;
      return false;
    }
    copyOut(output);
    return true;
  });
}

}  // namespace cairn
