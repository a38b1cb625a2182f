// A session's view of one database: a directory of table files, or the
// in-memory database "Memory" (every file of it a memory file of the file
// registry, seen by every session of the process, gone when the engine
// stops).
//
// The session opens one directory object per database and counts its users
// (TDataSession::OpenDatabase / CloseDatabase). The directory finds, opens,
// creates, renames and deletes tables, keeps one table object per table the
// session has open (sorted by name), runs transactions over them and owns
// the database's lock file (directory_locks.h). The lock file is opened when
// a table or a transaction first needs it, so that merely naming a database
// leaves no file behind.
//
// Table names are trimmed and match their files without regard to case; a
// name may carry the data extension or not. Lists and errors show names
// without it. The directory text ends in '/' (empty for the in-memory
// database opened without a directory). The database name is at most 60
// characters.
//
// Transactions: a restricted one (tables named) takes the transaction byte
// of each open table in ascending slot order; a database-wide one locks all
// transaction bytes at once. A failure while starting rolls back the tables
// already started, so no transaction lock is left behind.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/storage/directory_locks.h"
#include "db/storage/field_types.h"
#include "db/storage/index_file.h"

namespace cairn {

class TDataSession;
class TDataEngine;
class TDataTable;
class TFileRegistry;

// Everything the create operation takes.
struct TTableCreateRequest {
  std::string Name;
  std::int32_t LocaleId = 0;
  std::uint16_t UserMajorVersion = 0;
  std::uint16_t UserMinorVersion = 0;
  std::string Description;
  bool Encrypted = false;
  std::string Password;
  std::vector<TFieldDescriptor> Fields;  // as given; prepared by the create
  TIndexDefinition PrimaryIndex;
  std::vector<TIndexDefinition> SecondaryIndexes;
  TIndexDefinition TextIndex;  // no fields: no full-text index
  // Full-text parameters: an empty list or set keeps the engine's default.
  std::vector<std::string> StopWords;
  std::string SpaceChars;
  std::string IncludeChars;
  std::int32_t IndexPageSize = 4096;
  std::int32_t BlobBlockSize = 512;
  std::int32_t LastAutoIncrement = 0;
  bool ReplaceExisting = false;
};

// What stays open on a database and must let go of it when the database
// object goes away: the cursors and SQL statements created on it.
class TDatabaseUser {
 public:
  virtual ~TDatabaseUser() = default;
  // The database object is being destroyed: close what is open on it and
  // forget it. Must not throw.
  virtual void DatabaseClosing() noexcept = 0;
};

class TDataDirectory {
 public:
  TDataDirectory(TDataSession& session, std::string_view databaseName, std::string directory,
                 bool inMemory);
  // Tells every registered user that the database closes, rolls back an
  // open transaction and closes every table (errors ignored).
  ~TDataDirectory();
  TDataDirectory(const TDataDirectory&) = delete;
  TDataDirectory& operator=(const TDataDirectory&) = delete;

  TDataSession& Session() const { return session_; }
  TDataEngine& Engine() const;
  TFileRegistry& Registry() const;
  const std::string& DatabaseName() const { return databaseName_; }
  const std::string& Directory() const { return directory_; }
  bool InMemory() const { return inMemory_; }
  TErrorContext ErrorContext(const std::string& table = {}) const;

  // Users of this object in its session; kept by the session.
  int ReferenceCount() const { return referenceCount_; }
  void AddReference() { ++referenceCount_; }
  // Returns the count left.
  int ReleaseReference() { return --referenceCount_; }

  // ---- Lock file ----
  // Opens the lock file when it is not open yet.
  TDataDirectoryLocks& Locks();
  bool LockingDisabled() { return Locks().LockingDisabled(); }

  // ---- Names ----
  // The table name as kept: trimmed, without the data extension.
  std::string TableName(const std::string& name) const;
  // The file of a table with the given extension (".dat", ".idx", ".blb").
  std::string TableFileName(const std::string& name, const std::string& extension) const;

  // ---- Tables ----
  // The table object, its files open. A table object that exists already is
  // shared when both it and the request are shared, reopened when unused;
  // otherwise CAIRN_OSEACCES. countUser false opens it for a transaction
  // without counting a user.
  TDataTable* OpenTable(const std::string& name, bool exclusive, bool readOnly = false,
                        bool countUser = true);
  // Counts one user off; an unused table outside a transaction is closed
  // and freed. A table not open here raises CAIRN_OSENOENT.
  void CloseTable(TDataTable* table);
  // The create operation: checks, the three files, the full-text
  // parameters; the table is closed again afterwards.
  void CreateTable(const TTableCreateRequest& request);
  void DeleteTable(const std::string& name);
  void RenameTable(const std::string& oldName, const std::string& newName);
  // Deletes the change journal of a table that no longer exists (left by a
  // table dropped by an earlier version, or by hand), so that a new table of
  // that name never has old page images undone onto it.
  void RemoveStaleJournal(const std::string& tableName);
  bool TableExists(const std::string& name);
  std::vector<std::string> TableNames();
  // The first five digits of the thread id and the smallest free counter,
  // with the data extension.
  std::string UniqueTableName();
  // The open table objects, sorted by name.
  const std::vector<std::unique_ptr<TDataTable>>& Tables() const { return tables_; }
  TDataTable* FindTable(const std::string& name) const;

  // ---- Users: the cursors and statements open on this database ----
  // A user registers when it is created on the database and unregisters
  // when it is destroyed; registering twice keeps one entry.
  void RegisterUser(TDatabaseUser* user);
  void UnregisterUser(TDatabaseUser* user);
  const std::vector<TDatabaseUser*>& Users() const { return users_; }

  // ---- Transactions ----
  bool InTransaction() const { return inTransaction_; }
  bool RestrictedTransaction() const { return restricted_; }
  // Tables named: a restricted transaction; none: database-wide. Ignored
  // while one is open; refused (CAIRN_OSEACCES) with locking off.
  void StartTransaction(const std::vector<std::string>& tables = {});
  void Commit(bool forceFlush = false, bool end = true);
  void Rollback();

 private:
  long FindIndex(const std::string& name) const;
  void Insert(std::unique_ptr<TDataTable> table);
  void Remove(TDataTable* table);
  void CloseUnusedTables();
  void RequireLocking(const std::string& table);
  [[noreturn]] void Raise(TErrorCode code, const std::string& table = {}) const;

  TDataSession& session_;
  std::string databaseName_;
  std::string directory_;
  bool inMemory_;
  int referenceCount_ = 1;
  std::unique_ptr<TDataDirectoryLocks> locks_;
  std::vector<std::unique_ptr<TDataTable>> tables_;  // sorted by name
  std::vector<TDataTable*> workList_;  // the tables of the transaction, in start order
  std::vector<TDatabaseUser*> users_;  // not owned
  bool inTransaction_ = false;
  bool restricted_ = false;
};

}  // namespace cairn
