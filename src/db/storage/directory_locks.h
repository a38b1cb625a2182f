// The lock file "cairn.lck" of a database and the lock slots of its tables.
//
// The lock file lists the database's tables; a table's position in the list
// (from 1) is its lock slot, which selects its transaction byte and its
// access region (lock_regions.h). A slot, once given to a table name, is
// never reused and never moves: the list only grows, to at most 4096 names.
//
// File format (little-endian):
//   0  int32  change counter, +1 on every rewrite (after 2,147,483,647 comes 1)
//   4  int32  length n of the rest counted from offset 4 (4 + bytes of names)
//   8  ...    the names in slot order, each a length byte and its characters
//
// Each session's directory has its own TDataDirectoryLocks; the lock file's
// file object is shared inside the process, and its byte-range locks keep
// sessions apart just as they keep processes apart.
//
// Locking is turned off (every lock succeeds without locking) when the lock
// file cannot be created or opened, or when it cannot be written (read-only
// attribute or a read-only directory). Creating, deleting and renaming
// tables is then refused by the directory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/base/errors.h"
#include "db/storage/engine_file.h"
#include "db/storage/lock_regions.h"

namespace cairn {

class TDataDirectoryLocks;

inline constexpr const char* kLockFileName = "cairn.lck";

// The lock slot of one table name. Flags tell which of the slot's locks this
// directory holds; the byte of a held read lock is remembered for its unlock.
// Every lock method returns false on failure after its retries and leaves
// nothing locked; callers raise the error that fits.
class TDataTableLocks {
 public:
  static constexpr std::uint8_t kReadLocked = 1;
  static constexpr std::uint8_t kWriteLocked = 2;
  static constexpr std::uint8_t kTransLocked = 4;

  TDataTableLocks(TDataDirectoryLocks& owner, std::int32_t slot, std::string name)
      : owner_(owner), slot_(slot), name_(std::move(name)) {}

  std::int32_t Slot() const { return slot_; }
  const std::string& Name() const { return name_; }
  std::uint8_t Flags() const { return flags_; }
  bool ReadLocked() const { return flags_ & kReadLocked; }
  bool WriteLocked() const { return flags_ & kWriteLocked; }
  bool TransLocked() const { return flags_ & kTransLocked; }
  std::int64_t ReadByte() const { return readByte_; }

  // A random byte of the access region (table read retries).
  bool ReadLock();
  bool ReadUnlock();
  // The whole access region (table write retries), after the transaction
  // byte when asked; a failure releases the transaction byte again.
  bool WriteLock(bool withTransByte);
  bool WriteUnlock(bool withTransByte);
  // The transaction byte (table write retries).
  bool TransLock();
  bool TransUnlock();
  // A database-wide transaction holds every transaction byte at once; the
  // slot only records that its byte is held.
  void MarkTransHeld(bool held);

 private:
  TDataDirectoryLocks& owner_;
  std::int32_t slot_;
  std::string name_;
  std::uint8_t flags_ = 0;
  std::int64_t readByte_ = -1;
};

class TDataDirectoryLocks {
 public:
  // `directory` ends in '/' (or is empty for the in-memory database without
  // a directory); `databaseName` is what lock errors name.
  TDataDirectoryLocks(TFileRegistry& registry, std::string directory, bool inMemory,
                      TLockRegions regions, TDirectoryLockTimings timings,
                      std::string databaseName);
  ~TDataDirectoryLocks();
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

  // Creates the lock file when it does not exist (its list built from
  // `tableNames`), then opens it shared and reads the list. Any failure
  // turns locking off instead of raising.
  void OpenLockFile(const std::function<std::vector<std::string>()>& tableNames);
  void CloseLockFile();
  bool Opened() const { return opened_; }
  bool LockingDisabled() const { return disabled_; }
  const std::string& LockFileName() const { return fileName_; }

  // The slot of a table name (trimmed, any case); a new name is appended to
  // the file. More than 4096 names raise CAIRN_DATABASEFULL. With locking
  // off the slot is kept in memory only.
  TDataTableLocks* SlotFor(const std::string& tableName);
  // The slots known so far, in slot order.
  std::vector<std::string> SlotNames() const;
  std::int32_t ChangeCounter() const { return counter_; }

  // The lock-file access region. Failures raise CAIRN_LOCKREADLOCK,
  // CAIRN_LOCKREADUNLOCK, CAIRN_LOCKWRITELOCK and CAIRN_LOCKWRITEUNLOCK.
  void LockRead();
  void UnlockRead();
  void LockWrite();
  void UnlockWrite();
  // All 4096 transaction bytes (table trans retries) and all tables' access
  // regions at once (table write retries): false on failure.
  bool LockTransaction();
  bool UnlockTransaction();
  bool LockAllTables();
  bool UnlockAllTables();

  const TLockRegions& Regions() const { return regions_; }
  const TDirectoryLockTimings& Timings() const { return timings_; }
  TErrorContext ErrorContext() const;

  // Byte-range locks on the lock file; always true with locking off.
  bool LockRange(const TLockRange& range);
  bool UnlockRange(const TLockRange& range);
  bool TryLockRange(const TLockRange& range, const TLockRetry& retry);

  // Serialises and parses the file content (also used by tests).
  static std::vector<std::uint8_t> Encode(std::int32_t counter,
                                          const std::vector<std::string>& names);
  static std::int32_t NextCounter(std::int32_t counter);

 private:
  bool CreateLockFile(const std::vector<std::string>& names);
  void ReadSlotList();
  void WriteSlotList();
  void AppendSlot(const std::string& name);
  [[noreturn]] void Raise(TErrorCode code) const;

  TFileRegistry& registry_;
  std::string directory_;
  bool inMemory_;
  TLockRegions regions_;
  TDirectoryLockTimings timings_;
  std::string databaseName_;
  std::string fileName_;
  std::unique_ptr<TEngineFile> file_;
  bool opened_ = false;
  bool disabled_ = false;
  std::int32_t counter_ = 0;
  std::int64_t readByte_ = -1;  // the byte of a held lock-file read lock
  std::vector<std::unique_ptr<TDataTableLocks>> slots_;
};

// Holds a lock-file read or write lock for a scope. Release() unlocks and
// raises an unlock failure; a guard left by an exception unlocks quietly.
class TLockFileGuard {
 public:
  TLockFileGuard(TDataDirectoryLocks& locks, bool write);
  ~TLockFileGuard();
  TLockFileGuard(const TLockFileGuard&) = delete;
  TLockFileGuard& operator=(const TLockFileGuard&) = delete;
  void Release();

 private:
  TDataDirectoryLocks& locks_;
  bool write_;
  bool held_ = false;
};

// A random offset r - 1 with r in 1 ... 65534: the byte a reader locks.
std::int64_t RandomReaderOffset();

// The table name as the lock file and the directory keep it: trimmed, with
// the data extension (any case) removed.
std::string TableBaseName(const std::string& name, const std::string& dataExtension);

}  // namespace cairn
