// A session's view of one database: a directory of table files, or the
// in-memory database "Memory".
//
// The session opens one directory object per database and counts its users
// (TDataSession::OpenDatabase / CloseDatabase). The directory object is also
// where the database's lock file "cairn.lck", its open tables and its
// transactions live; those parts are being built. Until they are, the
// transaction calls raise an error saying so rather than pretending to work.
//
// The directory text ends in '/' (empty for the in-memory database opened
// without a directory). The database name is at most 60 characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cairn {

class TDataSession;

class TDataDirectory {
 public:
  TDataDirectory(TDataSession& session, std::string_view databaseName, std::string directory,
                 bool inMemory);
  ~TDataDirectory();
  TDataDirectory(const TDataDirectory&) = delete;
  TDataDirectory& operator=(const TDataDirectory&) = delete;

  TDataSession& Session() const { return session_; }
  const std::string& DatabaseName() const { return databaseName_; }
  const std::string& Directory() const { return directory_; }
  bool InMemory() const { return inMemory_; }

  // Users of this object in its session; kept by the session.
  int ReferenceCount() const { return referenceCount_; }
  void AddReference() { ++referenceCount_; }
  // Returns the count left.
  int ReleaseReference() { return --referenceCount_; }

  // ---- Transactions ----
  bool InTransaction() const { return inTransaction_; }
  // Not yet available: each raises EDatabaseError naming the database.
  void StartTransaction(const std::vector<std::string>& tables);
  void Commit(bool forceFlush);
  void Rollback();

 private:
  [[noreturn]] void RaiseTransactionsUnavailable() const;

  TDataSession& session_;
  std::string databaseName_;
  std::string directory_;
  bool inMemory_;
  int referenceCount_ = 1;
  bool inTransaction_ = false;
};

}  // namespace cairn
