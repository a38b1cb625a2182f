/*
 * Carries out the single steps of one record change on a table's data file, index trees and BLOB
 * handles. The calling sequence puts BeginWrite first, then the slot, record, key and BLOB steps,
 * then Commit and EndWrite. Along the way the steps leave notes in the object: whether anything
 * was written, whether BLOBs changed, which slot was taken but not filled. Commit and the cleanup
 * after a failed insert act on those notes, so a new writing step has to keep them up to date.
 */
#include "db/engine/table_record_store.h"

#include <cstring>
#include <utility>

#include "db/base/coding.h"
#include "db/engine/data_table.h"
#include "db/engine/record_rules.h"
#include "db/storage/data_record.h"
#include "db/storage/index_tree.h"

namespace cairn {

TBlobField BlobFieldOf(const TFieldDescriptor& field) {
  TBlobField blob;
  blob.FieldNo = field.Number;
  // The field begins with its null flag byte; FreeBlobs reads the integer right behind it, at this
  // offset plus one.
  blob.NullFlagOffset = field.Offset;
  blob.CompressionLevel = field.Compression;
  return blob;
}

std::vector<TBlobField> BlobFieldsOf(const TRecordFormat& format) {
  std::vector<TBlobField> list;
  for (const TFieldDescriptor& f : format.Fields)
    if (f.Type == ftBlob && f.IsStored()) list.push_back(BlobFieldOf(f));
  return list;
}

TTableRecordStore::TTableRecordStore(TDataTable& table, const TRecordFormat& format,
                                     TBlobHandles* blobs, std::uint32_t heldSlot,
                                     TCallbacks callbacks)
    : table_(table),
      format_(format),
      blobs_(blobs),
      heldSlot_(heldSlot),
      callbacks_(std::move(callbacks)),
      layouts_(&table.KeyLayouts()) {}

bool TTableRecordStore::locking() const {
  return !table_.Exclusive();
}

void TTableRecordStore::BeginWrite() {
  if (!locking()) return;
  const bool changed = table_.BeginWrite();
  // Set only once the table's BeginWrite has returned, so that EndWrite does nothing when taking
  // the lock failed.
  writeLocked_ = true;
  // Another writer's change: the index definitions may be new as well.
  if (changed) {
    tableChanged_ = true;
    // The layouts pointer is renewed before the callback runs, so key calls made from then on use
    // the current index definitions.
    layouts_ = &table_.KeyLayouts();
    if (callbacks_.OnTableChanged) callbacks_.OnTableChanged();
  }
}

void TTableRecordStore::EndWrite() {
  if (!writeLocked_) return;
  // Cleared before the release, so that a second EndWrite cannot release the lock twice.
  writeLocked_ = false;
  table_.EndWrite();
}

void TTableRecordStore::LockRecord(std::int32_t slot) {
  if (!locking() || (heldSlot_ != 0 && std::uint32_t(slot) == heldSlot_)) return;
  // Under the write lock the headers are fresh already; the changed flag of
  // the read lock taken on the way tells nothing new.
  (void)table_.LockRecord(std::uint32_t(slot));
}

void TTableRecordStore::UnlockRecord(std::int32_t slot) {
  // The same test as in LockRecord; the two must stay alike or locks and unlocks no longer pair
  // up.
  if (!locking() || (heldSlot_ != 0 && std::uint32_t(slot) == heldSlot_)) return;
  table_.UnlockRecord(std::uint32_t(slot));
}

std::int32_t TTableRecordStore::NextFreeSlot() {
  TDataFile& data = table_.Data();
  // This only looks and changes nothing: TakeSlot allocates later and compares. The head of the
  // deleted chain is used first; with an empty chain and 10 slots in the file the answer is 11,
  // and only then is the file asked for room to grow.
  const std::int32_t head = data.FirstDeletedSlot();
  if (head > 0) return head;
  data.CheckRoom();
  return std::int32_t(data.LastBufferNumber() + 1);
}

void TTableRecordStore::TakeSlot(std::int32_t slot) {
  wrote_ = true;
  TDataFile::TAllocatedSlot taken = table_.Data().AllocateSlot();
  // Noted before the comparison, so that after a mismatch ReleaseUnwrittenSlot can still give the
  // slot back.
  takenSlot_ = std::int32_t(taken.Slot);
  if (std::int32_t(taken.Slot) != slot) {
    TErrorContext context = format_.Context();
    context.Detail = "the free slot changed during the insert";
    RaiseEngineError(CAIRN_INDEXCORRUPT, context);
  }
}

void TTableRecordStore::FreeSlot(std::int32_t slot) {
  wrote_ = true;
  TPinnedBuffer record = table_.Data().Record(std::uint32_t(slot));
  table_.Data().FreeSlot(*record.As<TRecord>());
  record->MarkDirty();
}

void TTableRecordStore::ReadRecord(std::int32_t slot, std::uint8_t* record) {
  TDataFile& data = table_.Data();
  // Tested before the slot is fetched: zero, a negative number or one past the last slot raises
  // the same error as a deleted record.
  if (slot < 1 || std::uint32_t(slot) > data.LastBufferNumber())
    RaiseEngineError(CAIRN_KEYORRECDELETED, format_.Context());
  TPinnedBuffer stored = data.Record(std::uint32_t(slot));
  // A deleted slot keeps its old hash: only the state tells it is gone.
  if (stored.As<TRecord>()->State() != 0)
    RaiseEngineError(CAIRN_KEYORRECDELETED, format_.Context());
  std::memcpy(record, stored->Data(), format_.RecordSize);
}

void TTableRecordStore::ReleaseUnwrittenSlot() noexcept {
  // The note is cleared first, so a second call finds nothing to free.
  const std::int32_t slot = std::exchange(takenSlot_, 0);
  if (slot == 0) return;
  try {
    FreeSlot(slot);
  } catch (...) {
  }
}

void TTableRecordStore::WriteRecord(std::int32_t slot, const std::uint8_t* record) {
  wrote_ = true;
  // From here on the slot counts as written and ReleaseUnwrittenSlot leaves it alone.
  if (slot == takenSlot_) takenSlot_ = 0;
  TPinnedBuffer stored = table_.Data().Record(std::uint32_t(slot));
  TRecord* r = stored.As<TRecord>();
  r->SetData(record + kRecordHeaderSize);
  r->SetState(0);
  // The record carries its own slot number one byte into its data. It is put there after SetData,
  // so that the number in the caller's buffer does not replace it.
  PutLE<std::int32_t>(r->Data() + 1, slot);
  r->SetRecordID(StoredRecordId(record));
  r->SetRecordHash(StoredRecordHash(record));
  r->MarkDirty();
}

std::int32_t TTableRecordStore::LastRecordId() {
  return table_.Data().LastRecordID();
}

void TTableRecordStore::SetLastRecordId(std::int32_t id) {
  table_.Data().SetLastRecordID(id);
}

std::int32_t TTableRecordStore::LastAutoIncrement() {
  return table_.Data().LastAutoIncrement();
}

void TTableRecordStore::SetLastAutoIncrement(std::int32_t value) {
  table_.Data().SetLastAutoIncrement(value);
}

void TTableRecordStore::AddRecordCount(int delta) {
  TDataFile& data = table_.Data();
  data.SetRecordCount(data.RecordCount() + delta);
}

int TTableRecordStore::IndexCount() const {
  return int(layouts_->size());
}

const TIndexKeyLayout& TTableRecordStore::IndexLayout(int index) const {
  return layouts_->at(std::size_t(index));
}

std::string TTableRecordStore::IndexName(int index) const {
  return table_.Index().IndexDescriptor(index).Name;
}

bool TTableRecordStore::KeyExists(int index, const std::vector<std::uint8_t>& key) {
  TIndexTree tree(table_.Index(), index, IndexLayout(index));
  TIndexPath path;
  return tree.FindKey(key.data(), path);
}

void TTableRecordStore::InsertKey(int index, const std::vector<std::uint8_t>& key,
                                  std::int32_t slot) {
  wrote_ = true;
  TIndexTree tree(table_.Index(), index, IndexLayout(index));
  if (index != trackedIndex_) {
    tree.InsertKey(key.data(), slot);
    return;
  }
  // Set before the insert, so that a failed one still counts as having touched the tree.
  trackedTouched_ = true;
  trackedPlace_.reset();  // an insert that fails leaves no place behind
  trackedPlace_ = tree.InsertKeyPlaced(key.data(), slot);
}

void TTableRecordStore::DeleteKey(int index, const std::vector<std::uint8_t>& key) {
  wrote_ = true;
  if (index == trackedIndex_) {
    trackedTouched_ = true;
    // A delete may shift entries, so an earlier place no longer holds. An update that deletes the
    // old key and then inserts the new one ends with the place of the new one.
    trackedPlace_.reset();
  }
  TIndexTree(table_.Index(), index, IndexLayout(index)).DeleteKey(key.data());
}

void TTableRecordStore::PostBlobs(std::int32_t /*slot*/, std::uint8_t* record) {
  if (blobs_ == nullptr) return;
  wrote_ = true;
  blobsChanged_ = true;
  blobs_->PostBlobs(record);
  // The values are written; every open handle of the cursor is done with.
  blobs_->FreeAll();
}

void TTableRecordStore::FreeBlobs(const std::uint8_t* record) {
  if (blobs_ == nullptr) return;
  wrote_ = true;
  blobsChanged_ = true;
  std::vector<TBlobField> fields;
  // Only fields whose first block number is above zero have blocks to free.
  for (const TBlobField& f : BlobFieldsOf(format_))
    if (GetLE<std::int32_t>(record + f.NullFlagOffset + 1) > 0) fields.push_back(f);
  if (fields.empty()) return;
  // DeleteBlobs works on a copy, so nothing it does to the buffer reaches the caller's record.
  std::vector<std::uint8_t> copy(record, record + format_.RecordSize);
  blobs_->DeleteBlobs(fields, copy.data());
}

void TTableRecordStore::Commit() {
  if (table_.Exclusive()) {
    // Written when the cache evicts, at a forced flush and at close.
    if (!table_.ReadOnly()) {
      table_.Data().TouchHeader();
      table_.Index().TouchHeader();
      if (blobsChanged_ && table_.Blob() != nullptr) table_.Blob()->TouchHeader();
    }
  } else {
    table_.Flush({.ForceDataHeader = true,
                  .ForceIndexHeader = true,
                  .ForceBlobHeader = blobsChanged_ && table_.Blob() != nullptr});
  }
  // Reached only when the flush or the header updates did not throw, so a failed commit is not
  // announced.
  if (callbacks_.OnCommitted) callbacks_.OnCommitted();
}

}  // namespace cairn
