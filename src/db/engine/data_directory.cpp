/*
 * Keeps the table objects a session has open on one database in a list sorted by name, and runs
 * lookups, file operations and transactions over it. Callers' names go through TableName before
 * they reach a search or a file path, and FindIndex gives both the match and the insertion place.
 * OpenTable and CloseTable move user counts; a table object is freed once it has neither a user
 * nor a transaction. StartTransaction fills workList_, OpenTable may append to it, and Commit and
 * Rollback walk it backwards. The lock object is built on first use and shared by these
 * operations.
 */
#include "db/engine/data_directory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "db/base/errors.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/storage/change_journal.h"
#include "db/storage/file_names.h"
#include "db/storage/file_registry.h"

namespace cairn {
namespace {

// The suffix must be strictly shorter than the text, so a file called just ".dat" is not taken for
// a table with an empty name.
bool EndsWithNoCase(const std::string& text, const std::string& suffix) {
  return text.size() > suffix.size() &&
         CompareFileNames(std::string_view(text).substr(text.size() - suffix.size()), suffix) == 0;
}

TDirectoryLockTimings TimingsOf(const TEngineSettings& s) {
  TDirectoryLockTimings t;
  t.TableRead = {s.TableReadLockRetryCount, s.TableReadLockWaitTime};
  t.TableWrite = {s.TableWriteLockRetryCount, s.TableWriteLockWaitTime};
  t.TableTrans = {s.TableTransLockRetryCount, s.TableTransLockWaitTime};
  return t;
}

}  // namespace

TDataDirectory::TDataDirectory(TDataSession& session, std::string_view databaseName,
                               std::string directory, bool inMemory)
    : session_(session),
      databaseName_(databaseName.substr(0, kMaxDatabaseNameLength)),
      directory_(std::move(directory)),
      inMemory_(inMemory) {}

// The order matters: users let go first, then an open transaction is rolled back while its tables
// still exist, then the tables close, and the lock object goes last. Errors are swallowed because
// a destructor must not throw.
TDataDirectory::~TDataDirectory() {
  // Users close first, so that none is left holding a table freed below.
  while (!users_.empty()) {
    // The entry is popped before the call, and the list is read afresh on each pass, so a user may
    // unregister itself or others from within DatabaseClosing without upsetting the loop.
    TDatabaseUser* user = users_.back();
    users_.pop_back();
    user->DatabaseClosing();
  }
  if (inTransaction_) {
    try {
      Rollback();
    } catch (...) {
      // Closing must complete; the locks go with the files below.
    }
  }
  while (!tables_.empty()) {
    std::unique_ptr<TDataTable> table = std::move(tables_.back());
    tables_.pop_back();
    try {
      table->CloseFiles();
    } catch (...) {
      // As above.
    }
  }
  locks_.reset();
}

// Null and repeated registrations are ignored, so one user is told of the closing once.
void TDataDirectory::RegisterUser(TDatabaseUser* user) {
  if (user != nullptr && std::find(users_.begin(), users_.end(), user) == users_.end())
    users_.push_back(user);
}

void TDataDirectory::UnregisterUser(TDatabaseUser* user) {
  users_.erase(std::remove(users_.begin(), users_.end(), user), users_.end());
}

TDataEngine& TDataDirectory::Engine() const {
  return session_.Engine();
}

TFileRegistry& TDataDirectory::Registry() const {
  return session_.Engine().FileRegistry();
}

// Errors name the database by its directory, or by the fixed memory name, and not by
// databaseName_.
TErrorContext TDataDirectory::ErrorContext(const std::string& table) const {
  TErrorContext context;
  context.Database =
      inMemory_ ? std::string(kMemoryDatabaseName) : DatabaseNameForError(directory_);
  context.Table = table;
  return context;
}

void TDataDirectory::Raise(TErrorCode code, const std::string& table) const {
  RaiseEngineError(code, ErrorContext(table));
}

// Builds the lock object from the engine's limits and settings at the first call and returns the
// same one afterwards. OpenLockFile gets a callback to TableNames, so TableNames must not itself
// call Locks().
TDataDirectoryLocks& TDataDirectory::Locks() {
  if (!locks_) {
    TDataEngine& engine = Engine();
    TEngineLimits limits = engine.Limits();
    TErrorContext context = ErrorContext();
    locks_ = std::make_unique<TDataDirectoryLocks>(Registry(), directory_, inMemory_,
                                                   TLockRegions(limits.LockBase, limits.MaxRecords),
                                                   TimingsOf(engine.Settings()), context.Database);
    locks_->OpenLockFile([this] { return TableNames(); });
  }
  return *locks_;
}

// ---- Names ----

std::string TDataDirectory::TableName(const std::string& name) const {
  return TableBaseName(NormalizeFileName(name), Engine().Settings().TableDataExtension);
}

// The name is reduced by TableName first, so an extension is never doubled: with directory "data/"
// and data extension ".dat", "orders.dat" and ".idx" give "data/orders.idx". No separator is
// added; directory_ must already end in one or be empty.
std::string TDataDirectory::TableFileName(const std::string& name,
                                          const std::string& extension) const {
  return directory_ + TableName(name) + extension;
}

// Binary search that depends on tables_ being sorted by CompareFileNames. A hit returns the index;
// a miss returns -(place + 1), which stays negative even for place 0. With A, C, E open, a search
// for D ends with lo = 2 and returns -3.
long TDataDirectory::FindIndex(const std::string& name) const {
  std::string key = TableName(name);
  long lo = 0, hi = static_cast<long>(tables_.size()) - 1;
  while (lo <= hi) {
    long mid = (lo + hi) / 2;
    int c = CompareFileNames(tables_[mid]->Name(), key);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -(lo + 1);
}

TDataTable* TDataDirectory::FindTable(const std::string& name) const {
  long at = FindIndex(name);
  return at >= 0 ? tables_[at].get() : nullptr;
}

void TDataDirectory::Insert(std::unique_ptr<TDataTable> table) {
  long at = FindIndex(table->Name());
  if (at >= 0) return;  // callers check first
  // Undoes the encoding of FindIndex: -3 becomes place 2, which keeps the list sorted.
  tables_.insert(tables_.begin() + (-at - 1), std::move(table));
}

// Destroys the object, so the caller's pointer is dead afterwards. The work list is cleared of it
// first, since that list holds plain pointers which a later Commit or Rollback would follow.
void TDataDirectory::Remove(TDataTable* table) {
  workList_.erase(std::remove(workList_.begin(), workList_.end(), table), workList_.end());
  auto it =
      std::find_if(tables_.begin(), tables_.end(), [&](const auto& t) { return t.get() == table; });
  if (it != tables_.end()) tables_.erase(it);
}

// An open object settles the question without touching the files; otherwise the data file alone
// decides, whatever index or blob files are present.
bool TDataDirectory::TableExists(const std::string& name) {
  if (FindTable(name) != nullptr) return true;
  return Registry().FileExists(TableFileName(name, Engine().Settings().TableDataExtension),
                               inMemory_);
}

std::vector<std::string> TDataDirectory::TableNames() {
  const std::string& extension = Engine().Settings().TableDataExtension;
  std::vector<std::string> names;
  if (inMemory_) {
    // Memory files of all databases share one list, so the directory serves as a prefix filter.
    // For directory "a/", "a/orders.dat" yields "orders", while "a/b/x.dat" is skipped because a
    // '/' remains in the rest.
    for (const std::string& file : Registry().ListedNames(true)) {
      if (file.size() <= directory_.size() ||
          CompareFileNames(std::string_view(file).substr(0, directory_.size()), directory_) != 0)
        continue;
      std::string rest = file.substr(directory_.size());
      if (rest.find('/') != std::string::npos || !EndsWithNoCase(rest, extension)) continue;
      names.push_back(rest.substr(0, rest.size() - extension.size()));
    }
  } else {
    std::string path = TFileRegistry::FileNameFor(directory_.empty() ? "./" : directory_, false);
    // A directory that cannot be opened gives an empty list, not an error.
    if (DIR* d = ::opendir(path.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string entry = e->d_name;
        if (!EndsWithNoCase(entry, extension)) continue;
        // Leaves out a subdirectory whose name happens to end in the data extension.
        if (!RegularFileExists(path + (path.back() == '/' ? "" : "/") + entry)) continue;
        names.push_back(entry.substr(0, entry.size() - extension.size()));
      }
      ::closedir(d);
    }
    // readdir returns entries in no particular order.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return CompareFileNames(a, b) < 0;
    });
  }
  return names;
}

// Thread id 123456 gives "12345", so the names tried are "123450", "123451" and so on. Nothing is
// created here: a repeated call returns the same name until a table with it exists.
std::string TDataDirectory::UniqueTableName() {
  std::string thread = std::to_string(static_cast<long>(::syscall(SYS_gettid))).substr(0, 5);
  for (unsigned long counter = 0;; ++counter) {
    std::string name = thread + std::to_string(counter);
    if (!TableExists(name)) return name + Engine().Settings().TableDataExtension;
  }
}

// ---- Tables ----

TDataTable* TDataDirectory::OpenTable(const std::string& name, bool exclusive, bool readOnly,
                                      bool countUser) {
  std::string tableName = TableName(name);
  TDataTable* table = FindTable(tableName);
  if (table != nullptr) {
    // Nobody depends on how an idle object was opened, so it can be reopened in the mode now
    // wanted. A writable open also serves a read-only request; a read-only one does not serve a
    // writer.
    if (table->UseCount() == 0 && !table->InTransaction()) {
      if (table->FilesOpen() &&
          (table->Exclusive() != exclusive || (table->ReadOnly() && !readOnly)))
        table->CloseFiles();
      if (!table->FilesOpen()) {
        try {
          table->OpenFiles(exclusive, readOnly);
        } catch (...) {
          // An object whose files failed to open must not stay in the list, where later lookups
          // would find it.
          Remove(table);
          throw;
        }
      }
    } else if (!(exclusive || table->Exclusive()) ||
               (table->UseCount() == 0 && table->InTransaction())) {
      // Shared on shared, or an unused table held by the transaction.
    } else {
      Raise(CAIRN_OSEACCES, tableName);
    }
  } else {
    // The object joins the list only once its files are open, so a failed open leaves tables_
    // unchanged.
    auto made = std::make_unique<TDataTable>(*this, tableName);
    made->OpenFiles(exclusive, readOnly);  // a failure frees it
    table = made.get();
    Insert(std::move(made));
  }
  // A table opened during a database-wide transaction joins it at once. A restricted transaction
  // keeps the set it started with.
  if (inTransaction_ && !restricted_ && !table->InTransaction()) {
    try {
      table->BeginTransactionPart(false);
      workList_.push_back(table);
    } catch (...) {
      // The new user is not counted yet, so a count of zero means no one else holds the table and
      // it can go. With other users it stays open.
      if (table->UseCount() == 0) {
        table->CloseFiles();
        Remove(table);
      }
      throw;
    }
  }
  // Counted last, so that a failure above leaves the count as it was.
  if (countUser) table->AddUser();
  return table;
}

void TDataDirectory::CloseTable(TDataTable* table) {
  auto it =
      std::find_if(tables_.begin(), tables_.end(), [&](const auto& t) { return t.get() == table; });
  if (table == nullptr || it == tables_.end()) Raise(CAIRN_OSENOENT);
  // Other users or a running transaction keep the object alive; in the latter case
  // CloseUnusedTables frees it when the transaction ends.
  table->RemoveUser();
  if (table->UseCount() > 0 || table->InTransaction()) return;
  // Taken out of both lists before its files are closed, so that an error from CloseFiles leaves
  // no entry behind and the object is still freed.
  std::unique_ptr<TDataTable> doomed = std::move(*it);
  tables_.erase(it);
  workList_.erase(std::remove(workList_.begin(), workList_.end(), table), workList_.end());
  doomed->CloseFiles();
}

void TDataDirectory::CloseUnusedTables() {
  // Runs from the end so that an erase shifts only entries already visited.
  for (std::size_t i = tables_.size(); i-- > 0;) {
    TDataTable* table = tables_[i].get();
    if (table->UseCount() > 0 || table->InTransaction()) continue;
    std::unique_ptr<TDataTable> doomed = std::move(tables_[i]);
    tables_.erase(tables_.begin() + static_cast<long>(i));
    try {
      doomed->CloseFiles();
    } catch (...) {
      // The object goes in any case; its files are closed by its destructor.
    }
  }
}

// Asking whether locking is disabled goes through Locks(), so this check also opens the lock file
// if it was not open yet.
void TDataDirectory::RequireLocking(const std::string& table) {
  if (LockingDisabled()) Raise(CAIRN_OSEACCES, table);
}

void TDataDirectory::DeleteTable(const std::string& name) {
  std::string tableName = TableName(name);
  RequireLocking(tableName);
  if (TDataTable* table = FindTable(tableName)) {
    if (table->UseCount() > 0 || table->InTransaction()) Raise(CAIRN_OSEACCES, tableName);
    // This session's own idle object is closed first, as its open files would otherwise stand in
    // the way of the exclusive probe.
    table->CloseFiles();
    Remove(table);
  }
  const TEngineSettings& s = Engine().Settings();
  std::string dataFile = TableFileName(tableName, s.TableDataExtension);
  if (!Registry().FileExists(dataFile, inMemory_)) Raise(CAIRN_OSENOENT, tableName);
  {
    // Another session or process that has the table open holds its data
    // file; an exclusive open finds out before anything is removed.
    TEngineFile probe(Registry(), dataFile, inMemory_);
    probe.Exclusive = true;
    try {
      probe.Open();
    } catch (const ECairnEngineError& e) {
      Raise(ErrorCodeOf(e), tableName);
    }
  }
  // The change journal goes with the table: one left behind, unfinished,
  // would later be undone onto a new table of the same name.
  const std::string journal = kJournalExtension;
  for (const std::string* extension :
       {&s.TableDataExtension, &s.TableIndexExtension, &s.TableBlobExtension, &journal}) {
    std::string file = TableFileName(tableName, *extension);
    // The data file was found above and is deleted without another check, and first, so a refusal
    // there leaves the other files in place. The others are optional. The comparison is by
    // address, not by text.
    if (extension != &s.TableDataExtension && !Registry().FileExists(file, inMemory_)) continue;
    // The registry reports failure as a negated error code, hence the sign change before raising.
    std::int32_t rc = Registry().Delete(file, inMemory_);
    if (rc < 0) Raise(static_cast<TErrorCode>(-rc), tableName);
  }
}

// The caller must already know that no table of this name exists, because a live table's journal
// would be deleted just the same. A missing journal is no error.
void TDataDirectory::RemoveStaleJournal(const std::string& tableName) {
  std::string file = TableFileName(tableName, kJournalExtension);
  if (!Registry().FileExists(file, inMemory_)) return;
  std::int32_t rc = Registry().Delete(file, inMemory_);
  if (rc < 0) Raise(static_cast<TErrorCode>(-rc), tableName);
}

void TDataDirectory::RenameTable(const std::string& oldName, const std::string& newName) {
  std::string from = TableName(oldName);
  // When the names differ only in case, as "orders" and "Orders", the checks on the new name are
  // skipped: TableExists would find the table itself, and RemoveStaleJournal would delete its own
  // journal.
  std::string to = TableName(newName);
  RequireLocking(from);
  if (TDataTable* table = FindTable(from)) {
    if (table->UseCount() > 0 || table->InTransaction()) Raise(CAIRN_OSEACCES, from);
    table->CloseFiles();
    Remove(table);
  }
  const TEngineSettings& s = Engine().Settings();
  std::string dataFile = TableFileName(from, s.TableDataExtension);
  if (!Registry().FileExists(dataFile, inMemory_)) Raise(CAIRN_OSENOENT, from);
  // Renaming onto another table would replace it: refused. A new name that
  // differs only in case is the same table.
  if (CompareFileNames(from, to) != 0 && TableExists(to)) Raise(CAIRN_TABLEEXISTS, to);
  {
    TEngineFile probe(Registry(), dataFile, inMemory_);
    probe.Exclusive = true;
    try {
      probe.Open();
    } catch (const ECairnEngineError& e) {
      Raise(ErrorCodeOf(e), from);
    }
  }
  // A journal under the new name belongs to no table (a table of that name
  // would have been refused above); the table's own journal moves with it,
  // so that an unfinished change is still undone onto the renamed files.
  if (CompareFileNames(from, to) != 0) RemoveStaleJournal(to);
  const std::string journal = kJournalExtension;
  // Pairs of the name before and the name after, for undoing. If data and index are renamed and
  // the blob file fails, those two are renamed back and the blob's error is raised.
  std::vector<std::pair<std::string, std::string>> done;
  for (const std::string* extension :
       {&s.TableDataExtension, &s.TableIndexExtension, &s.TableBlobExtension, &journal}) {
    std::string file = TableFileName(from, *extension);
    if (!Registry().FileExists(file, inMemory_)) continue;
    std::string target = TableFileName(to, *extension);
    std::int32_t rc =
        Registry().Rename(TFileRegistry::FileNameFor(file, inMemory_), target, inMemory_);
    if (rc < 0) {
      // Put back what was renamed so that the table stays whole.
      for (auto& [a, b] : done) (void)Registry().Rename(b, a, inMemory_);
      Raise(static_cast<TErrorCode>(-rc), from);
    }
    done.emplace_back(TFileRegistry::FileNameFor(file, inMemory_), target);
  }
}

// ---- Transactions ----

void TDataDirectory::StartTransaction(const std::vector<std::string>& tables) {
  if (inTransaction_) return;
  RequireLocking({});
  if (!tables.empty()) {
    std::vector<TDataTable*> openedHere;
    std::vector<TDataTable*> started;
    try {
      for (const std::string& name : tables) {
        // Tables already open need no opening. The rest are opened without counting a user, so
        // only the transaction keeps them; inTransaction_ is still false, so OpenTable does not
        // start them itself.
        if (FindTable(name) != nullptr) continue;
        openedHere.push_back(OpenTable(name, false, false, false));
      }
      std::vector<TDataTable*> order;
      // All open tables take part, not just those named.
      for (const auto& t : tables_) order.push_back(t.get());
      // A common ascending order keeps two sessions from each holding a lock the other waits for.
      // Slots 7, 2, 5 are started as 2, 5, 7; a table without a slot counts as 0.
      std::stable_sort(order.begin(), order.end(), [](TDataTable* a, TDataTable* b) {
        auto slot = [](TDataTable* t) { return t->LockSlot() ? t->LockSlot()->Slot() : 0; };
        return slot(a) < slot(b);
      });
      for (TDataTable* table : order) {
        table->BeginTransactionPart(true);
        started.push_back(table);
      }
      workList_ = started;
    } catch (...) {
      for (auto it = started.rbegin(); it != started.rend(); ++it) {
        try {
          (*it)->RollbackPart();
        } catch (...) {
          // Keep releasing the others.
        }
      }
      // Cleared before the sweep, which frees tables that were opened only for this transaction
      // and have no user.
      workList_.clear();
      CloseUnusedTables();
      throw;
    }
    inTransaction_ = true;
    restricted_ = true;
    return;
  }
  // The database-wide lock comes before any table's part, and is given back if one of the parts
  // fails to start.
  if (!Locks().LockTransaction()) Raise(CAIRN_TRANSLOCK);
  std::vector<TDataTable*> started;
  try {
    for (const auto& t : tables_) {
      t->BeginTransactionPart(false);
      started.push_back(t.get());
    }
  } catch (...) {
    for (auto it = started.rbegin(); it != started.rend(); ++it) {
      try {
        (*it)->RollbackPart();
      } catch (...) {
      }
    }
    (void)Locks().UnlockTransaction();
    throw;
  }
  workList_ = started;
  inTransaction_ = true;
  restricted_ = false;
}

void TDataDirectory::Commit(bool forceFlush, bool end) {
  if (!inTransaction_) return;
  // The walk uses a copy, so it does not depend on workList_ staying unchanged while the parts
  // run.
  std::vector<TDataTable*> tables = workList_;
  if (!restricted_) {
    // A refusal here comes before any table is committed, and the transaction stays open.
    if (!Locks().LockAllTables()) Raise(CAIRN_TRANSLOCK);
    std::exception_ptr failure;
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
      try {
        (*it)->CommitPart(forceFlush, end);
      } catch (...) {
        // One table's failure does not stop the others. The first error is kept and rethrown only
        // after the locks and the state have been dealt with.
        if (!failure) failure = std::current_exception();
      }
    }
    bool unlocked = Locks().UnlockAllTables();
    // With end false the transaction goes on: only the lock on all tables is dropped, while the
    // transaction lock and the work list remain.
    if (end) {
      inTransaction_ = false;
      workList_.clear();
      if (!Locks().UnlockTransaction()) unlocked = false;
      CloseUnusedTables();
    }
    if (failure) std::rethrow_exception(failure);
    if (!unlocked) Raise(CAIRN_TRANSUNLOCK);
    return;
  }
  {
    // Every table of the transaction is write-locked before any is written,
    // so a commit that cannot lock leaves the transaction whole.
    std::vector<TDataTable*> locked;
    for (TDataTable* table : tables) {
      // If the third of three tables refuses, the first two are released and the error names the
      // third. No CommitPart has run by then, so the caller may retry or roll back.
      if (!table->TakeCommitLock()) {
        for (TDataTable* l : locked) l->ReleaseCommitLock();
        Raise(CAIRN_TRANSLOCK, table->Name());
      }
      locked.push_back(table);
    }
  }
  std::exception_ptr failure;
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    try {
      (*it)->CommitPart(forceFlush, end);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (!end)
    for (TDataTable* table : tables) table->ReleaseCommitLock();
  if (end) {
    inTransaction_ = false;
    restricted_ = false;
    workList_.clear();
    CloseUnusedTables();
  }
  if (failure) std::rethrow_exception(failure);
}

void TDataDirectory::Rollback() {
  if (!inTransaction_) return;
  std::vector<TDataTable*> tables = workList_;
  std::exception_ptr failure;
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    try {
      (*it)->RollbackPart();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  // A restricted transaction never took the database-wide lock, so there is none to release.
  bool unlocked = restricted_ || Locks().UnlockTransaction();
  // State is reset before any error is raised, so the directory is out of the transaction even
  // when a part failed to roll back. A table's error takes precedence over a failed unlock.
  inTransaction_ = false;
  restricted_ = false;
  workList_.clear();
  CloseUnusedTables();
  if (failure) std::rethrow_exception(failure);
  if (!unlocked) Raise(CAIRN_TRANSUNLOCK);
}

}  // namespace cairn
