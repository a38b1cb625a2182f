// The change sequences of posting an insert, posting an update and deleting
// a record, written against TRecordStore: the narrow set of table
// operations they need (write lock, record locks, slots, header counters,
// index keys, BLOBs, commit). The table cursor implements the store over
// its table object; tests use an in-memory double.
//
// What stays with the caller (the cursor): the ReadOnly check, choosing the
// lock protocol, the old-record buffer, the active index and re-positioning
// afterwards, full-text indexes, and transactions.
//
// Every sequence runs inside the table's write lock and holds the record's
// lock while it writes; both are released on every path, failures
// included (lock order: write lock, record lock, record unlock, write
// unlock). Checks (constraints, unique keys, changed-record detection) all
// run before anything is written, so a failed check leaves the table as it
// was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/base/crypto.h"
#include "db/engine/record_fields.h"
#include "db/storage/index_key.h"

namespace cairn {

class TRecordStore {
 public:
  virtual ~TRecordStore() = default;

  virtual const TRecordFormat& Format() const = 0;

  // Table write lock. BeginWrite may bring the cursor's view of the table
  // up to date (another writer's change); reads after it see the latest
  // records.
  virtual void BeginWrite() = 0;
  virtual void EndWrite() = 0;
  // Record lock of one slot; raises CAIRN_RECLOCKFAILED when it cannot be
  // had. UnlockRecord is only called for a lock LockRecord gave.
  virtual void LockRecord(std::int32_t slot) = 0;
  virtual void UnlockRecord(std::int32_t slot) = 0;

  // The slot the next insert will take (a deleted record's or a new one),
  // without taking it; TakeSlot takes it. Both may raise CAIRN_TABLEFULL.
  virtual std::int32_t NextFreeSlot() = 0;
  virtual void TakeSlot(std::int32_t slot) = 0;
  // Puts the slot on the free chain.
  virtual void FreeSlot(std::int32_t slot) = 0;
  virtual void ReadRecord(std::int32_t slot, std::uint8_t* record) = 0;
  virtual void WriteRecord(std::int32_t slot, const std::uint8_t* record) = 0;

  // Header counters of the data file.
  virtual std::int32_t LastRecordId() = 0;
  virtual void SetLastRecordId(std::int32_t id) = 0;
  virtual std::int32_t LastAutoIncrement() = 0;
  virtual void SetLastAutoIncrement(std::int32_t value) = 0;
  virtual void AddRecordCount(int delta) = 0;

  // Indexes 0 (primary) ... IndexCount() - 1.
  virtual int IndexCount() const = 0;
  virtual const TIndexKeyLayout& IndexLayout(int index) const = 0;
  virtual std::string IndexName(int index) const = 0;
  virtual bool KeyExists(int index, const std::vector<std::uint8_t>& key) = 0;
  virtual void InsertKey(int index, const std::vector<std::uint8_t>& key, std::int32_t slot) = 0;
  // A key that is not in the index raises CAIRN_INDEXCORRUPT.
  virtual void DeleteKey(int index, const std::vector<std::uint8_t>& key) = 0;

  // Writes the open BLOB buffers of the record in `slot` that were changed
  // and stores their handles in `record` (CAIRN_MEMOCORRUPT for a changed
  // buffer of another record); then frees all BLOB buffers.
  virtual void PostBlobs(std::int32_t slot, std::uint8_t* record) = 0;
  // Frees the stored BLOBs of a record being deleted.
  virtual void FreeBlobs(const std::uint8_t* record) = 0;

  // Writes the changed buffers and headers so that others notice the
  // change, and takes a new change snapshot.
  virtual void Commit() = 0;
};

struct TInsertOptions {
  bool KeepAutoIncrement = false;  // NULL auto-increment fields stay NULL
  bool SkipUniqueChecks = false;
  bool ComputeHash = true;
  bool PreserveRecordId = false;  // keep the caller's record id
};

struct TUpdateOptions {
  bool SkipUniqueChecks = false;
  bool PreserveRecordId = false;
  // Optimistic protocol (not exclusive): the hash of the record as read at
  // BeginEdit. When the stored record no longer has it, the post raises
  // CAIRN_KEYORRECDELETED; else the record is locked for the post.
  // Pessimistic protocol and exclusive cursors leave it empty: the edit's
  // record lock (if any) belongs to the caller, who releases it afterwards.
  std::optional<TDigest> EditHash;
};

// Inserts the record in `buffer` (the caller's fields, record id and hash):
// auto-increment values, the constraint check, the record id and hash are
// applied to a work copy, unique keys are checked, then the record is
// written, counted, its keys inserted into every index and its BLOBs
// written. Returns the new record's slot; `stored` (when given) receives the
// record as written.
std::int32_t PostInsertRecord(TRecordStore& store, const std::uint8_t* buffer,
                              const TInsertOptions& options, std::uint8_t* stored = nullptr);

// Replaces the record in `slot` with the fields of `buffer`: the constraint
// check, the stored record's id (unless preserved), the new hash, unique
// checks of the keys that change, then the write and the replacement of
// every changed key. `stored` receives the record as written.
void PostUpdateRecord(TRecordStore& store, std::int32_t slot, const std::uint8_t* buffer,
                      const TUpdateOptions& options, std::uint8_t* stored = nullptr);

// Deletes the record in `slot`. With `callerHash` (every cursor but an
// exclusive one) the stored record must still have that hash, else
// CAIRN_KEYORRECDELETED. Its keys leave every index, it leaves the count,
// its BLOBs are freed and its slot goes on the free chain.
void DeleteRecord(TRecordStore& store, std::int32_t slot, const std::optional<TDigest>& callerHash);

}  // namespace cairn
