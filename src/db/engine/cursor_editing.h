// TCursorEditing: the record changes of one table cursor — field values in
// record buffers, the start of an edit under the session's lock protocol,
// posting inserts and updates, deleting, and BLOB values of record buffers.
// It keeps what an edit needs beside the cursor's position: the record
// format, the record as read when the edit began, the slot of the
// pessimistic edit lock and the cursor's BLOB handles. The change sequences
// themselves are record_changes.h, run against the table object through
// TTableRecordStore; where the cursor stands after a change is the
// cursor's business (TDataCursor::afterChange).
//
// Changes need a cursor opened through its database (the session's table
// object); a cursor attached to bare files can only read.
//
// Lock protocols (the session's LockProtocol): pessimistic — BeginEdit
// locks the record and the lock lives until PostUpdate (with unlock-after)
// or CancelEdit; optimistic — no lock until the post, which compares the
// stored record's hash with the one read at BeginEdit. Both raise
// CAIRN_KEYORRECDELETED (8708) when someone else changed the record.
// Exclusive cursors take no locks and skip the hash comparisons. After any
// failure the cursor is browsing again (the pessimistic edit lock excepted,
// which the caller releases with CancelEdit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "db/base/errors.h"
#include "db/engine/record_fields.h"
#include "db/engine/table_record_store.h"
#include "db/storage/blob_handles.h"

namespace cairn {

class TDataCursor;
class TDataTable;
struct TFieldDescriptor;

// How PostInsert stores a record. With Reposition the cursor is on the
// record afterwards, otherwise it stays where it was.
struct TPostInsertOptions {
  bool Reposition = false;
  bool KeepAutoIncrement = false;  // keep the caller's autoincrement value
  bool SkipUniqueChecks = false;
  bool ComputeHash = true;  // the record hash of the stored record
};

// How PostUpdate stores a record. UnlockAfter releases the pessimistic
// edit lock once the record is written.
struct TPostUpdateOptions {
  bool UnlockAfter = false;
  bool SkipUniqueChecks = false;
  bool Reposition = false;
};

class TCursorEditing {
 public:
  explicit TCursorEditing(TDataCursor& cursor) : cursor_(cursor) {}
  TCursorEditing(const TCursorEditing&) = delete;
  TCursorEditing& operator=(const TCursorEditing&) = delete;

  // When the cursor attaches to a table: the record format of its fields
  // and, for a table opened through the database with a BLOB file, the
  // BLOB handles. Detach releases the edit lock and forgets them.
  void Attach();
  void Detach();
  // Back to browsing after a whole-table change: no edit, no open BLOBs.
  void Forget();

  // The table object changes go to; with forWrite the cursor must not be
  // read-only.
  TDataTable& WritableTable(bool forWrite) const;

  const TRecordFormat& Format() const { return format_; }
  void InitRecord(std::uint8_t* buffer) const;
  // 0 or CAIRN_NOCURRREC.
  TErrorCode CopyCurrentForAppend(std::uint8_t* buffer);
  bool GetField(std::uint16_t field, const std::uint8_t* buffer, void* value) const;
  void SetField(std::uint16_t field, std::uint8_t* buffer, const void* value, std::size_t length);
  // 0, CAIRN_BOF, CAIRN_EOF or CAIRN_NOCURRREC.
  TErrorCode BeginEdit(std::uint8_t* buffer);
  void PostInsert(std::uint8_t* buffer, const TPostInsertOptions& options);
  void PostUpdate(std::uint8_t* buffer, const TPostUpdateOptions& options);
  void CancelEdit();
  void Delete(std::uint8_t* buffer, bool reposition);
  bool Editing() const { return !old_.empty(); }
  bool EditLocked() const { return editSlot_ != 0; }

  // BLOB values of record buffers.
  std::size_t OpenBlob(std::uint16_t field, std::uint8_t* buffer, TBlobOpenMode mode);
  std::size_t ReadBlob(std::uint16_t field, const std::uint8_t* buffer, std::size_t offset,
                       std::size_t count, void* target);
  void WriteBlob(std::uint16_t field, std::uint8_t* buffer, std::size_t offset, std::size_t count,
                 const void* source);
  void TruncateBlob(std::uint16_t field, std::uint8_t* buffer, std::size_t length);
  void CloseBlob(std::uint16_t field, std::uint8_t* buffer, bool discard);
  void DiscardBlobChanges(std::uint8_t* buffer);
  std::size_t OpenBlobCount() const { return blobs_ ? blobs_->OpenHandleCount() : 0; }
  // The BLOB handles (null for a table without a BLOB file).
  TBlobHandles* Blobs() const { return blobs_.get(); }

 private:
  // The callbacks of the store of one change: another writer's change
  // found by the write lock brings the cursor's view (and its current
  // record) up to date; the commit takes the new change snapshot.
  TTableRecordStore::TCallbacks changeCallbacks() const;
  void releaseEditLock() noexcept;
  std::vector<std::uint8_t> orderKey(const std::uint8_t* record) const;
  template <typename F>
  void runChange(TDataTable& table, F&& change);
  std::exception_ptr unlockEditLock(TDataTable& table, std::uint32_t slot);
  TErrorCode copyCurrentForAppend(std::uint8_t* buffer);
  TErrorCode beginEdit(TDataTable& table, std::uint8_t* buffer, bool exclusive, bool pessimistic);
  const TFieldDescriptor& blobField(std::uint16_t number) const;
  TBlobHandles& blobHandles() const;

  TDataCursor& cursor_;
  TRecordFormat format_;
  std::vector<std::uint8_t> old_;  // the record as read at BeginEdit; empty while browsing
  std::uint32_t editSlot_ = 0;     // slot of the pessimistic edit lock (0: none held)
  std::unique_ptr<TBlobHandles> blobs_;
};

}  // namespace cairn
