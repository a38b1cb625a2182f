// TTableRecordStore: the record-change sequences of record_changes.h run
// against a session's real table object (TDataTable).
//
// One store serves one change (an insert, an update or a delete) of one
// cursor. It maps the sequences' needs onto the table:
//  - the write lock is the table's BeginWrite/EndWrite (skipped for an
//    exclusive table); when BeginWrite finds that another writer changed
//    the table, `OnTableChanged` lets the cursor resynchronise its view;
//  - record locks are the table object's byte-range locks with the
//    session's LockRetryCount and LockWaitTime (skipped for an exclusive
//    table). A slot the cursor already holds for a pessimistic edit
//    (`HeldSlot`) counts as locked: the sequence neither locks it again nor
//    releases it, the edit keeps it;
//  - slots, counters and records are the data file's; a record read for a
//    change must be live (state 0), else CAIRN_KEYORRECDELETED;
//  - keys go through the index tree of each index 0 ... secondary count;
//    for one index the caller names (TrackIndex) the store notes whether
//    the change touched its tree and where the key it inserted went, so
//    that the cursor can stand on the new entry without a search;
//  - BLOB values are posted and freed through the cursor's BLOB handles;
//  - Commit flushes the table with the data and index headers forced (and
//    the BLOB header when BLOB values changed) so that other cursors,
//    sessions and processes see the whole change once the write lock is
//    released; an exclusive table only touches the headers and writes its
//    buffers later. `OnCommitted` then lets the cursor take its new change
//    snapshot, so that it does not mistake its own change for another's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "db/engine/record_changes.h"
#include "db/storage/blob_handles.h"
#include "db/storage/index_key.h"
#include "db/storage/index_tree.h"

namespace cairn {

class TDataTable;

class TTableRecordStore : public TRecordStore {
 public:
  struct TCallbacks {
    std::function<void()> OnTableChanged;  // another writer's change was found
    std::function<void()> OnCommitted;     // the change is written
  };

  // `blobs` is the cursor's handle set (null for tables without BLOB
  // fields); `heldSlot` a slot whose record lock the caller holds (0: none).
  TTableRecordStore(TDataTable& table, const TRecordFormat& format, TBlobHandles* blobs,
                    std::uint32_t heldSlot, TCallbacks callbacks);

  const TRecordFormat& Format() const override { return format_; }
  void BeginWrite() override;
  void EndWrite() override;
  void LockRecord(std::int32_t slot) override;
  void UnlockRecord(std::int32_t slot) override;
  std::int32_t NextFreeSlot() override;
  void TakeSlot(std::int32_t slot) override;
  void FreeSlot(std::int32_t slot) override;
  void ReadRecord(std::int32_t slot, std::uint8_t* record) override;
  void WriteRecord(std::int32_t slot, const std::uint8_t* record) override;
  std::int32_t LastRecordId() override;
  void SetLastRecordId(std::int32_t id) override;
  std::int32_t LastAutoIncrement() override;
  void SetLastAutoIncrement(std::int32_t value) override;
  void AddRecordCount(int delta) override;
  int IndexCount() const override;
  const TIndexKeyLayout& IndexLayout(int index) const override;
  std::string IndexName(int index) const override;
  bool KeyExists(int index, const std::vector<std::uint8_t>& key) override;
  void InsertKey(int index, const std::vector<std::uint8_t>& key, std::int32_t slot) override;
  void DeleteKey(int index, const std::vector<std::uint8_t>& key) override;
  void PostBlobs(std::int32_t slot, std::uint8_t* record) override;
  void FreeBlobs(const std::uint8_t* record) override;
  void Commit() override;

  // Keeps track of what the change does to the tree of `index` (-1: none).
  void TrackIndex(int index) { trackedIndex_ = index; }
  // Where the last key inserted into the tracked index went, as the change
  // left that tree; nothing when no key was inserted, when a key was deleted
  // from it afterwards, or when another writer's change was found at the
  // start (the index definitions may be new then).
  std::optional<TIndexPlace> TrackedPlace() const {
    return tableChanged_ ? std::nullopt : trackedPlace_;
  }
  // Whether the tree of the tracked index is as it was before the change:
  // no key inserted or deleted and no other writer's change found.
  bool TrackedIndexUntouched() const { return !tableChanged_ && !trackedTouched_; }

  // Whether anything may have been changed in the table's caches (a slot
  // taken, a record, key or BLOB written) by this store.
  bool Wrote() const { return wrote_; }
  // After a failed insert: a slot taken for the record but never written
  // goes back on the free chain (a taken slot reads as a live, empty
  // record otherwise). Errors are swallowed: this runs on a failure path.
  void ReleaseUnwrittenSlot() noexcept;

 private:
  bool locking() const;

  TDataTable& table_;
  const TRecordFormat& format_;
  TBlobHandles* blobs_;
  std::uint32_t heldSlot_;
  TCallbacks callbacks_;
  // The table's own, checked against its definitions at each write lock.
  const std::vector<TIndexKeyLayout>* layouts_;
  bool writeLocked_ = false;
  std::int32_t takenSlot_ = 0;  // taken by TakeSlot and not yet written
  bool blobsChanged_ = false;
  bool wrote_ = false;
  int trackedIndex_ = -1;
  bool trackedTouched_ = false;
  bool tableChanged_ = false;
  std::optional<TIndexPlace> trackedPlace_;
};

// The BLOB fields of a format as the BLOB layer describes them.
std::vector<TBlobField> BlobFieldsOf(const TRecordFormat& format);
TBlobField BlobFieldOf(const TFieldDescriptor& field);

}  // namespace cairn
