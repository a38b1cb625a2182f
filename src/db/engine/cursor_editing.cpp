// Record changes of a table cursor (cursor_editing.h), and the cursor's own
// part of them: where it stands after a change.
#include "db/engine/cursor_editing.h"

#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "db/base/coding.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/engine/record_changes.h"
#include "db/engine/record_rules.h"
#include "db/storage/data_record.h"

namespace cairn {

namespace {

std::uint32_t SlotOf(const std::uint8_t* record) {
  return GetLE<std::uint32_t>(record + 1);
}

// After a change failed half-way, the caches of a shared table may hold
// part of it; nothing of it was written (the commit is the last step), so
// the caches are dropped and the headers read again. An exclusive table or
// one in a transaction keeps earlier unwritten changes in its caches and
// cannot do this; there at least a slot taken for a record that was never
// written goes back on the free chain.
void DropPartialChange(TDataTable& table, TTableRecordStore& store) noexcept {
  if (!store.Wrote()) return;
  if (table.Exclusive() || table.InTransaction()) {
    store.ReleaseUnwrittenSlot();
    return;
  }
  try {
    table.Discard({.RereadHeaders = true, .RereadIndexDefinitions = true});
  } catch (...) {
    // The failure that ended the change is the one reported.
  }
}

}  // namespace

// ---- Attaching ----

void TCursorEditing::Attach() {
  format_ = MakeRecordFormat(cursor_.table_->TableName(), cursor_.table_->DatabaseName(),
                             cursor_.fields_, TLocaleId(cursor_.locale_));
  old_.clear();
  editSlot_ = 0;
  blobs_.reset();
  if (cursor_.openedTable_ != nullptr && cursor_.openedTable_->Blob() != nullptr) {
    TDataTable& table = *cursor_.openedTable_;
    const TDataEngine& engine = table.Directory().Engine();
    TBlobCompression compression;
    compression.Compress = [&engine](std::string_view data, int level) {
      return engine.Compress(data, level);
    };
    compression.Uncompress = [&engine](std::string_view data) { return engine.Uncompress(data); };
    blobs_ = std::make_unique<TBlobHandles>(
        *table.Blob(), [&table] { return table.Data().NextBlobRevision(); }, compression);
  }
}

void TCursorEditing::Detach() {
  releaseEditLock();
  old_.clear();
  blobs_.reset();
  format_ = TRecordFormat{};
}

void TCursorEditing::Forget() {
  old_.clear();
  if (blobs_) blobs_->FreeAll();
}

void TCursorEditing::releaseEditLock() noexcept {
  const std::uint32_t slot = std::exchange(editSlot_, 0);
  if (slot == 0 || cursor_.openedTable_ == nullptr) return;
  try {
    cursor_.openedTable_->UnlockRecord(slot);
  } catch (...) {
    // Called on failure paths and when closing; the lock goes with the
    // table object at the latest.
  }
}

TDataTable& TCursorEditing::WritableTable(bool forWrite) const {
  if (!cursor_.table_)
    RaiseEngineError(CAIRN_NOCURRREC, TErrorContext{.Detail = "cursor is not open"});
  TErrorContext context = cursor_.errorContext();
  context.Index.clear();
  if (forWrite && (cursor_.readOnly_ || cursor_.table_->ReadOnly())) {
    if (cursor_.openedTable_ != nullptr && cursor_.openedTable_->OpenWithoutLocks())
      context.Detail = kNoLockFileDetail;
    RaiseEngineError(CAIRN_OSEACCES, context);
  }
  if (cursor_.openedTable_ == nullptr) {
    context.Detail = "changes need a table opened through its database";
    RaiseEngineError(CAIRN_OSEACCES, context);
  }
  return *cursor_.openedTable_;
}

// ---- Field values ----

void TCursorEditing::InitRecord(std::uint8_t* buffer) const {
  cairn::InitRecord(format_, buffer);
}

bool TCursorEditing::GetField(std::uint16_t field, const std::uint8_t* buffer, void* value) const {
  return cairn::GetField(format_, buffer, field, value);
}

void TCursorEditing::SetField(std::uint16_t field, std::uint8_t* buffer, const void* value,
                              std::size_t length) {
  // An open BLOB value decides by its size whether the field is NULL.
  cairn::SetField(format_, buffer, field, value, length, [&](std::int32_t handle) {
    if (!blobs_) return true;
    const TFieldDescriptor* f = format_.Field(field);
    std::vector<std::uint8_t> probe(cursor_.recordSize_, 0);
    PutLE<std::int32_t>(probe.data() + f->DataOffset(), handle);
    return blobs_->GetBlobSize(BlobFieldOf(*f), probe.data()) != 0;
  });
}

TErrorCode TCursorEditing::CopyCurrentForAppend(std::uint8_t* buffer) {
  TErrorCode result = CAIRN_NONE;
  cursor_.runOperation([&] { result = copyCurrentForAppend(buffer); });
  return result;
}

TErrorCode TCursorEditing::copyCurrentForAppend(std::uint8_t* buffer) {
  if (cursor_.bof_ || cursor_.eof_) {
    cursor_.BlankRecord(buffer);
    return CAIRN_NOCURRREC;
  }
  cursor_.readCurrent(TBufferDirection::None);
  const std::uint32_t recordSize = cursor_.recordSize_;
  CopyRecordForAppend(
      format_, cursor_.current_.data(), buffer, [&](const TFieldDescriptor& f, std::int32_t) {
        TBlobHandles& handles = blobHandles();
        const TBlobField field = BlobFieldOf(f);
        std::vector<std::uint8_t> source = cursor_.current_;
        std::string value(handles.OpenBlob(field, source.data(), TBlobOpenMode::ReadOnly, false),
                          '\0');
        handles.GetBlob(field, source.data(), 0, value.size(), value.data());
        handles.FreeBlob(field, source.data());
        std::vector<std::uint8_t> copy(recordSize, 0);
        handles.OpenBlob(field, copy.data(), TBlobOpenMode::ReadWrite, false);
        handles.PutBlob(field, copy.data(), 0, value.size(), value.data());
        return GetLE<std::int32_t>(copy.data() + f.DataOffset());
      });
  return CAIRN_NONE;
}

// ---- Starting an edit ----

TErrorCode TCursorEditing::BeginEdit(std::uint8_t* buffer) {
  TDataTable& table = WritableTable(false);
  const bool exclusive = table.Exclusive();
  const bool pessimistic = table.Session().LockProtocol() == lpPessimistic;
  TErrorCode result = CAIRN_NONE;
  cursor_.runOperation([&] { result = beginEdit(table, buffer, exclusive, pessimistic); });
  return result;
}

TErrorCode TCursorEditing::beginEdit(TDataTable& table, std::uint8_t* buffer, bool exclusive,
                                     bool pessimistic) {
  TDataCursor& c = cursor_;
  // A fresh look at the table, so that another writer's change shows.
  if (!exclusive && !c.holdsReadLock_ && !c.callerHoldsReadLock_) {
    const bool changed = c.table_->BeginRead();
    c.holdsReadLock_ = true;
    if (changed || c.snapshotDiffers()) c.resync();
  }
  old_.clear();
  if (const TErrorCode code = c.crackCode(); code != CAIRN_NONE) {
    if (buffer) c.BlankRecord(buffer);
    return code;
  }
  c.readCurrent(TBufferDirection::None);
  const std::uint32_t slot = c.slot_;
  TErrorContext context = c.errorContext();
  context.Index.clear();
  const std::optional<TDigest> callerHash =
      buffer && !exclusive ? std::optional<TDigest>(StoredRecordHash(buffer)) : std::nullopt;
  if (pessimistic && !exclusive) {
    if (editSlot_ != slot) {
      releaseEditLock();
      table.LockRecord(slot);
      editSlot_ = slot;
    }
    // The record as stored now: the lock may have found the table changed.
    // An edit that does not start keeps no lock, whatever stopped it.
    try {
      bool gone = true;
      {
        TPinnedBuffer stored = table.Data().Record(slot);
        if (stored.As<TRecord>()->State() == 0) {
          std::memcpy(c.current_.data(), stored->Data(), c.recordSize_);
          gone = false;
        }
      }
      if (gone || (callerHash && *callerHash != StoredRecordHash(c.current_.data())))
        RaiseEngineError(CAIRN_KEYORRECDELETED, context);
    } catch (...) {
      releaseEditLock();
      throw;
    }
  } else if (c.current_[0] != 0 ||
             (callerHash && *callerHash != StoredRecordHash(c.current_.data()))) {
    RaiseEngineError(CAIRN_KEYORRECDELETED, context);
  }
  old_ = c.current_;
  c.copyOut(buffer);
  return CAIRN_NONE;
}

void TCursorEditing::CancelEdit() {
  old_.clear();
  const std::uint32_t slot = std::exchange(editSlot_, 0);
  if (slot != 0 && cursor_.openedTable_ != nullptr) cursor_.openedTable_->UnlockRecord(slot);
}

// ---- Posting and deleting ----

TTableRecordStore::TCallbacks TCursorEditing::changeCallbacks() const {
  TDataCursor& cursor = cursor_;
  return TTableRecordStore::TCallbacks{[&cursor] { cursor.resyncForWrite(); },
                                       [&cursor] { cursor.takeSnapshot(); }};
}

// The record's key in the cursor's order (none in natural order).
std::vector<std::uint8_t> TCursorEditing::orderKey(const std::uint8_t* record) const {
  return cursor_.natural() ? std::vector<std::uint8_t>{} : cursor_.layout_.BuildKey(record);
}

// Runs one change against the table. A change that fails half-way is
// dropped from the caches; either way the edit is over.
template <typename F>
void TCursorEditing::runChange(TDataTable& table, F&& change) {
  {
    TTableRecordStore store(table, format_, blobs_.get(), editSlot_, changeCallbacks());
    try {
      change(store);
    } catch (...) {
      old_.clear();
      DropPartialChange(table, store);
      throw;
    }
  }
  old_.clear();
}

// Releases the edit lock on `slot` after the change that used it; a
// failure is given back for the caller to raise once the cursor is placed.
std::exception_ptr TCursorEditing::unlockEditLock(TDataTable& table, std::uint32_t slot) {
  editSlot_ = 0;
  try {
    table.UnlockRecord(slot);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

void TCursorEditing::PostInsert(std::uint8_t* buffer, const TPostInsertOptions& post) {
  TDataTable& table = WritableTable(true);
  const bool reposition = post.Reposition;
  TInsertOptions options;
  options.KeepAutoIncrement = post.KeepAutoIncrement;
  options.SkipUniqueChecks = post.SkipUniqueChecks;
  options.ComputeHash = post.ComputeHash;
  const std::uint32_t recordSize = cursor_.recordSize_;
  std::vector<std::uint8_t> stored(recordSize);
  std::int32_t slot = 0;
  std::optional<TIndexPlace> place;
  runChange(table, [&](TTableRecordStore& store) {
    if (reposition && !cursor_.natural()) store.TrackIndex(cursor_.index_);
    slot = PostInsertRecord(store, buffer, options, stored.data());
    place = store.TrackedPlace();
  });
  std::memcpy(buffer, stored.data(), recordSize);
  if (reposition) cursor_.current_ = stored;
  cursor_.afterChange(reposition, false, orderKey(stored.data()), std::uint32_t(slot), place);
}

void TCursorEditing::PostUpdate(std::uint8_t* buffer, const TPostUpdateOptions& post) {
  TDataTable& table = WritableTable(true);
  const bool unlockAfter = post.UnlockAfter;
  const bool reposition = post.Reposition;
  const bool exclusive = table.Exclusive();
  const bool pessimistic = table.Session().LockProtocol() == lpPessimistic;
  std::uint32_t slot = 0;
  if (!old_.empty())
    slot = SlotOf(old_.data());
  else if (editSlot_ != 0)
    slot = editSlot_;
  else if (!cursor_.bof_ && !cursor_.eof_)
    slot = cursor_.slot_;
  if (slot == 0) {
    TErrorContext context = cursor_.errorContext();
    context.Index.clear();
    RaiseEngineError(CAIRN_NOCURRREC, context);
  }
  TUpdateOptions options;
  options.SkipUniqueChecks = post.SkipUniqueChecks;
  // Unless this cursor holds the record locked for the edit, the post
  // locks it and first makes sure it is still the version that was read.
  if (!exclusive && !(pessimistic && editSlot_ == slot))
    options.EditHash = StoredRecordHash(old_.empty() ? buffer : old_.data());
  const std::uint32_t recordSize = cursor_.recordSize_;
  std::vector<std::uint8_t> stored(recordSize);
  // Where the record stands in the cursor's index afterwards: where its new
  // key went, or, when the change leaves that index alone, where the cursor
  // stood on it before.
  std::optional<TIndexPlace> place;
  const std::optional<TIndexPlace> before = reposition ? cursor_.placeOnRecord(slot) : std::nullopt;
  runChange(table, [&](TTableRecordStore& store) {
    if (reposition && !cursor_.natural()) store.TrackIndex(cursor_.index_);
    PostUpdateRecord(store, std::int32_t(slot), buffer, options, stored.data());
    place = store.TrackedIndexUntouched() ? before : store.TrackedPlace();
  });
  std::memcpy(buffer, stored.data(), recordSize);
  std::exception_ptr unlockFailure;
  if (unlockAfter && editSlot_ == slot) unlockFailure = unlockEditLock(table, slot);
  if (reposition) cursor_.current_ = stored;
  cursor_.afterChange(reposition, false, orderKey(stored.data()), slot, place);
  if (unlockFailure) std::rethrow_exception(unlockFailure);
}

void TCursorEditing::Delete(std::uint8_t* buffer, bool reposition) {
  TDataTable& table = WritableTable(true);
  if (cursor_.bof_ || cursor_.eof_) {
    TErrorContext context = cursor_.errorContext();
    context.Index.clear();
    RaiseEngineError(CAIRN_NOCURRREC, context);
  }
  const std::uint32_t slot = cursor_.slot_;
  std::optional<TDigest> callerHash;
  if (!table.Exclusive())
    callerHash = StoredRecordHash(buffer != nullptr ? buffer : cursor_.current_.data());
  const std::vector<std::uint8_t> key = orderKey(cursor_.current_.data());
  old_ = cursor_.current_;
  runChange(table,
            [&](TTableRecordStore& store) { DeleteRecord(store, std::int32_t(slot), callerHash); });
  std::exception_ptr unlockFailure;
  if (editSlot_ == slot) unlockFailure = unlockEditLock(table, slot);
  cursor_.afterChange(reposition, true, key, slot);
  if (unlockFailure) std::rethrow_exception(unlockFailure);
}

// ---- BLOB values ----

const TFieldDescriptor& TCursorEditing::blobField(std::uint16_t number) const {
  const TFieldDescriptor* f = format_.Field(number);
  if (f == nullptr || f->Type != ftBlob) {
    TErrorContext context = cursor_.errorContext();
    context.Index.clear();
    context.Field = f ? f->Name : std::to_string(number);
    RaiseEngineError(CAIRN_NOTABLOB, context);
  }
  return *f;
}

TBlobHandles& TCursorEditing::blobHandles() const {
  if (!blobs_) {
    TErrorContext context = cursor_.errorContext();
    context.Index.clear();
    context.Detail = "the table's BLOB file is not open";
    RaiseEngineError(CAIRN_NOTABLOB, context);
  }
  return *blobs_;
}

std::size_t TCursorEditing::OpenBlob(std::uint16_t field, std::uint8_t* buffer,
                                     TBlobOpenMode mode) {
  const TBlobField blob = BlobFieldOf(blobField(field));
  TBlobHandles& handles = blobHandles();
  std::size_t size = 0;
  cursor_.runOperation([&] { size = handles.OpenBlob(blob, buffer, mode, false); });
  return size;
}

std::size_t TCursorEditing::ReadBlob(std::uint16_t field, const std::uint8_t* buffer,
                                     std::size_t offset, std::size_t count, void* target) {
  return blobHandles().GetBlob(BlobFieldOf(blobField(field)), buffer, offset, count, target);
}

void TCursorEditing::WriteBlob(std::uint16_t field, std::uint8_t* buffer, std::size_t offset,
                               std::size_t count, const void* source) {
  blobHandles().PutBlob(BlobFieldOf(blobField(field)), buffer, offset, count, source);
}

void TCursorEditing::TruncateBlob(std::uint16_t field, std::uint8_t* buffer, std::size_t length) {
  blobHandles().TruncateBlob(BlobFieldOf(blobField(field)), buffer, length);
}

void TCursorEditing::CloseBlob(std::uint16_t field, std::uint8_t* buffer, bool discard) {
  const TBlobField blob = BlobFieldOf(blobField(field));
  if (discard)
    blobHandles().DiscardBlob(blob, buffer);
  else
    blobHandles().FreeBlob(blob, buffer);
}

void TCursorEditing::DiscardBlobChanges(std::uint8_t* buffer) {
  if (blobs_) blobs_->FreeRecordBlobs(buffer);
}

// ---- The cursor's part ----

void TDataCursor::resyncForWrite() {
  // Pages and records come straight from the table here: the write lock
  // has just re-read its headers.
  resync();
  if (!bof_ && !eof_) readCurrent(TBufferDirection::None);
}

// Positions after a change. With reposition the cursor goes to `slot`
// (its record in current_) or, after a delete, to the neighbour of the
// deleted key; without, it goes back to the record it was on.
void TDataCursor::afterChange(bool reposition, bool deleted, const std::vector<std::uint8_t>& key,
                              std::uint32_t slot, const std::optional<TIndexPlace>& place) {
  // The change counters as the change's commit left them: the place is
  // only good for the index as that change left it.
  const std::int32_t committed[3] = {snapshot_[0], snapshot_[1], snapshot_[2]};
  bool placeFresh = place.has_value();
  runOperation([&] {
    // A restarted attempt found the table changed: it searches.
    const bool usePlace = std::exchange(placeFresh, false);
    resetReadState();
    if (!reposition) {
      resync();
      if (!bof_ && !eof_) readCurrent(TBufferDirection::None);
      return;
    }
    if (natural()) {
      slot_ = slot;
      bof_ = eof_ = false;
    } else {
      const bool unchanged = table_->Data().ChangeCount() == committed[0] &&
                             table_->Index().ChangeCount() == committed[1] &&
                             table_->BlobChangeCount() == committed[2];
      if (!(usePlace && unchanged && takePlace(*place, key, slot))) {
        bof_ = eof_ = false;
        SeekKey(key.data(), {.Nearest = true});
        // Past the last record the cursor lands on it: the predecessor.
        if (deleted && eof_ && !bof_) eof_ = false;
      }
    }
    readCurrent(TBufferDirection::None);
  });
}

// Stands on the entry at `place` where a search for the record's key would
// land: the entry must name the record and its key, no entry before it may
// compare equal (a search finds the first of equal keys), and the record
// must be visible in the range and filters without the small-result key
// list. False, the cursor unmoved, when any of it does not hold.
bool TDataCursor::takePlace(const TIndexPlace& place, const std::vector<std::uint8_t>& key,
                            std::uint32_t slot) {
  if (key.size() != layout_.KeyLength() || place.Leaf == 0 || place.Ordinal < 1) return false;
  if (keyListInUse() || belowRange(key.data()) || aboveRange(key.data()) || !visible(slot))
    return false;
  TPageHandle leaf = page(place.Leaf);
  if (!leaf->IsLeaf() || place.Entry < 1 || place.Entry > leaf->Count()) return false;
  if (std::uint32_t(leaf->Ref(place.Entry)) != slot ||
      std::memcmp(leaf->Key(place.Entry), key.data(), key.size()) != 0)
    return false;
  if (place.Entry > 1) {
    if (layout_.CompareKeys(leaf->Key(place.Entry - 1), key.data()) == 0) return false;
  } else if (leaf->Prev() != 0) {
    TPageHandle before = page(leaf->Prev());
    if (!before->IsLeaf() || before->Count() == 0 ||
        layout_.CompareKeys(before->Key(before->Count()), key.data()) == 0)
      return false;
  }
  TPosition at;
  loadEntry(at, *leaf, place.Entry);
  at.Ordinal = place.Ordinal;
  at.Bof = at.Eof = false;
  pos_ = std::move(at);
  ++placedAfterChanges_;
  return true;
}

std::optional<TIndexPlace> TDataCursor::placeOnRecord(std::uint32_t slot) const {
  if (!table_ || natural() || bof_ || eof_ || pos_.Leaf == 0 || pos_.Slot != slot ||
      snapshotDiffers())
    return std::nullopt;
  return TIndexPlace{pos_.Leaf, pos_.Entry, pos_.Ordinal};
}

// ---- The cursor's record changes go to its editing part ----

TErrorCode TDataCursor::GetCurrent(std::uint8_t* buffer, bool forEdit) {
  if (!forEdit) return GetCurrent(buffer);
  return editing_.BeginEdit(buffer);
}

}  // namespace cairn
