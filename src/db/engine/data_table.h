// The table object: one per table and session, shared by the session's
// cursors on that table. It ties the data, index and BLOB files together,
// keeps their caches consistent with what other sessions and processes
// write, takes the table's locks and carries its share of a transaction.
//
// Locks (regions in lock_regions.h):
// - read and write locks in the lock file, through the table's lock slot;
//   only tables that are shared and whose files may be written have a slot;
// - record, table and semaphore locks in the data file, with the session's
//   LockRetryCount and LockWaitTime.
// A read lock is one random byte of the table's access region, a write lock
// the whole region after the transaction byte; every change of another
// writer raises a header change counter, which RefreshIfChanged compares.
//
// Inside a transaction the caches keep every change (nothing is written
// until commit), record unlocks and the table unlock are deferred.
//
// Invariants: a record is in at most one of lockedRecords_ and
// pendingRecords_; tableUnlockPending_ implies tableLocked_.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/engine/data_directory.h"
#include "db/engine/table_write_options.h"
#include "db/storage/blob_file.h"
#include "db/storage/buffered_file.h"
#include "db/storage/change_journal.h"
#include "db/storage/data_file.h"
#include "db/storage/directory_locks.h"
#include "db/storage/index_file.h"

namespace cairn {

class TDataDirectory;
class TDataSession;
class TSessionPasswords;
class TCryptoContext;
class TBlowfishCbc;

// The detail of the error raised by a change of a table opened without locks.
inline constexpr const char* kNoLockFileDetail =
    "the database's lock file cannot be created or written: without locks the table is "
    "open read-only";

// The full-text parameters a new table gets: the request's, or the
// defaults where it gives none (table_create.cpp).
TTextParameters TextParametersOf(const TTableCreateRequest& request);

struct TEmptyOptions {
  bool KeepCounters = false;
};

class TDataTable : public TBufferOwner {
 public:
  TDataTable(TDataDirectory& directory, std::string name);
  ~TDataTable() override;
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  TDataDirectory& Directory() const { return directory_; }
  TDataSession& Session() const;
  const std::string& Name() const { return name_; }
  int UseCount() const { return useCount_; }
  void AddUser() { ++useCount_; }
  void RemoveUser() {
    if (useCount_ > 0) --useCount_;
  }
  bool FilesOpen() const { return filesOpen_; }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return readOnly_; }
  bool ReadOnlyAttribute() const { return readOnlyAttribute_; }
  // Opened shared while the database's lock file could not be created or
  // written: the table is read-only for this directory.
  bool OpenWithoutLocks() const { return openWithoutLocks_; }
  bool DeleteOnClose = false;  // temporary result tables
  TDataTableLocks* LockSlot() const { return slot_; }
  bool IndexFileRecreated() const { return indexRecreated_; }
  bool HasBlobFields() const;
  TErrorContext ErrorContext() const;

  // ---- Files ----
  TDataFile& Data() const { return *data_; }
  TIndexFile& Index() const { return *index_; }
  TBlobFile* Blob() const { return blob_.get(); }
  // Opens the three files (a missing index file is recreated empty) and
  // takes the lock slot of a shared, writable table.
  void OpenFiles(bool exclusive, bool readOnly);
  // Before a repair opens the table (files closed, held by nobody): a
  // missing BLOB file of a table with BLOB fields is made again, empty, and
  // a BLOB header that counts blocks beyond the file's end, or whose chain
  // of free blocks starts outside the file, takes the whole blocks of the
  // file and no free chain (the repair makes the chain again). What was done
  // is added to `actions`; true when the BLOB file was made again.
  bool MendBlobFileForRepair(std::vector<std::string>& actions);
  // Before a repair opens the table (files closed, held by nobody): the
  // index header of an encrypted table, enciphered on disk, is deciphered
  // with the table's password (the session's, as the open finds it; without
  // it the open's password error), its page numbers the open would refuse
  // are mended as in a plain table's header, and it is enciphered and
  // written again. A plain table's header is mended on the raw file before
  // this; a missing index file is left to the open. What was done is added
  // to `actions`.
  void MendIndexHeaderForRepair(std::vector<std::string>& actions);
  // Before a repair mends anything of an encrypted table whose files are
  // closed: raises the open's password error unless one of the session's
  // passwords (or one the session is asked for) matches the password check
  // `check` of the table's plain data header.
  void RequireRepairPassword(const std::uint8_t* check);
  // Rolls back this table's transaction part (errors ignored), flushes or
  // (delete-on-close, when asked) discards an exclusive table's buffers,
  // releases every lock and closes the files.
  void CloseFiles(bool discardDeleteOnClose = true);
  // Creates the files of a new table, exclusively. The field definitions
  // must be prepared; the index definitions are checked here.
  void CreateFiles(const TTableCreateRequest& request,
                   std::shared_ptr<const TDataPassword> password);
  // Cuts the three files to their headers and discards the caches; the
  // full-text parameters stay. With KeepCounters the table is left as
  // deleting every record would leave it: the data file's change count,
  // last RecordID and last auto-increment value go on.
  void EmptyFiles(const TEmptyOptions& options = {});
  // Deletes every record as one written change (EmptyFiles with
  // KeepCounters, then the headers written). With the change journal the
  // new headers are written before the files are cut, so that the journal
  // need not keep what the cuts remove. The caller holds the write lock.
  void DeleteAllRecords();
  void VerifyHeaders();
  // The change journal beside the table, and the files it covers.
  std::string JournalPath() const { return stem_ + kJournalExtension; }
  std::array<std::string, kJournalFileCount> JournalFilePaths() const;
  // Whether this table's own change is being written (tests).
  bool JournalActive() const { return journal_ && journal_->Active(); }

  // The key layouts of indexes 0 ... secondary count, kept between changes
  // and built again when the field list, the locale or an index definition
  // is not the one they were built from.
  const std::vector<TIndexKeyLayout>& KeyLayouts();

  // ---- Read and write locks (lock file) ----
  // True when another writer changed the table since it was last seen.
  bool BeginRead();
  void EndRead();
  bool BeginWrite();
  void EndWrite();
  bool RefreshIfChanged();

  // ---- Record, table and semaphore locks (data file) ----
  // The changed flag of the read lock taken on the way.
  bool LockRecord(std::uint32_t slot);
  void UnlockRecord(std::uint32_t slot);
  // Releases every record lock (only the deferred ones when pendingOnly).
  void UnlockAll(bool pendingOnly);
  void LockTable();
  // LockTable in one attempt, without raising: false when this table holds
  // record locks or another holds a record or the table.
  bool TryLockTable();
  void UnlockTable();
  bool LockSemaphore(int k);
  bool UnlockSemaphore(int k);
  bool TableLocked() const { return tableLocked_; }
  bool RecordLocked(std::uint32_t slot) const { return lockedRecords_.count(slot) > 0; }
  bool RecordUnlockPending(std::uint32_t slot) const { return pendingRecords_.count(slot) > 0; }

  // ---- Writing and dropping the caches ----
  void Flush(const TFlushOptions& options);
  void Discard(const TDiscardOptions& options);

  // ---- Transaction part ----
  void BeginTransactionPart(bool restricted);
  void CommitPart(bool forceDiskFlush, bool ending);
  void RollbackPart();
  // The write lock a restricted commit holds while it writes the table
  // (write retries); true when taken or not needed.
  bool TakeCommitLock();
  void ReleaseCommitLock();

  // ---- TBufferOwner ----
  bool InTransaction() const override { return inTransaction_; }
  bool HeldExclusively() const override { return exclusive_; }
  bool WrittenSinceOpen() const override { return written_; }
  void SetWrittenSinceOpen() override { written_ = true; }
  bool ForceBufferFlush() const override;
  bool StrictChangeDetection() const override;

 private:
  void MakeFiles();
  void OpenIndexFile();
  void ApplyCipher();
  bool Locked() const { return slot_ != nullptr && !tableLocked_; }
  TLockRetry SessionRetry() const;
  void ReleaseAllLocks();
  void ReleaseDeferredLocks();
  // Runs `write`, which writes through the change journal: on a failure
  // what it wrote is undone (the first error counts) and the failure goes on.
  void WriteJournalled(const std::function<void()>& write);
  // Writes what Flush writes outside a transaction, as one journaled change.
  void WriteFiles(const TFlushOptions& options);
  void WriteFilesInPlace(const TFlushOptions& options);
  [[noreturn]] void Raise(TErrorCode code) const;
  // Undoes a dead writer's unfinished change, if there is one; the caller
  // holds the write lock or the files exclusively. True when restored.
  bool RecoverJournal(bool removeIncomplete);
  // Before the files open: a journal found takes the write lock (or the
  // exclusive open) to be undone, so that a live writer is never undone.
  void RecoverBeforeOpen(bool exclusive);
  // Undoes this process's own unfinished change and drops the caches.
  void RollBackJournal();
  // Saves the old images of what WriteFiles is about to write.
  void PrepareJournal(bool forceDataHeader, bool forceIndexHeader, bool forceBlobHeader);
  bool AnythingDirty() const;

  TDataDirectory& directory_;
  int useCount_ = 0;
  std::string name_;
  std::string stem_;  // the files' path without extension
  bool filesOpen_ = false;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool readOnlyAttribute_ = false;
  TDataTableLocks* slot_ = nullptr;
  std::set<std::uint32_t> lockedRecords_;
  std::set<std::uint32_t> pendingRecords_;
  bool tableLocked_ = false;
  bool tableUnlockPending_ = false;
  std::set<int> semaphores_;
  std::unique_ptr<TSessionPasswords> passwords_;
  std::unique_ptr<TDataFile> data_;
  std::unique_ptr<TIndexFile> index_;
  std::unique_ptr<TBlobFile> blob_;
  std::unique_ptr<TCryptoContext> indexCipher_;
  std::unique_ptr<TBlowfishCbc> blobCipher_;
  bool indexRecreated_ = false;
  bool openWithoutLocks_ = false;
  bool inTransaction_ = false;
  bool restrictedTransaction_ = false;
  // The first change of the transaction has looked for a dead writer's journal.
  bool journalCheckedInTransaction_ = false;
  bool written_ = false;
  // KeyLayouts() and what they were built from.
  std::vector<TIndexKeyLayout> layouts_;
  std::vector<TIndexDescriptor> layoutDescriptors_;
  std::uint64_t layoutFieldsVersion_ = 0;
  std::int32_t layoutLocale_ = 0;
  bool layoutsBuilt_ = false;
  std::unique_ptr<TChangeJournal> journal_;  // declared last: detaches first
};

// What the table's scope locks share: the lock is given back once, by
// Release() (raising an unlock failure) or, quietly, by the destructor of
// a guard left by an exception.
class TTableScopeGuard {
 public:
  TTableScopeGuard(const TTableScopeGuard&) = delete;
  TTableScopeGuard& operator=(const TTableScopeGuard&) = delete;
  void Release() {
    if (!held_) return;
    held_ = false;
    (table_.*release_)();
  }

 protected:
  using TRelease = void (TDataTable::*)();
  TTableScopeGuard(TDataTable& table, TRelease release) : table_(table), release_(release) {}
  ~TTableScopeGuard() {
    if (!held_) return;
    try {
      (table_.*release_)();
    } catch (...) {
      // Already on the way out with another error.
    }
  }
  // Called once the lock is taken.
  void Hold() { held_ = true; }

 private:
  TDataTable& table_;
  TRelease release_;
  bool held_ = false;
};

// A table read or write lock for a scope: Changed() tells whether another
// writer changed the table before the lock was taken.
template <bool (TDataTable::*Begin)(), void (TDataTable::*End)()>
class TTableAccessLock : public TTableScopeGuard {
 public:
  explicit TTableAccessLock(TDataTable& table)
      : TTableScopeGuard(table, End), changed_((table.*Begin)()) {
    Hold();
  }
  bool Changed() const { return changed_; }

 private:
  bool changed_;
};
using TTableReadLock = TTableAccessLock<&TDataTable::BeginRead, &TDataTable::EndRead>;
using TTableWriteLock = TTableAccessLock<&TDataTable::BeginWrite, &TDataTable::EndWrite>;

// The table lock, taken by TryLockTable, for a scope.
class TTableLockHold : public TTableScopeGuard {
 public:
  explicit TTableLockHold(TDataTable& table) : TTableScopeGuard(table, &TDataTable::UnlockTable) {
    Hold();
  }
};

}  // namespace cairn
